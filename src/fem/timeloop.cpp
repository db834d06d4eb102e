// The time loop of a time-dependent run: the start-up by step doubling, the
// loop that shifts the levels, lands on plot and CRITICAL times, takes each
// step with its error control, advances the time integrals, measures the
// spatial error, logs the step, finds the plots that are due and regrids,
// until the end time, a HALT condition or a stop.
#include "evaluator/fitcompute.h"
#include "fem/timsolve.h"

#include "baselib/Dialog.h"
#include "baselib/StatusPlot.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/dvector2.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "fem/assembly.h"
#include "fem/cgsolve.h"
#include "fem/loading.h"
#include "fem/measures.h"
#include "fem/operate.h"
#include "mesh/compmesh.h"
#include "mesh/comprefine.h"
#include "mesh/element.h"
#include "problem/pdedat.h"
#include "problem/variablevector.h"
#include "reader/xferrec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Run states after the loop: the final plots, or the stop.
constexpr int final_plots_state = 8;
constexpr int stopped_state = 11;
// Stop levels: the loop ends after the step; every plot group is due.
constexpr int finish_step = pdedat::finish_grid;
constexpr int stop_now = 107;

using timsolve::level;
using timsolve::level_time;

// The start-up takes its steps again, longer, while the step its error
// allows is more than this many times the step taken.
constexpr double grow_above = 4;

// The run log has the line of every step up to this one; past it, of every
// tenth, past ten times as many of every hundredth, and so on: the log of a
// long run grows with the decades of its steps, not with its steps.
constexpr int all_steps_logged = 2000;

// 1 for the steps whose lines are all logged, else the power of ten whose
// multiples are.
int log_interval(int cycle)
{
    int every = 1;
    for (long long n = all_steps_logged; cycle > n; n *= 10)
        every *= 10;
    return every;
}

std::string number(double x)
{
    bstring s;
    return s.set_real(x);
}

bool stopping(const pdedat* p)
{
    return p->stop_level.load() >= finish_step;
}

// ERRLIM, XERRLIM and TERRLIM at the current time.
void error_limits(pdedat* p)
{
    treeval& ev = assembly::workspace(p).evaluator(1);
    ev.bind_problem(p);
    ev.eval_error_limits();
}

// Every cell's error-factor block becomes the identity.
void reset_blocks(pdedat* p)
{
    assembly& a = assembly::of(p);
    const int cells = p->mesh->ncells, n = a.V;
    dtensor& b = a.blocks;
    b.resize(cells, n, n, std::max(cells, b.slices()));
    for (int k = 1; k <= cells; ++k)
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                b(k, i, j) = i == j ? 1.0 : 0.0;
}

void push_step(pdedat* p, double dt)
{
    if (StatusPlot* plot = p->status_plot(3)) {
        plot->push_xy(0, plot->last_x(0) + 1, dt);
        plot->sync();
    }
}

void push_grid(pdedat* p)
{
    if (StatusPlot* plot = p->status_plot(1))
        plot->push_next(p->mesh->live_node_count(), p->mesh->live_cell_count());
}

void advance_integrals(pdedat* p, double t0, double t1, dvector2& u)
{
    fitcompute::time_integrals(p, p->timeints, t0, t1, u, p->udot);
}

// The fits of the variables were last computed at the predictor of the step:
// stale now that the step is solved.
void step_solved(pdedat* p)
{
    fitcompute::invalidate_fits(p, 3, 0);
}

// After a step: the history point (the nodes of a moving mesh placed first).
void record_history(pdedat* p)
{
    if (p->histories.length() == 0 || !p->report) return;
    if (p->moving) {
        timsolve::move_nodes(p, p->mesh->xyz, level(p, 0));
        fitcompute::invalidate_fits(p, 3, 0);
    }
    p->report->history_point(level_time(p, 0));
}

// The numbering, levels and fits follow a mesh the regridding changed.
void follow_regrid(pdedat* p)
{
    TraceGuard tg("timsolve::follow_regrid");
    const runsettings& c = p->ctl;
    if (c.print_grid || c.debug[dbg::GRID])
        if (FILE* f = threadinfo::current()->dbf) {
            std::fprintf(f, "PRGRID=%d DBGRID=%d\n", c.print_grid, c.debug[dbg::GRID]);
            p->solution.print(f, "REGRID UVAR", 4, 10);
            std::fflush(f);
        }
    if (p->report) p->report->status_refresh();
    p->tr_status();
    loading::map_matrix(p, 2);
    timsolve::size_time(p);
    fitcompute::invalidate_fits(p, 1, 0);
    if (p->report) p->report->plot_meshes_stale();
    reset_blocks(p);
    // The new nodes under value conditions take each level's values at its
    // own time, not values interpolated along the boundary: where such a
    // condition moved along a side (a front reaching it), that
    // interpolation error read as time error on the steps after a split
    // and cut the step by 4x and more (a front at ERRLIM 2e-4: 7 cuts, Dt
    // down to 2.6e-5, 460 steps where 256 do).
    if (!p->moving)
        for (int k = 0; k <= 4; ++k)
            operate::set_bvals(p, level(p, k), level_time(p, k), 0);
    // Every older level now holds values interpolated onto the new mesh.
    assembly::of(p).tstep.fresh = 0;
    assembly::of(p).tstep.since = 0;
    timsolve::regrid_residual(p);
}

double merge_limit(const pdedat* p)
{
    return p->xerrlim * (p->ctl.mergerr < 0 ? 0.01 : p->ctl.mergerr);
}

// Refines the mesh by its errors, the shares of the last regrid's change
// interpolated with the levels; the numbering, levels and fits follow a
// changed mesh. How many cells were split or merged.
int refine_mesh(pdedat* p, compmesh& mesh, bool merge)
{
    timsolve::carry_shares(p);
    const int changed =
        comprefine::refine(mesh, p->xerrlim, merge_limit(p), p->ctl.nodelimit, merge);
    timsolve::unlink_carried(p, changed > 0);
    if (changed > 0) follow_regrid(p);
    return changed;
}

// The HALT condition at the last accepted level.
bool halt_condition_met(pdedat* p)
{
    TraceGuard tg("timsolve::halt_condition_met");
    const tree* condition = p->halt_condition.get();
    if (!condition) return false;
    fitcompute::validate_fits(p, p->halt_fits);
    compmesh& mesh = *p->mesh;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = assemblyhelp::bind_evaluator(ws, 4, p, &p->solution, level_time(p, 1));
    int c = 1;
    while (c < mesh.ncells && !mesh.cell_live(c))
        ++c;
    element& w = *ev.cell;
    mesh.load_cell_slot(w, c);
    ev.point->bind(w);
    ev.point->set_bpoint(w.refpoint);
    return ev.eval(condition) != 0.0;
}

// The first step of a run: DELTAT, the step a transferred mesh carried, a
// ten-thousandth of the time range, or 1e-4.
double first_step(const pdedat* p)
{
    const runsettings& c = p->ctl;
    double dt = c.deltat > 0 ? c.deltat : 0;
    if (p->mesh_transfer && p->mesh_transfer->has_dt && p->mesh_transfer->dt > 0)
        dt = p->mesh_transfer->dt;
    if (dt == 0) dt = (c.endtime - c.starttime) * 1e-4;
    if (dt == 0) dt = 1e-4;
    return dt;
}

// The next time after t that the stepping lands on: a plot time, a CRITICAL
// time or the end.
double next_landing(pdedat* p, double t)
{
    double next = std::min(timsolve::next_plot_time(p, t), p->ctl.endtime);
    const dvector& critical = p->critical_times;
    for (int k = 1; k <= critical.length(); ++k)
        if (critical[k] > t) {
            next = std::min(next, critical[k]);
            break;
        }
    return next;
}

// Storage rotates: spare <- u(n-3) <- u(n-2) <- u(n-1) <- u(n) <- spare;
// every list keeps its record (the mesh holds them), only the values move.
void shift_levels(pdedat* p)
{
    TraceGuard tg("timsolve::shift_levels");
    for (int v = 1; v <= p->nvs; ++v) {
        level(p, 4)[v].swap_header(level(p, 3)[v]);
        level(p, 3)[v].swap_header(level(p, 2)[v]);
        level(p, 2)[v].swap_header(level(p, 1)[v]);
        level(p, 1)[v].swap_header(level(p, 0)[v]);
    }
    timsolve::copy_levels(p, level(p, 0), level(p, 1));
    if (p->moving) timsolve::move_nodes(p, assembly::of(p).tstep.old_xyz, level(p, 1));
    for (int k = 4; k >= 1; --k)
        level_time(p, k) = level_time(p, k - 1);
    assembly::of(p).tstep.previous = p->dt;
}

// The debug line of a cycle: its number, times, step and mesh.
void debug_cycle(pdedat* p, double t1, double t, double dt)
{
    if (FILE* f = timsolve::step_debug(p)) {
        std::fprintf(f, "\nCYCLE %d TIME (%g,%g), DT=%g, %d NODES, %d CELLS\n", p->cycle, t1, t, dt,
                     p->mesh->nnodes, p->mesh->ncells);
        std::fflush(f);
    }
}

// The start-up's error: the square root of the mean over the time-dependent
// variables of the mean square of (whole - u(n)) / range; largest: the
// largest single square.
double start_error(pdedat* p, const dvector2& whole, double& largest)
{
    const assembly& a = assembly::of(p);
    double sum = 0;
    int counted = 0;
    for (int v = 1; v <= p->nvs; ++v) {
        if (!p->variables[v]->timederiv) continue;
        const double range = v <= a.range.length() && a.range[v] != 0 ? a.range[v] : 1;
        const dvector& u = level(p, 0)[v];
        const dvector& b = whole[v];
        double s = 0;
        int n = 0;
        for (int j = 1; j <= u.length() && j <= b.length(); ++j) {
            if (v <= p->nvars && !p->mesh->node_live(j)) continue;
            const double e = (b[j] - u[j]) / range;
            s += e * e;
            largest = std::max(largest, e * e);
            ++n;
        }
        sum += n > 0 ? s / n : 0.0;
        ++counted;
    }
    return counted > 0 ? fpmath::sqrt(sum / counted) : 0.0;
}

// The error of 2 u(halves) - u(whole) is this many times the start-up's
// error F (whole against halves) to the power 3/2.
constexpr double extrapolated_error = 1.35;

// The step that an extrapolated error E of the step dt allows: the error
// grows with the cube of the step.
double allowed_step(double limit, double E, double dt)
{
    return E > 0 ? std::min(1e300, fpmath::pow(limit / E, 1.0 / 3) * dt) : 1e300;
}

// The start-up's error follows the square of its step (the extrapolated
// one's the cube) closely from the shortest steps on, and the retake checks
// the step it is given: a retake may be this many times longer. (At a
// hundredfold, smooth data took the start-up three times from its first
// step of a ten-thousandth of the span, where two serve.)
constexpr double retake_growth = 1000;

// A first-order retake takes this share of the step the first attempt's
// error allows (its error follows the square of the step closely: the
// retake's own error stays near 0.36 of the limit, and it would be accepted
// up to four times the limit). At half the allowed step the loop started
// from a step its error allowed 2.3 times and grew to it over 8 steps: heat
// at 2e5 P2 unknowns took 15 steps at ERRLIM 1e-2, now 14, and 26 at the
// default ERRLIM, now 24. Nearer the allowed step the start-up's own error
// shows in the answers (at 0.8 the heat examples' rates moved by up to
// their whole tolerance). The extrapolated retake keeps half: nearer, the
// third-order runs' errors grew by a fifth for one step in fifty saved. So
// does a nonlinear set's, whose error may grow faster than the first
// attempt's shows (a reacting front's answer moved by 3%).
constexpr double retake_share = 0.6;

// The step of h from u(n-1) at t(n-1) into u(n) by first-order steps, whole
// (kept in whole) and as two halves, extrapolated to 2 u(halves) - u(whole):
// its error falls with the cube of the step, as the error of the third-order
// steps that follow. start keeps u(n-1) meanwhile. The start-up's error F of
// the step (before the extrapolation); -1 when a stop came.
// predicted: u(n) holds the whole step's predictor (else it starts from u(n-1)).
double extrapolated_step(pdedat* p, double h, double tol, bool rebuild, dvector2& whole,
                         dvector2& start, double& largest, bool predicted = false)
{
    TraceGuard tg("timsolve::extrapolated_step");
    using timsolve::copy_levels;
    using timsolve::set_time;
    const timestate& ts = assembly::of(p).tstep;
    const double t0 = level_time(p, 1);
    copy_levels(p, start, level(p, 1));
    set_time(p, t0 + h);
    if (!predicted) copy_levels(p, level(p, 0), level(p, 1));
    timsolve::singlestep(p, 1, tol, rebuild, false);
    if (stopping(p)) return -1;
    copy_levels(p, whole, level(p, 0));
    // The half steps may start along the whole step's solution as well.
    timestate& guide = assembly::of(p).tstep;
    struct list_reset
    {
        timestate& ts;
        ~list_reset() { ts.guess_list = nullptr; }
    } const reset{guide};
    guide.guess_list = &whole;
    set_time(p, t0 + 0.5 * h);
    timsolve::average_levels(p, level(p, 0), level(p, 1), whole);
    timsolve::singlestep(p, 1, tol, ts.nonlinear, false);
    if (stopping(p)) return -1;
    copy_levels(p, level(p, 1), level(p, 0));
    level_time(p, 1) = p->time;
    set_time(p, t0 + h);
    copy_levels(p, level(p, 0), whole);
    timsolve::singlestep(p, 1, tol, ts.nonlinear, false);
    if (stopping(p)) return -1;
    copy_levels(p, level(p, 1), start);
    level_time(p, 1) = t0;
    set_time(p, t0 + h);
    const double F = start_error(p, whole, largest);
    for (int v = 1; v <= p->nvs; ++v) {
        dvector& u = level(p, 0)[v];
        const dvector& w = whole[v];
        for (int j = 1; j <= u.length() && j <= w.length(); ++j)
            u[j] = 2 * u[j] - w[j];
    }
    return F;
}

// A start-up taken again with a longer step: u(n), which holds the last
// attempt's solution at reached, becomes the line through it and the start
// u(n-2) at the time step after the start, the predictor of the first solve.
// Only for a linear set on a fixed mesh, whose solution does not depend on
// the predictor: its solve then has the little left to find.
bool predict_retake(pdedat* p, double reached, double step)
{
    const double t0 = level_time(p, 2);
    if (assembly::of(p).tstep.nonlinear || p->moving || !(reached > t0)) return false;
    TraceGuard tg("timsolve::predict_retake");
    const double c = step / (reached - t0);
    dvector2& u = level(p, 0);
    const dvector2& start = level(p, 2);
    for (int v = 1; v <= p->nvs && v <= u.length() && v <= start.length(); ++v) {
        dvector& x = u[v];
        const dvector& x0 = start[v];
        if (x.length() != x0.length()) return false;
        for (int j = 1; j <= x.length(); ++j)
            x[j] = x0[j] + c * (x[j] - x0[j]);
    }
    return true;
}

// The start of attempt number attempt of the start-up with the step dt at
// cycle: the levels back at the start of the interval (after a failed
// attempt, its retry logged). A retake after an accepted attempt starts
// from what it found (third: from the extrapolated step): true when u(n)
// then holds that prediction.
bool start_attempt(pdedat* p, double dt, int attempt, bool failed, bool third, int cycle)
{
    using namespace timsolve;
    timestate& ts = assembly::of(p).tstep;
    // The time the last attempt's solution u(n) stands at.
    const double reached = level_time(p, 0);
    bool predicted = false;
    p->cycle = cycle;
    ts.previous = ts.nominal = dt;
    level_time(p, 1) = level_time(p, 2);
    set_time(p, level_time(p, 1) + dt);
    p->tr_status();
    push_step(p, dt);
    if (attempt > 0) {
        if (failed) {
            if (FILE* f = threadinfo::current()->dbf) {
                std::fputs("STEP FAILED. RETRY\n", f);
                std::fflush(f);
            }
            log_retry(p, dt);
        }
        copy_levels(p, level(p, 1), level(p, 2));
        // A retake after an accepted attempt starts from what it found.
        predicted = !failed && predict_retake(p, reached, third ? dt : 2 * dt);
        if (!predicted) copy_levels(p, level(p, 0), level(p, 2));
        if (p->moving) move_nodes(p, p->mesh->xyz, level(p, 2));
    }
    return predicted;
}

// The start-up's two first-order steps of dt at cycle and cycle + 1: the
// whole step of 2 dt (kept in whole), then two half steps to the same time.
// A linear set's Jacobians built by the first attempt serve the later ones.
// F: the error, the whole step against the two halves; false when a stop
// came.
bool doubled_steps(pdedat* p, double dt, double tol, int attempt, int cycle, dvector2& whole,
                   double& F, double& largest)
{
    using namespace timsolve;
    timestate& ts = assembly::of(p).tstep;
    const runsettings& c = p->ctl;
    // The whole step's weight is 1 / (2 dt), the halves' 1 / dt, a
    // second-order step of dt after them 3 / (2 dt): a hierarchy from the
    // halves' matrix serves them all.
    ts.hierarchy_centre = 1 / dt;
    set_time(p, level_time(p, 1) + 2 * dt);
    p->tr_status();
    singlestep(p, 1, tol, attempt == 0 || ts.nonlinear, false);
    if (stopping(p)) return false;
    if (p->moving) move_nodes(p, p->mesh->xyz, level(p, 1));
    copy_levels(p, whole, level(p, 0));
    set_time(p, level_time(p, 1) + dt);
    average_levels(p, level(p, 0), level(p, 1), whole);
    p->udot.fill(0.0);
    singlestep(p, 1, tol, false, false);
    if (stopping(p)) return false;
    if (p->moving) move_nodes(p, p->mesh->xyz, level(p, 0));
    copy_levels(p, level(p, 1), level(p, 0));
    level_time(p, 1) = level_time(p, 0);
    set_time(p, level_time(p, 1) + dt);
    p->cycle = cycle + 1;
    copy_levels(p, level(p, 0), whole);
    singlestep(p, 1, tol, ts.nonlinear, true);
    if (c.busymon) showplots(p, level_time(p, 0), dt, p->cycle, true);
    if (stopping(p)) return false;
    // The error: the whole step against the two halves.
    F = start_error(p, whole, largest);
    return true;
}

// The step the start-up's error F at the step dt allows (its error the
// problem's time error): the first-order error F grows with the square of
// the step, the extrapolated one (third) with its cube.
double allowed_start_step(pdedat* p, bool third, double F, double dt)
{
    double G = 1e300;
    if (third) {
        const double E = extrapolated_error * F * fpmath::sqrt(F);
        p->rms_terror = E;
        G = allowed_step(p->terrlim, E, dt);
    } else {
        p->rms_terror = F;
        if (F > 0) G = std::min(1e300, fpmath::sqrt(p->terrlim / F) * dt);
    }
    return G;
}

// The FIXDT start of third order: the first step by step doubling, taken as
// the extrapolation 2 u(half steps) - u(whole step), whose error falls with
// the cube of the step as the later third-order steps do.
void extrapolated_start(pdedat* p, double tol)
{
    TraceGuard tg("timsolve::extrapolated_start");
    double largest = 0;
    const double h = level_time(p, 0) - level_time(p, 1);
    if (extrapolated_step(p, h, tol, true, p->levels[0], level(p, 4), largest) < 0) return;
    timsolve::time_weights(p, 1);
    timsolve::set_udot(p, 1);
    timsolve::check_dt(p, 1, 0.0);
}

// Whether the spatial errors are measured after the step of the loop. On a
// mesh that is never refined (REGRID off) they decide nothing while the run
// goes on, and a measure costs about what the step's residual does: they are
// measured where something reads them, at a step that lands on a plot,
// CRITICAL or end time, at the last step (the run's verdict), at a step
// whose plots by cycles are due (their footers), and at every step when a
// plot or history reads the error or a HALT condition is given. The step
// lines between repeat the last measure.
bool spatial_measure_due(pdedat* p, bool landed)
{
    if (p->ctl.regrid || landed || stopping(p) || p->error_plots.length() > 0 ||
        p->halt_condition.get())
        return true;
    if (level_time(p, 0) + 1e-4 * p->dt > p->ctl.endtime) return true;
    for (int g = 1; g <= p->time_groups.count(); ++g) {
        const plottimegroup& group = p->time_groups[g];
        if (group.cycle != 0 && p->cycle >= group.next_cycle) return true;
    }
    return false;
}

// A run that ends above its error limit says why; unless a limit the script
// set is the reason, it is defective.
void judge_end(pdedat* p)
{
    if (stopping(p) || cgsolve::error_met(p, assembly::of(p).tstep.front_error)) return;
    const bool limited = p->mesh->live_node_count() >= p->ctl.nodelimit;
    if (!p->ctl.regrid)
        cgsolve::judge_errors(p, cgsolve::loop_end::regrid_off, assembly::of(p).tstep.front_error);
    else if (limited)
        cgsolve::judge_errors(p, cgsolve::loop_end::nothing_refined,
                              assembly::of(p).tstep.front_error);
}

} // namespace

void timsolve::average_levels(pdedat* p, dvector2& target, const dvector2& a, const dvector2& b)
{
    TraceGuard tg("timsolve::average_levels");
    (void)p;
    for (int v = 1; v <= target.length() && v <= a.length() && v <= b.length(); ++v) {
        dvector& t = target[v];
        const int n = std::min({t.length(), a[v].length(), b[v].length()});
        for (int j = 1; j <= n; ++j)
            t[j] = (a[v][j] + b[v][j]) / 2;
    }
}

void timsolve::plot_step_errors(StatusPlot* plot, const double* values, int count)
{
    if (!plot) return;
    TraceGuard tg("timsolve::plot_step_errors");
    for (int i = 0; i < count && i < 5 && i < plot->curve_count(); ++i)
        plot->push_xy(i, plot->last_x(i) + 1, values[i]);
    plot->sync();
}

void timsolve::tmeasure(pdedat* p, bool spatial)
{
    TraceGuard tg("timsolve::tmeasure");
    timestate& ts = assembly::of(p).tstep;
    if (spatial) {
        p->rms_error = measures::measure_zgalerkin(p, level(p, 0), 1.0, false);
        const double front = p->front.length() > 0 ? measures::map_fronts(p) : 0.0;
        p->resolve_error = p->resolve.length() > 0 ? measures::resolve(p, level_time(p, 0)) : 0.0;
        p->max_error = measures::max_measure(*p->mesh);
        ts.front_error = std::max(p->resolve_error, front);
    }
    const double values[5] = {p->max_error, p->rms_error, p->max_terror, p->rms_terror,
                              ts.front_error};
    plot_step_errors(p->status_plot(2), values, 5);
}

void timsolve::log_step(pdedat* p)
{
    TraceGuard tg("timsolve::log_step");
    const compmesh& mesh = *p->mesh;
    const long long kb = threadinfo::current()->bytes.load() / 1024;
    char text[400];
    std::snprintf(text, sizeof text,
                  "Step %d Time=%s Dt=%s Nodes=%d Cells=%d RMS ERR=%s MAX ERR=%s TIME ERR=%s "
                  "MEM=%lld",
                  p->cycle, number(level_time(p, 0)).c_str(), number(p->dt).c_str(),
                  mesh.live_node_count(), mesh.live_cell_count(), number(p->rms_error).c_str(),
                  number(p->max_error).c_str(), number(p->rms_terror).c_str(), kb);
    std::string& unlogged = assembly::of(p).tstep.unlogged;
    const int every = log_interval(p->cycle);
    if (every > log_interval(p->cycle - 1)) {
        char note[80];
        std::snprintf(note, sizeof note, "Step lines from step %d on: every %d steps and the last",
                      p->cycle, every);
        p->log(note, "\n");
    }
    if (p->cycle % every != 0) {
        unlogged = text;
        return;
    }
    unlogged.clear();
    p->log(text, "\n");
}

void timsolve::log_last_step(pdedat* p)
{
    TraceGuard tg("timsolve::log_last_step");
    std::string& unlogged = assembly::of(p).tstep.unlogged;
    if (unlogged.empty()) return;
    p->log(unlogged.c_str(), "\n");
    unlogged.clear();
}

FILE* timsolve::step_debug(const pdedat* p)
{
    return p->ctl.debug[dbg::TIMEDEP] != 0 ? threadinfo::current()->dbf : nullptr;
}

double timsolve::next_plot_time(pdedat* p, double t)
{
    TraceGuard tg("timsolve::next_plot_time");
    double next = 0;
    bool found = false;
    for (int g = 1; g <= p->time_groups.count(); ++g) {
        plottimegroup& group = p->time_groups[g];
        if (group.cycle != 0) continue;
        const dvector& times = group.times;
        if (group.next_time < 1) group.next_time = 1;
        while (group.next_time <= times.length() && times[group.next_time] <= t)
            ++group.next_time;
        if (group.next_time > times.length()) continue;
        const double candidate = times[group.next_time];
        if (!found || candidate < next) next = candidate;
        found = true;
    }
    return found ? next : p->ctl.endtime;
}

void timsolve::showplots(pdedat* p, double t, double dt, int cycle, bool monitors_only)
{
    TraceGuard tg("timsolve::showplots");
    if (p->time_groups.count() == 0) return;
    runreport* report = p->report;
    const double saved = p->time;
    p->time = t;
    if (report) report->plot_meshes_stale();
    const bool now = p->stop_level.load() >= stop_now;
    bool drawn = false;
    for (int g = 1; g <= p->time_groups.count(); ++g) {
        plottimegroup& group = p->time_groups[g];
        const bool monitors = group.monitors != 0;
        bool due;
        if (group.cycle == 0) {
            if (group.next_time < 1) group.next_time = 1;
            if (group.next_time > group.times.length()) continue;
            due = t + 0.01 * dt > group.times[group.next_time];
        } else {
            due = cycle >= group.next_cycle;
        }
        if (monitors && monitors_only) {
            if (report) report->plot_group(g, true);
            continue;
        }
        if (!due && !now) continue;
        if (report) report->plot_group(g, monitors);
        drawn = true;
        if (group.cycle == 0)
            ++group.next_time;
        else
            group.next_cycle += group.cycle;
    }
    if (drawn && p->ctl.autohist && p->histories.length() > 0 && report) report->plot_histories();
    p->time = saved;
}

void timsolve::forceplots(pdedat* p)
{
    TraceGuard tg("timsolve::forceplots");
    if (!p->report) return;
    for (int g = 1; g <= p->time_groups.count(); ++g)
        if (!p->time_groups[g].monitors) p->report->plot_group(g, false);
}

void timsolve::start_steps(pdedat* p, double& dt, double longest, int cycle)
{
    TraceGuard tg("timsolve::start_steps");
    assembly& a = assembly::of(p);
    timestate& ts = a.tstep;
    const runsettings& c = p->ctl;
    // Every older level is the one the interval starts from.
    for (int k = 1; k <= 4; ++k)
        copy_levels(p, level(p, k), level(p, 0));
    if (p->moving) move_nodes(p, ts.old_xyz, level(p, 1));
    for (int k = 2; k <= 4; ++k)
        level_time(p, k) = level_time(p, 1);
    const double tol = c.overshoot * p->terrlim;
    dvector2& whole = level(p, 4);
    ts.interval_start = level_time(p, 1);
    ts.fresh = timestate::all_levels;
    ts.end_rebasing();
    // Third-order steps follow: the start-up's two steps are extrapolated,
    // as accurate as the steps after them, and may be as long. (A moving
    // mesh keeps the plain start-up: its nodes follow every level.)
    const bool third = c.torder >= 3 && !p->moving;
    // The steps of the loop build their hierarchies from their own matrices.
    struct centre_reset
    {
        timestate& ts;
        ~centre_reset() { ts.hierarchy_centre = 0; }
    } const reset{ts};
    bool failed = false;
    for (int attempt = 0;; ++attempt) {
        const bool predicted = start_attempt(p, dt, attempt, failed, third, cycle);
        halt_test(p, dt);
        double F = 0, largest = 0;
        if (third) {
            // Each of the two steps extrapolated from step doubling.
            F = extrapolated_step(p, dt, tol, attempt == 0 || ts.nonlinear, p->levels[0],
                                  level(p, 3), largest, predicted);
            if (F < 0) return;
            // The first step's error already says whether the start-up is
            // to be taken again, shorter or longer: then the second is not
            // taken.
            const double G1 =
                allowed_step(p->terrlim, extrapolated_error * F * fpmath::sqrt(F), dt);
            const bool decided = G1 < 0.5 * dt || (!failed && G1 > grow_above * dt && dt < longest);
            if (!decided) {
                copy_levels(p, level(p, 1), level(p, 0));
                level_time(p, 1) = level_time(p, 0);
                p->cycle = cycle + 1;
                const double F2 =
                    extrapolated_step(p, dt, tol, ts.nonlinear, p->levels[0], level(p, 3), largest);
                if (F2 < 0) return;
                if (c.busymon) showplots(p, level_time(p, 0), dt, p->cycle, true);
                F = std::max(F, F2);
            }
        } else if (!doubled_steps(p, dt, tol, attempt, cycle, whole, F, largest)) {
            return;
        }
        if (p->moving && ts.old_xyz.length() > 0) {
            const double V = volume_change(p, ts.old_xyz, p->mesh->xyz).first;
            F = std::max(F, 4 * V * p->terrlim / c.sizechange);
        }
        const double G = allowed_start_step(p, third, F, dt);
        p->max_terror = largest;
        if (G >= 0.5 * dt) {
            // Far below the limit, before any attempt failed: the steps
            // take again near the step the error allows (within
            // retake_growth), so that the run does not creep up from a step
            // much shorter than it needs.
            if (failed || G <= grow_above * dt || dt >= longest) break;
            const double share = third || ts.nonlinear ? 0.5 : retake_share;
            dt = std::min({share * G, retake_growth * dt, longest});
            continue;
        }
        failed = true;
        dt = G < 0.1 * dt ? 0.1 * dt : 0.5 * dt;
        p->tr_status();
        const double values[5] = {0, 0, largest, F, 0};
        plot_step_errors(p->status_plot(2), values, 5);
    }
    step_solved(p);
    copy_levels(p, level(p, 4), level(p, 2));
    if (third) copy_levels(p, level(p, 3), level(p, 2));
    ts.accepted = 2;
}

bool timsolve::startup(pdedat* p, double& dt, double longest)
{
    TraceGuard tg("timsolve::startup");
    const runsettings& c = p->ctl;
    reset_blocks(p);
    if (StatusPlot* plot = p->status_plot(3)) plot->clear();
    if (StatusPlot* plot = p->status_plot(2)) plot->clear();
    start_steps(p, dt, longest, 1);
    if (stopping(p)) return false;
    tmeasure(p);
    advance_integrals(p, level_time(p, 2), level_time(p, 1), level(p, 1));
    advance_integrals(p, level_time(p, 1), level_time(p, 0), level(p, 0));
    p->tr_status();
    log_step(p);
    fitcompute::invalidate_fits(p, 3, 0);
    record_history(p);
    showplots(p, level_time(p, 0), dt, 2, false);
    bool regridded = false;
    if (c.regrid && !stopping(p)) {
        regridded = refine_mesh(p, *p->mesh, c.merge != 0) > 0;
    }
    push_grid(p);
    return regridded;
}

namespace {

// The run's start at the start time: the first step, the levels and their
// times, the matrix layout, the sorted landing times, the status plots, the
// integrals, histories and plots. Returns the first step.
double start_run(pdedat* p)
{
    assembly& a = assembly::of(p);
    timestate& ts = a.tstep;
    runsettings& c = p->ctl;
    p->eqset = 0;
    if (c.iterate == 0) c.iterate = 500;
    double dt = first_step(p);
    ts.nominal = ts.initial = dt;
    for (int k = 0; k <= 4; ++k)
        level_time(p, k) = c.starttime;
    p->dt = dt;
    if (a.V != p->nvars || a.rows == 0) loading::map_matrix(p, 2);
    timsolve::size_time(p);
    for (int k = 1; k <= 4; ++k)
        timsolve::copy_levels(p, level(p, k), level(p, 0));
    p->udot.fill(0.0);
    p->critical_times.sort();
    for (int g = 1; g <= p->time_groups.count(); ++g)
        p->time_groups[g].times.sort();
    const bool extra = p->resolve.length() > 0 || p->front.length() > 0;
    if (StatusPlot* plot = p->status_plot(2))
        plot->setup(p->errlim, p->errlim * c.overshoot, extra ? 5 : 4);
    if (StatusPlot* plot = p->status_plot(0)) plot->setup(c.overshoot * p->errlim, 1);
    if (StatusPlot* plot = p->status_plot(3)) plot->setup(1);
    if (StatusPlot* plot = p->status_plot(1)) plot->set_curves(2);
    advance_integrals(p, c.starttime, c.starttime, level(p, 0));
    if (p->report && p->histories.length() > 0) p->report->history_point(c.starttime);
    timsolve::showplots(p, c.starttime, dt, 0, false);
    error_limits(p);
    return dt;
}

// The first steps: the start-up (without FIXDT), after which dt is the step
// that follows. Whether the start-up changed the mesh.
bool first_steps(pdedat* p, double& dt)
{
    const runsettings& c = p->ctl;
    bool regridded = false;
    if (c.fixdt) {
        timsolve::next_plot_time(p, level_time(p, 1));
    } else {
        // The two start-up steps end no later than the first plot or
        // CRITICAL time; a start-up that grows its step ends halfway there,
        // at most.
        const double t0 = level_time(p, 1);
        const double first = next_landing(p, t0);
        if (first > t0) dt = std::min(dt, 0.5 * (first - t0));
        regridded = timsolve::startup(p, dt, 0.25 * (first - t0));
        const double T = timsolve::next_plot_time(p, level_time(p, 1));
        if (T > level_time(p, 1)) dt = std::min(dt, 0.5 * (T - level_time(p, 1)));
    }
    return regridded;
}

// The end of a run whose HALT condition is met.
int halt_run(pdedat* p)
{
    timsolve::forceplots(p);
    timsolve::log_last_step(p);
    p->log("Halt on User Condition", "\n");
    if (p->may_ask()) Dialog::infomsg("Halt", "Halt on User Condition");
    return final_plots_state;
}

// The time the step from t1 lands on (-1: none), with dt the step and E the
// distance to the time landed on.
double landing_target(pdedat* p, double t1, double T, double& dt, double& E, bool& critical_target)
{
    const timestate& ts = assembly::of(p).tstep;
    const dvector& critical = p->critical_times;
    dt = ts.nominal;
    // The step lands on the next plot time (or the end) when it lies
    // within a quarter step beyond the nominal step, and on a
    // CRITICAL time within reach.
    E = T - t1;
    double target = -1;
    if (E > 0 && E < 1.25 * ts.nominal) {
        dt = E;
        target = T;
    }
    if (critical.length() > 0 && 1.25 * dt > critical[1] - t1) {
        E = critical[1] - t1;
        dt = E;
        target = critical[1];
        critical_target = true;
    }
    return target;
}

// What follows an accepted step: its step and grid kept, the integrals
// advanced, the errors measured where due, the log line, the fits made
// stale, the history and the plots.
void close_step(pdedat* p, bool landed, bool restart)
{
    const timestate& ts = assembly::of(p).tstep;
    push_step(p, p->dt);
    advance_integrals(p, level_time(p, 1), level_time(p, 0), level(p, 0));
    timsolve::tmeasure(p, spatial_measure_due(p, landed || restart));
    push_grid(p);
    p->tr_status();
    timsolve::log_step(p);
    fitcompute::invalidate_fits(p, 3, 0);
    record_history(p);
    timsolve::showplots(p, level_time(p, 0), ts.nominal, p->cycle, false);
}

// REGRID after a step: the mesh refined where its errors ask (merged too,
// unless the step landed). Whether it changed.
bool regrid_step(pdedat* p, compmesh& mesh, bool landed)
{
    const runsettings& c = p->ctl;
    if (c.regrid && !stopping(p) &&
        comprefine::count_splits(mesh, p->xerrlim, merge_limit(p)) > 0) {
        if (refine_mesh(p, mesh, c.merge != 0 && !landed) > 0) return true;
    }
    return false;
}

} // namespace

int timsolve::evolve(pdedat* p)
{
    TraceGuard tg("timsolve::evolve");
    assembly& a = assembly::of(p);
    timestate& ts = a.tstep;
    runsettings& c = p->ctl;
    compmesh& mesh = *p->mesh;
    p->cycle = 0;
    ts.accepted = 0;
    ts.iterations = 0;
    ts.nproposals = 0;
    ts.target = -1;
    ts.interval_start = c.starttime;
    ts.fresh = timestate::all_levels;
    ts.end_rebasing();
    ts.unlogged.clear();
    // A run that ends by an error (a halt, a failed evaluation) still logs
    // its last step.
    struct last_line
    {
        pdedat* p;
        ~last_line()
        {
            try {
                log_last_step(p);
            } catch (...) {
                // The error that ends the run is the one to report.
            }
        }
    } const last{p};
    double dt = start_run(p);
    const bool regridded = first_steps(p, dt);
    ts.nominal = dt;
    const bool third_order_start = c.fixdt && c.torder >= 3;
    // The start-up built the Jacobians; a linear set keeps them unless the
    // mesh changed since.
    bool rebuild = c.fixdt || ts.nonlinear || regridded;
    bool restart = false; // the last step landed on a CRITICAL time
    while (!stopping(p) && level_time(p, 0) + 1e-4 * p->dt <= c.endtime) {
        ++p->cycle;
        error_limits(p);
        p->tr_status();
        shift_levels(p);
        if (halt_condition_met(p)) return halt_run(p);
        const double t1 = level_time(p, 1);
        dvector& critical = p->critical_times;
        while (critical.length() > 0 && critical[1] <= t1)
            critical.remove_at(1);
        const double T = std::min(next_plot_time(p, t1), c.endtime);
        double E = 0;
        bool landed = false;
        double H;
        if (restart) {
            // A CRITICAL time announces a change: the interval after it
            // starts as the run does, by the start-up steps from the first
            // step of the run, which end well before the next time landed on.
            restart = false;
            const double longest = 0.25 * (next_landing(p, t1) - t1);
            dt = std::min(ts.initial, longest);
            debug_cycle(p, t1, t1 + 2 * dt, dt);
            start_steps(p, dt, longest, p->cycle);
            if (stopping(p)) break;
            advance_integrals(p, level_time(p, 2), level_time(p, 1), level(p, 1));
            ts.nominal = H = dt;
        } else {
            bool critical_target = false;
            const double target = landing_target(p, t1, T, dt, E, critical_target);
            landed = target > t1;
            ts.target = target;
            ts.critical = critical_target;
            set_time(p, landed ? target : t1 + dt);
            debug_cycle(p, t1, level_time(p, 0), dt);
            p->tick(); // the elapsed time
            p->tr_status();
            if (third_order_start && ts.accepted == 0) {
                extrapolated_start(p, c.overshoot * p->terrlim);
                ts.accept();
                H = dt;
            } else {
                H = gearstep(p, dt, rebuild);
            }
            // Retried steps stop short of their target: the next one lands.
            restart = critical_target && !c.fixdt && level_time(p, 0) == target;
        }
        ts.target = -1;
        step_solved(p);
        if (!c.fixdt) {
            if (!landed)
                ts.nominal = std::min(H, c.tgrowth * ts.nominal);
            else if (E > H)
                ts.nominal = H;
        }
        close_step(p, landed, restart);
        drop_replaced(p);
        rebuild = ts.nonlinear;
        if (regrid_step(p, mesh, landed)) rebuild = true;
        p->test_interrupt();
    }
    log_last_step(p);
    p->dt = ts.nominal;
    p->tr_status();
    judge_end(p);
    return p->stop_level.load() <= 0 ? final_plots_state : stopped_state;
}
