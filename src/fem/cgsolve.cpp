// The steady-state solver: the linear solve of the scaled system, linear
// sets, Newton iteration with its line search, the grid loop with its error
// measure, the GRID line of the run log and the regrid decision.
#include "fem/cgsolve.h"
#include "evaluator/fitcompute.h"

#include "baselib/Dialog.h"
#include "baselib/StatusPlot.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/dvector2.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "fem/assembly.h"
#include "fem/coupling.h"
#include "fem/loading.h"
#include "fem/measures.h"
#include "fem/operate.h"
#include "mesh/compmesh.h"
#include "mesh/comprefine.h"
#include "problem/pdedat.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

namespace {

// The run state that follows a steady solve: the final plots.
constexpr int final_plots_state = 8;

// The solver target: the error allowed in a correction.
double target(const pdedat* p)
{
    return p->ctl.overshoot * p->xerrlim;
}

// A value in the run log's number format (a leading blank when not negative).
std::string number(double x)
{
    bstring s;
    return s.set_real(x);
}

// The point (x of the last point of curve 1, e) on curve 2 of the
// convergence plot.
void plot_convergence(pdedat* p, double e)
{
    StatusPlot* plot = p->status_plot(0);
    if (!plot || plot->curve_count() < 2) return;
    plot->push_xy(1, plot->last_x(0), e);
    plot->sync();
}

void title_convergence(pdedat* p, int pass)
{
    StatusPlot* plot = p->status_plot(0);
    if (!plot) return;
    char title[48];
    std::snprintf(title, sizeof title, "log Convergence(%d)", pass);
    plot->rename(title);
}

// The MONITORS between iterations: drawn again only after ten times the
// time their last drawing took.
void show_monitors(pdedat* p, int& interval)
{
    if (!p->report) return;
    interval = std::max(interval, 10 * p->report->show_monitors(interval));
}

// A run-log line with the time prefix.
void log_line(pdedat* p, const char* text)
{
    p->log(text, "");
}

// The system of the active set on the current mesh, assembled at the
// solution: numbering, Jacobian, preconditioner, source, ranges, operator and
// the residual.
void prepare(pdedat* p)
{
    TraceGuard tg("cgsolve::prepare");
    assembly& a = assembly::of(p);
    loading::map_matrix(p, 1);
    coupling::build_matrix(p, p->solution, p->time);
    coupling::build_precon(p, a.space);
    operate::build_source(p, p->time);
    measures::get_range(p, p->solution);
    operate::operate(p, p->time, 0.0);
    cgsolve::residual(p);
}

double residual_norm(pdedat* p)
{
    assembly& a = assembly::of(p);
    return measures::res_norm(p, a.resnorms, false);
}

// How the stop of a linear solve is set. By default it is the residual bound
// of residual_stop, raised to loose where that is the larger; a script that
// gives OVERSHOOT chooses the stagnation test of the solution norm at that
// tolerance instead.
void set_stop(pdedat* p, sparsecg& s, double tol, double tol2, int n, double loose)
{
    if (p->ctl.overshoot_given) {
        s.reltol = tol;
        s.abstol = tol2;
        s.resstop = 0.0;
        return;
    }
    // Nothing but the residual ends the solve short of its iteration cap.
    s.resstop = std::max(cgsolve::residual_stop(tol, n, p->dimension), loose);
    s.reltol = 0.0;
    s.abstol = 0.0;
}

// Whether a solve that did not meet its stop still serves: stopped by the
// user (the loops around it end it); stalled at the rounding level of its
// system, when that level lies below the solver target (a system whose
// rounding alone misses the target is as good as singular; the iterate of a
// singular one grows, and its rounding level with it); or the loose first
// pass of a linear set (a share of the iterations, to find the solution's
// scales) cut short with some progress, when later passes solve to the
// stop.
bool acceptable(pdedat* p, const SparseMx& A, const sparsecg& s, const dvector& y, const dvector& b,
                double tol, int divisor)
{
    const sparsecg::status st = s.outcome();
    if (st == sparsecg::status::stopped) return true;
    if (st == sparsecg::status::diverged || st == sparsecg::status::breakdown) return false;
    const char* why = nullptr;
    double level = 0.0;
    if (divisor > 1 && p->ctl.linupdate > 1 && s.true_residual() < 1) {
        why = "FIRST PASS CUT SHORT";
    } else if (!p->ctl.overshoot_given) {
        level = sparsecg::rounding_level(A, y, b);
        if (s.true_residual() <= sparsecg::rounding_reach * level && level <= tol)
            why = "SOLVE AT THE ROUNDING LEVEL";
    }
    if (!why) return false;
    if (FILE* f = threadinfo::current()->dbf) {
        std::fprintf(f, "%s: residual %g, rounding level %g after %d iterations\n", why,
                     s.true_residual(), level, s.iterations());
        std::fflush(f);
    }
    return true;
}

// The run-log line of a linear solve that did not converge.
void log_failure(pdedat* p, const sparsecg& s)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "Linear solve failed: %s/%s %s after %d iterations, true relative residual "
                  "%.3g (bound %.3g)\n",
                  sparsecg::method_names[s.method], sparsecg::precond_names[s.precond],
                  sparsecg::status_name(s.outcome()), s.iterations(), s.true_residual(),
                  s.residual_stop());
    log_line(p, text);
}

// Whether the last solve met the default residual stop of a solve to the
// target g (never under the stagnation test a script chose).
bool met_full_stop(pdedat* p, double g)
{
    const assembly& a = assembly::of(p);
    const sparsecg& s = a.solver;
    if (p->ctl.overshoot_given || a.direct) return false;
    return s.outcome() == sparsecg::status::converged &&
           s.true_residual() <= cgsolve::residual_stop(g, a.residual.length(), p->dimension);
}

// The stop of the pass after a loose first one, relative to the residual
// that pass left, where the rounding floor of a large mesh lifts the full
// stop of the target g to within a few times the loose one: the share of
// that residual still above the full stop (the first pass's true residual
// is that of a system with other scales, which move a scalar's residual as
// a whole). A first pass ending between the two stops took a whole second
// pass solved to the full stop relative to it (cubic triangles at 8e4
// unknowns: 15 + 14 iterations where 16 did), where a large mesh whose
// floor is the loose stop too takes the one pass. 0 where the next pass
// solves afresh: the loose stop lies ten times above the full one (the
// passes on small grids, which read the rounding of a solution in a
// variable that is zero, keep their depth), the first pass did not
// converge (cut short, it found only the scales), or a script's OVERSHOOT
// stops the solves.
double closing_stop(pdedat* p, double g)
{
    const assembly& a = assembly::of(p);
    const sparsecg& s = a.solver;
    if (p->ctl.overshoot_given || a.direct || s.outcome() != sparsecg::status::converged)
        return 0.0;
    const int n = a.residual.length();
    const double full = cgsolve::residual_stop(g, n, p->dimension);
    const double loose = cgsolve::residual_stop(10 * g, n, p->dimension);
    const double left = s.true_residual();
    return loose < 9.9 * full && left > full ? full / left : 0.0;
}

// The relative residual that the linear solve of a Newton step needs
// (inexact Newton): a correction solved much beyond what the linearisation
// is worth is wasted, so the bound follows the square of the last reduction
// of the norm (0.9 (norm / last)^2, kept above 0.9 x the previous bound
// squared while that exceeds 0.1), at most 1e-2, and no tighter than a tenth
// of what takes the norm to the final stop. previous <= 0: the first step.
double newton_forcing(double norm, double last, double previous, double stop)
{
    constexpr double most = 1e-2;
    double eta = most;
    if (previous > 0.0 && last > 0.0) {
        const double ratio = norm / last;
        eta = 0.9 * ratio * ratio;
        const double kept = 0.9 * previous * previous;
        if (kept > 0.1) eta = std::max(eta, kept);
    }
    eta = std::min(eta, most);
    if (norm > 0.0) eta = std::max(eta, std::min(most, 0.1 * stop / norm));
    return eta;
}

int isqrt(int n)
{
    return static_cast<int>(fpmath::sqrt(static_cast<double>(n)));
}

using loop_end = cgsolve::loop_end;

} // namespace

bool cgsolve::error_met(const pdedat* p, double v)
{
    return std::max(v, p->rms_error) <= p->errlim && p->max_error <= 10 * p->errlim;
}

void cgsolve::judge_errors(pdedat* p, loop_end end, double v)
{
    TraceGuard tg("cgsolve::judge_errors");
    if (end == loop_end::stopped || error_met(p, v)) return;
    const runsettings& c = p->ctl;
    char text[320];
    const int n = p->mesh ? p->mesh->live_node_count() : 0;
    std::string errors = "RMS ERR=" + number(p->rms_error) + " MAX ERR=" + number(p->max_error);
    if (v > 0) errors += " RESOLVE ERR=" + number(v);
    errors += " ERRLIM=" + number(p->errlim);
    bool accepted = false;
    if (end == loop_end::regrid_off) {
        accepted = true;
        std::snprintf(text, sizeof text, "ERRLIM not met (%s): REGRID is off", errors.c_str());
    } else if (n >= c.nodelimit) {
        accepted = c.nodelimit_given != 0;
        std::snprintf(text, sizeof text, "ERRLIM not met (%s): the node limit %d was reached%s",
                      errors.c_str(), c.nodelimit, accepted ? "" : " (NODELIMIT not given)");
    } else if (end == loop_end::grid_limit) {
        accepted = c.gridlimit_given != 0;
        std::snprintf(text, sizeof text, "ERRLIM not met (%s): the regrid limit %d was reached%s",
                      errors.c_str(), p->gridlimit_work, accepted ? "" : " (GRIDLIMIT not given)");
    } else {
        std::snprintf(text, sizeof text, "ERRLIM not met (%s): the refinement changed nothing more",
                      errors.c_str());
    }
    if (accepted)
        p->log(text, "\n");
    else
        p->mark_defective(pdedat::solve_defect, text);
}

namespace {

// After the first-pass rescale the space Jacobian is S A S, S the new
// scales over the old (the same on both sides of a symmetric system, whose
// column scales are the magnitudes of its row scales): the multigrid
// hierarchy of the first pass takes S instead of being built again. old
// holds the row scales before, and on return S in their place; false when
// it cannot (no hierarchy, scales that are not such an S).
bool carry_multigrid(pdedat* p, dvector& old)
{
    TraceGuard tg("cgsolve::carry_multigrid");
    assembly& a = assembly::of(p);
    const int n = a.rows;
    if (a.solver.precond != sparsecg::amg || !a.multigrid.ready() || a.space.rows() != n ||
        old.length() != n)
        return false;
    for (int i = 1; i <= n; ++i) {
        const double l = a.lscale[i] / old[i];
        if (!(l > 0.0) || a.rscale[i] != std::fabs(a.lscale[i])) return false;
        old[i] = l;
    }
    return a.multigrid.rescale(a.space, old, p->pool());
}

} // namespace

// A Newton step's new Jacobian on the pattern of the last one keeps the
// multigrid hierarchy of an earlier one: the scales that moved (by the same
// factor on both sides of each row and column, as the range scales do) go to
// the prolongator as in carry_multigrid, and the finest level reads the new
// values with its smoother's interval taken anew. The Jacobians of nearby
// solutions differ little beside the operator they share, and a solve that
// the kept hierarchy no longer serves falls back as any failed multigrid
// solve does. The same holds for the step matrices of a nonlinear time run.
// rows and cols hold the scales of the Jacobian before; false when the
// hierarchy cannot be kept (build_precon is then due).
bool cgsolve::keep_multigrid(pdedat* p, const dvector& rows, const dvector& cols, cmatrix* matrix)
{
    TraceGuard tg("cgsolve::keep_multigrid");
    assembly& a = assembly::of(p);
    cmatrix& m = matrix ? *matrix : a.space;
    const int n = a.rows;
    // The multigrid stands in for the incomplete factor, and in a time run
    // also for the diagonal or the block inverse.
    const bool stood_in =
        a.precond == precond::incomplete ||
        (p->timedep && (a.precond == precond::dinv || a.precond == precond::blockinv));
    if (a.solver.precond != sparsecg::amg || !a.multigrid.ready() || m.rows() != n ||
        rows.length() != n || cols.length() != n || !stood_in)
        return false;
    // The method that build_precon gives the multigrid: Bicgstab for a
    // general matrix, PCG for a symmetric one.
    int method = a.method;
    if (method != sparsecg::bicgstab) {
        if (!p->ctl.symmetric || (method != sparsecg::orthomin && method != sparsecg::pcg))
            return false;
        method = sparsecg::pcg;
    }
    dvector s;
    s.resize(n, n);
    bool moved = false;
    for (int i = 1; i <= n; ++i) {
        const double l = a.lscale[i] / rows[i];
        const double r = a.rscale[i] / cols[i];
        if (!(l > 0.0) || !(std::fabs(l - r) <= 1e-12 * l)) return false;
        s[i] = l;
        moved = moved || l != 1.0;
    }
    if (moved && !a.multigrid.rescale(m, s, p->pool())) return false;
    if (!a.multigrid.refresh(m, p->pool())) return false;
    a.method = method;
    a.solver.method = method;
    return true;
}

namespace {

// Whether the row scales are what carry_multigrid can follow.
bool symmetric_scales(const assembly& a)
{
    for (int i = 1; i <= a.rows; ++i)
        if (a.rscale[i] != std::fabs(a.lscale[i])) return false;
    return true;
}

// Solves the active set with the solver that fits it; false when a Newton
// iteration ended at its step limit short of the solver target (linear sets
// end after their passes whatever the last one reached).
bool solve_set(pdedat* p, const nvector& vars, bool first)
{
    TraceGuard tg("cgsolve::solve_set");
    if (p->select_set(vars)) return cgsolve::do_nonlinear(p);
    cgsolve::do_linear(p, first);
    return true;
}

} // namespace

// The stop of a linear solve. The solve works on the scaled system A y = R,
// whose unknowns are the corrections measured against the variables' ranges,
// and the solver target tol (OVERSHOOT x XERRLIM: by default the algebraic
// error may be 2000 times below the spatial error limit) bounds the relative
// error of y. A relative residual |R - A y| / |R| = r bounds that error by
// cond(A) r, and for the second-order operators of a mesh of n unknowns in d
// dimensions cond(A) grows as h^-2, that is as n^(2/d) (the 5-point Laplacian
// of n unknowns has about 0.4 n): the stop is r = tol / n^(2/d). The
// stagnation test of the solution norm bounds nothing of the kind (it ended
// solves at |r| of 2.4e-6 with a tolerance of 1e-8).
// The bound never goes below what rounding lets b - A y reach: forming it
// loses about eps cond(A) |b| for a smooth solution (measured on the unit
// square: 0.2 eps n for linear to cubic triangles), and the stop lies at
// 4 eps n^(2/d). Where that floor is the larger, what error remains is
// rounding's, which no stop removes; a solve that stalls at the rounding
// level of its own system is taken as solved (sparsecg::rounding_level).
double cgsolve::residual_stop(double tol, int n, int dimension)
{
    const double d = dimension >= 1 && dimension <= 3 ? dimension : 2;
    const double cond = std::max(1.0, fpmath::pow(std::max(n, 1), 2.0 / d));
    const double floor = 4.0 * DBL_EPSILON * cond;
    return std::min(std::max(tol / cond, floor), std::max(tol, floor));
}

void cgsolve::residual(pdedat* p)
{
    TraceGuard tg("cgsolve::residual");
    assembly& a = assembly::of(p);
    const int n = a.rows;
    a.residual.resize(n, n);
    for (int i = 1; i <= n; ++i)
        a.residual[i] = a.lscale[i] * (a.source[i] - a.operated[i]);
}

namespace {

// One run of the solver on the scaled system. A failure inside it (a trap or
// an internal error of the preconditioner's cycle or of the iteration) ends
// it as a failed solve, the run log saying why; the exception is kept for
// the caller to raise when no other method follows.
bool solve_once(pdedat* p, cmatrix& A, double tol, int divisor, std::exception_ptr& failure)
{
    assembly& a = assembly::of(p);
    sparsecg& s = a.solver;
    try {
        if (s.cg(A, a.correction, a.residual) == sparsecg::status::converged) return true;
    } catch (const rt_exception& e) {
        if (!coupling::precon_failure(e)) throw;
        failure = std::current_exception();
        char text[320];
        std::snprintf(text, sizeof text, "Linear solve failed: %s/%s raised %s\n",
                      sparsecg::method_names[s.method], sparsecg::precond_names[s.precond],
                      e.errmsg.empty() ? "an internal error" : e.errmsg.c_str());
        log_line(p, text);
        return false;
    }
    if (acceptable(p, A, s, a.correction, a.residual, tol, divisor)) return true;
    log_failure(p, s);
    return false;
}

} // namespace

bool cgsolve::try_solve(pdedat* p, cmatrix& A, double tol, double tol2, int divisor, double loose)
{
    TraceGuard tg("cgsolve::try_solve");
    assembly& a = assembly::of(p);
    sparsecg& s = a.solver;
    s.pool = p->pool();
    // The passes' tables are made again by the next pass; at 1e6 unknowns on
    // 8 workers they were 6 MB above the solve's peak.
    if (a.release_pass_tables()) coupling::release_free_memory();
    const int n = a.residual.length();
    if (p->ctl.iterate == 0)
        p->ctl.iterate = a.method == sparsecg::vandenberg ? isqrt(n) * 2 + 2000 : isqrt(n) + 1000;
    a.correction.resize(n, n);
    if (a.direct) {
        a.band.solve(a.correction, a.residual);
        return true;
    }
    s.method = a.method;
    set_stop(p, s, tol, tol2, n, loose);
    s.maxit = std::max(1, p->ctl.iterate / std::max(divisor, 1));
    s.vpool = &a.pool;
    std::exception_ptr failure;
    if (solve_once(p, A, tol, divisor, failure)) return true;
    if (s.precond == sparsecg::amg) {
        // The multigrid stood in for the default choice: the run goes back
        // to that choice (a general system's after its symmetry check) for
        // this solve and the ones after it.
        a.multigrid_failed = 1;
        operate::set_method(p);
        if (!p->ctl.symmetric) coupling::symmetry_check(p, A);
        coupling::build_precon(p, A);
        s.method = a.method;
        failure = nullptr;
        if (solve_once(p, A, tol, divisor, failure)) return true;
    }
    if (a.method == sparsecg::lanczos) {
        // Vandenberg takes neither factor of the general matrix.
        a.method = sparsecg::vandenberg;
        s.method = a.method;
        if (a.precond == precond::incomplete || a.precond == precond::bandlu) {
            a.precond = precond::colnorms;
            coupling::build_precon(p, A);
        }
        failure = nullptr;
        if (solve_once(p, A, tol, divisor, failure)) return true;
    }
    if (failure) std::rethrow_exception(failure);
    return false;
}

void cgsolve::solve(pdedat* p, double tol, double tol2, int divisor, double loose)
{
    TraceGuard tg("cgsolve::solve");
    if (try_solve(p, assembly::of(p).space, tol, tol2, divisor, loose)) return;
    // A user's system without a unique solution is not a fault of the program:
    // the run halts with the reason, without the internal-error advice.
    Thrower::run_halted("Solver Failed.\nYour system appears to have no unique solution.\n"
                        "It may be overdetermined or underdetermined.\n"
                        "(One common cause is all natural boundary conditions)");
}

namespace {

// Applies y to the solution and updates R by -A y (lupdate without the
// norm: the first pass's norm before the new scales is read by nobody, and
// costs a pass over the nodes, 1% of a run at 1e6 unknowns).
void apply_correction(pdedat* p)
{
    TraceGuard tg("cgsolve::apply_correction");
    assembly& a = assembly::of(p);
    dvector2& u = p->solution;
    const dvector& y = a.correction;
    for (int v = 1; v <= a.V + a.S && v <= u.length(); ++v) {
        if (!a.is_active(v)) continue;
        const lvector& map = a.eqmap[v];
        for (int k = 1; k <= map.length() && k <= u[v].length(); ++k) {
            const int e = map[k];
            if (e > 0) u[v][k] += y[e] * a.rscale[e];
        }
    }
    measures::get_range(p, u);
    for (int k = 1; k <= a.C && k <= p->work_c.length(); ++k)
        p->work_c[k] = fpmath::sqrt(std::fabs(y[a.unknowns + k] * p->work_c[k]));
    dvector* product = a.pool.get_work(a.rows, a.rows);
    a.space.mvthread(*product, y, p->pool());
    for (int i = 1; i <= a.rows; ++i)
        a.residual[i] -= (*product)[i];
    a.pool.return_work(product);
}

} // namespace

double cgsolve::lupdate(pdedat* p)
{
    TraceGuard tg("cgsolve::lupdate");
    apply_correction(p);
    return residual_norm(p);
}

double cgsolve::res_test(pdedat* p, double step, const dvector& u0, double limit, double& change)
{
    TraceGuard tg("cgsolve::res_test");
    assembly& a = assembly::of(p);
    dvector2& u = p->solution;
    const dvector& y = a.correction;
    change = 0.0;
    int variables = 0;
    for (int v = 1; v <= a.V + a.S && v <= u.length(); ++v) {
        if (!a.is_active(v)) continue;
        ++variables;
        const double range = v <= a.range.length() ? a.range[v] : 0.0;
        const double c = range != 0.0 ? 0.01 * range : 0.01;
        const lvector& map = a.eqmap[v];
        const int n = std::min(map.length(), u[v].length());
        double relative = 0.0, size = 0.0;
        int count = 0;
        for (int k = 1; k <= n; ++k) {
            const int e = map[k];
            if (e <= 0) continue;
            const double d = step * y[e] * a.rscale[e];
            const double q = d / (std::fabs(u[v][k]) + c);
            relative += q * q;
            const double w = u0[e] + std::max(d, 0.0);
            size += w * w;
            ++count;
        }
        if (count == 0) continue;
        // A smooth clamp: small changes pass, large ones approach f.
        const double f = fpmath::sqrt(size / count) * limit + c;
        for (int k = 1; k <= n; ++k) {
            const int e = map[k];
            if (e <= 0) continue;
            const double d = step * y[e] * a.rscale[e];
            const double h = std::fabs(d / f);
            u[v][k] = u0[e] + d * (h + 1) / (h * h + h + 1);
        }
        change += relative / count;
    }
    if (variables > 0) change /= variables;
    fitcompute::invalidate_fits(p, 3, 0);
    fitcompute::validate_fits(p, p->eqn_fits);
    operate::operate(p, p->time, 0.0);
    residual(p);
    return 0.5 * dvector::selfdot(a.residual, 0, p->pool());
}

double cgsolve::update(pdedat* p, double& accumulated)
{
    TraceGuard tg("cgsolve::update");
    assembly& a = assembly::of(p);
    const runsettings& c = p->ctl;
    dvector u0;
    u0.resize(a.rows, a.rows);
    u0.fill(0.0);
    operate::unmap_variable(p, u0, p->solution);
    const double f0 = 0.5 * dvector::selfdot(a.residual, 0, p->pool());
    dvector* product = a.pool.get_work(a.rows, a.rows);
    a.space.mtv(*product, a.residual);
    const double slope = -dvector::dot(*product, a.correction, 0, p->pool());
    a.pool.return_work(product);
    double step = 1.0, previous = 1.0, t_previous = f0, change = 0.0;
    for (int trial = 0;; ++trial) {
        const double t = res_test(p, step, u0, 5.0, change);
        if (t <= f0 + c.nrslope * step * slope) break;
        // The minimum of the quadratic through f0, the slope and t, then of
        // the cubic through the last two trials.
        const double curvature = t - f0 - slope;
        double next = curvature != 0.0 ? -slope / (2 * curvature) : 0.5 * step;
        if (trial > 0) {
            const double r1 = t - f0 - step * slope;
            const double r2 = t_previous - f0 - previous * slope;
            const double span = step - previous;
            const double pc = (r1 / (step * step) - r2 / (previous * previous)) / span;
            const double qc =
                (-previous * r1 / (step * step) + step * r2 / (previous * previous)) / span;
            if (pc == 0.0) {
                if (qc != 0.0) next = -slope / (2 * qc);
            } else if (qc * qc - 3 * pc * slope >= 0.0) {
                next = (fpmath::sqrt(qc * qc - 3 * pc * slope) - qc) / (3 * pc);
            }
            next = std::min(next, 0.5 * step);
        }
        next = std::max(next, 0.1 * step);
        if (next <= c.nrminstep) break; // the trial of step stays applied
        p->tick();
        t_previous = t;
        previous = step;
        step = next;
    }
    if (c.changelim > 0 && c.changelim < 1000) res_test(p, step, u0, c.changelim, change);
    accumulated += change;
    return step;
}

bool cgsolve::do_linear(pdedat* p, bool first)
{
    TraceGuard tg("cgsolve::do_linear");
    assembly& a = assembly::of(p);
    prepare(p);
    // The source and the operator are in the residual now, and the next
    // prepare makes both anew: their room goes to the solve's vectors.
    a.source.release();
    a.operated.release();
    const double g = target(p);
    double e;
    // A first pass that met a loose stop near the full one leaves the next
    // only the gap to close (a few iterations), not a whole solve.
    double closing = 0.0;
    if (first) {
        // A loose first solve on the first grid, then the scales of the
        // solution it found.
        solve(p, 10 * g, 0, 4);
        const bool full = met_full_stop(p, g);
        closing = closing_stop(p, g);
        apply_correction(p);
        // The row scales before, in a work vector of the solves (idle now):
        // no vector of the system's length beside what the solves hold.
        dvector* old = nullptr;
        if (a.solver.precond == sparsecg::amg && symmetric_scales(a)) {
            old = a.pool.get_work(a.rows, a.rows);
            for (int i = 1; i <= a.rows; ++i)
                (*old)[i] = a.lscale[i];
        }
        coupling::rescale_matrix(p, a.residual, p->solution);
        const bool carried = old && carry_multigrid(p, *old);
        if (old) a.pool.return_work(old);
        if (!carried) coupling::build_precon(p, a.space);
        // New scales move no value: a first pass that reached the stop of a
        // full one leaves the measured residual to decide on more passes (on
        // large meshes the rounding floor makes the two stops one).
        e = full ? residual_norm(p) : 1;
    } else {
        solve(p, g, 0, 1);
        e = lupdate(p);
    }
    plot_convergence(p, e);
    p->tick();
    int interval = 0;
    for (int pass = 2; e > g && pass <= p->ctl.linupdate; ++pass) {
        show_monitors(p, interval);
        if (p->stop_level.load() >= pdedat::finish_iteration) break;
        fitcompute::invalidate_fits(p, 3, 0);
        title_convergence(p, pass);
        p->tick();
        solve(p, std::max(g, g * p->ctl.degradecg / e), 0, 1, closing);
        closing = 0.0;
        e = lupdate(p);
        plot_convergence(p, e);
        p->tick();
    }
    // The set is solved on this mesh, and the next prepare builds anew: the
    // multigrid hierarchy goes now rather than through the error measures
    // and plots that follow (a solve without that prepare is refused).
    if (a.solver.precond == sparsecg::amg) a.multigrid.release();
    return e <= g;
}

bool cgsolve::do_nonlinear(pdedat* p)
{
    TraceGuard tg("cgsolve::do_nonlinear");
    assembly& a = assembly::of(p);
    const runsettings& c = p->ctl;
    int limit = c.newton;
    if (limit == 0) {
        const double steps = c.changelim > 0 ? 5.0 / c.changelim : 32767.0;
        limit = static_cast<std::int16_t>(std::min(steps, 32767.0)) + 40;
    }
    prepare(p);
    const double g = target(p);
    // By default the iteration goes on to the residual bound of a linear
    // solve for the target, the one that leaves the discretisation error,
    // not the algebraic one (g alone stopped at errors a thousand times the
    // discretisation's); each step's solve only as far as the step is worth.
    const bool fine = !c.overshoot_given && !a.direct;
    const double stop = fine ? std::min(g, residual_stop(g, a.rows, p->dimension)) : g;
    const double start = fine ? residual_norm(p) : 0.0;
    double eta = fine ? newton_forcing(start, 0.0, 0.0, stop) : 0.0;
    solve(p, g, 0, 1, eta);
    // The iterations of the last solve with a new preconditioner: a kept
    // multigrid hierarchy that needs many more is built anew.
    int fresh = a.solver.iterations();
    double change = 0.0;
    double step = update(p, change);
    measures::get_range(p, p->solution);
    double norm = residual_norm(p);
    auto log_step = [&](int k) {
        char text[96];
        std::snprintf(text, sizeof text, "Newton Step %d Error=%s\n", k, number(norm).c_str());
        log_line(p, text);
        if (FILE* f = threadinfo::current()->dbf) {
            std::fprintf(f, "NEWTON STEP %d NORM=%g\n", k, norm);
            std::fflush(f);
        }
    };
    log_step(1);
    plot_convergence(p, norm);
    double last = norm; // the norm before the last step
    int interval = 0;
    for (int k = 2;; ++k) {
        p->tick();
        show_monitors(p, interval);
        title_convergence(p, k);
        if (norm > 0) {
            // The Jacobian of an earlier solution serves while the steps
            // stay small and each still takes the norm down two decades; one
            // that no longer does holds the iteration to a linear rate (the
            // fine stop would take a step or two more at a decade each).
            const bool slow = k > 2 && norm > 0.01 * last;
            bool built = false;
            if (step < 1 || fpmath::sqrt(change) > 0.1 || c.rematrix || slow) {
                // The residual goes back to the unscaled rows and takes the
                // scales of the new Jacobian.
                for (int i = 1; i <= a.rows; ++i)
                    if (a.lscale[i] != 0.0) a.residual[i] /= a.lscale[i];
                dvector rows, cols;
                if (a.solver.precond == sparsecg::amg) {
                    rows.assign(a.lscale);
                    cols.assign(a.rscale);
                }
                const bool worn = a.solver.iterations() > 2 * fresh + 4;
                coupling::build_matrix(p, p->solution, p->time);
                built = worn || !keep_multigrid(p, rows, cols);
                if (built) coupling::build_precon(p, a.space);
                for (int i = 1; i <= a.rows; ++i)
                    a.residual[i] *= a.lscale[i];
                change = 0.0;
            }
            if (fine) eta = newton_forcing(norm, k == 2 ? start : last, eta, stop);
            solve(p, std::max(g, g * c.degradecg / norm), 0, 1, eta);
            if (built) fresh = a.solver.iterations();
            last = norm;
            step = update(p, change);
            measures::get_range(p, p->solution);
            norm = residual_norm(p);
            plot_convergence(p, norm);
        }
        p->tick();
        log_step(k);
        p->test_interrupt();
        // Within the target, a step that no longer halves the norm has met
        // the rounding of the residual.
        const bool stalled = norm <= g && norm > 0.5 * last;
        if (norm <= stop || stalled || k >= limit ||
            p->stop_level.load() >= pdedat::finish_iteration)
            break;
    }
    return norm <= g;
}

int cgsolve::split_check(pdedat* p)
{
    TraceGuard tg("cgsolve::split_check");
    runsettings& c = p->ctl;
    compmesh& mesh = *p->mesh;
    if (c.mergerr < 0) c.mergerr = 0.01;
    int n = comprefine::count_splits(mesh, p->xerrlim, 0.0);
    if (n <= 0) return n;
    if (p->regrids >= p->gridlimit_work) {
        // Nobody answers in a batch or a silent run: the limit stays.
        if (p->may_ask() && gridlimit_prompt(n, p->max_error, p->gridlimit_work))
            p->gridlimit_work += c.gridlimit;
        if (p->regrids >= p->gridlimit_work) {
            log_line(p, "GRID LIMIT\n");
            return n;
        }
    }
    const double split = n < mesh.live_cell_count() / 20 ? p->xerrlim * c.oversplit : p->xerrlim;
    n = comprefine::refine(mesh, split, p->xerrlim * c.mergerr, c.nodelimit, c.merge != 0);
    if (n > 0) {
        if (p->report) p->report->status_refresh();
        p->ss_status();
        fitcompute::invalidate_fits(p, 1, 0);
    }
    return n;
}

void cgsolve::log_linstep(pdedat* p, const char*)
{
    TraceGuard tg("cgsolve::log_linstep");
    const compmesh& mesh = *p->mesh;
    const long long kb = threadinfo::current()->bytes.load() / 1024;
    char text[200];
    std::snprintf(text, sizeof text, "GRID %d Nodes=%d Cells=%d RMS ERR=%s MAX ERR=%s MEM=%lld\n",
                  p->regrids, mesh.live_node_count(), mesh.live_cell_count(),
                  number(p->rms_error).c_str(), number(p->max_error).c_str(), kb);
    log_line(p, text);
}

bool cgsolve::gridlimit_prompt(int cells, double error, int limit)
{
    TraceGuard tg("cgsolve::gridlimit_prompt");
    char text[400];
    std::snprintf(text, sizeof text,
                  "Regrid Limit (%d) has been reached.\n %d Cells exceed ERRLIM control\n"
                  "Maximum cell error is %s\nDo you want to continue gridding?\n\n"
                  "(This regrid limit can be redefined.\nSee GRIDLIMIT in the Help Index.)",
                  limit, cells, number(error).c_str());
    return Dialog::yesnomsg(nullptr, text, true);
}

int cgsolve::ss_shell(pdedat* p)
{
    TraceGuard tg("cgsolve::ss_shell");
    const runsettings& c = p->ctl;
    compmesh& mesh = *p->mesh;
    assembly& a = assembly::of(p);
    p->regrids = 0;
    p->eqset = 0;
    p->gridlimit_work = c.gridlimit;
    p->resolve_error = 0;
    if (StatusPlot* plot = p->status_plot(0)) plot->setup(c.overshoot * p->errlim, 2);
    const bool extra = p->resolve.length() > 0 || p->front.length() > 0;
    if (StatusPlot* plot = p->status_plot(2))
        plot->setup(p->errlim, p->errlim * c.overshoot, extra ? 3 : 2);
    if (StatusPlot* plot = p->status_plot(1)) plot->set_curves(2);
    int sets = 0;
    for (int i = 1; i <= p->eqsets.length(); ++i)
        sets += p->eqsets[i].length() > 0 ? 1 : 0;
    bool converged = true;
    double v = 0.0;
    loop_end end = loop_end::met;
    for (;;) {
        ++p->regrids;
        p->ss_status();
        if (StatusPlot* plot = p->status_plot(1))
            plot->push_next(mesh.live_node_count(), mesh.live_cell_count());
        fitcompute::validate_fits(p, p->eqn_fits);
        // The boundary lists of this mesh, then its values.
        if (a.V != p->nvars) loading::map_matrix(p, 0);
        operate::tabulate_bcs(p);
        operate::set_bvals(p, p->solution, p->time, 0);
        converged = true;
        if (sets > 1) p->eqset = 1;
        for (int i = 1; i <= p->eqsets.length(); ++i) {
            if (p->eqsets[i].length() == 0) continue;
            if (sets > 1) p->eqset = i;
            converged = solve_set(p, p->eqsets[i], p->regrids == 1) && converged;
        }
        p->eqset = 0;
        fitcompute::invalidate_fits(p, 3, 0);
        p->rms_error = measures::measure_ss(p, p->solution, 1.0, false);
        p->max_error = measures::max_measure(mesh);
        const double front = p->front.length() > 0 ? measures::map_fronts(p) : 0.0;
        p->resolve_error = p->resolve.length() > 0 ? measures::resolve(p, p->time) : 0.0;
        v = std::max(front, p->resolve_error);
        p->ss_status();
        if (p->report) p->report->show_grid_monitors();
        log_linstep(p, "");
        if (StatusPlot* plot = p->status_plot(2)) {
            if (extra)
                plot->push_next(p->max_error, p->rms_error, v);
            else
                plot->push_next(p->max_error, p->rms_error);
        }
        int changed = 0;
        const bool finish = p->stop_level.load() >= pdedat::finish_grid;
        if (finish) {
            end = loop_end::stopped;
        } else if (error_met(p, v)) {
            end = loop_end::met;
        } else if (!c.regrid) {
            end = loop_end::regrid_off;
        } else {
            changed = split_check(p);
            end = changed > 0 ? loop_end::grid_limit : loop_end::nothing_refined;
        }
        p->test_interrupt();
        if (changed <= 0 || p->regrids >= p->gridlimit_work ||
            p->stop_level.load() >= pdedat::finish_grid)
            break;
    }
    if (p->stop_level.load() >= pdedat::finish_grid) end = loop_end::stopped;
    p->ss_status();
    if (p->final_set.length() > 0) {
        p->eqset = -1;
        converged = solve_set(p, p->final_set, false) && converged;
        p->eqset = 0;
        p->ss_status();
    }
    if (!converged && p->stop_level.load() < pdedat::finish_iteration) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the Newton iteration did not converge on the last grid (residual "
                      "norm above %s)",
                      number(target(p)).c_str());
        p->mark_defective(pdedat::solve_defect, text);
    }
    judge_errors(p, end, v);
    return final_plots_state;
}
