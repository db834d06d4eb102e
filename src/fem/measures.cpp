// Error measures: ranges, error-factor blocks, the weighted-residual cell
// estimates, the residual norm, RESOLVE, FRONT and the nodal ERROR fit.
#include "fem/measures.h"

#include "baselib/Progress.h"
#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/dmatrix.h"
#include "baselib/dvector2.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/timer.h"
#include "domain/domain.h"
#include "fem/assembly.h"
#include "fem/measurekernels.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/evalworkspace.h"
#include "mesh/treeval.h"
#include "numerics/pnorm.h"
#include "problem/pdedat.h"
#include "problem/variablevector.h"
#include "trees/eqnvector.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace assemblyhelp;

namespace {

// The error basis by dimension (row) and order (column).
constexpr int error_bases[4][4] = {{0, 0, 0, 0},
                                   {0, basis::linerr2, basis::linerr2, basis::linerr2},
                                   {0, basis::trierr3, basis::trierr, basis::trierr},
                                   {0, basis::teterr4, basis::teterr, basis::teterr}};

int worker_count(pdedat* p)
{
    ServicePool* pool = p->pool();
    return pool && pool->workers() >= 2 ? pool->workers() : 1;
}

int norm_selector(const pdedat* p)
{
    const int e = std::clamp(p->ctl.enorm, 0, 4);
    return 1 << e;
}

struct measure_job
{
    pdedat* problem = nullptr; // borrowed
    dvector2* u = nullptr;     // borrowed
    double time = 0;
    double h = 1;
    int n = 0;                  // field variables
    dvector errors;             // cells x n: e(k, i) at (k - 1) n + i
    dvector cellmeasure;        // by cell
    std::vector<double> totals; // per worker
};

// A worker's failure keeps the formula its evaluator stopped in.
void recorded(pdedat* p, void (*pass)(pdedat*, void*, int, int, int), void* job, int first,
              int last, int worker)
{
    TraceGuard tg("measures::recorded");
    try {
        pass(p, job, first, last, worker);
    } catch (const rt_exception&) {
        if (evalworkspace* ws = threadinfo::current()->evalws) p->system->record(ws->evaluator(1));
        throw;
    }
}

void measure_thread(void* data, int first, int last, int worker)
{
    auto* job = static_cast<measure_job*>(data);
    recorded(job->problem, measures::partial_measure, job, first, last, worker);
}

void zgalerkin_thread(void* data, int first, int last, int worker)
{
    auto* job = static_cast<measure_job*>(data);
    recorded(job->problem, measures::partial_zgalerkin, job, first, last, worker);
}

// The tensor holds a block for every cell; new blocks are the identity.
void size_blocks(assembly& a, int cells, int n)
{
    dtensor& b = a.blocks;
    const int old = b.slice_rows() == n ? b.slices() : 0;
    if (old >= cells) return;
    // The storage keeps its blocks when the shape allows; new ones are set.
    b.resize(cells, n, n, std::max(cells, old + old / 4 + 8));
    for (int k = old + 1; k <= cells; ++k)
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                b(k, i, j) = i == j ? 1.0 : 0.0;
}

// The error-factor blocks of the cells over the pool. Each block is the
// work of its own cell alone, so whichever thread runs a cell writes the
// same bits: a pass of many cells goes out in pieces that any free thread
// takes, as the Jacobian's does, and a worker that wakes late or runs slowly
// loses pieces to the others instead of holding up the pass.
void factor_pass(pdedat* p, measure_job& job, int cells)
{
    ServicePool* pool = p->pool();
    const int workers = pool && pool->workers() >= 2 ? pool->workers() : 1;
    if (workers < 2 || cells < least_shared_cells) {
        p->parallel_for(measure_thread, &job, cells, "measurethread");
        return;
    }
    pool->parallel_for_shared_pieces(measure_thread, &job, cells, cell_pieces(workers, cells),
                                     "measurethread");
}

void progress(pdedat* p, int k, int first, int mask)
{
    if (((k - first) & mask) == 0 && k > first && p->progress()) p->progress()->increment(mask + 1);
    if ((k & 4095) == 0) p->tick();
}

// A range this small beside the largest value of the solution is the
// rounding of a variable that is zero (or constant) in the exact solution:
// measured against it, the rounding of every solve would count as error.
constexpr double roundoff = 1e-12;

// The scale of a solution: the largest magnitude of any value of its
// variables (the boundary data included), and the largest range among those
// whose range is not rounding beside it.
struct problem_scale
{
    double values = 0.0;
    double ranges = 0.0;
};

problem_scale scale_of(const assembly& a, int count)
{
    problem_scale s;
    for (int j = 1; j <= count; ++j)
        s.values =
            std::max({s.values, std::fabs(a.minimum[j]), std::fabs(a.maximum[j]), a.magnitude[j]});
    for (int j = 1; j <= count; ++j) {
        const double range = a.maximum[j] - a.minimum[j];
        if (range > roundoff * s.values) s.ranges = std::max(s.ranges, range);
    }
    return s;
}

// The run log says once per run which variable's range was rounding and
// what its errors are measured against instead.
void note_roundoff(pdedat* p, assembly& a, int j, double range, const problem_scale& scale)
{
    if (a.roundoff_noted.size() <= static_cast<std::size_t>(j))
        a.roundoff_noted.resize(static_cast<std::size_t>(j) + 1, 0);
    if (a.roundoff_noted[static_cast<std::size_t>(j)]) return;
    a.roundoff_noted[static_cast<std::size_t>(j)] = 1;
    char text[320];
    std::snprintf(text, sizeof text,
                  "Variable %s varies by %.3g, the rounding of a solution of scale %.3g: its "
                  "errors are measured against the range %.3g of the other variables (a "
                  "THRESHOLD sets it)",
                  p->variables[j]->name.c_str(), range, scale.values, scale.ranges);
    p->log(text, "\n");
}
} // namespace

int measures::error_basis(int dimension, int order)
{
    if (dimension < 0 || dimension > 3 || order < 0 || order > 3) return 0;
    return error_bases[dimension][order];
}

void measures::get_range(pdedat* p, const dvector2& u)
{
    TraceGuard tg("measures::get_range");
    assembly& a = assembly::of(p);
    const int n = p->nvs;
    for (dvector* v : {&a.magnitude, &a.minimum, &a.maximum, &a.range}) {
        v->resize(n, n);
        v->fill(0.0);
    }
    const compmesh* mesh = p->mesh;
    const int count = std::min(n, p->variables.count());
    for (int j = 1; j <= count; ++j) {
        const varrec& var = *p->variables[j];
        const dvector* x = j <= u.length() ? &u[j] : nullptr;
        double mag = 0, lo = 0, hi = 0;
        if (var.global) {
            const double v = x && x->length() >= 1 ? (*x)[1] : 0.0;
            mag = std::fabs(v);
            hi = var.threshold > 0 ? std::fabs(var.threshold) : mag;
        } else if (x && x->length() > 0) {
            lo = 1e300;
            hi = -1e300;
            const int flagged = mesh ? std::min(mesh->nnodes, mesh->nodeflags.length()) : 0;
            if (mesh && flagged < mesh->nnodes && flagged < x->length())
                rt_exception::raise_length_error(mesh->nodeflags.length(), mesh->nnodes,
                                                 "measures::get_range");
            const int counted = measurekernels::range_of(
                x->store(), x->length(), mesh ? mesh->nodeflags.store() : nullptr, flagged,
                coremesh::node_active, mag, lo, hi);
            if (counted > 0)
                mag /= counted;
            else
                lo = hi = 0.0;
        }
        a.magnitude[j] = mag;
        a.minimum[j] = lo;
        a.maximum[j] = hi;
    }
    const problem_scale scale = scale_of(a, count);
    for (int j = 1; j <= count; ++j) {
        const varrec& var = *p->variables[j];
        const double mag = a.magnitude[j];
        double range = a.maximum[j] - a.minimum[j];
        if (range < var.threshold) range = var.threshold;
        if (range > 0.0 && range <= roundoff * scale.values && scale.ranges > 0.0) {
            note_roundoff(p, a, j, range, scale);
            range = scale.ranges;
        }
        if (range == 0.0) {
            if (mag > 0)
                range = 0.1 * mag;
            else if (var.timederiv)
                var.pos.parse_error("Variable has unknown range\nProvide a Threshold clause ()\n"
                                    "to quantify error estimates.");
        }
        if (range < p->xerrlim * mag) range = p->xerrlim * mag;
        if (range == 0.0) range = 1.0;
        a.range[j] = range;
    }
}

void measures::build_measure(pdedat* p, dvector2& u, double time)
{
    TraceGuard tg("measures::build_measure");
    assembly& a = assembly::of(p);
    compmesh& mesh = *p->mesh;
    const std::uint32_t start = timer::elapsed_ms(0);
    a.error_basis = error_basis(p->dimension, basis_order[mesh.basis]);
    size_blocks(a, mesh.ncells, a.V);
    if (p->progress()) p->progress()->start("Error Factors", mesh.ncells, 0);
    if (p->report) p->report->tick();
    measure_job job;
    job.problem = p;
    job.u = &u;
    job.time = time;
    job.n = a.V;
    a.error_tree = a.error_context = nullptr;
    try {
        factor_pass(p, job, mesh.ncells);
    } catch (const rt_exception& e) {
        a.fail(e);
    }
    if (p->ctl.debug[dbg::MEASURE])
        if (FILE* f = threadinfo::current()->dbf)
            std::fprintf(f, "BUILD_MEASURE TIME=%d MS\n",
                         static_cast<int>(timer::elapsed_ms(start)));
    p->tick();
}

void measures::partial_measure(pdedat* p, void* data, int first, int last, int)
{
    TraceGuard tg("measures::partial_measure");
    if (first > last) return;
    auto& job = *static_cast<measure_job*>(data);
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 1, p, job.u, job.time);
    element& w = *ev.cell;
    dmatrix M;
    const int mask = a.progress_mask > 0 ? a.progress_mask : 63;
    const double weight = p->dotwate;
    // Weighted by the bubbles of the error basis, which vanish on the cell's
    // boundary, every Jacobian entry of a second-order term of a linear cell
    // is 0 (the gradient of a linear function is constant, and a bubble's
    // gradient integrates to 0): the blocks of linear cells are measured
    // with the cell's own basis.
    const int weighting = basis_order[mesh.basis] == 1 ? 0 : a.error_basis;
    for (int k = first; k <= last; ++k) {
        progress(p, k, first, mask);
        if (!mesh.cell_live(k)) continue;
        mesh.load_cell_slot(w, k);
        ev.bind_cell(w, weighting);
        const int r = w.region;
        for (int i = 1; i <= a.V && i <= F.equations.count(); ++i) {
            if (!a.is_active(i) || !a.is_defined(i, r)) continue;
            const eqnrec& eq = *F.equations[i];
            for (int l = 1; l <= a.V; ++l) {
                if (!a.is_active(l)) continue;
                const tree* t = slot(eq.jacobians[eqnrec::volume_jacobian], r, l);
                double S = 0.0;
                if (!is_zero(t)) {
                    ev.volume_jacobian(M, t);
                    for (int x = 1; x <= M.rows(); ++x)
                        for (int y = 1; y <= M.cols(); ++y)
                            S += M(x, y) * M(x, y);
                }
                if (p->timedep) {
                    const tree* q = slot(eq.jacobians[eqnrec::time_jacobian], r, l);
                    if (!is_zero(q)) {
                        ev.volume_jacobian(M, q);
                        for (int x = 1; x <= M.rows(); ++x)
                            for (int y = 1; y <= M.cols(); ++y)
                                S += M(x, y) * M(x, y) * weight;
                    }
                }
                a.blocks(k, i, l) = fpmath::sqrt(S);
            }
        }
    }
    if (p->progress()) p->progress()->increment((last - first + 1) & mask);
}

double measures::measure_ss(pdedat* p, dvector2& u, double h, bool combine)
{
    return measure_zgalerkin(p, u, h, combine);
}

double measures::measure_zgalerkin(pdedat* p, dvector2& u, double h, bool combine)
{
    TraceGuard tg("measures::measure_zgalerkin");
    assembly& a = assembly::of(p);
    compmesh& mesh = *p->mesh;
    const std::uint32_t start = timer::elapsed_ms(0);
    get_range(p, u);
    const int n = a.V;
    a.error_basis = error_basis(p->dimension, basis_order[mesh.basis]);
    size_blocks(a, mesh.ncells, n);
    fitting::validate_fits(p, p->eqn_fits);
    measure_job job;
    job.problem = p;
    job.u = &u;
    job.time = p->time;
    job.h = h;
    job.n = n;
    job.errors.resize(mesh.ncells * n, mesh.ncells * n);
    job.errors.fill(0.0);
    job.cellmeasure.resize(mesh.ncells, mesh.ncells);
    job.cellmeasure.fill(0.0);
    job.totals.assign(static_cast<std::size_t>(worker_count(p)), 0.0);
    if (p->progress()) p->progress()->start("Measure Error", mesh.ncells, 0);
    a.error_tree = a.error_context = nullptr;
    try {
        p->parallel_for(zgalerkin_thread, &job, mesh.ncells, "zgalerkinthread");
    } catch (const rt_exception& e) {
        a.fail(e);
    }
    double total = 0.0;
    for (double t : job.totals)
        total += t;
    const int live = std::max(mesh.live_cell_count(), 1);
    const double mean = total / live;
    if (mesh.cellerr.length() < mesh.ncells) {
        const int old = mesh.cellerr.length();
        mesh.cellerr.resize(mesh.ncells, mesh.ncells);
        for (int c = old + 1; c <= mesh.ncells; ++c)
            mesh.cellerr[c] = 0.0;
    }
    std::vector<double> sums(static_cast<std::size_t>(n) + 1, 0.0);
    pnorm acc(norm_selector(p));
    for (int k = 1; k <= mesh.ncells; ++k) {
        if (!mesh.cell_live(k)) continue;
        const double mu = job.cellmeasure[k];
        const double share = mean > 0 ? std::min(1.0, mu / mean) : 1.0;
        double t = 0.0;
        for (int i = 1; i <= n; ++i) {
            const double wi = p->variables[i]->weight;
            const double f = wi * wi * 0.5 * share * job.errors[(k - 1) * n + i];
            sums[static_cast<std::size_t>(i)] += f;
            t += f;
        }
        t /= std::max(n, 1);
        if (combine) t += mesh.cellerr[k] * mesh.cellerr[k];
        mesh.cellerr[k] = fpmath::sqrt(t);
        acc.add(mesh.cellerr[k]);
    }
    // A time run measures every step: its lines only when asked for.
    const bool listed = !p->timedep || p->ctl.debug[dbg::TIMEDEP] || p->ctl.debug[dbg::MEASURE];
    if (FILE* f = threadinfo::current()->dbf) {
        if (listed) {
            std::fprintf(f, "RMS Spatial Errors ");
            for (int i = 1; i <= n; ++i)
                std::fprintf(f, " %g", sums[static_cast<std::size_t>(i)]);
            std::fprintf(f, "\n");
        }
        if (p->ctl.debug[dbg::MEASURE])
            std::fprintf(f, "ERROR_MEASURE TIME=%d MS\n",
                         static_cast<int>(timer::elapsed_ms(start)));
    }
    return acc.mean_root();
}

void measures::partial_zgalerkin(pdedat* p, void* data, int first, int last, int worker)
{
    TraceGuard tg("measures::partial_zgalerkin");
    if (first > last) return;
    auto& job = *static_cast<measure_job*>(data);
    assembly& a = *p->system;
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 1, p, job.u, job.time);
    element& w = *ev.cell;
    const int n = job.n;
    dvector Fv, Ev, Tv, s, x, b;
    dmatrix B;
    lvector pivots;
    s.resize(n, n);
    const int mask = a.progress_mask > 0 ? a.progress_mask : 63;
    double total = 0.0;
    for (int k = first; k <= last; ++k) {
        progress(p, k, first, mask);
        if (!mesh.cell_live(k)) continue;
        mesh.load_cell_slot(w, k);
        ev.bind_cell(w, a.error_basis);
        if (mesh.cellflags[k] & coremesh::cell_bdry) ev.bind_faces(w);
        job.cellmeasure[k] = std::fabs(w.qtotal);

        total += w.qtotal;
        const int r = w.region;
        bool any = false;
        for (int i = 1; i <= n; ++i) {
            s[i] = 0.0;
            if (!a.is_active(i) || !a.is_defined(i, r) || i > F.equations.count()) continue;
            const eqnrec& eq = *F.equations[i];
            const tree* ft = slot(eq.terms[eqnrec::source], r);
            const tree* et = slot(eq.terms[eqnrec::galerkin], r);
            const tree* tt = slot(eq.terms[eqnrec::time_galerkin], r);
            const int m = ev.nbasis;
            auto integrate = [&](dvector& out, const tree* t) {
                if (is_zero_term(t)) {
                    out.resize(m, m);
                    out.fill(0.0);
                } else {
                    ev.volume_galerkin(out, t);
                }
            };
            integrate(Fv, ft);
            integrate(Ev, et);
            double sum = 0.0;
            if (p->timedep && p->variables[i]->timederiv) {
                integrate(Tv, tt);
                for (int j = 1; j <= m; ++j) {
                    const double d = Tv[j] + Ev[j] - Fv[j];
                    sum += d * d;
                }
            } else {
                for (int j = 1; j <= m; ++j) {
                    const double d = Ev[j] - job.h * Fv[j];
                    sum += d * d;
                }
            }
            s[i] = fpmath::sqrt(sum / std::max(m, 1));

            any = true;
        }
        if (!any) continue;
        B.Resize(n, n, 0);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                B(i, j) = a.blocks(k, i, j);
        x.resize(n, n);
        b.resize(n, n);
        for (int i = 1; i <= n; ++i)
            b[i] = s[i];
        B.lusolve(x, b, pivots);
        for (int i = 1; i <= n; ++i) {
            const double q = x[i] / a.range[i];
            job.errors[(k - 1) * n + i] = q * q;
        }
    }
    job.totals[static_cast<std::size_t>(worker - 1)] = total;
    if (p->progress()) p->progress()->increment((last - first + 1) & mask);
}

double measures::res_norm(pdedat* p, dvector& out, bool double_time)
{
    TraceGuard tg("measures::res_norm");
    assembly& a = assembly::of(p);
    compmesh& mesh = *p->mesh;
    const int n = a.V;
    const int nv = a.V + a.S;
    out.resize(nv, nv);
    out.fill(0.0);
    const dvector& res = a.residual;
    dvector work;
    work.resize(a.rows, a.rows);
    work.fill(0.0);
    dmatrix B;
    dvector b, x;
    lvector pivots;
    b.resize(n, n);
    const bool scaled = p->ctl.scaling_on && a.lscale.length() == a.rows;
    for (int node = 1; node <= mesh.nnodes; ++node) {
        if (!mesh.node_live(node)) continue;
        bool any = false;
        for (int v = 1; v <= n; ++v) {
            b[v] = 0.0;
            const int e = a.equation(v, node);
            if (e <= 0 || e > res.length()) continue;
            b[v] = scaled && a.lscale[e] != 0.0 ? res[e] / a.lscale[e] : res[e];
            any = true;
        }
        if (!any) continue;
        B.Resize(n, n, 0);
        B.set_diagonal(0.0, 0.0);
        const listview cells = mesh.nodecells[node];
        for (int q = 1; q <= cells.length(); ++q) {
            const int c = cells[q];
            if (c > a.blocks.slices()) continue;
            for (int i = 1; i <= n; ++i)
                for (int j = 1; j <= n; ++j)
                    B(i, j) += a.blocks(c, i, j);
        }
        dvector rhs;
        rhs.resize(n, n);
        for (int v = 1; v <= n; ++v)
            rhs[v] = b[v];
        B.lusolve(x, rhs, pivots);
        for (int v = 1; v <= n; ++v) {
            const int e = a.equation(v, node);
            if (e > 0) work[e] = x[v];
        }
    }
    for (int s = 1; s <= a.S; ++s) {
        const int e = a.equation(a.V + s, 1);
        if (e > 0 && e <= res.length()) work[e] = res[e];
    }
    const int sel = norm_selector(p);
    pnorm overall(sel);
    for (int v = 1; v <= nv; ++v) {
        if (!a.is_active(v)) continue;
        pnorm acc(sel);
        const lvector& map = a.eqmap[v];
        for (int k = 1; k <= map.length(); ++k)
            if (map[k] > 0) acc.add(std::fabs(work[map[k]]));
        out[v] = acc.mean_root();
        overall.merge(acc);
        if (double_time && p->variables[v]->timederiv) overall.merge(acc);
    }
    return overall.mean_root();
}

double measures::max_measure(const compmesh& mesh)
{
    double m = 0.0;
    for (int c = 1; c <= mesh.ncells && c <= mesh.cellerr.length(); ++c)
        if (mesh.cell_live(c)) m = std::max(m, mesh.cellerr[c]);
    return m;
}

void measures::fit_error(pdedat* p, int k)
{
    TraceGuard tg("measures::fit_error");
    compmesh& mesh = *p->mesh;
    dvector& out = p->fit_values[k];
    out.resize(mesh.nnodes, mesh.nnodes);
    out.fill(0.0);
    for (int n = 1; n <= mesh.nnodes; ++n) {
        if (!mesh.node_live(n)) continue;
        const listview cells = mesh.nodecells[n];
        double sum = 0.0, weight = 0.0;
        for (int q = 1; q <= cells.length(); ++q) {
            const int c = cells[q];
            if (!mesh.cell_live(c)) continue;
            const double e = c <= mesh.cellerr.length() ? mesh.cellerr[c] : 0.0;
            const double m = std::fabs(mesh.cell_measure(c));
            sum += m * e;
            weight += m;
        }
        out[n] = weight > 0 ? sum / weight : 0.0;
    }
}

double measures::map_fronts(pdedat* p)
{
    TraceGuard tg("measures::map_fronts");
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    if (p->front.length() == 0) return 0.0;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = bind_evaluator(ws, 4, p, nullptr, p->time);
    element& w = *ev.cell;
    basisfun::node_coords();
    const barypoint* ref = basis_node_coords[mesh.basis];
    if (mesh.cellerr.length() < mesh.ncells) {
        const int old = mesh.cellerr.length();
        mesh.cellerr.resize(mesh.ncells, mesh.ncells);
        for (int c = old + 1; c <= mesh.ncells; ++c)
            mesh.cellerr[c] = 0.0;
    }
    double sum = 0.0;
    int count = 0;
    for (int i = 1; i <= p->front.length(); ++i) {
        const int f = p->front[i];
        if (f < 1 || f > F.fits.count()) continue;
        const fitrec& rec = *F.fits[f];
        for (int c = 1; c <= mesh.ncells; ++c) {
            if (!mesh.cell_live(c)) continue;
            if ((c & 4095) == 0) p->tick();
            mesh.load_cell_slot(w, c);
            const int r = w.region;
            const tree* g = r <= rec.trees.count() && rec.trees[r] ? rec.trees[r] : rec.arg;
            if (!g || !rec.second) continue;
            ev.point->bind(w);
            ev.point->set_bpoint(w.refpoint);
            const double width = ev.eval_scalar(rec.second);
            double hi = -1e37, lo = 1e37;
            for (int j = 1; j <= w.nodes; ++j) {
                ev.point->set_point(ref[j], w.coords[j]);
                const double v = ev.eval_scalar(g);
                hi = std::max(hi, v);
                lo = std::min(lo, v);
            }
            if (hi > 0 && lo < 0 && width != 0.0) {
                const double d = (hi - lo) * p->xerrlim / width;
                const double q = d * d;
                mesh.cellerr[c] = fpmath::sqrt(mesh.cellerr[c] * mesh.cellerr[c] + q);
                ++count;
                sum += q;
            }
        }
    }
    return count > 0 ? fpmath::sqrt(sum / count) : 0.0;
}

namespace {

// The integrals U = int g^2 and V = int (f - g)^2 w over the bound cell,
// f the node vector of the fit.
void resolve_integrals(treeval& ev, const tree* g, const tree* w, const dvector& f, double& U,
                       double& V)
{
    U = V = 0.0;
    for (int q = 1; q <= ev.npoints; ++q) {
        ev.point = &ev.volpoints[q];
        ev.pointno = static_cast<std::uint8_t>(q);
        const double gv = ev.eval_scalar(g);
        const double d = ev.point->value(f) - gv;
        const double weight = w ? ev.eval_scalar(w) : 1.0;
        U += ev.point->weight * gv * gv;
        V += ev.point->weight * d * d * weight;
    }
    // A rule with a negative weight can give the integral of a square a
    // small negative value.
    U = std::max(U, 0.0);
    V = std::max(V, 0.0);
}

} // namespace

double measures::resolve(pdedat* p, double time)
{
    TraceGuard tg("measures::resolve");
    assembly& a = assembly::of(p);
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    const int items = p->resolve.length();
    a.resolves.resize(items, items);
    a.resolves.fill(0.0);
    if (items == 0) return 0.0;
    fitting::validate_fits(p, p->resolve);
    const int materials = mesh.dom && mesh.dom->material_count > 0 ? mesh.dom->material_count : 0;
    std::vector<double> V(static_cast<std::size_t>(mesh.ncells) + 1, 0.0);
    dvector f;
    double best = 0.0;
    for (int i = 1; i <= items; ++i) {
        const int k = p->resolve[i];
        if (k < 1 || k > F.fits.count()) continue;
        const fitrec& rec = *F.fits[k];
        double sum = 0.0, largest = 0.0;
        std::fill(V.begin(), V.end(), 0.0);
        for (int m = materials > 0 ? 1 : 0; m <= materials; ++m) {
            const int selector = materials > 0 ? -m : 0;
            fitting::mass_matrix(p, selector, nullptr, nullptr, nullptr, false);
            evalworkspace& ws = assembly::workspace(p);
            treeval& ev = bind_evaluator(ws, 3, p, nullptr, time);
            fitting::fit(p, f, selector, ev, rec.trees, nullptr, nullptr);
            element& w = *ev.cell;
            for (int c = 1; c <= mesh.ncells; ++c) {
                if (!mesh.cell_live(c)) continue;
                if (materials > 0 && (c > mesh.material.length() || mesh.material[c] != m))
                    continue;
                if ((c & 4095) == 0) p->tick();
                const int r = mesh.region[c];
                const tree* g = r <= rec.trees.count() && rec.trees[r] ? rec.trees[r] : rec.arg;
                if (!g) continue;
                mesh.load_cell_slot(w, c);
                ev.bind_cell(w, 0);
                double U, Vc;
                resolve_integrals(ev, g, rec.second, f, U, Vc);
                sum += U;
                V[static_cast<std::size_t>(c)] = Vc;
                largest = std::max(largest, Vc);
            }
        }
        if (sum <= 0) continue;
        if (mesh.cellerr.length() < mesh.ncells) {
            const int old = mesh.cellerr.length();
            mesh.cellerr.resize(mesh.ncells, mesh.ncells);
            for (int c = old + 1; c <= mesh.ncells; ++c)
                mesh.cellerr[c] = 0.0;
        }
        for (int c = 1; c <= mesh.ncells; ++c)
            if (mesh.cell_live(c))
                mesh.cellerr[c] =
                    std::max(mesh.cellerr[c], fpmath::sqrt(V[static_cast<std::size_t>(c)] / sum));
        a.resolves[i] = fpmath::sqrt(largest / sum);
        best = std::max(best, largest / sum);
    }
    return fpmath::sqrt(best);
}
