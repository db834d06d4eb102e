// From an assembled Jacobian to a system ready for the solver: the symmetry
// check, the row and column scales and the preconditioner.
#include "fem/coupling.h"

#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector2.h"
#include "baselib/dvectorpool.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "fem/assembly.h"
#include "fem/assemblykernels.h"
#include "fem/measures.h"
#include "problem/pdedat.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Hands the pages of freed memory back to the system. The hierarchy's set-up
// frees its block products and the workers' marks between blocks that stay,
// and the C library keeps such holes (and what a worker thread frees, for
// that thread) resident: at 1e6 unknowns on 8 workers that was about 50 MB
// beside the hierarchy through the whole solve, which allocates its own
// vectors elsewhere.
// It runs after each level's set-up too: the holes that the finest levels'
// products left raised the end of the set-up on 8 workers above the solve's
// peak (570 MB resident at 1e6 unknowns against 559 with the trims).
void coupling::release_free_memory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

namespace {

// The block rule of the method choice.
int block_rule(const pdedat* p, int fallback)
{
    return p->ctl.biprecon == tristate::off || p->nvars < 2 ? fallback : precond::blockinv;
}

// The incomplete factor failed: the diagonal or the block inverse instead.
int fallback(const pdedat* p)
{
    return block_rule(p, precond::dinv);
}

// The symmetry test of the matrix, its rows shared out over the pool: each
// entry against its transposed entry within 1e-6 of its row's norm. Most
// patterns are symmetric: then each pair of entries compared once, from
// below the diagonal, which reads the other rows half as often. Their
// partners then lie in rows read a band's width before, which the caches
// still hold (from above, in rows not yet read, each read waited on memory).
// Where the counts show an entry above the diagonal without its partner,
// every entry as it stands.
// A partner is found by a merge along its row: the rows of a share are
// passed in order, and each row keeps the place of its next entry above the
// diagonal (a partner in a row of an earlier share is searched for). Each
// row's tolerance is made as the row is passed, from the values read for
// the test: a pass of its own read the whole matrix once more.
struct symmetry_job
{
    const SparseMx* m;
    double* tolerance = nullptr;   // per row, from 1
    std::int32_t* place = nullptr; // per row, from 1: see half_symmetric_rows
    std::atomic<bool> symmetric{true};
    std::atomic<long> paired{0}, upper{0};
};

constexpr double symmetry_tolerance = 1e-6;

void symmetry_pairs(void* data, int first, int last, int)
{
    TraceGuard tg("coupling::symmetry_pairs");
    auto& job = *static_cast<symmetry_job*>(data);
    long paired = 0, upper = 0;
    // In blocks of rows, so that a share stops soon after another failed.
    constexpr int block = 512;
    for (int i = first; i <= last && job.symmetric.load(std::memory_order_relaxed); i += block)
        if (!assemblykernels::half_symmetric_rows(*job.m, first, i, std::min(last, i + block - 1),
                                                  symmetry_tolerance, job.tolerance, job.place,
                                                  paired, upper))
            job.symmetric.store(false, std::memory_order_relaxed);
    job.paired.fetch_add(paired, std::memory_order_relaxed);
    job.upper.fetch_add(upper, std::memory_order_relaxed);
}

void symmetry_rows(void* data, int first, int last, int)
{
    TraceGuard tg("coupling::symmetry_rows");
    auto& job = *static_cast<symmetry_job*>(data);
    for (int i = first; i <= last && job.symmetric.load(std::memory_order_relaxed); ++i)
        if (!assemblykernels::row_symmetric(*job.m, i, symmetry_tolerance))
            job.symmetric.store(false, std::memory_order_relaxed);
}

bool is_symmetric(pdedat* p, const SparseMx& m)
{
    const int n = m.rows();
    if (n == 0) return true;
    ServicePool* pool = p->pool();
    const bool shared = pool && pool->workers() >= 2 && !pool->in_job();
    auto over_rows = [&](servicejob job, symmetry_job& data) {
        if (shared)
            pool->parallel_for_any(job, &data, n, "coupling::symmetry_check");
        else
            job(&data, 1, n, 1);
    };
    // Every row's tolerance and place is written before it is read. They
    // live for the check alone: kept in the record they would add to the
    // peak memory of every later step.
    const std::size_t rows = static_cast<std::size_t>(n) + 1;
    const auto tolerance = std::make_unique_for_overwrite<double[]>(rows);
    const auto place = std::make_unique_for_overwrite<std::int32_t[]>(rows);
    symmetry_job pairs;
    pairs.m = &m;
    pairs.tolerance = tolerance.get();
    pairs.place = place.get();
    over_rows(symmetry_pairs, pairs);
    if (!pairs.symmetric.load()) return false;
    if (pairs.paired.load() == pairs.upper.load()) return true;
    symmetry_job by_row;
    by_row.m = &m;
    over_rows(symmetry_rows, by_row);
    return by_row.symmetric.load();
}

// The variable of each row (0: none), as the equation map gives it (the
// last variable that names a row holds it); made once per numbering and
// kept in the problem's record.
const std::int32_t* row_variables(pdedat* p, assembly& a)
{
    if (!p->mesh) return nullptr;
    std::uint64_t key[4];
    assemblyhelp::layout_key(p, a.V + a.S, key);
    std::vector<std::int32_t>& var = a.row_variable;
    const std::size_t n = static_cast<std::size_t>(a.rows) + 1;
    if (var.size() == n && std::equal(key, key + 4, a.row_variable_key)) return var.data();
    TraceGuard tg("coupling::row_variables");
    var.assign(n, 0);
    for (int i = 1; i <= a.V + a.S; ++i) {
        const lvector& map = a.eqmap[i];
        for (int k = 1; k <= map.length(); ++k) {
            const int e = map[k];
            if (e > 0 && e <= a.rows) var[static_cast<std::size_t>(e)] = i;
        }
    }
    std::copy(key, key + 4, a.row_variable_key);
    return var.data();
}

struct scales_job
{
    const std::int32_t* var;
    const double* rows;
    const double* cols;
    bool symmetric;
    double* l;
    double* c;
};

void scales_rows(void* data, int first, int last, int)
{
    TraceGuard tg("coupling::row_scales");
    const auto& job = *static_cast<const scales_job*>(data);
    assemblykernels::row_scales(job.var, job.rows, job.cols, job.symmetric, job.l, job.c, first,
                                last);
}

// Systems from this many rows up take the multigrid in place of the
// incomplete Cholesky factor that the defaults chose (below it the factor's
// cheaper set-up wins).
constexpr int multigrid_rows = 20000;

// The operator of an eigenvalue run is K - s M, with s the negated tenth of
// an eigenvalue estimate: while no estimate of the subspace is negative, s
// is below zero and below every eigenvalue, and a symmetric K - s M is
// positive definite. A negative estimate puts s above zero and possibly
// inside the spectrum: the operator may be indefinite. An estimate of
// rounding size (a millionth of the largest, as the shift takes it) stands
// for the eigenvalue 0 of a problem with only natural conditions.
bool definite_operator(const pdedat* p)
{
    if (!p->eigen) return true;
    const int m = std::min(p->subspace, p->eigenvalues.length());
    double top = 0.0;
    for (int k = 1; k <= m; ++k)
        top = std::max(top, std::fabs(p->eigenvalues[k]));
    for (int k = 1; k <= m; ++k)
        if (!(p->eigenvalues[k] >= -1e-6 * top)) return false;
    return true;
}

// The most rows beside the hierarchy (scalars and constraint multipliers):
// each costs a cycle in the set-up and a vector of the hierarchy's length.
constexpr int border_limit = 16;

// Whether the system is one the multigrid serves: enough rows, its node
// rows first, few rows after them, and no failed multigrid solve in this
// run.
bool multigrid_size(const assembly& a, const SparseMx& matrix)
{
    return !a.multigrid_failed && matrix.rows() == a.rows && a.rows >= multigrid_rows &&
           a.node_unknowns > 0 && a.rows - a.node_unknowns <= border_limit;
}

// Whether the default preconditioner of this system gives way to the
// multigrid: a system of node variables (a node's variables aggregated
// together where every node carries them all, else each variable on its
// own; the scalars and constraints solved beside the hierarchy) that is large
// enough, with a method that PCG may stand for (symmetric) or the Bicgstab
// that general_multigrid chose. In a steady run or the operator of an
// eigenvalue run shifted below its spectrum, in place of the incomplete
// factor (ICCG not selected); in a time run in place of the diagonal or the
// block inverse that no selector asked for (the step matrix w M + K: the
// diagonal takes hundreds of iterations on fine meshes, the multigrid a
// score whatever the step, and its hierarchy outlives the step sizes while
// the Jacobians hold: a linear set's; a nonlinear set's new Jacobians take
// it over from step to step, see timsolve::tsolve).
bool wants_multigrid(const pdedat* p, const assembly& a, const SparseMx& matrix)
{
    const runsettings& c = p->ctl;
    const bool symmetric =
        c.symmetric && (a.method == sparsecg::orthomin || a.method == sparsecg::pcg);
    const bool general = !c.symmetric && a.method == sparsecg::bicgstab &&
                         c.bicgstab == tristate::unset && c.iluprecon == tristate::unset;
    bool chosen = general;
    if (!general)
        chosen = p->timedep ? (a.precond == precond::dinv || a.precond == precond::blockinv) &&
                                  c.diprecon == tristate::unset && c.biprecon == tristate::unset
                            : c.iccg == tristate::unset;
    return (symmetric || general) && chosen && definite_operator(p) && multigrid_size(a, matrix);
}

// Whether a nonsymmetric system that the defaults would give the diagonal
// or the block inverse takes Bicgstab with the multigrid instead, as for a
// symmetric one. The Jacobians of Newton steps are such systems: a
// symmetric operator plus the derivative of its coefficient, small beside
// it, which the hierarchy of the whole Jacobian still serves (P' A P, the
// cycle with P' as restriction); so are convection beside diffusion and the
// step matrices of such operators.
bool general_multigrid(const pdedat* p, const assembly& a, const SparseMx& matrix)
{
    const runsettings& c = p->ctl;
    return c.biprecon == tristate::unset && c.iccg == tristate::unset && !p->eigen &&
           multigrid_size(a, matrix);
}

void debug_multigrid(const amgprecon& m)
{
    FILE* f = threadinfo::current()->dbf;
    if (!f) return;
    std::fprintf(f, "AMG PRECON levels=%d rows=%d coarsest=%d complexity=%.3f bytes=%lld\n",
                 m.levels(), m.rows(), m.level_rows(m.levels() - 1), m.operator_complexity(),
                 static_cast<long long>(m.bytes()));
}

// A preconditioner whose set-up failed, and why.
struct precon_note
{
    const char* name;
    std::string why;
};

std::string failure_text(const rt_exception& e)
{
    return e.errmsg.empty() ? "an internal error" : e.errmsg;
}

// The node rows 1..Un in the mesh's order of the nodes, for the multigrid's
// aggregation: a renumbered (narrow) order makes it smaller aggregates, a
// costlier hierarchy. Empty where the nodes keep the mesh's order.
std::vector<std::int32_t> mesh_order(const assembly& a)
{
    std::vector<std::int32_t> order;
    const int N = a.perm.length(), Un = a.node_unknowns;
    if (N == 0 || a.nodecounts.length() != N || a.varcounts.length() < N) return order;
    std::vector<std::int32_t> first(static_cast<std::size_t>(N) + 1, 0);
    for (int i = 1, r = 0; i <= N; r += a.nodecounts[i], ++i)
        first[static_cast<std::size_t>(i)] = r;
    order.reserve(static_cast<std::size_t>(Un) + 1);
    order.push_back(0);
    for (int o = 1; o <= N; ++o) {
        const int r0 = first[static_cast<std::size_t>(a.perm[o])];
        for (int e = 1; e <= a.varcounts[o]; ++e)
            if (r0 + e <= Un) order.push_back(r0 + e);
    }
    if (order.size() != static_cast<std::size_t>(Un) + 1) order.clear();
    return order;
}

// PCG with the multigrid in place of the default preconditioner; false when
// the hierarchy cannot be built (the default stays), with the reason in
// failures when its set-up failed (a trap, an internal error, memory).
bool take_multigrid(pdedat* p, assembly& a, cmatrix& matrix, std::vector<precon_note>& failures)
{
    sparsecg& s = a.solver;
    // The scaled rows of constraints are the negated transpose of their
    // columns: such a matrix is general.
    const bool symmetric = p->ctl.symmetric != 0 && a.C == 0;
    a.multigrid.symmetric = symmetric;
    a.multigrid.kinds = a.V > 1 ? row_variables(p, a) : nullptr;
    a.multigrid.border = a.rows - a.node_unknowns;
    a.multigrid.tidy = coupling::release_free_memory;
    const std::vector<std::int32_t> order = mesh_order(a);
    a.multigrid.visit = order.empty() ? nullptr : order.data();
    bool built = false;
    try {
        built = a.multigrid.build(matrix, p->pool());
    } catch (const rt_exception& e) {
        if (!coupling::precon_failure(e)) throw;
        failures.push_back({"AMG", failure_text(e)});
    } catch (const std::bad_alloc&) {
        failures.push_back({"AMG", "not enough memory"});
    }
    if (!built) a.multigrid.release();
    coupling::release_free_memory();
    a.multigrid.kinds = nullptr;
    a.multigrid.visit = nullptr;
    if (!built) return false;
    if (a.method != sparsecg::bicgstab) a.method = symmetric ? sparsecg::pcg : sparsecg::bicgstab;
    s.method = a.method;
    s.precond = sparsecg::amg;
    s.mg = &a.multigrid;
    debug_multigrid(a.multigrid);
    return true;
}

void release_factor(assembly& a)
{
    a.multigrid.release();
    a.factor.release();
    a.diagonal.resize(0, 0);
    a.band.release();
}

} // namespace

void coupling::symmetry_check(pdedat* p, SparseMx& matrix)
{
    TraceGuard tg("coupling::symmetry_check");
    assembly& a = assembly::of(p);
    runsettings& c = p->ctl;
    if (c.symmetric) {
        if (!is_symmetric(p, matrix)) c.symmetric = 0;
        if (c.symmetric) return;
    }
    using namespace tristate;
    if (a.method == sparsecg::orthomin) {
        a.method = sparsecg::lanczos;
        if (c.precondition == off)
            a.precond = precond::none;
        else if (c.diprecon == on)
            a.precond = precond::dinv;
        else if (c.atprecon == on)
            a.precond = precond::colnorms;
        else if (c.biprecon == on)
            a.precond = precond::blockinv;
        else if (c.iccg == on || c.iluprecon == on)
            a.precond = precond::incomplete;
        else if (general_multigrid(p, a, matrix)) {
            // build_precon takes the multigrid for the incomplete factor.
            a.method = sparsecg::bicgstab;
            a.precond = precond::incomplete;
        } else {
            a.precond = block_rule(p, precond::dinv);
        }
    }
    a.solver.method = a.method;
}

void coupling::scale_factors(pdedat* p)
{
    TraceGuard tg("coupling::scale_factors");
    assembly& a = assembly::of(p);
    const runsettings& c = p->ctl;
    const bool symmetric = c.symmetric != 0;
    int code = 0;
    double sum = 1.0;
    int count = 1;
    if (c.scaling_on) {
        code = c.scaling == 0 ? 11 : c.scaling;
        sum = 0.0;
        count = 0;
    }
    a.lscale.resize(a.rows, a.rows);
    a.rscale.resize(a.rows, a.rows);
    const int f = code % 10;
    const int g = symmetric ? f : code / 10;
    // Each row's scales from its variable's, in one pass over the rows; the
    // column norms (6) scale each row by its own, variable by variable.
    const std::int32_t* var = g == 6 ? nullptr : row_variables(p, a);
    if (!var) {
        a.lscale.fill(1.0);
        a.rscale.fill(1.0);
    }
    if (g == 6) a.space.inverse_column_norms(a.lscale, symmetric ? 2 : 1);
    std::vector<double> rows(static_cast<std::size_t>(a.V + a.S) + 1, 1.0), cols(rows);
    for (int i = 1; i <= a.V + a.S; ++i) {
        const double r = i <= a.range.length() ? a.range[i] : 1.0;
        const double w = a.orientation[i];
        const double A = a.space_measure[i];
        const double B = fpmath::sqrt(std::fabs(A));
        double col = 1.0;
        switch (f) {
        case 1:
            col = fpmath::sqrt(r);
            break;
        case 2:
            col = r;
            break;
        case 3:
            col = 1.0 / B;
            break;
        default:
            break;
        }
        // The row scale of the variable's rows is one value for all of them
        // but for the column norms (6): made when the variable has a row, as
        // each row would make it.
        auto row_scale = [&]() {
            switch (g) {
            case 1:
                return w * fpmath::sqrt(r);
            case 2:
                return w * r;
            case 3:
                return 1.0 / B;
            case 4:
                return 1.0 / (A * fpmath::sqrt(r));
            case 5:
                return 1.0 / (A * r);
            default:
                return w;
            }
        };
        const lvector& map = a.eqmap[i];
        if (var) {
            for (int k = 1; k <= map.length(); ++k)
                if (map[k] > 0) {
                    rows[static_cast<std::size_t>(i)] = row_scale();
                    break;
                }
            cols[static_cast<std::size_t>(i)] = col;
        } else {
            double row = 0.0;
            bool made = false;
            for (int k = 1; k <= map.length(); ++k) {
                const int e = map[k];
                if (e <= 0) continue;
                if (g == 6) {
                    row = w * a.lscale[e];
                } else if (!made) {
                    row = row_scale();
                    made = true;
                }
                a.rscale[e] = col;
                a.lscale[e] = row;
            }
        }
        sum += (A * col) * (A * col);
        ++count;
    }
    if (var) {
        scales_job job{var,       rows.data(),      cols.data(),
                       symmetric, a.lscale.store(), a.rscale.store()};
        ServicePool* pool = p->pool();
        if (pool && pool->workers() >= 2 && !pool->in_job() && a.rows > 0)
            pool->parallel_for_any(scales_rows, &job, a.rows, "coupling::scale_factors");
        else
            scales_rows(&job, 1, a.rows, 1);
    } else if (symmetric) {
        for (int e = 1; e <= a.rows; ++e)
            a.rscale[e] = std::fabs(a.lscale[e]);
    }
    const double l = fpmath::sqrt(sum / std::max(count, 1));
    for (int k = 1; k <= a.C; ++k) {
        const int e = a.unknowns + k;
        const double m = a.row_measures[a.S + k];
        const double o = m == 0.0 ? 1.0 : fpmath::sqrt(l / m);
        a.lscale[e] = -o;
        a.rscale[e] = o;
    }
}

void coupling::scale_matrix(pdedat* p)
{
    TraceGuard tg("coupling::scale_matrix");
    assembly& a = assembly::of(p);
    ++a.matrix_changes;
    assemblyhelp::scale_rows_columns(p, a.space, a.lscale, a.rscale);
    if (p->timedep && a.timejac.rows() == a.rows)
        assemblyhelp::scale_rows_columns(p, a.timejac, a.lscale, a.rscale);
    if (p->report) p->report->tick();
}

void coupling::unscale_matrix(pdedat* p)
{
    TraceGuard tg("coupling::unscale_matrix");
    assembly& a = assembly::of(p);
    ++a.matrix_changes;
    // A work vector of the solves, idle between them.
    dvector& inv = *a.pool.get_work(a.rows, a.rows);
    const bool timed = p->timedep && a.timejac.rows() == a.rows;
    for (int i = 1; i <= a.rows; ++i)
        inv[i] = a.lscale[i] == 0.0 ? 1e300 : 1.0 / a.lscale[i];
    a.space.scale_rows(inv, 1, a.rows);
    if (timed) a.timejac.scale_rows(inv, 1, a.rows);
    for (int i = 1; i <= a.rows; ++i)
        inv[i] = a.rscale[i] == 0.0 ? 1e300 : 1.0 / a.rscale[i];
    a.space.scale_columns(inv, 1, a.rows);
    if (timed) a.timejac.scale_columns(inv, 1, a.rows);
    a.pool.return_work(&inv);
    if (p->report) p->report->tick();
}

void coupling::rescale_matrix(pdedat* p, dvector& residual, const dvector2& u)
{
    TraceGuard tg("coupling::rescale_matrix");
    assembly& a = assembly::of(p);
    unscale_matrix(p);
    for (int i = 1; i <= residual.length() && i <= a.rows; ++i)
        if (a.lscale[i] != 0.0) residual[i] /= a.lscale[i];
    measures::get_range(p, u);
    scale_factors(p);
    scale_matrix(p);
    for (int i = 1; i <= residual.length() && i <= a.rows; ++i)
        residual[i] *= a.lscale[i];
}

bool coupling::precon_failure(const rt_exception& e)
{
    return e.code == rt_exception::error;
}

namespace {

// The preconditioner that follows one whose set-up failed: the diagonal or
// the block inverse after a factor, nothing after a diagonal.
int next_precon(const pdedat* p, int failed)
{
    switch (failed) {
    case precond::blockinv:
        return precond::dinv;
    case precond::dinv:
    case precond::colnorms:
        return precond::none;
    default:
        return fallback(p);
    }
}

// One preconditioner's set-up, by the code chosen; false sends the choice
// on to the next code, which it sets. diagonal: see build_precon.
bool set_up(pdedat* p, assembly& a, cmatrix& matrix, std::vector<precon_note>& failures,
            bool diagonal)
{
    const runsettings& c = p->ctl;
    sparsecg& s = a.solver;
    s.precond = a.precond;
    switch (a.precond) {
    case precond::none:
        return true;
    case precond::dinv:
        if (p->timedep && wants_multigrid(p, a, matrix)) {
            if (diagonal && c.symmetric && a.C == 0) {
                // The method the multigrid would have taken.
                a.method = sparsecg::pcg;
                s.method = a.method;
            } else if (take_multigrid(p, a, matrix, failures)) {
                return true;
            }
        }
        matrix.diag_inverse(a.diagonal, a.method == sparsecg::orthomin);
        s.D = &a.diagonal;
        return true;
    case precond::colnorms:
        matrix.inverse_column_norms(a.diagonal, 1);
        s.D = &a.diagonal;
        return true;
    case precond::blockinv:
        if (p->timedep && wants_multigrid(p, a, matrix) && take_multigrid(p, a, matrix, failures))
            return true;
        matrix.diag_bip(a.factor, a.row_measures, a.nodecounts, a.nodecounts.length(),
                        a.method == sparsecg::orthomin);
        s.M = &a.factor;
        return true;
    case precond::incomplete:
        // A hierarchy that cannot be built leaves what it stood in for: the
        // incomplete Cholesky factor of a symmetric system, Lanczos with the
        // diagonal of a general one.
        if (wants_multigrid(p, a, matrix)) {
            if (take_multigrid(p, a, matrix, failures)) return true;
            if (!c.symmetric) {
                a.method = sparsecg::lanczos;
                a.solver.method = a.method;
                a.precond = fallback(p);
                return false;
            }
        }
        if (c.symmetric) {
            // The factor's pattern carries the matrix's values.
            const int level = c.iccg_level;
            if (level <= 1)
                a.factor.copy_rows(matrix, 0, 0);
            else if (level == 2)
                a.factor.pattern_aat(matrix, true);
            else
                a.factor.fill_pattern_level(matrix, 1);
            ServicePool* pool = p->pool();
            if (a.factor.ic_factor(a.unknowns, pool && pool->workers() >= 2)) {
                s.M = &a.factor;
                return true;
            }
            a.factor.release();
            a.precond = fallback(p);
            return false;
        }
        if (c.fill_lu == tristate::on)
            a.factor.fill_pattern(matrix);
        else
            a.factor.fill_pattern_level(matrix, c.ilu_level);
        a.factor.ilu_factor(a.diagonal);
        s.M = &a.factor;
        s.D = &a.diagonal;
        return true;
    case precond::bandlu: {
        std::printf("BAND FACTOR\n");
        std::fflush(stdout);
        const int width = c.bandlu_size > 0 ? c.bandlu_size : 10;
        matrix.to_band(a.band, width);
        if (FILE* f = threadinfo::current()->dbf) std::fprintf(f, "BANDLU PRECON\n");
        if (a.band.factor() != 0.0) {
            s.band = &a.band;
            return true;
        }
        a.band.release();
        a.precond = fallback(p);
        return false;
    }
    default:
        a.precond = fallback(p);
        return false;
    }
}

// The run-log line of a preconditioner whose set-up failed, naming what the
// solve takes instead.
void log_precon_failure(pdedat* p, const precon_note& note, const assembly& a)
{
    char text[320];
    std::snprintf(text, sizeof text, "Preconditioner %s failed in its set-up (%s): %s/%s instead",
                  note.name, note.why.c_str(), sparsecg::method_names[a.solver.method],
                  sparsecg::precond_names[a.solver.precond]);
    p->log(text, "\n");
}

const char* precon_name(int code)
{
    return code >= sparsecg::no_precond && code <= sparsecg::amg ? sparsecg::precond_names[code]
                                                                 : "?";
}

void clear_precon(assembly& a)
{
    release_factor(a);
    sparsecg& s = a.solver;
    s.D = nullptr;
    s.M = nullptr;
    s.band = nullptr;
    s.mg = nullptr;
}

} // namespace

void coupling::build_precon(pdedat* p, cmatrix& matrix, bool diagonal)
{
    TraceGuard tg("coupling::build_precon");
    assembly& a = assembly::of(p);
    const runsettings& c = p->ctl;
    sparsecg& s = a.solver;
    ++a.precon_builds;
    clear_precon(a);
    a.direct = 0;
    if (c.direct) {
        matrix.squeeze();
        const auto [lower, upper] = matrix.bandwidth();
        matrix.to_band(a.band, 2 * std::max(lower, upper) + 1);
        if (a.band.factor() != 0.0) {
            a.direct = 1;
            s.band = &a.band;
            return;
        }
        // A singular band: the iterative solve will say what it finds.
        a.band.release();
    }
    // A set-up that fails (a trap, an internal error, memory) takes the next
    // preconditioner, and the run log says so; a stop goes on.
    std::vector<precon_note> failures;
    for (;;) {
        const int code = a.precond;
        try {
            if (set_up(p, a, matrix, failures, diagonal)) break;
            continue;
        } catch (const rt_exception& e) {
            if (!precon_failure(e) || code == precond::none) throw;
            failures.push_back({precon_name(code), failure_text(e)});
        } catch (const std::bad_alloc&) {
            if (code == precond::none) throw;
            failures.push_back({precon_name(code), "not enough memory"});
        }
        clear_precon(a);
        a.precond = next_precon(p, code);
    }
    for (const precon_note& note : failures)
        log_precon_failure(p, note, a);
}
