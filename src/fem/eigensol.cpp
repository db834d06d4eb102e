// The eigenvalue solver: subspace iteration with inverse-iteration solves of
// the shifted operator, the projection onto the modes, the dense solve of the
// projected pencil and the recombination of the modes, inside a grid loop
// that measures the modes' error and regrids.
//
// The operator K is the Jacobian of the whole equation, its LAMBDA terms
// included, built at an eigenvalue s of the solver's choice: K - s M, with M
// the mass side (the source at LAMBDA = 1). K alone is singular whenever a
// mode has the eigenvalue 0 (a problem with only natural conditions), and
// its solves would fail; K - s M is not, as long as s lies off the spectrum.
// The projection adds s B back, so that the dense pencil is the problem's
// own and its eigenvalues need no correction. s is a tenth of the largest
// wanted eigenvalue's estimate, on the other side of zero: close enough to
// the wanted end of the spectrum to keep the passes' rate of convergence,
// far enough from every eigenvalue to keep the solves well conditioned.
// Once the lowest estimate has settled above zero, s moves to 0.8 of it
// (settled_shift), for a better rate. A move of s keeps the multigrid
// hierarchy of the operator's first build on the grid (move_shift).
//
// The mass side of an eigenvalue problem is linear in the mode (a problem
// nonlinear in its variables is refused), so it is also a matrix: M =
// (K - s' M - (K - s M)) / (s - s'), from a second build of the operator at
// an eigenvalue s' far below s (the difference loses nothing to rounding
// when s - s' dwarfs the operator's spectrum). Once per grid it is built and
// held to the assembled source of one mode; while it matches, every source
// of the passes is its product with the mode (a sparse product in place of
// a pass over the cells). A problem whose equations use fits, or whose
// source does not match, has its sources assembled.
//
// From the second pass of a grid on, where the pencil is symmetric and the
// mass matrix serves, a pass projects onto the modes it began with and the
// corrections its solves added to them together (2m vectors, locally
// optimal block iteration: eigenritz) instead of onto the solved modes
// alone. The solved mode is a combination of the two, so the larger
// projection is never worse, and it takes from each correction what serves
// however loosely it was solved: on the unit square at 2e5 unknowns the six
// modes settle in 10 passes instead of 14, for fewer multigrid cycles.
#include "fem/eigensol.h"
#include "evaluator/fitcompute.h"

#include "baselib/ServicePool.h"
#include "baselib/StatusPlot.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "baselib/dvector3.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/veckernels.h"
#include "fem/assembly.h"
#include "fem/cgsolve.h"
#include "fem/coupling.h"
#include "fem/eigenblock.h"
#include "fem/eigenkernels.h"
#include "fem/eigenritz.h"
#include "fem/eigenstart.h"
#include "fem/loading.h"
#include "fem/measures.h"
#include "fem/operate.h"
#include "mesh/compmesh.h"
#include "numerics/SparseMx.h"
#include "numerics/blockproducts.h"
#include "numerics/dmatrix.h"
#include "problem/pdedat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

// The run state that follows the eigenvalue solver: the final plots.
constexpr int final_plots_state = 8;
// The passes of one grid: the loop ends after the first pass above this.
constexpr int pass_limit = 20;
// The loosest relative residual of an inverse-iteration solve (the first
// pass, from the starting vectors, solves to it).
constexpr double loosest_solve = 0.1;

// How far below the shift the second build of the operator lies, against
// the largest of 1, the shift and the eigenvalue estimates: the rounding of
// the difference is then that of the mass side itself.
constexpr double mass_distance = 1e8;
// The relative difference between the matrix's and the assembly's source of
// a mode that still counts as rounding.
constexpr double mass_match = 1e-8;

// The most memory the projection keeps the modes' equation vectors in (else
// it makes each again for every product).
constexpr double kept_modes_bytes = 64e6;

// The modes whose solves run together (eigenblock), at most
// eigenblock::most: each holds up to seven work vectors of the equations
// while they run (the lockstep's four, its solution, its right-hand side and
// its guess). Four and eight took no less time on the unit square at 2e5
// unknowns.
constexpr int solve_group_size = 6;

// The modes beyond the wanted ones only hold the subspace open for them:
// where their solves run together (eigenblock), each takes one step, the
// multigrid cycle's direction at its best length, and stops without the
// cycle that would test it (the stop of one step). On the unit square at
// 2e5 unknowns their solves had stopped after that step anyway, to loose
// bounds, in most passes; what the test cost was a fifth of the cycles.
constexpr double beyond_wanted_stop = 1.0;

// A pass over both sets solves each correction to this many times the plain
// pass's bound, at most both_blocks_loosest (widen_bounds).
constexpr double both_blocks_widening = 3.0;
constexpr double both_blocks_loosest = 0.3;

// A mode whose eigenvalue still changed by more than the pass tolerance
// settles only when its change is below this many times the tolerance
// (unsettled_modes).
constexpr double change_reach = 10.0;

// An eigenvalue's change of at most this many rounding units of the largest
// magnitude in the subspace is rounding (mode_changes): an eigenvalue 0 was
// seen to wander by up to 40 once settled, and to converge by 1000 and more.
constexpr double rounding_change = 256.0;

// Entries below this run on the calling thread: a dispatch costs more.
constexpr int pooled_entries = 16384;

// An element-wise loop of the passes over entries first..last.
struct entry_job
{
    enum op_kind {
        scale,
        divide_scaled,
        subtract_from,
        divide_or_zero,
        gather,
        gather_apart,
        zero,
        scatter
    };
    op_kind op = scale;
    double* z = nullptr;               // view
    const double* x = nullptr;         // view
    const double* y = nullptr;         // view
    const std::int32_t* map = nullptr; // view
    double d = 0.0;
    int n = 0; // of scatter: the entries of z
};

void entry_run(void* data, int first, int last, int)
{
    TraceGuard tg("eigensol::entry_run");
    const entry_job& j = *static_cast<entry_job*>(data);
    switch (j.op) {
    case entry_job::scale:
        veckernels::scale(j.z, j.d, first, last);
        return;
    case entry_job::divide_scaled:
        eigenkernels::divide_scaled(j.z, j.d, j.x, first, last);
        return;
    case entry_job::subtract_from:
        eigenkernels::subtract_from(j.z, j.x, first, last);
        return;
    case entry_job::divide_or_zero:
        eigenkernels::divide_or_zero(j.z, j.x, first, last);
        return;
    case entry_job::gather:
        eigenkernels::gather_scaled(j.z, j.map, j.x, j.y, first, last);
        return;
    case entry_job::gather_apart:
        eigenkernels::gather_apart(j.z, j.map, j.x, j.y, j.d, first, last);
        return;
    case entry_job::zero:
        eigenkernels::zero(j.z, first, last);
        return;
    case entry_job::scatter:
        eigenkernels::scatter(j.z, j.n, j.map, j.x, first, last);
        return;
    }
}

// Runs job over 1..n on the pool, each chunk on whichever thread takes it
// (every entry is its own: the same values for any split), or here.
void over_entries(pdedat* p, servicejob job, void* data, int n, const char* name)
{
    ServicePool* pool = p->pool();
    if (!pool || pool->workers() < 2 || pool->in_job() || n < pooled_entries)
        job(data, 1, n, 1);
    else
        pool->parallel_for_any(job, data, n, name);
}

// Runs j over entries 1..n of the vectors it reads and writes (each of
// them, in order z, x, y, holds at least n entries).
void entries(pdedat* p, entry_job j, int n, std::initializer_list<const dvector*> vectors)
{
    for (const dvector* v : vectors)
        if (v->length() < n) rt_exception::raise_length_error(v->length(), n, "eigensol::entries");
    if (n > 0) over_entries(p, &entry_run, &j, n, "eigensol::entries");
}

// The modes recombined over nodes first..last.
struct recombine_job
{
    std::vector<double*> x; // views: x[l] the entries of input l, x[0] unused
    std::vector<double> q;  // (l - 1) inputs + j: Q(j, l)
    int m = 0, inputs = 0;  // the modes made, from the first `inputs` of x
};

void recombine_run(void* data, int first, int last, int)
{
    TraceGuard tg("eigensol::recombine_run");
    const recombine_job& j = *static_cast<recombine_job*>(data);
    std::vector<double> out(static_cast<std::size_t>(eigenkernels::recombine_work(j.m)), 0.0);
    eigenkernels::recombine(j.x.data(), j.q.data(), j.m, j.inputs, out.data(), first, last);
}

// The node variables the modes carry: global variables have no entries.
int mode_variables(const pdedat* p, const assembly& a)
{
    return std::min(p->nvars, a.V);
}

// The operator at eigenvalue s (scaled, without its preconditioner): built
// at mode 1, whose eigenvalue estimate stands in for s while it is
// built. The equations' fits are computed for that mode and eigenvalue
// first, and made stale again after it for the modes' own uses.
void assemble_operator(pdedat* p, double s)
{
    p->mode = 1;
    const double kept = p->eigenvalues[1];
    p->eigenvalues[1] = s;
    try {
        fitcompute::invalidate_fits(p, 3, 0);
        fitcompute::validate_fits(p, p->eqn_fits);
        coupling::build_matrix(p, p->eigvecs[1], 0.0);
    } catch (...) {
        p->eigenvalues[1] = kept;
        p->mode = 0;
        fitcompute::invalidate_fits(p, 3, 0);
        throw;
    }
    p->eigenvalues[1] = kept;
    p->mode = 0;
    fitcompute::invalidate_fits(p, 3, 0);
}

// The operator at eigenvalue s, with its preconditioner.
void build_operator(pdedat* p, double s)
{
    TraceGuard tg("eigensol::build_operator");
    assemble_operator(p, s);
    coupling::build_precon(p, assembly::of(p).space);
}

double largest_magnitude(const dvector& v)
{
    double top = 0.0;
    for (int k = 1; k <= v.length(); ++k)
        top = std::max(top, std::fabs(v[k]));
    return top;
}

bool all_positive(const dvector& v)
{
    for (int k = 1; k <= v.length(); ++k)
        if (!(v[k] > 0.0)) return false;
    return v.length() > 0;
}

bool same_values(const dvector& x, const dvector& y)
{
    if (x.length() != y.length()) return false;
    for (int k = 1; k <= x.length(); ++k)
        if (x[k] != y[k]) return false;
    return true;
}

// The ratios new / old of two scale vectors; false where an old scale is 0
// and the new is not.
bool scale_ratios(dvector& ratio, const dvector& now, const dvector& old)
{
    const int n = now.length();
    if (old.length() != n) return false;
    ratio.resize(n, n);
    for (int e = 1; e <= n; ++e) {
        if (old[e] != 0.0)
            ratio[e] = now[e] / old[e];
        else if (now[e] == 0.0)
            ratio[e] = 0.0;
        else
            return false;
    }
    return true;
}

} // namespace

// The mass side as a matrix, scaled by the operator's row and column scales
// of its build (lscale and rscale here): S = (mass (q / rscale)) / lscale.
struct eigensol::mass_matrix
{
    SparseMx scaled;
    dvector lscale, rscale;
    bool ready = false; // built and not refused
    bool held = false;  // matched the assembled source of a mode
};

namespace {

// The operator at eigenvalue s with its preconditioner, and the mass matrix
// from a second build far below s first (the operator's own build is the
// last, so everything the build leaves behind is the operator's).
void build_with_mass(pdedat* p, double s, eigensol::mass_matrix& mass)
{
    TraceGuard tg("eigensol::build_with_mass");
    assembly& a = assembly::of(p);
    mass.ready = mass.held = false;
    const double size =
        std::max({1.0, std::fabs(s), largest_magnitude(p->eigenvalues)}) * mass_distance;
    runsettings& c = p->ctl;
    const auto symmetric = c.symmetric;
    // The error-factor blocks are the operator's build's.
    a.blocks_follow = true;
    try {
        assemble_operator(p, s - size);
    } catch (...) {
        a.blocks_follow = false;
        throw;
    }
    a.blocks_follow = false;
    c.symmetric = symmetric; // the operator's own build decides
    SparseMx::copywthread(mass.scaled, a.space, 1.0, p->pool());
    dvector lfar, rfar;
    lfar.assign(a.lscale);
    rfar.assign(a.rscale);
    build_operator(p, s);
    // Into the operator's scales: rows by lscale / lfar, columns likewise.
    dvector rows, cols;
    if (!scale_ratios(rows, a.lscale, lfar) || !scale_ratios(cols, a.rscale, rfar) ||
        mass.scaled.rows() != a.space.rows()) {
        mass.scaled.release();
        return;
    }
    for (int e = 1; e <= rows.length(); ++e)
        rows[e] /= size;
    mass.scaled.scale_rows(rows, 1, rows.length());
    mass.scaled.scale_columns(cols, 1, cols.length());
    SparseMx::addwthread(mass.scaled, a.space, -1.0 / size, p->pool());
    mass.lscale.assign(a.lscale);
    mass.rscale.assign(a.rscale);
    mass.ready = true;
}

// Whether the mass matrix serves the sources of the passes (and so the
// operator's moves): built, held to an assembled source, no fits.
bool mass_serves(const pdedat* p, const eigensol::mass_matrix* mass)
{
    return mass && mass->ready && mass->held && p->eqn_fits.length() == 0;
}

// The operator moved from eigenvalue `from` to `to`. Where the mass matrix
// serves and the operator still has the scales of its build, K - to M is
// K - from M less (to - from) M, in place, in the same scales; otherwise the
// operator is built again. The multigrid hierarchy of the last build is
// kept where it can be: the shifted operators differ by a multiple of the
// mass matrix, which moves only the smoothest modes, and the finest level
// takes the new values with its smoother's interval taken anew (the solves
// then stop by the same rule in about as many iterations). Else the
// preconditioner is built anew. Returns whether the hierarchy was kept.
bool move_shift(pdedat* p, double from, double to, const eigensol::mass_matrix* mass)
{
    TraceGuard tg("eigensol::move_shift");
    assembly& a = assembly::of(p);
    if (!eigensol::keep_hierarchy || !a.multigrid.ready()) {
        build_operator(p, to);
        return false;
    }
    dvector rows, cols;
    rows.assign(a.lscale);
    cols.assign(a.rscale);
    if (mass_serves(p, mass) && mass->scaled.rows() == a.space.rows() &&
        same_values(mass->lscale, a.lscale) && same_values(mass->rscale, a.rscale))
        SparseMx::addwthread(a.space, mass->scaled, from - to, p->pool());
    else
        assemble_operator(p, to);
    if (cgsolve::keep_multigrid(p, rows, cols)) return true;
    coupling::build_precon(p, a.space);
    return false;
}

// How far the operator's distance from an eigenvalue may exceed the one the
// kept hierarchy was built for (cycle_serves_shift).
constexpr double shift_overshoot = 1.25;

// Whether the multigrid, built for the operator at the shift `built`, serves
// the one at `shift` without overshooting a mode: its coarse levels still
// hold the distance lambda - built of each smooth mode, so the cycle scales
// such a mode by about (lambda - shift) / (lambda - built); above 1 it
// overshoots, and the lockstep may not tell a step's outcome beforehand
// (eigenblock). On every estimate of the subspace that ratio is at most
// shift_overshoot (both distances positive).
bool cycle_serves_shift(const dvector& values, double shift, double built)
{
    for (int k = 1; k <= values.length(); ++k) {
        const double now = values[k] - shift, then = values[k] - built;
        if (!(now > 0.0 && then > 0.0 && now <= shift_overshoot * then)) return false;
    }
    return values.length() > 0;
}

// Value conditions into mode i and the source of mode i (the mass side
// applied to it), with mode i as the current mode.
void mode_source(pdedat* p, int i)
{
    p->mode = i;
    dvector2& mode = p->eigvecs[i];
    operate::set_bvals(p, mode, 0.0, 0);
    operate::build_source(p, 0.0);
}

// The equation vector of mode j (zero where no node variable has a row):
// operate::unmap_variable over the pool (each row is one node's of one
// variable, so the nodes' entries go to their rows in any order).
void mode_vector(pdedat* p, dvector& q, const dvector2& mode)
{
    const assembly& a = assembly::of(p);
    q.resize(a.rows, a.rows);
    entries(p, {.op = entry_job::zero, .z = q.store()}, a.rows, {&q});
    for (int v = 1; v <= a.eqmap.length() && v <= mode.length(); ++v) {
        const lvector& map = a.eqmap[v];
        const dvector& x = mode[v];
        entries(p,
                {.op = entry_job::scatter,
                 .z = q.store(),
                 .x = x.store(),
                 .map = map.store(),
                 .n = q.length()},
                std::min(map.length(), x.length()), {});
    }
}

void mode_vector(pdedat* p, dvector& q, int j)
{
    mode_vector(p, q, p->eigvecs[j]);
}

// The source of mode i through the mass matrix, with the value conditions
// put into the mode first, as mode_source does.
void mass_source(pdedat* p, int i, const eigensol::mass_matrix& mass, dvector& q)
{
    assembly& a = assembly::of(p);
    const int n = a.rows;
    p->mode = i;
    operate::set_bvals(p, p->eigvecs[i], 0.0, 0);
    mode_vector(p, q, i);
    entries(p, {.op = entry_job::divide_or_zero, .z = q.store(), .x = mass.rscale.store()}, n,
            {&q, &mass.rscale});
    a.source.resize(n, n);
    mass.scaled.mvthread(a.source, q, p->pool());
    entries(p, {.op = entry_job::divide_or_zero, .z = a.source.store(), .x = mass.lscale.store()},
            n, {&a.source, &mass.lscale});
}

// The source of mode i: through the mass matrix while it serves, else
// assembled. The first use on a grid assembles it as well and keeps the
// matrix only when the two agree.
void any_source(pdedat* p, int i, eigensol::mass_matrix* mass)
{
    assembly& a = assembly::of(p);
    if (!mass || !mass->ready || p->eqn_fits.length() > 0) {
        mode_source(p, i);
        return;
    }
    dvector* q = a.pool.get_work(a.rows, a.rows);
    try {
        mass_source(p, i, *mass, *q);
        if (!mass->held) {
            dvector::copy(*q, a.source, p->pool());
            mode_source(p, i);
            double diff = 0.0, size = 0.0;
            for (int e = 1; e <= a.rows; ++e) {
                const double d = (*q)[e] - a.source[e];
                diff += d * d;
                size += a.source[e] * a.source[e];
            }
            mass->held = diff <= mass_match * mass_match * size;
            if (!mass->held) {
                mass->ready = false;
                mass->scaled.release();
            }
        }
    } catch (...) {
        a.pool.return_work(q);
        throw;
    }
    a.pool.return_work(q);
}

void debug_mode(pdedat* p, int i)
{
    FILE* f = threadinfo::current()->dbf;
    if (!f || p->ctl.debug[dbg::EIGEN] <= 1) return;
    std::fprintf(f, "SOLVED UVAR[%d]\n", i);
    p->eigvecs[i].print(f, "MODE", 6, 8);
    std::fflush(f);
}

// The RMS error of the modes on this grid: every wanted mode measured with
// its own eigenvalue, the cell estimates combined over the modes.
void measure_modes(pdedat* p)
{
    TraceGuard tg("eigensol::measure_modes");
    compmesh& mesh = *p->mesh;
    const int wanted = std::min(p->ctl.modes, p->subspace);
    double rms = 0.0;
    // The Galerkin term at LAMBDA = the mode's eigenvalue is the residual of
    // the whole equation: no source is subtracted. Fits that the equations
    // read follow the mode: each mode is measured by itself.
    if (p->eqn_fits.length() > 0 || !eigensol::one_measure_sweep) {
        for (int j = 1; j <= wanted; ++j) {
            p->mode = j;
            fitcompute::invalidate_fits(p, 3, 0);
            rms = measures::measure_ss(p, p->eigvecs[j], 0.0, j > 1);
        }
    } else if (wanted >= 1) {
        rms = measures::measure_modes(p, p->eigvecs, wanted, 0.0);
        p->mode = wanted;
        fitcompute::invalidate_fits(p, 3, 0);
    }
    const double root = fpmath::sqrt(static_cast<double>(std::max(wanted, 1)));
    p->rms_error = rms / root;
    for (int c = 1; c <= mesh.ncells && c <= mesh.cellerr.length(); ++c)
        if (mesh.cell_live(c)) mesh.cellerr[c] /= root;
    p->max_error = measures::max_measure(mesh);
    if (p->resolve.length() > 0) p->resolve_error = measures::resolve(p, 0.0);
}

} // namespace

// The subspace needs as many independent modes: a mesh with fewer free
// node unknowns (those not fixed by a value condition or folded onto a
// periodic partner) would give eigenvalues that do not exist. The error
// stands at SELECT MODES when the script gave it there.
void eigensol::check_unknowns(pdedat* p)
{
    TraceGuard tg("eigensol::check_unknowns");
    const assembly& a = assembly::of(p);
    std::vector<char> fixed(static_cast<std::size_t>(a.rows) + 1, 0);
    const int V = mode_variables(p, a);
    for (int v = 1; v <= V; ++v) {
        for (int k = 1; k <= a.vbc_nodes[v].length(); ++k) {
            const int e = a.equation(v, a.vbc_nodes[v][k]);
            if (e > 0) fixed[static_cast<std::size_t>(e)] = 1;
        }
        for (int k = 1; k <= a.images.length(); ++k) {
            const int e = a.equation(v, a.images[k]);
            if (e > 0) fixed[static_cast<std::size_t>(e)] = 1;
        }
    }
    int free = 0;
    for (int v = 1; v <= V; ++v) {
        const lvector& map = a.eqmap[v];
        for (int k = 1; k <= map.length(); ++k) {
            const int e = map[k];
            if (e > 0 && !fixed[static_cast<std::size_t>(e)]) {
                fixed[static_cast<std::size_t>(e)] = 1; // counted once
                ++free;
            }
        }
    }
    if (free >= p->subspace) return;
    char text[320];
    std::snprintf(text, sizeof text,
                  "The eigenvalue solver needs %d modes (MODES %d, a subspace of %d),\n"
                  "but the mesh has only %d free unknowns.\n"
                  "Ask for fewer modes, or for a finer mesh (NGRID).",
                  p->subspace, p->ctl.modes, p->subspace, free);
    if (p->modes_position.file) p->modes_position.parse_error(text);
    Thrower::run_halted(text);
}

namespace {

void title_convergence(pdedat* p, int pass)
{
    StatusPlot* plot = p->status_plot(0);
    if (!plot) return;
    if (pass <= 1) {
        plot->clear();
        plot->rename("log Convergence");
        plot->push_next(1.0, 1.0);
        return;
    }
    char title[48];
    std::snprintf(title, sizeof title, "log Convergence(%d)", pass);
    plot->rename(title);
}

void plot_change(pdedat* p, double t)
{
    StatusPlot* plot = p->status_plot(0);
    if (!plot || plot->curve_count() < 2) return;
    plot->push_xy(1, plot->last_x(0), t);
    plot->sync();
}

void log_pass(pdedat* p, int pass, double t)
{
    char text[96];
    std::snprintf(text, sizeof text, " Pass %d Lambda Err=%g\n", pass, t);
    p->log(text, "");
}

// A pass loop that ended at its limit with eigenvalues still moving has not
// found them: the run says which and is defective, with the figure each was
// judged by: its last change where that is not below the limit, else what
// the passes still had to move it, or that its change was not falling (the
// last change alone, below the limit, read as a run that had settled).
void judge_passes(pdedat* p, const std::vector<int>& unsettled, const dvector& changes,
                  const dvector& before, double tol)
{
    if (unsettled.empty() || p->stop_level.load() >= pdedat::finish_iteration) return;
    std::string modes;
    double largest = 0.0, to_come = 0.0;
    bool not_falling = false;
    for (int i : unsettled) {
        modes += (modes.empty() ? "" : ", ") + std::to_string(i);
        if (i > changes.length()) continue;
        const double c = changes[i];
        largest = std::max(largest, c);
        if (c >= tol) continue;
        const double rest = eigensol::change_to_come(c, i <= before.length() ? before[i] : -1.0);
        if (std::isinf(rest))
            not_falling = true;
        else
            to_come = std::max(to_come, rest);
    }
    std::string judged;
    if (largest < tol) {
        char part[96];
        if (to_come > 0.0)
            std::snprintf(part, sizeof part, ", and by about %g more to come%s", to_come,
                          not_falling ? " or not falling" : "");
        else
            std::snprintf(part, sizeof part, ", and not falling");
        judged = part;
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "the eigenvalues did not settle on grid %d: mode%s %s changed by up to %g "
                  "after %d passes%s (limit %g)",
                  p->regrids, unsettled.size() > 1 ? "s" : "", modes.c_str(), largest,
                  pass_limit + 1, judged.c_str(), tol);
    p->mark_defective(pdedat::solve_defect, text);
}

// The solve of one mode: K d = r for the new mode i (scaled: y, with d = y
// rscale) to the residual bound of the tolerance, raised to the relative
// bound loose where that is the larger. The mode's own image under the
// inverse, mode / (lambda - shift), is nearly that solution once the passes
// settle: the solve starts from it whenever its residual is the smaller, and
// then only the correction is solved for, to the same residual bound as a
// solve from zero.
struct mode_solve
{
    int mode = 0;
    double tol = 0.0, loose = 0.0; // of cgsolve::solve
    bool guess = false;            // the correction is added to y0
    bool met = false;              // the guess meets the stop: nothing to solve
    dvector* y0 = nullptr;         // borrowed from the assembly's pool while guess
};

// The guess of mode i's solve, y0 = mode / ((lambda - shift) rscale), in a
// work vector; none (nullptr) where it cannot be made: an eigenvalue at the
// shift or nothing to solve (size, the norm of the right-hand side rhs, is
// set either way). made, when given, is a work vector that holds the
// equation vector of the mode already: it becomes the guess, or goes back
// to the pool.
dvector* start_guess(pdedat* p, int i, double shift, const dvector& rhs, double& size,
                     dvector* made = nullptr)
{
    assembly& a = assembly::of(p);
    const int n = a.rows;
    double d = 0.0;
    try {
        size = fpmath::sqrt(dvector::selfdot(rhs, n, p->pool()));
        d = p->eigenvalues[i] - shift;
    } catch (...) {
        if (made) a.pool.return_work(made);
        throw;
    }
    if (!(d != 0.0 && size > 0.0)) {
        if (made) a.pool.return_work(made);
        return nullptr;
    }
    dvector* y0 = made ? made : a.pool.get_work(n, n);
    try {
        if (!made) mode_vector(p, *y0, i);
        entries(p,
                {.op = entry_job::divide_scaled, .z = y0->store(), .x = a.rscale.store(), .d = d},
                n, {y0, &a.rscale});
    } catch (...) {
        a.pool.return_work(y0);
        throw;
    }
    return y0;
}

// Sets up m from the guess y0 (taken over) and r0 = K y0: with the smaller
// residual, rhs becomes what is left to solve for.
void finish_guess(pdedat* p, mode_solve& m, dvector& rhs, dvector* y0, dvector& r0, double size)
{
    assembly& a = assembly::of(p);
    const int n = a.rows;
    try {
        entries(p, {.op = entry_job::subtract_from, .z = r0.store(), .x = rhs.store()}, n,
                {&r0, &rhs});
        const double left = fpmath::sqrt(dvector::selfdot(r0, n, p->pool()));
        if (left < size) {
            m.guess = true;
            dvector::copy(rhs, r0, p->pool());
            // The bound of a solve from zero, |r - K d| <= bound |r|: the
            // correction is solved to it, relative to what is left. The
            // stop of a tolerance t is t / c (c the conditioning the stop
            // assumes) above the rounding level. Only a guess that meets
            // that stop is taken without a solve: one that meets only the
            // pass's looser bound (up to 0.3) leaves its mode as it was,
            // and where every mode's guess did (the unit cube at NGRID
            // 13-16, in the pass after the coarse modes' first) no
            // eigenvalue moved, and the passes took that for settled with
            // the lowest 0.6 % off.
            const double stop = cgsolve::residual_stop(m.tol, n, p->dimension);
            const double bound = std::max(stop, m.loose);
            m.met = left <= stop * size;
            m.tol = stop * size / left / cgsolve::residual_stop(1.0, n, p->dimension);
            m.loose = m.loose > 0.0 ? bound * size / left : 0.0;
        }
    } catch (...) {
        a.pool.return_work(y0);
        throw;
    }
    if (m.guess)
        m.y0 = y0;
    else
        a.pool.return_work(y0);
}

// Sets up the solve of mode i from the right-hand side in the assembly's
// residual, which it leaves holding what is to be solved for.
void prepare_mode(pdedat* p, mode_solve& m, int i, double shift, double tol, double loose)
{
    TraceGuard tg("eigensol::prepare_mode");
    assembly& a = assembly::of(p);
    m = mode_solve{.mode = i, .tol = tol, .loose = loose};
    double size = 0.0;
    dvector* y0 = start_guess(p, i, shift, a.residual, size);
    if (!y0) return;
    dvector* r0 = nullptr;
    try {
        r0 = a.pool.get_work(a.rows, a.rows);
        a.space.mvthread(*r0, *y0, p->pool());
    } catch (...) {
        if (r0) a.pool.return_work(r0);
        a.pool.return_work(y0);
        throw;
    }
    try {
        finish_guess(p, m, a.residual, y0, *r0, size);
    } catch (...) {
        a.pool.return_work(r0);
        throw;
    }
    a.pool.return_work(r0);
}

// The residual stop that cgsolve::solve sets for the mode's solve.
double mode_stop(pdedat* p, const mode_solve& m)
{
    const assembly& a = assembly::of(p);
    return std::max(cgsolve::residual_stop(m.tol, a.rows, p->dimension), m.loose);
}

void release_mode(pdedat* p, mode_solve& m)
{
    if (m.y0) assembly::of(p).pool.return_work(m.y0);
    m.y0 = nullptr;
}

// The assembly's correction made the mode's (scaled) solution from what was
// solved for: nothing when the guess met the bound, the guess added. With
// apart, the guess is not added: the correction stays what the solve added
// to it, and apart[i] receives the factor 1 / (lambda_i - shift) of the
// mode in the solution (0 where the eigenvalue lies at the shift). Returns
// the share of the mode that take_mode takes off a solution from zero (0
// where the solve added to the guess).
double finish_mode(pdedat* p, mode_solve& m, double shift, dvector* apart)
{
    assembly& a = assembly::of(p);
    if (m.met) {
        a.correction.resize(a.rows, a.rows);
        a.correction.fill(0.0);
    }
    double less = 0.0;
    if (apart) {
        const double d = p->eigenvalues[m.mode] - shift;
        const double f = d != 0.0 && std::isfinite(1.0 / d) ? 1.0 / d : 0.0;
        (*apart)[m.mode] = f;
        if (!m.guess) less = f;
    } else if (m.guess) {
        dvector::add(a.correction, *m.y0, p->pool());
    }
    release_mode(p, m);
    return less;
}

double solve_mode(pdedat* p, int i, double shift, double tol, double loose, dvector* apart)
{
    TraceGuard tg("eigensol::solve_mode");
    mode_solve m;
    prepare_mode(p, m, i, shift, tol, loose);
    try {
        if (!m.met) cgsolve::solve(p, m.tol, 0, 1, m.loose);
    } catch (...) {
        release_mode(p, m);
        throw;
    }
    return finish_mode(p, m, shift, apart);
}

} // namespace

namespace {

// The right-hand side of mode i's solve in the assembly's residual: the
// mode's fits, source and ranges brought up to date for it.
void mode_rhs(pdedat* p, int i, eigensol::mass_matrix* mass)
{
    assembly& a = assembly::of(p);
    p->mode = i;
    fitcompute::invalidate_fits(p, 3, 0);
    fitcompute::validate_fits(p, p->eqn_fits);
    any_source(p, i, mass);
    measures::get_range(p, p->eigvecs[i]);
    a.residual.resize(a.rows, a.rows);
    dvector::prod(a.residual, a.source, a.lscale, p->pool());
}

// Mode i replaced by the assembly's correction times the column scale. A
// correction alone (apart) is less the mode times `less` (what finish_mode
// returned), and 0 at the nodes without an equation.
void take_mode(pdedat* p, int i, bool apart, double less)
{
    assembly& a = assembly::of(p);
    dvector2& mode = p->eigvecs[i];
    const int V = mode_variables(p, a);
    for (int v = 1; v <= V; ++v) {
        const lvector& map = a.eqmap[v];
        dvector& x = mode[v];
        if (apart) {
            entries(p,
                    {.op = entry_job::gather_apart,
                     .z = x.store(),
                     .x = a.correction.store(),
                     .y = a.rscale.store(),
                     .map = map.store(),
                     .d = less},
                    std::min(map.length(), x.length()), {});
            if (x.length() > map.length())
                eigenkernels::zero(x.store(), map.length() + 1, x.length());
            continue;
        }
        entries(p,
                {.op = entry_job::gather,
                 .z = x.store(),
                 .x = a.correction.store(),
                 .y = a.rscale.store(),
                 .map = map.store()},
                std::min(map.length(), x.length()), {});
    }
}

// The right-hand sides and the guesses of modes first..first+k-1 (k at most
// blockproducts::most) with the sources from the mass matrix: as mode_rhs
// and prepare_mode make them one mode after the other (the same values, the
// fits, value conditions and ranges brought up to date in mode order), but
// the sources and the guesses' products each in one pass over the matrix.
// rhs[j] (from the assembly's pool) receives what is left to solve for; the
// assembly's source and residual are left as the last mode leaves them.
// With left, left[j] receives (from the pool) the source less the guess's
// product, r - K y0, where the guess was made (else it stays null).
void prepare_group(pdedat* p, int first, int k, double shift, double tol, const dvector& loose,
                   const eigensol::mass_matrix& mass, mode_solve* m, dvector** rhs,
                   dvector** left = nullptr)
{
    TraceGuard tg("eigensol::prepare_group");
    assembly& a = assembly::of(p);
    const int n = a.rows;
    dvector* in[blockproducts::most] = {};
    dvector* out[blockproducts::most] = {};
    dvector* y0[blockproducts::most] = {};
    double size[blockproducts::most] = {};
    double dots[blockproducts::most];
    const auto give_back = [&] {
        for (int j = 0; j < k; ++j)
            for (dvector* v : {in[j], out[j], y0[j]})
                if (v) a.pool.return_work(v);
    };
    try {
        for (int j = 0; j < k; ++j) {
            const int i = first + j;
            p->mode = i;
            fitcompute::invalidate_fits(p, 3, 0);
            fitcompute::validate_fits(p, p->eqn_fits);
            operate::set_bvals(p, p->eigvecs[i], 0.0, 0);
            in[j] = a.pool.get_work(n, n);
            out[j] = a.pool.get_work(n, n);
            rhs[j] = a.pool.get_work(n, n);
            y0[j] = a.pool.get_work(n, n);
            mode_vector(p, *y0[j], i);
            dvector::copy(*in[j], *y0[j], p->pool());
            entries(
                p, {.op = entry_job::divide_or_zero, .z = in[j]->store(), .x = mass.rscale.store()},
                n, {in[j], &mass.rscale});
            measures::get_range(p, p->eigvecs[i]);
        }
        blockproducts::mv_dot(mass.scaled, out, in, k, dots, p->pool());
        dvector* guess_in[blockproducts::most];
        dvector* guess_out[blockproducts::most];
        int guesses = 0;
        for (int j = 0; j < k; ++j) {
            const int i = first + j;
            dvector& source = *out[j];
            entries(
                p, {.op = entry_job::divide_or_zero, .z = source.store(), .x = mass.lscale.store()},
                n, {&source, &mass.lscale});
            dvector::prod(*rhs[j], source, a.lscale, p->pool());
            m[j] = mode_solve{.mode = i, .tol = tol, .loose = i <= loose.length() ? loose[i] : 0.0};
            dvector* made = y0[j];
            y0[j] = nullptr; // start_guess takes it over
            y0[j] = start_guess(p, i, shift, *rhs[j], size[j], made);
            if (!y0[j]) continue;
            guess_in[guesses] = y0[j];
            guess_out[guesses] = in[j]; // free since the sources' product
            ++guesses;
        }
        a.source.resize(n, n);
        dvector::copy(a.source, *out[k - 1], p->pool());
        blockproducts::mv_dot(a.space, guess_out, guess_in, guesses, dots, p->pool());
        for (int j = 0; j < k; ++j) {
            if (y0[j]) {
                dvector* y = y0[j];
                y0[j] = nullptr; // finish_guess takes it over
                finish_guess(p, m[j], *rhs[j], y, *in[j], size[j]);
                if (left) {
                    left[j] = in[j];
                    in[j] = nullptr;
                }
            }
            p->tick();
        }
        a.residual.resize(n, n);
        dvector::copy(a.residual, *rhs[k - 1], p->pool());
    } catch (...) {
        give_back();
        throw;
    }
    give_back();
}

// The solves of modes first..last together (see eigenblock): their
// right-hand sides made in mode order, the systems the guesses leave solved
// in one lockstep, any it hands back alone, and the modes replaced in order.
void solve_group(pdedat* p, int first, int last, double shift, double tol, const dvector& loose,
                 eigensol::mass_matrix* mass, dvector* apart, bool predict,
                 std::vector<dvector*>* products)
{
    TraceGuard tg("eigensol::solve_group");
    assembly& a = assembly::of(p);
    const int n = a.rows;
    mode_solve m[eigenblock::most];
    dvector* rhs[eigenblock::most] = {};
    dvector* x[eigenblock::most] = {};
    dvector* left[eigenblock::most] = {};
    dvector* residual[eigenblock::most] = {};
    const int k = last - first + 1;
    const auto give_back = [&] {
        for (int j = 0; j < k; ++j) {
            release_mode(p, m[j]);
            for (dvector* v : {rhs[j], x[j], left[j], residual[j]})
                if (v) a.pool.return_work(v);
        }
    };
    try {
        dvector* sx[eigenblock::most];
        const dvector* sb[eigenblock::most];
        double stop[eigenblock::most];
        int which[eigenblock::most];
        int count = 0;
        const bool grouped = eigensol::grouped_products && mass && mass->ready && mass->held &&
                             p->eqn_fits.length() == 0 && n > 0 && k <= blockproducts::most;
        // The operator's products of the corrections, for the projection:
        // where the lockstep solves a correction x from the guess's
        // leftover r - K y0 (the stored correction is x) or from r itself
        // (the stored one is x - y0), K times it is (r - K y0) less the
        // lockstep's residual.
        const bool known =
            grouped && apart && products && static_cast<int>(products->size()) >= last;
        if (grouped)
            prepare_group(p, first, k, shift, tol, loose, *mass, m, rhs, known ? left : nullptr);
        for (int j = 0; j < k; ++j) {
            const int i = first + j;
            if (!grouped) {
                mode_rhs(p, i, mass);
                prepare_mode(p, m[j], i, shift, tol, i <= loose.length() ? loose[i] : 0.0);
                p->tick();
            }
            if (m[j].met) continue;
            x[j] = a.pool.get_work(n, n);
            if (!grouped) {
                rhs[j] = a.pool.get_work(n, n);
                dvector::copy(*rhs[j], a.residual, p->pool());
            }
            sx[count] = x[j];
            sb[count] = rhs[j];
            residual[count] = left[j] ? a.pool.get_work(n, n) : nullptr;
            stop[count] =
                eigensol::one_step_beyond_wanted && i > std::min(p->ctl.modes, p->subspace)
                    ? beyond_wanted_stop
                    : mode_stop(p, m[j]);
            which[count] = j;
            ++count;
        }
        bool done[eigenblock::most] = {};
        // A lone system runs the lockstep as well, to stop by its rule.
        if (count > 0) eigenblock::solve(p, sx, sb, stop, count, done, predict, residual);
        bool solved[eigenblock::most] = {};
        for (int c = 0; c < count; ++c) {
            const int j = which[c];
            solved[j] = done[c];
            dvector* r = residual[c];
            residual[c] = nullptr;
            if (!r) continue;
            if (!done[c]) {
                a.pool.return_work(r);
                continue;
            }
            // r = (left - r) / lscale: K times the stored correction,
            // divided by the row scale as the projection's products are.
            entries(p, {.op = entry_job::subtract_from, .z = r->store(), .x = left[j]->store()}, n,
                    {r, left[j]});
            dvector::div(*r, a.lscale, p->pool());
            (*products)[static_cast<std::size_t>(first + j - 1)] = r;
        }
        for (int j = 0; j < k; ++j) {
            const int i = first + j;
            p->mode = i;
            if (!m[j].met) {
                if (solved[j]) {
                    dvector::copy(a.correction, *x[j], p->pool());
                } else {
                    dvector::copy(a.residual, *rhs[j], p->pool());
                    cgsolve::solve(p, m[j].tol, 0, 1, m[j].loose);
                }
            }
            const double less = finish_mode(p, m[j], shift, apart);
            p->tick();
            take_mode(p, i, apart != nullptr, less);
            debug_mode(p, i);
        }
    } catch (...) {
        give_back();
        throw;
    }
    give_back();
}

// The most memory the projection's grouped products hold (three vectors of
// the equations per mode of a group: its input, its source and its product).
constexpr double grouped_products_bytes = 32e6;

// The modes of one group of the projection, at most blockproducts::most.
int projection_group(const assembly& a)
{
    const double per_mode = 3.0 * sizeof(double) * std::max(a.rows, 1);
    return std::clamp(static_cast<int>(grouped_products_bytes / per_mode), 1, blockproducts::most);
}

// Vector j of the projection (a mode, or after the m modes an old one)
// against mode i, with its operator product o and its mass product s: into
// A and B, or AX and BX.
void put_projected(dmatrix& A, dmatrix& B, dmatrix* AX, dmatrix* BX, int m, int j, int i, double o,
                   double s)
{
    if (j <= m) {
        A(j, i) = o;
        B(j, i) = s;
    } else if (AX && BX) {
        (*AX)(j - m, i) = o;
        (*BX)(j - m, i) = s;
    }
}

// The projection with the sources from the mass matrix, the modes' equation
// vectors in kept: each group of modes takes its sources and its operator
// products in one pass over each matrix. Every value is the one the mode's
// own products give (the same row sums), and A and B are filled as
// eigensol::subspace fills them, mode by mode. Leaves the source of the
// last mode in the assembly's source, as the products one by one do. Where
// kept holds m more vectors after the modes (the old modes of a pass that
// projects onto both), AX and BX receive them against the modes, in the
// same passes: AX(j, i) = old j . K mode i, BX(j, i) = old j . M mode i.
// known, where given, holds for mode i the operator's product that its solve
// left known (e_solve; null: made here).
void project_grouped(pdedat* p, dmatrix& A, dmatrix& B, double shift,
                     const eigensol::mass_matrix& mass, const std::vector<dvector*>& kept,
                     dmatrix* AX, dmatrix* BX, const std::vector<dvector*>* known)
{
    TraceGuard tg("eigensol::project_grouped");
    assembly& a = assembly::of(p);
    const int n = a.rows, m = p->subspace;
    const int size = projection_group(a);
    std::vector<dvector*> in, src, prod;
    const auto give_back = [&] {
        for (auto* list : {&in, &src, &prod})
            for (dvector* v : *list)
                a.pool.return_work(v);
    };
    const int against = static_cast<int>(kept.size());
    const bool cross = AX && BX && against == 2 * m;
    if (cross) {
        AX->Resize(m, m, 0);
        BX->Resize(m, m, 0);
    }
    std::vector<double> mass_dots(static_cast<std::size_t>(against) *
                                  static_cast<std::size_t>(size)),
        operator_dots(mass_dots);
    double dots[blockproducts::most];
    try {
        for (int c = 0; c < std::min(size, m); ++c) {
            in.push_back(a.pool.get_work(n, n));
            src.push_back(a.pool.get_work(n, n));
            prod.push_back(a.pool.get_work(n, n));
        }
        for (int first = 1; first <= m; first += size) {
            const int k = std::min(size, m - first + 1);
            // The sources: q / rscale of the mass matrix's build, times the
            // mass matrix, divided by its lscale.
            for (int c = 0; c < k; ++c) {
                dvector& q = *in[static_cast<std::size_t>(c)];
                dvector::copy(q, *kept[static_cast<std::size_t>(first + c - 1)], p->pool());
                entries(p,
                        {.op = entry_job::divide_or_zero, .z = q.store(), .x = mass.rscale.store()},
                        n, {&q, &mass.rscale});
            }
            blockproducts::mv_dot(mass.scaled, src.data(), in.data(), k, dots, p->pool());
            // The operator's products: q / rscale, times K, divided by lscale;
            // those the solves left known are taken as they are.
            dvector* products[blockproducts::most];
            dvector* made_out[blockproducts::most];
            const dvector* made_in[blockproducts::most];
            int made = 0;
            for (int c = 0; c < k; ++c) {
                const std::size_t i = static_cast<std::size_t>(first + c - 1);
                products[c] = known && i < known->size() ? (*known)[i] : nullptr;
                if (products[c]) continue;
                dvector& q = *in[static_cast<std::size_t>(c)];
                dvector::copy(q, *kept[i], p->pool());
                dvector::div(q, a.rscale, p->pool());
                products[c] = prod[static_cast<std::size_t>(c)];
                made_out[made] = products[c];
                made_in[made] = &q;
                ++made;
            }
            blockproducts::mv_dot(a.space, made_out, made_in, made, dots, p->pool());
            for (int c = 0; c < k; ++c) {
                dvector& S = *src[static_cast<std::size_t>(c)];
                entries(p,
                        {.op = entry_job::divide_or_zero, .z = S.store(), .x = mass.lscale.store()},
                        n, {&S, &mass.lscale});
            }
            for (int c = 0; c < made; ++c)
                dvector::div(*made_out[c], a.lscale, p->pool());
            // Every mode against the group's sources and products, in one pass.
            blockproducts::dots_two_block(kept.data(), against, src.data(), products, k, n,
                                          mass_dots.data(), operator_dots.data(), p->pool());
            for (int c = 0; c < k; ++c) {
                const int i = first + c;
                p->mode = i;
                const std::size_t at =
                    static_cast<std::size_t>(c) * static_cast<std::size_t>(against);
                for (int j = 1; j <= against; ++j) {
                    const double s = mass_dots[at + static_cast<std::size_t>(j - 1)];
                    put_projected(A, B, AX, BX, m, j, i,
                                  operator_dots[at + static_cast<std::size_t>(j - 1)] + shift * s,
                                  s);
                }
                if (i == m) {
                    a.source.resize(n, n);
                    dvector::copy(a.source, *src[static_cast<std::size_t>(c)], p->pool());
                }
                p->tick();
            }
        }
    } catch (...) {
        give_back();
        throw;
    }
    give_back();
}

} // namespace

bool eigensol::grouped_products = true;
bool eigensol::reuse_products = true;
bool eigensol::keep_hierarchy = true;
bool eigensol::both_blocks = true;
bool eigensol::coarse_start = true;
bool eigensol::one_measure_sweep = true;
bool eigensol::settle_by_rate = true;
bool eigensol::one_step_beyond_wanted = true;

namespace {

// Whether a pass may project onto its old modes and its solves' corrections
// together: a symmetric pencil, the sources from the mass matrix, both sets'
// equation vectors within the projection's budget.
bool both_blocks_serve(pdedat* p, const eigensol::mass_matrix* mass)
{
    const assembly& a = assembly::of(p);
    return eigensol::both_blocks && p->ctl.symmetric != 0 && mass_serves(p, mass) && a.rows > 0 &&
           2.0 * p->subspace * a.rows * sizeof(double) <= kept_modes_bytes;
}

// The pencil of a pass over both sets: the m pairs and their coefficients on
// [corrections, old modes]; the plain pass's (the corrected modes alone)
// where the pencil over both is not definite.
void both_blocks_pencil(dvector& values, dmatrix& Q, const eigenritz::blocks& b, int m)
{
    TraceGuard tg("eigensol::both_blocks_pencil");
    if (eigenritz::solve(values, Q, b, m)) return;
    dmatrix A, B, Qy;
    eigenritz::plain_pencil(A, B, b, m);
    eigensol::reduced_eigen(values, Qy, A, B, m, false);
    eigenritz::plain_coefficients(Q, Qy, b, m);
}

// One pass's projection, dense solve and recombination of the modes, into
// values. With old (the modes the pass began with, the modes holding the
// corrections alone), over both sets; the new modes' own block is left in b
// for the next pass.
void project_pass(pdedat* p, dvector& values, double shift, eigensol::mass_matrix* mass,
                  dvector3* old, eigenritz::blocks& b, const std::vector<dvector*>* products)
{
    TraceGuard tg("eigensol::project_pass");
    const int m = p->subspace;
    dmatrix A, B, Q, A0, B0;
    dvector scales;
    if (old) {
        if (!eigensol::subspace(p, b.A, b.B, shift, mass, old, &b.AX, &b.BX, products))
            Thrower::internal_error("the projection onto both sets did not serve");
        both_blocks_pencil(values, Q, b, m);
        eigenritz::pencil(A0, B0, b, m);
    } else {
        eigensol::subspace(p, A, B, shift, mass);
        A0.copy(A);
        B0.copy(B);
        eigensol::reduced_eigen(values, Q, A, B, m, p->ctl.eispack != 0);
    }
    eigensol::eig_expand(p, Q, old, &scales);
    eigenritz::carry(b, A0, B0, Q, scales);
}

// The bounds of a pass over both sets: its solves' corrections are search
// directions, of which the projection takes whatever part serves, so they
// need less accuracy than the plain pass's solved modes: three times the
// plain bounds, at most 0.3 (on the unit square at 2e5 unknowns, 302
// multigrid cycles against 364 with the plain bounds, the same 10 passes;
// at 5e4, 278 against 361 and 10 passes against 11; five times took more
// passes at 5e4).
void widen_bounds(dvector& bounds)
{
    for (int k = 1; k <= bounds.length(); ++k)
        bounds[k] = std::min(both_blocks_loosest, both_blocks_widening * bounds[k]);
}

// The modes the next pass begins with, copied into old.
void keep_modes(pdedat* p, dvector3& old)
{
    old.assign(p->eigvecs);
}

void give_back_products(pdedat* p, std::vector<dvector*>& products)
{
    for (dvector*& v : products)
        if (v) assembly::of(p).pool.return_work(v);
    products.clear();
}

} // namespace

void eigensol::e_solve(pdedat* p, double shift, const dvector& loose, mass_matrix* mass,
                       dvector* apart, bool predict, std::vector<dvector*>* products)
{
    TraceGuard tg("eigensol::e_solve");
    const double tol = p->ctl.overshoot * p->xerrlim;
    // Modes together where their solves are the multigrid's and the
    // equations have no fits (a fit could read what another mode's solve
    // changed).
    const int group = p->eqn_fits.length() == 0 && eigenblock::serves(p) ? solve_group_size : 1;
    if (apart) apart->resize(p->subspace, p->subspace);
    for (int i = 1; i <= p->subspace; i += group) {
        const int last = std::min(p->subspace, i + group - 1);
        if (group > 1) {
            solve_group(p, i, last, shift, tol, loose, mass, apart, predict, products);
        } else {
            mode_rhs(p, i, mass);
            const double less =
                solve_mode(p, i, shift, tol, i <= loose.length() ? loose[i] : 0.0, apart);
            p->tick();
            take_mode(p, i, apart != nullptr, less);
            debug_mode(p, i);
        }
        if (p->stop_level.load() >= pdedat::finish_modes) break;
    }
}

bool eigensol::subspace(pdedat* p, dmatrix& A, dmatrix& B, double shift, mass_matrix* mass,
                        dvector3* old, dmatrix* AX, dmatrix* BX,
                        const std::vector<dvector*>* products)
{
    TraceGuard tg("eigensol::subspace");
    assembly& a = assembly::of(p);
    const int m = p->subspace;
    A.Resize(m, m, 0);
    B.Resize(m, m, 0);
    dvector* q = a.pool.get_work(a.rows, a.rows);
    dvector* Kq = a.pool.get_work(a.rows, a.rows);
    dvector other;
    // The equation vectors of the modes, made once for the m^2 products when
    // they fit the budget (their value conditions put in first, as the
    // sources put them); work vectors, which the next pass finds made.
    std::vector<dvector*> kept;
    const bool cross = old && AX && BX && old->length() >= m;
    const int vectors = cross ? 2 * m : m;
    std::vector<double> mass_dots(static_cast<std::size_t>(vectors)), operator_dots(mass_dots);
    const auto give_back = [&] {
        for (dvector* v : kept)
            a.pool.return_work(v);
        a.pool.return_work(Kq);
        a.pool.return_work(q);
    };
    if (cross) {
        AX->Resize(m, m, 0);
        BX->Resize(m, m, 0);
    }
    bool made = false; // the cross blocks
    try {
        if (static_cast<double>(vectors) * a.rows * sizeof(double) <= kept_modes_bytes) {
            kept.reserve(static_cast<std::size_t>(vectors));
            for (int j = 1; j <= vectors; ++j) {
                kept.push_back(a.pool.get_work(a.rows, a.rows));
                dvector2& mode = j <= m ? p->eigvecs[j] : (*old)[j - m];
                p->mode = j <= m ? j : j - m;
                operate::set_bvals(p, mode, 0.0, 0);
                mode_vector(p, *kept.back(), mode);
            }
        }
        if (grouped_products && !kept.empty() && a.rows > 0 && mass && mass->ready && mass->held &&
            p->eqn_fits.length() == 0) {
            project_grouped(p, A, B, shift, *mass, kept, cross ? AX : nullptr, cross ? BX : nullptr,
                            products);
            give_back();
            return cross;
        }
        made = cross && !kept.empty();
        for (int i = 1; i <= m; ++i) {
            any_source(p, i, mass);
            mode_vector(p, *q, i);
            dvector::div(*q, a.rscale, p->pool());
            a.space.mvthread(*Kq, *q, p->pool());
            dvector::div(*Kq, a.lscale, p->pool());
            if (grouped_products && !kept.empty() && a.rows > 0) {
                // All the modes (and the old ones) against the source and
                // K q in one pass.
                const int against = static_cast<int>(kept.size());
                blockproducts::dots_two(kept.data(), against, a.source, *Kq, a.rows,
                                        mass_dots.data(), operator_dots.data(), p->pool());
                for (int j = 1; j <= against; ++j) {
                    const double s = mass_dots[static_cast<std::size_t>(j - 1)];
                    put_projected(A, B, AX, BX, m, j, i,
                                  operator_dots[static_cast<std::size_t>(j - 1)] + shift * s, s);
                }
            } else {
                // One vector at a time: the dots the grouped pass gives.
                const int against = kept.empty() ? m : static_cast<int>(kept.size());
                for (int j = 1; j <= against; ++j) {
                    if (kept.empty()) mode_vector(p, other, j);
                    const dvector& qj =
                        kept.empty() ? other : *kept[static_cast<std::size_t>(j - 1)];
                    const double s = dvector::dot(qj, a.source, a.rows, p->pool());
                    put_projected(A, B, AX, BX, m, j, i,
                                  dvector::dot(qj, *Kq, a.rows, p->pool()) + shift * s, s);
                }
            }
            p->tick();
        }
    } catch (...) {
        give_back();
        throw;
    }
    give_back();
    return made;
}

void eigensol::reduced_eigen(dvector& values, dmatrix& Q, dmatrix& A, dmatrix& B, int m,
                             bool eispack)
{
    TraceGuard tg("eigensol::reduced_eigen");
    values.resize(m, m);
    if (eispack) {
        dvector re, im, den;
        int ierr = 0;
        A.rgg(B, re, im, den, true, Q, ierr);
        if (ierr > 0) Thrower::internal_error("RGG failure");
        for (int i = 1; i <= m; ++i)
            values[i] = den[i] != 0.0 ? re[i] / den[i] : re[i];
    } else {
        B.symmetrize();
        if (!Q.general_eigen(values, A, B))
            Thrower::internal_error("Choleski Factorization Failed");
    }
    // Ascending magnitude by exchange: equal magnitudes keep their order.
    for (int i = 1; i < m; ++i)
        for (int j = i + 1; j <= m; ++j) {
            if (!(std::fabs(values[i]) > std::fabs(values[j]))) continue;
            std::swap(values[i], values[j]);
            for (int k = 1; k <= Q.rows(); ++k)
                std::swap(Q(k, i), Q(k, j));
        }
}

void eigensol::eig_expand(pdedat* p, const dmatrix& Q, dvector3* old, dvector* scales)
{
    TraceGuard tg("eigensol::eig_expand");
    compmesh& mesh = *p->mesh;
    const int m = p->subspace;
    const int inputs = old && old->length() >= m ? 2 * m : m;
    const int V = std::min(p->nvars, p->eigvecs.length() > 0 ? p->eigvecs[1].length() : 0);
    std::vector<double> sums(static_cast<std::size_t>(m) + 1, 0.0);
    recombine_job job;
    job.m = m;
    job.inputs = inputs;
    job.q.assign(static_cast<std::size_t>(m) * inputs + 1, 0.0);
    for (int l = 1; l <= m; ++l)
        for (int j = 1; j <= inputs; ++j)
            job.q[static_cast<std::size_t>(l - 1) * inputs + j] = Q(j, l);
    job.x.assign(static_cast<std::size_t>(inputs) + 1, nullptr);
    for (int v = 1; v <= V; ++v) {
        const int n = p->eigvecs[1][v].length();
        for (int l = 1; l <= inputs; ++l) {
            dvector& x = l <= m ? p->eigvecs[l][v] : (*old)[l - m][v];
            if (x.length() < n)
                rt_exception::raise_length_error(x.length(), n, "eigensol::eig_expand");
            job.x[static_cast<std::size_t>(l)] = x.store();
        }
        if (n > 0) over_entries(p, &recombine_run, &job, n, "eigensol::recombine");
        // The norms in node order, as the entries were made.
        for (int k = 1; k <= n; ++k) {
            if (k > mesh.nnodes || !mesh.node_live(k)) continue;
            for (int l = 1; l <= m; ++l) {
                const double x = job.x[static_cast<std::size_t>(l)][k];
                sums[static_cast<std::size_t>(l)] += x * x;
            }
        }
    }
    const double count = static_cast<double>(mesh.live_node_count()) * std::max(V, 1);
    if (scales) scales->resize(m, m);
    for (int l = 1; l <= m; ++l) {
        const double mean = count > 0 ? sums[static_cast<std::size_t>(l)] / count : 0.0;
        if (scales) (*scales)[l] = 1.0;
        if (!(mean > 0.0)) continue; // a vanished mode stays as it is
        const double f = 1.0 / fpmath::sqrt(mean);
        if (scales) (*scales)[l] = f;
        for (int v = 1; v <= V; ++v) {
            dvector& x = p->eigvecs[l][v];
            entries(p, {.op = entry_job::scale, .z = x.store(), .d = f}, x.length(), {});
        }
    }
}

// The root mean square of the relative changes of the wanted eigenvalues. A
// change is measured against the eigenvalue, but never against less than a
// millionth of the largest magnitude in the subspace: an eigenvalue of 0 (or
// of rounding size) would otherwise divide by nothing.
double eigensol::lambda_change(const dvector& now, const dvector& before, int wanted)
{
    TraceGuard tg("eigensol::lambda_change");
    const int n = std::min({wanted, now.length(), before.length()});
    if (n <= 0) return 0.0;
    double top = 0.0;
    for (int k = 1; k <= now.length(); ++k)
        top = std::max(top, std::fabs(now[k]));
    const double floor = 1e-6 * top;
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) {
        const double d = std::max(std::fabs(now[i]), floor);
        if (d > 0.0) {
            const double r = (now[i] - before[i]) / d;
            sum += r * r;
        }
    }
    return fpmath::sqrt(sum / n);
}

// Each wanted mode's relative change, measured as lambda_change measures
// it, where the eigenvalue moved by more than the rounding of the spectrum
// (rounding_change units of the largest magnitude); within that it did not
// move. The estimate of an eigenvalue 0 (a problem with only natural
// conditions) is a quotient of products whose rounding is of that size: on
// the unit square, once settled, it wandered by up to 40 units of the
// largest from pass to pass, and against the floor of a millionth of the
// largest that read as changes of 1e-11 to 1e-10, which no pass takes down:
// the passes waited on it (15 instead of 11 at a tolerance of 1e-9).
void eigensol::mode_changes(dvector& changes, const dvector& now, const dvector& before, int wanted)
{
    TraceGuard tg("eigensol::mode_changes");
    const int n = std::max(std::min({wanted, now.length(), before.length()}), 0);
    changes.resize(n, n);
    double top = 0.0;
    for (int k = 1; k <= now.length(); ++k)
        top = std::max(top, std::fabs(now[k]));
    const double floor = 1e-6 * top;
    const double rounding = rounding_change * std::numeric_limits<double>::epsilon() * top;
    for (int i = 1; i <= n; ++i) {
        const double d = std::max(std::fabs(now[i]), floor);
        const double moved = std::fabs(now[i] - before[i]);
        changes[i] = d > 0.0 && moved > rounding ? moved / d : 0.0;
    }
}

// A mode has settled when what the passes still have to move its
// eigenvalue is below the pass tolerance: passes that take the change c down
// by a ratio q each still have c q / (1 - q) to go, more than c itself once
// q passes a half (a mode whose next one in the spectrum lies close above
// it, beyond the subspace). Where c itself is below the tolerance, that
// estimate, at the ratio of the last two changes, is held to the tolerance.
// Where c is above it (up to change_reach times), the change must have
// fallen in each of the last two passes, and the estimate at the slower of
// their two ratios is held to half the tolerance: one ratio alone may read
// the rate fast after a pass that took much (at NGRID 20 a sixth mode read
// 3.9e-5 to come at 0.05 where 9.9e-5 remained: its ratio before was 0.6).
// So the pass that only confirmed a fast fall is saved: on the unit square
// at 2e5 unknowns and a tolerance of 1e-8 the sixth mode moved 2.2e-8 with
// 1.9e-9 to come (1.4e-9 in truth), and that pass cost an eighth of the
// run. A change below a hundredth of the tolerance is the rounding of the
// solves, whatever its ratio. The change of the whole subspace
// (lambda_change, a root mean square) let a few modes of a wider spread
// stop while the mean settled: on the unit square the sixth of six stopped
// 7.5e-5 off, thirty times the error of its mesh.
void eigensol::unsettled_modes(std::vector<int>& unsettled, const dvector& changes,
                               const dvector& before, const dvector& earlier, double tol)
{
    TraceGuard tg("eigensol::unsettled_modes");
    unsettled.clear();
    for (int i = 1; i <= changes.length(); ++i) {
        const double c = changes[i];
        const double last = i <= before.length() ? before[i] : -1.0;
        const double first = i <= earlier.length() ? earlier[i] : -1.0;
        const bool settled =
            !settle_by_rate
                ? c < tol
                : c < 0.01 * tol || (c < tol && change_to_come(c, last) < tol) ||
                      (c < change_reach * tol && steady_change_to_come(c, last, first) < 0.5 * tol);
        if (!settled) unsettled.push_back(i);
    }
}

double eigensol::change_to_come(double c, double before)
{
    if (!(c >= 0.0 && c < before)) return std::numeric_limits<double>::infinity();
    const double q = c / before;
    return c * q / (1.0 - q);
}

double eigensol::steady_change_to_come(double c, double before, double earlier)
{
    if (!(c >= 0.0 && c < before && before < earlier))
        return std::numeric_limits<double>::infinity();
    const double q = std::max(c / before, before / earlier);
    return c * q / (1.0 - q);
}

// The passes need the solves only as exact as the modes already are. The
// eigenvalues are Rayleigh quotients of the subspace (the projection applies
// the operator itself), so their error is of the order of the square of the
// modes' error: a mode whose eigenvalue moved by the relative change c is
// off by about sqrt(c), and a solve that leaves an error of a tenth of that
// (in energy, as the lockstep measures it: eigenblock) keeps the pass's
// rate of convergence (a solve to the full
// stop of OVERSHOOT x XERRLIM from the first pass on spent five times the
// iterations for the same passes and eigenvalues; on the unit square at 2e5
// unknowns and a pass tolerance of 1e-8, a tenth took the passes of a
// hundredth with 28 % fewer iterations, and three tenths no more passes
// either). The bound of mode i for the next pass is 0.1 sqrt(c_i), at most
// 0.1 (the first pass, from the starting vectors, solves to 0.1 as well:
// 7 % fewer iterations than 0.01, the same passes), and c_i is taken no
// smaller than a tenth of the pass tolerance settled: a mode settled beyond
// the passes' need is kept there by that bound (each pass takes its error
// to about half, and the solve adds a hundredth of sqrt(settled)). The
// modes beyond the wanted ones only hold the subspace open for them: their
// bound is sqrt(c_i), at most 0.1 (on the same square, 18 % fewer
// iterations, the same passes). The change is measured as lambda_change
// measures it.
void eigensol::solve_bounds(dvector& bounds, const dvector& now, const dvector& before,
                            double settled, int wanted)
{
    TraceGuard tg("eigensol::solve_bounds");
    const int m = now.length();
    bounds.resize(m, m);
    double top = 0.0;
    for (int k = 1; k <= m; ++k)
        top = std::max(top, std::fabs(now[k]));
    const double floor = 1e-6 * top;
    for (int i = 1; i <= m; ++i) {
        const double d = std::max(std::fabs(now[i]), floor);
        const double change =
            d > 0.0 && i <= before.length() ? std::fabs(now[i] - before[i]) / d : 1.0;
        const double share = i <= wanted ? 0.1 : 1.0;
        bounds[i] = std::min(loosest_solve, share * fpmath::sqrt(std::max(change, 0.1 * settled)));
    }
}

// A tenth of the estimate of the largest wanted eigenvalue, negated; when
// that estimate is zero (every wanted mode has the eigenvalue 0), of the
// first larger one in the subspace.
double eigensol::choose_shift(const dvector& values, int wanted)
{
    TraceGuard tg("eigensol::choose_shift");
    double top = 0.0;
    for (int k = 1; k <= values.length(); ++k)
        top = std::max(top, std::fabs(values[k]));
    for (int k = std::max(wanted, 1); k <= values.length(); ++k)
        if (std::fabs(values[k]) > 1e-6 * top) return -0.1 * values[k];
    return -0.1;
}

// Once the lowest eigenvalue has settled (its last relative change below
// 1e-3) and the subspace holds no eigenvalue at or below 0: 0.8 of it. The
// estimates are Rayleigh quotients, never below the eigenvalues, so the
// operator stays definite; its passes converge at (lambda_i - s) /
// (lambda_m+1 - s), better than with the shift opposite. Otherwise 0 (none).
// A lowest estimate below 1e-6 times the largest is an eigenvalue of 0 in
// rounding (as choose_shift counts it): a shift near it would make the
// operator singular.
double eigensol::settled_shift(const dvector& now, const dvector& before)
{
    TraceGuard tg("eigensol::settled_shift");
    if (now.length() < 1 || before.length() < 1) return 0.0;
    double top = 0.0;
    for (int k = 1; k <= now.length(); ++k) {
        if (!(now[k] > 0.0)) return 0.0;
        top = std::max(top, now[k]);
    }
    const double low = now[1];
    if (!(low > 1e-6 * top)) return 0.0;
    if (!(std::fabs(low - before[1]) < 1e-3 * low)) return 0.0;
    return 0.8 * low;
}

int eigensol::do_eigen(pdedat* p)
{
    TraceGuard tg("eigensol::do_eigen");
    const runsettings& c = p->ctl;
    compmesh& mesh = *p->mesh;
    const int m = p->subspace;
    const int wanted = std::min(c.modes, m);
    const double tol = 0.1 * p->xerrlim;
    dvector values, bounds, changes, last_changes, before_changes;
    std::vector<int> unsettled;
    mass_matrix mass;
    // The modes a pass began with, where it projects onto them as well
    // (from the second pass of a grid: the modes are then the last pass's
    // Ritz vectors, whose eigenvalues and norms ritz holds).
    dvector3 old;
    eigenritz::blocks ritz;
    // The operator's products of the corrections that the solves of a pass
    // over both sets left known, for its projection.
    std::vector<dvector*> products;
    p->regrids = 0;
    p->eqset = 0;
    p->time = 0.0;
    p->gridlimit_work = c.gridlimit;
    if (StatusPlot* plot = p->status_plot(0)) plot->setup(c.overshoot * p->errlim, 2);
    if (StatusPlot* plot = p->status_plot(2)) plot->setup(p->errlim, p->errlim * c.overshoot, 2);
    if (StatusPlot* plot = p->status_plot(1)) plot->set_curves(2);
    // The first pass solves from the starting vectors to the loosest bound;
    // a new grid starts from the bounds its modes had on the last (a
    // script's OVERSHOOT: every solve to its own tolerance).
    bounds.resize(m, m);
    bounds.fill(c.overshoot_given ? 0.0 : loosest_solve);
    for (;;) {
        ++p->regrids;
        p->eig_status();
        if (StatusPlot* plot = p->status_plot(1)) {
            int cells = 0;
            for (int k = 1; k <= mesh.ncells; ++k)
                cells += mesh.cell_live(k) ? 1 : 0;
            plot->push_next(mesh.live_node_count(), cells);
        }
        title_convergence(p, 1);
        const nvector none;
        p->select_set(p->eqsets.length() > 0 ? p->eqsets[1] : none);
        loading::map_matrix(p, 3);
        check_unknowns(p);
        p->mode = 0;
        double shift = choose_shift(p->eigenvalues, wanted);
        double built = shift; // the shift of the multigrid's hierarchy
        if (p->eqn_fits.length() > 0)
            build_operator(p, shift);
        else
            build_with_mass(p, shift, mass);
        if (p->regrids == 1 && coarse_start && mass.ready && !c.triginit)
            eigenstart::from_coarse_level(p, mass.scaled, shift);
        last_changes.resize(0, 0);
        before_changes.resize(0, 0);
        for (int pass = 1;; ++pass) {
            p->eig_status();
            if (pass > 1) title_convergence(p, pass);
            const bool both = pass > 1 && both_blocks_serve(p, &mass);
            if (both) keep_modes(p, old);
            products.assign(static_cast<std::size_t>(both && reuse_products ? m : 0), nullptr);
            try {
                e_solve(p, shift, bounds, &mass, both ? &ritz.apart : nullptr,
                        cycle_serves_shift(p->eigenvalues, shift, built), &products);
                project_pass(p, values, shift, &mass, both ? &old : nullptr, ritz, &products);
            } catch (...) {
                give_back_products(p, products);
                throw;
            }
            give_back_products(p, products);
            const double t = lambda_change(values, p->eigenvalues, wanted);
            mode_changes(changes, values, p->eigenvalues, wanted);
            unsettled_modes(unsettled, changes, last_changes, before_changes, tol);
            // The first pass's change is measured against the estimates the
            // passes started from (the coarse modes', the last grid's), not
            // against a pass's: no rate of the passes. Taken as one, it read
            // the second pass's change as nearly all there was to come: with
            // natural conditions on the unit square (NGRID 150, the default
            // ERRLIM) the passes stopped after the second with the sixth
            // eigenvalue 6.6e-4 off where the third and fourth took it to
            // 2e-7.
            before_changes.assign(last_changes);
            if (pass > 1) last_changes.assign(changes);
            if (!c.overshoot_given) {
                solve_bounds(bounds, values, p->eigenvalues, tol, wanted);
                // The bounds of the next pass on this grid; a new grid's
                // first pass is a plain one.
                if (!unsettled.empty() && both_blocks_serve(p, &mass)) widen_bounds(bounds);
            }
            const double settled = settled_shift(values, p->eigenvalues);
            plot_change(p, t);
            p->tick();
            log_pass(p, pass, t);
            for (int k = 1; k <= m; ++k)
                p->eigenvalues[k] = values[k];
            if (p->report) p->report->show_monitors(0);
            p->test_interrupt();
            if (unsettled.empty() || pass > pass_limit ||
                p->stop_level.load() >= pdedat::finish_iteration)
                break;
            // The shift follows the estimates while they move by more than
            // half of it; close below the lowest once that has settled. The
            // first pass's estimates, from the starting vectors, lie far
            // above the eigenvalues: a shift at or below zero under a
            // subspace of positive estimates waits for the second's.
            const double next = settled > 0.0 ? settled : choose_shift(p->eigenvalues, wanted);
            if (pass == 1 && shift <= 0.0 && all_positive(p->eigenvalues)) continue;
            if (std::fabs(next - shift) > 0.5 * std::fabs(next)) {
                const double from = shift;
                shift = next;
                if (!move_shift(p, from, shift, &mass)) built = shift;
            }
        }
        judge_passes(p, unsettled, changes, before_changes, tol);
        measure_modes(p);
        p->eig_status();
        cgsolve::log_linstep(p, "Eigen");
        if (StatusPlot* plot = p->status_plot(2)) plot->push_next(p->max_error, p->rms_error);
        p->mode = 0;
        p->test_interrupt();
        if (!c.regrid || p->stop_level.load() >= pdedat::finish_grid) break;
        if (cgsolve::split_check(p) <= 0 || p->regrids >= p->gridlimit_work) break;
    }
    p->eig_status();
    p->mode = 0;
    return final_plots_state;
}
