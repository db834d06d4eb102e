// The step control of a time-dependent run: the time-error estimate of a
// step, the retries with a shorter step, the proposal of the next step, the
// halt thresholds and the run log's retry line.
#include "fem/timsolve.h"

#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/dvector2.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "evaluator/fitcompute.h"
#include "fem/assembly.h"
#include "fem/cgsolve.h"
#include "fem/operate.h"
#include "mesh/compmesh.h"
#include "numerics/pnorm.h"
#include "problem/pdedat.h"
#include "problem/variablevector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The stop level at which a step ends before its error test.
constexpr int finish_step = pdedat::finish_grid;

bool time_dependent(const pdedat* p, int v)
{
    return v >= 1 && v <= p->variables.count() && p->variables[v]->timederiv != 0;
}

bool mesh_coordinate(const pdedat* p, int v)
{
    for (int d = 1; d <= 3 && d <= p->movers.length(); ++d)
        if (p->movers[d] == v) return true;
    return false;
}

void debug_line(const char* text)
{
    if (FILE* f = threadinfo::current()->dbf) {
        std::fputs(text, f);
        std::fflush(f);
    }
}

void keep_proposal(timestate& ts, double h)
{
    if (ts.nproposals == 5) {
        std::copy(ts.proposals + 1, ts.proposals + 5, ts.proposals);
        ts.nproposals = 4;
    }
    ts.proposals[ts.nproposals++] = h;
}

// The levels n-1 .. n-m a step's error is read against and their weights:
// the solution less their polynomial at t(n), times factor. Without a
// parabola (too few levels) the error is the change over the step.
struct error_rule
{
    bool parabola = false;
    int m = 0;
    double L[5] = {0, 0, 0, 0, 0};
    double factor = 0;
    double stretch = 1; // the most steps an error per step counts for
};

// The rule for the times T of levels 0..4, k levels in hand, from the order
// of the step and the start of its interval.
error_rule error_rule_of(const double* T, int k, const timestate& ts)
{
    error_rule r;
    const double t = T[0], h1 = T[0] - T[1], h2 = T[1] - T[2], h3 = T[2] - T[3];
    r.parabola = k >= 3 && h2 != 0 && h3 != 0;
    if (!r.parabola) return r;
    double* L = r.L;
    r.m = 3;
    const double H = T[0] - T[3];
    L[1] = (h1 + h2) * H / (h2 * (h2 + h3));
    L[2] = -h1 * H / (h2 * h3);
    L[3] = h1 * (h1 + h2) / (h3 * (h2 + h3));
    r.factor = 0.5 * h1 / (h1 + h2);
    // A step of another order than the second makes an error of its
    // own order: the polynomial of one degree above the step's through
    // as many levels, at t(n), differs from the solution by the next
    // derivative of the solution, which sets the step's error as well
    // (the parabola would measure the error of a second-order step, far
    // above a third-order step's and far below a first-order step's).
    // The part of it that the step leaves in the solution at the end is
    // h1 / (t(n) - t(n-m)) of the difference.
    const int order = ts.order;
    if (order == 1 || (order == 3 && T[3] != T[4])) {
        r.m = order + 1;
        std::fill(L, L + 5, 0.0);
        for (int i = 1; i <= r.m; ++i) {
            L[i] = 1;
            for (int j = 1; j <= r.m; ++j)
                if (j != i) L[i] *= (t - T[j]) / (T[i] - T[j]);
        }
        r.factor = h1 / (t - T[r.m]);
    }
    // The error the steps make counts per time elapsed in the interval,
    // as (t(n) - start) / h1 steps like this one would add it up: held
    // to the limit so, the error at any time stays near the limit and
    // follows it as it is tightened, where an error per step held to
    // the limit grew with the number of steps. Each variable counts it
    // over no more steps than it takes to move by its range (below):
    // older errors have been damped or overtaken by then, and a long
    // run keeps its step instead of shrinking it as time goes on.
    r.stretch = std::max(1.0, (t - ts.interval_start) / h1);
    return r;
}

// The time error of one variable over its live nodes: the estimates go
// into acc; the largest estimate, its node and the largest change.
struct variable_error
{
    double own = 0;
    int at = 0;
    double moved = 0;
};

// Scaled by range; a variable without an estimate of its own (estimated
// false) counts its change against changelim of its range.
variable_error error_of_variable(pdedat* p, int v, const error_rule& r, bool estimated,
                                 double range, double changelim, pnorm& acc,
                                 const dvector* filtered)
{
    const lvector* map =
        filtered && v <= assembly::of(p).eqmap.length() ? &assembly::of(p).eqmap[v] : nullptr;
    const double* L = r.L;
    const int m = r.m;
    const dvector& u = timsolve::level(p, 0)[v];
    const dvector& u1 = timsolve::level(p, 1)[v];
    const dvector& u2 = timsolve::level(p, 2)[v];
    const dvector& u3 = timsolve::level(p, 3)[v];
    const dvector& u4 = timsolve::level(p, 4)[v];
    int n = std::min({u.length(), u1.length(), u2.length(), u3.length()});
    if (m == 4) n = std::min(n, u4.length());
    acc.reset();
    variable_error ve;
    for (int j = 1; j <= n; ++j) {
        if (v <= p->nvars && p->mesh && j <= p->mesh->nnodes && !p->mesh->node_live(j)) continue;
        double e;
        if (!estimated)
            e = (u[j] - u1[j]) * p->terrlim / (range * changelim);
        else if (r.parabola && map) {
            const int row = j <= map->length() ? (*map)[j] : 0;
            e = row >= 1 && row <= filtered->length() ? r.factor / range * (*filtered)[row] : 0.0;
        } else if (r.parabola) {
            double P = L[1] * u1[j] + L[2] * u2[j] + L[3] * u3[j];
            if (m == 4) P += L[4] * u4[j];
            e = r.factor / range * (u[j] - P);
        } else {
            e = (u[j] - u1[j]) / range;
        }
        acc.add(e);
        ve.moved = std::max(ve.moved, std::fabs(u[j] - u1[j]));
        if (std::fabs(e) > ve.own) {
            ve.own = std::fabs(e);
            ve.at = j;
        }
    }
    return ve;
}

// A step that lands on its target within this share of the nominal step
// takes the place of the level it started from.
constexpr double replace_below = 0.01;

// The most steps a step's own error counts for when it decides a retry.
constexpr double retry_stretch = 4;

// The share of the limit below which the part of a regrid's change that a
// step takes up no longer counts (the re-basing ends).
constexpr double rebased_enough = 0.05;

// The relative residual a filtering solve stops at: the filtered
// differences need a few digits, not the step's.
constexpr double filter_stop = 1e-4;

// The step's matrix A = w0 M + J serves the filtering and re-basing solves
// below (one equation set, a fixed mesh).
bool step_matrix_serves(pdedat* p)
{
    const assembly& a = assembly::of(p);
    const int n = a.rows;
    return !p->moving && p->eqsets.length() == 1 && n > 0 && a.tstep.step.rows() == n &&
           a.timejac.rows() == n && a.rscale.length() >= n;
}

// The differences u(n) - P of the time-dependent variables by equation row
// in scaled unknowns, each plus add[row] where add is given.
void differences_by_row(pdedat* p, const error_rule& r, const dvector* add, dvector& x)
{
    const assembly& a = assembly::of(p);
    const int n = a.rows;
    x.fill(0.0);
    for (int v = 1; v <= p->nvs && v <= a.eqmap.length(); ++v) {
        if (!time_dependent(p, v)) continue;
        const lvector& map = a.eqmap[v];
        const dvector* u[5] = {&timsolve::level(p, 0)[v], &timsolve::level(p, 1)[v],
                               &timsolve::level(p, 2)[v], &timsolve::level(p, 3)[v],
                               &timsolve::level(p, 4)[v]};
        int m = map.length();
        for (int i = 0; i <= r.m; ++i)
            m = std::min(m, u[i]->length());
        for (int j = 1; j <= m; ++j) {
            const int e = map[j];
            if (e <= 0 || e > n || a.rscale[e] == 0.0) continue;
            double P = 0;
            for (int i = 1; i <= r.m; ++i)
                P += r.L[i] * (*u[i])[j];
            x[e] = ((*u[0])[j] - P) / a.rscale[e] + (add ? (*add)[e] : 0.0);
        }
    }
}

// rows = (w0 M + J)^-1 w0 M x by equation row, unscaled; false where the
// solve failed.
bool filter_rows(pdedat* p, const dvector& x, dvector& rows)
{
    assembly& a = assembly::of(p);
    const int n = a.rows;
    a.residual.resize(n, n);
    a.timejac.mvthread(a.residual, x, p->pool());
    for (int e = 1; e <= n; ++e)
        a.residual[e] *= a.weights[0];
    if (!cgsolve::try_solve(p, a.tstep.step, filter_stop, 0.0, 1, filter_stop)) return false;
    rows.resize(n, n);
    for (int e = 1; e <= n; ++e)
        rows[e] = a.correction[e] * a.rscale[e];
    return true;
}

// A step just after a regrid reads levels that were interpolated onto the
// new mesh. The new mesh's operator smooths what the old one could not
// resolve (the kinks of the old cells' solution along their edges), and
// u(n) - P shows that once, on the scale of the new cells, however short
// the step: counted per elapsed time like a step's own error, it cut the
// step after every regrid, down to 1e-8 from data with a boundary layer,
// while the next regrid came within a few steps. The implicit step damps
// changes on that scale; the differences are taken through
// (w0 M + J)^-1 w0 M with the step's own matrix, which leaves what changes
// slowly against the step nearly as it is and damps what the step cannot
// follow. rows: the filtered u(n) - P of the time-dependent variables by
// equation row. False where the step's matrix does not serve or its solve
// failed.
bool filtered_differences(pdedat* p, const error_rule& r, dvector& rows)
{
    TraceGuard tg("timsolve::filtered_differences");
    assembly& a = assembly::of(p);
    if (!step_matrix_serves(p)) return false;
    dvector& x = *a.pool.get_work(a.rows, a.rows);
    differences_by_row(p, r, nullptr, x);
    const bool done = filter_rows(p, x, rows);
    a.pool.return_work(&x);
    return done;
}

// The carried shares of an earlier regrid (by variable and node, unscaled)
// by equation row in scaled unknowns, where they are known.
void carried_by_row(pdedat* p, const dvector2& C, dvector& rows)
{
    const assembly& a = assembly::of(p);
    const int n = a.rows;
    rows.resize(0, 0);
    if (C.length() == 0) return;
    rows.resize(n, n);
    rows.fill(0.0);
    for (int v = 1; v <= C.length() && v <= a.eqmap.length(); ++v) {
        const lvector& map = a.eqmap[v];
        const dvector& c = C[v];
        for (int j = 1; j <= std::min(map.length(), c.length()); ++j) {
            const int e = map[j];
            if (e >= 1 && e <= n && a.rscale[e] != 0.0) rows[e] = c[j] / a.rscale[e];
        }
    }
}

// The largest of the shares added back to u(n) - P (scaled unknowns by
// row) as an error of the step, by the range of its variable.
double share_error(pdedat* p, const error_rule& r, const dvector& add)
{
    const assembly& a = assembly::of(p);
    double largest = 0;
    for (int v = 1; v <= p->nvs && v <= a.eqmap.length(); ++v) {
        if (!time_dependent(p, v)) continue;
        const double range = v <= a.range.length() && a.range[v] != 0 ? a.range[v] : 1;
        const lvector& map = a.eqmap[v];
        for (int j = 1; j <= map.length(); ++j) {
            const int e = map[j];
            if (e >= 1 && e <= add.length())
                largest = std::max(largest, std::fabs(add[e] * a.rscale[e]) / range);
        }
    }
    return r.factor * largest;
}

// The filter alone lets through the part of the new mesh's smoothing that
// changes at the pace of the step (where J is not stiff against w0 M): at
// short steps inside a moving layer that part still read as an error the
// step does not lower, and the steps sank to 1/1000 of the elapsed time
// while the regrids came every few steps. So the regrid's change is first
// re-based out of u(n) - P. The interpolated levels differ from what the
// new mesh would have solved by a part D that hardly changes from level to
// level, which leaves the residual of the equations at the last of them at
// R = -J D (regrid_residual; on the old mesh the levels left none). Each
// step since has taken up a share X of D: with the step's weights w,
//     (w0 M + J) X(n) = -R - M (w1 X(n-1) + w2 X(n-2) + w3 X(n-3)),
// X zero for the interpolated levels, and u(n) - P holds, beside the
// step's own error, the X of P's levels less X(n). Added back, the
// difference reads the step alone (exactly so for a linear set); it is
// then filtered as above. False where there is no residual of the regrid
// or the step's matrix does not serve.
//
// A regrid that comes before the steps have taken up the last one's change
// finds levels whose shares differ; with them interpolated onto the new mesh
// (carry_shares) they are the X of its interpolated levels, each less that
// of the last, and R, taken with the time derivative of those levels,
// holds -M (w1 X(1) + w2 X(2) + w3 X(3)) with the regrid's weights beside
// -J D, which is taken out again here.
//
// The shares keep changing after the steps have left the interpolated
// levels behind (as long as the part of D that relaxes slowly against the
// step): the re-basing goes on until what it adds back reads far below the
// limit (share: the largest of it, as an error of the step).
bool rebased_differences(pdedat* p, const error_rule& r, dvector& rows, double& share)
{
    TraceGuard tg("timsolve::rebased_differences");
    assembly& a = assembly::of(p);
    timestate& ts = a.tstep;
    const int n = a.rows;
    const int f = ts.since;
    if (!step_matrix_serves(p) || a.lscale.length() < n || ts.regrid_residual.length() != n ||
        f < 0)
        return false;
    for (int k = 1; k < timestate::all_levels; ++k)
        carried_by_row(p, ts.regrid_carried[k], ts.carried_rows[k]);
    // Level i: solved on this mesh for i <= f, else the regrid's level
    // i - f - 1 before its last.
    const auto relaxed = [&](int i) -> const dvector* {
        const int k = i - f - 1, slot = (f - i) % timestate::all_levels;
        if (i <= f && ts.relaxed_step[slot] != f - i) return nullptr;
        const dvector& X =
            i <= f ? ts.regrid_relaxed[slot] : ts.carried_rows[k >= 1 && k <= 3 ? k : 0];
        return X.length() == n ? &X : nullptr;
    };
    dvector& x = *a.pool.get_work(n, n);
    x.fill(0.0);
    for (int i = 1; i <= 3; ++i)
        if (const dvector* X = relaxed(i))
            for (int e = 1; e <= n; ++e)
                x[e] += a.weights[i] * (*X)[e];
    for (int k = 1; k <= 3; ++k)
        if (const dvector& C = ts.carried_rows[k]; C.length() == n)
            for (int e = 1; e <= n; ++e)
                x[e] -= ts.carried_weights[k] * C[e];
    a.residual.resize(n, n);
    a.timejac.mvthread(a.residual, x, p->pool());
    for (int e = 1; e <= n; ++e)
        a.residual[e] = -ts.regrid_residual[e] * a.lscale[e] - a.residual[e];
    bool done = cgsolve::try_solve(p, ts.step, filter_stop, 0.0, 1, filter_stop);
    if (done) {
        for (int e = 1; e <= n; ++e)
            x[e] = a.correction[e];
        for (int i = 1; i <= r.m; ++i)
            if (const dvector* Xi = relaxed(i))
                for (int e = 1; e <= n; ++e)
                    x[e] -= r.L[i] * (*Xi)[e];
        // Kept after the levels' shares were read: X(n) takes the place of
        // the share of level n - all_levels.
        dvector& X = ts.regrid_relaxed[f % timestate::all_levels];
        ts.relaxed_step[f % timestate::all_levels] = f;
        X.resize(n, n);
        for (int e = 1; e <= n; ++e)
            X[e] = a.correction[e];
        share = share_error(p, r, x);
        dvector& add = *a.pool.get_work(n, n);
        dvector::copy(add, x, p->pool());
        differences_by_row(p, r, &add, x);
        a.pool.return_work(&add);
        done = filter_rows(p, x, rows);
    }
    a.pool.return_work(&x);
    return done;
}

// A moving mesh: the largest deformation of a cell over the step, as an
// error against the SIZECHANGE limit.
double volume_error(pdedat* p, const timestate& ts)
{
    const runsettings& ctl = p->ctl;
    const auto [V, cell] = timsolve::volume_change(p, ts.old_xyz, p->mesh->xyz);
    if (FILE* f = timsolve::step_debug(p)) {
        dpoint3 at;
        if (cell > 0) p->mesh->cell_center(at, cell, p->mesh->basis);
        std::fprintf(f, "Volume Change=%g (%g,%g,%g)\n", V, at.x, at.y, at.z);
    }
    return V * p->terrlim / ctl.sizechange;
}

// The debug line of the largest time error and where it lies.
void log_largest_error(pdedat* p, const timestate& ts, double largest)
{
    if (ts.max_var > 0)
        if (FILE* f = timsolve::step_debug(p)) {
            dpoint3 x;
            if (ts.max_var <= p->nvars && ts.max_node <= p->mesh->nnodes)
                x = p->mesh->xyz[ts.max_node];
            std::fprintf(f, "Max Time Err=%g Var %d at Node %d (%g,%g,%g)\n", largest, ts.max_var,
                         ts.max_node, x.x, x.y, x.z);
            std::fflush(f);
        }
}

} // namespace

double timsolve::check_dt(pdedat* p, int k, double c)
{
    TraceGuard tg("timsolve::check_dt");
    assembly& a = assembly::of(p);
    timestate& ts = a.tstep;
    const runsettings& ctl = p->ctl;
    double T[5];
    for (int i = 0; i <= 4; ++i)
        T[i] = level_time(p, i);
    const double h1 = T[0] - T[1];
    const error_rule rule = error_rule_of(T, k, ts);
    const double changelim = ctl.changelim > 0 ? ctl.changelim : 0.1;
    ts.var_errors.resize(p->nvs, p->nvs);
    ts.var_errors.fill(0.0);
    pnorm acc(1 << std::clamp(ctl.enorm, 0, 4));
    // E of the errors per elapsed time, S of the step's own.
    double E = 0, largest = 0, S = 0, largest_own = 0;
    ts.max_var = ts.max_node = 0;
    // A regrid since one of the levels the error reads was solved: the
    // regrid's change is re-based out of the differences and they are
    // filtered (rebased_differences, else filtered_differences alone);
    // where neither can be done, the step's error counts once, not per
    // elapsed time.
    const bool regridded = rule.parabola && rule.m > ts.fresh;
    dvector filtered;
    double share = 0;
    const bool rebased = rule.parabola && ts.regrid_residual.length() > 0 &&
                         rebased_differences(p, rule, filtered, share);
    const bool filter = rebased || (regridded && filtered_differences(p, rule, filtered));
    double stretched = 1; // the most any variable's error is stretched by
    for (int v = 1; v <= p->nvs; ++v) {
        const bool estimated = time_dependent(p, v) || mesh_coordinate(p, v) || ctl.check_ss;
        if (!estimated && !ctl.ss_timecheck) continue;
        const double range = v <= a.range.length() && a.range[v] != 0 ? a.range[v] : 1;
        const auto [own, at, moved] =
            error_of_variable(p, v, rule, estimated, range, changelim, acc,
                              filter && time_dependent(p, v) ? &filtered : nullptr);
        double per_time = 1;
        if (estimated && rule.parabola && (!regridded || filter))
            per_time = moved > 0 ? std::clamp(range / moved, 1.0, rule.stretch) : rule.stretch;
        stretched = std::max(stretched, per_time);
        largest_own = std::max(largest_own, own);
        if (per_time * own > largest) {
            largest = per_time * own;
            ts.max_var = v;
            ts.max_node = at;
        }
        S = std::max(S, acc.mean_root());
        ts.var_errors[v] = per_time * acc.mean_root();
        E = std::max(E, ts.var_errors[v]);
    }
    E = std::max(E, largest / 10);
    S = std::max(S, largest_own / 10);
    // Once the regrid's change is taken up but for what reads far below the
    // limit, the steps read their differences as they are.
    if (rebased && !regridded && stretched * share < rebased_enough * p->terrlim) ts.end_rebasing();
    if (p->moving && ts.old_xyz.length() > 0) {
        const double V = volume_error(p, ts);
        E = std::max(E, V);
        S = std::max(S, V);
    }
    if (FILE* f = step_debug(p)) {
        ts.var_errors.print_inline(f, "RMS Time Errors", 4, 10);
        std::fflush(f);
    }
    p->rms_terror = E;
    p->max_terror = largest;
    const int q = ctl.tpower == 2 ? 2 : (ctl.tpower == 3 ? 3 : 4);
    const auto proposal = [&](double error) {
        const double W = std::max(error, p->terrlim * c);
        return W > 0 ? h1 * fpmath::pow(p->terrlim / W, 1.0 / q) : 1.3 * h1;
    };
    // A step is taken again for its error per elapsed time, but counted
    // over at most retry_stretch of its own: a step across a jump of the
    // data makes an error that a shorter step shrinks only in proportion,
    // and a jump then costs a few retries, not a crawl.
    ts.acceptable = proposal(std::min(E, retry_stretch * S));
    const double h = proposal(E);
    log_largest_error(p, ts, largest);
    return h;
}

void timsolve::regrid_residual(pdedat* p)
{
    TraceGuard tg("timsolve::regrid_residual");
    assembly& a = assembly::of(p);
    timestate& ts = a.tstep;
    ts.end_rebasing();
    for (int k = 0; k < timestate::all_levels; ++k) {
        ts.regrid_carried[k].swap_header(ts.carrying[k]);
        ts.carrying[k].Release();
        ts.carried_rows[k].resize(0, 0);
        ts.carried_weights[k] = 0;
    }
    if (p->moving || p->eqsets.length() != 1 || ts.order < 1 || a.rows == 0) {
        for (dvector2& C : ts.regrid_carried)
            C.Release();
        return;
    }
    // The time derivative and the fits of the level as interpolated, at the
    // time it was solved for.
    const double t = level_time(p, 0);
    time_weights(p, ts.order);
    for (int k = 1; k < timestate::all_levels; ++k)
        ts.carried_weights[k] = a.weights[k];
    set_udot(p, ts.order);
    fitcompute::invalidate_fits(p, 3, 0);
    fitcompute::validate_fits(p, p->eqn_fits);
    operate::build_source(p, t);
    operate::operate(p, t, 0.0);
    tresidual(p, false);
    ts.regrid_residual.resize(a.rows, a.rows);
    for (int e = 1; e <= a.rows; ++e)
        ts.regrid_residual[e] = a.residual[e];
    fitcompute::invalidate_fits(p, 3, 0);
}

void timsolve::carry_shares(pdedat* p)
{
    TraceGuard tg("timsolve::carry_shares");
    assembly& a = assembly::of(p);
    timestate& ts = a.tstep;
    unlink_carried(p, false);
    compmesh* mesh = p->mesh;
    const int n = a.rows, f = ts.since;
    constexpr int L = timestate::all_levels;
    // No step since the last regrid (only steps that replaced its last
    // level): the levels keep the shares that regrid gave them.
    const bool carried = std::any_of(ts.regrid_carried, ts.regrid_carried + L,
                                     [](const dvector2& C) { return C.length() > 0; });
    if (!mesh || p->moving || ts.regrid_residual.length() != n || f < 0 || (f == 0 && !carried) ||
        a.rscale.length() < n)
        return;
    // The share of the level k steps before the last: its own where it was
    // solved on this mesh (every one of them must be known), else the one
    // it was given at the last regrid (none for that regrid's last level).
    for (int k = 0; k < std::min(f, L); ++k)
        if (ts.relaxed_step[(f - 1 - k) % L] != f - 1 - k ||
            ts.regrid_relaxed[(f - 1 - k) % L].length() != n)
            return;
    const auto share = [&](int k, int v, int j, int e) {
        if (k < f) return ts.regrid_relaxed[(f - 1 - k) % L][e] * a.rscale[e];
        const dvector2& C = ts.regrid_carried[std::min(k - f, 3)];
        return k > f && v <= C.length() && j <= C[v].length() ? C[v][j] : 0.0;
    };
    for (int k = 1; k < timestate::all_levels; ++k) {
        dvector2& C = ts.carrying[k];
        C.resize_all(p->nvars, 0);
        for (int v = 1; v <= p->nvars && v <= a.eqmap.length(); ++v) {
            if (!time_dependent(p, v)) continue;
            const lvector& map = a.eqmap[v];
            dvector& c = C[v];
            c.resize(mesh->nnodes, mesh->node_capacity);
            c.fill(0.0);
            for (int j = 1; j <= std::min(map.length(), mesh->nnodes); ++j) {
                const int e = map[j];
                if (e >= 1 && e <= n) c[j] = share(k, v, j, e) - share(0, v, j, e);
            }
            mesh->ulist.append(&c);
        }
    }
}

void timsolve::unlink_carried(pdedat* p, bool keep)
{
    timestate& ts = assembly::of(p).tstep;
    if (compmesh* mesh = p->mesh) {
        int kept = mesh->ulist.length();
        for (int k = timestate::all_levels - 1; k >= 1; --k)
            for (int v = ts.carrying[k].length(); v >= 1; --v)
                if (kept > 0 && mesh->ulist[kept] == &ts.carrying[k][v]) --kept;
        mesh->ulist.resize(kept, -1);
    }
    if (!keep)
        for (dvector2& C : ts.carrying)
            C.Release();
}

double timsolve::measure_weight(const pdedat* p)
{
    // The spatial error of a level is what the steps before it left in the
    // solution since the start of the run, not what the last step added:
    // the blocks take the time term with the weight of the whole elapsed
    // time. With the step's own weight the estimate shrank with the step
    // (1e-10 at a step of 5e-12), and a run whose steps were cut for a
    // while coarsened its live front away.
    const double h = p->dt, elapsed = p->time - p->ctl.starttime;
    return h > 0 && elapsed > h ? p->dotwate * (h / elapsed) : p->dotwate;
}

void timsolve::halt_test(pdedat* p, double dt)
{
    TraceGuard tg("timsolve::halt_test");
    const timestate& ts = assembly::of(p).tstep;
    if (p->halt_step > 0) {
        if (dt < p->halt_step) Thrower::run_halted("Timestep has fallen below halt threshold!");
        return;
    }
    if (dt < 1e-9 * ts.initial)
        Thrower::run_halted("Timestep has fallen below halt threshold!\n"
                            "You may have a temporal discontinuity in parameters\n"
                            "(see Help|TechNotes|Avoid Discontinuities)\n"
                            "or you may simply need a smaller BY clause\n"
                            "in the TIME section.");
}

void timsolve::log_retry(pdedat* p, double dt)
{
    TraceGuard tg("timsolve::log_retry");
    bstring s;
    char text[96];
    std::snprintf(text, sizeof text, "STEP FAILED. RETRY at Dt=%s", s.set_real(dt));
    p->log(text, "\n");
}

double timsolve::gearstep(pdedat* p, double dt0, bool rebuild)
{
    TraceGuard tg("timsolve::gearstep");
    assembly& a = assembly::of(p);
    timestate& ts = a.tstep;
    const runsettings& c = p->ctl;
    const double start = level_time(p, 1);
    double dt = dt0;
    const double tol = c.overshoot * p->terrlim;
    int retries = 0;
    double result = dt0;
    bool left = false;
    for (;;) {
        // The first attempt lands on its target time exactly; on a
        // CRITICAL time it sees the data as they are just before it (the
        // steps after it see them after it).
        const bool lands = retries == 0 && ts.target > start;
        left = lands && ts.critical;
        set_time(p, !lands ? start + dt : (left ? fpmath::nextafter(ts.target, start) : ts.target));
        if (retries > 0) {
            char text[80];
            std::snprintf(text, sizeof text, "Step Failed - Retry at DT=%g\n", dt);
            debug_line(text);
            log_retry(p, dt);
            if (p->moving) move_nodes(p, p->mesh->xyz, level(p, 1));
        }
        p->tick(); // the elapsed time
        p->tr_status();
        halt_test(p, dt);
        if (c.forward_sequence)
            guess_u(p, level(p, 0), level_time(p, 0), std::min(c.torder, ts.accepted));
        const int k = std::min(c.torder, ts.accepted + 1);
        const double change = singlestep(p, k, tol, rebuild, c.forward_sequence == 0);
        if (p->stop_level.load() >= finish_step) return dt0;
        if (c.fixdt) {
            check_dt(p, std::min(ts.accepted + 1, 3), change);
            if (change > 1)
                p->pause_quit("Step error is very large.\nContinuing may produce\n"
                              "Inaccurate results.",
                              false);
            result = dt0;
            break;
        }
        int q = std::min(ts.accepted + 1, 3);
        if (c.option == 3) q = std::min(ts.accepted, k);
        if (c.option == 4) q = std::min(ts.accepted, k) + 1;
        const double h = check_dt(p, q, change);
        keep_proposal(ts, h);
        if (ts.acceptable < 0.7 * dt) {
            // Never go on at a step the error control refused.
            dt = std::max(h, 0.1 * dt);
            ++retries;
            continue;
        }
        if (retries > 0)
            result = dt;
        else if (h < 0.95 * dt0 || h > 1.25 * dt0)
            result = h;
        if (p->step_limit > 0 && result >= p->step_limit) result = p->step_limit;
        break;
    }
    if (left) set_time(p, ts.target);
    // A step that lands a hair after the last level (a plot time just after
    // it) would make the next step read levels spaced far closer than its
    // own step: the differentiation and the error estimate through them
    // multiply the levels' noise by the ratio (a step of 1e-3 after one of
    // 1e-9 read TIME ERR 40 times the limit and was retried down 17x). Its
    // level takes the place of the one it started from instead; both are
    // solutions at their own times.
    ts.replaces = retries == 0 && !left && ts.target > start &&
                  level_time(p, 0) - start < replace_below * ts.nominal;
    if (!ts.replaces) ts.accept();
    return result;
}

void timsolve::drop_replaced(pdedat* p)
{
    TraceGuard tg("timsolve::drop_replaced");
    timestate& ts = assembly::of(p).tstep;
    if (!ts.replaces) return;
    ts.replaces = false;
    for (int v = 1; v <= p->nvs; ++v) {
        level(p, 1)[v].swap_header(level(p, 2)[v]);
        level(p, 2)[v].swap_header(level(p, 3)[v]);
        level(p, 3)[v].swap_header(level(p, 4)[v]);
    }
    copy_levels(p, level(p, 4), level(p, 3));
    for (int k = 1; k <= 3; ++k)
        level_time(p, k) = level_time(p, k + 1);
}
