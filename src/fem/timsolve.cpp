// The levels of a time-dependent run and its implicit step: the weights of
// the discrete time derivative, the predictor, the linearised solves of one
// step over the equation sets, the step's residual and linear system, and the
// node placement and cell deformation of a moving mesh.
#include "fem/timsolve.h"
#include "evaluator/fitcompute.h"

#include "baselib/StatusPlot.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector2.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "fem/assembly.h"
#include "fem/cgsolve.h"
#include "fem/coupling.h"
#include "fem/linearres.h"
#include "fem/loading.h"
#include "fem/measures.h"
#include "fem/operate.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "numerics/pnorm.h"
#include "problem/pdedat.h"
#include "problem/variablevector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

bool time_dependent(const pdedat* p, int v)
{
    return v >= 1 && v <= p->variables.count() && p->variables[v]->timederiv != 0;
}

int norm_power(const pdedat* p)
{
    return 1 << std::clamp(p->ctl.enorm, 0, 4);
}

// The length a level vector of variable v has on the current mesh.
int entries(const pdedat* p, int v)
{
    return v <= p->nvars ? (p->mesh ? p->mesh->nnodes : 0) : 1;
}

void size_vector(const pdedat* p, dvector& x, int n)
{
    const int room = p->mesh ? p->mesh->node_capacity : n;
    x.resize(n, std::max(x.capacity(), std::max(n, room)));
}

// The value at t of the straight line through (ta, a) and (tb, b).
double line(double t, double ta, double a, double tb, double b)
{
    return tb == ta ? b : b + (t - tb) / (tb - ta) * (b - a);
}

// Signed length, area or volume of the simplex of the points.
double simplex_measure(int dim, const dpoint3* q)
{
    if (dim == 1) return q[1].x - q[0].x;
    const double ax = q[1].x - q[0].x, ay = q[1].y - q[0].y, az = q[1].z - q[0].z;
    const double bx = q[2].x - q[0].x, by = q[2].y - q[0].y, bz = q[2].z - q[0].z;
    if (dim == 2) return 0.5 * (ax * by - ay * bx);
    const double cx = q[3].x - q[0].x, cy = q[3].y - q[0].y, cz = q[3].z - q[0].z;
    return (ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx)) / 6;
}

// The deformation of a sub-cell from its measure ratio; one turned inside
// out counts as the ratio 4.
double deformation(int dim, double rho)
{
    if (rho < 0) rho = 4;
    if (dim == 1) return std::fabs(1 - rho);
    if (dim == 2) return std::fabs(1 - fpmath::sqrt(rho));
    return std::fabs(1 - fpmath::pow(rho, 1.0 / 3));
}

// The positions of the cell's nodes (1..n) from the array; the centre of a
// nine-node cubic triangle at 10.
void cell_points(const compmesh& mesh, int cell, int b, const dpoint3vector& xyz, dpoint3* out)
{
    const int n = basis_nodes[b];
    for (int j = 1; j <= n; ++j)
        out[j] = xyz[mesh.cellnodes(cell, j)];
    if (b != basis::tri9) return;
    dpoint3 c;
    for (int j = 4; j <= 9; ++j)
        c.x += out[j].x / 4, c.y += out[j].y / 4, c.z += out[j].z / 4;
    for (int j = 1; j <= 3; ++j)
        c.x -= out[j].x / 6, c.y -= out[j].y / 6, c.z -= out[j].z / 6;
    out[10] = c;
}

// The debug line of a pass of the step.
void debug_pass(const pdedat* p, int set, int pass, double d, const dvector& norms)
{
    FILE* f = timsolve::step_debug(p);
    if (!f) return;
    std::fprintf(f, "EQSET %d PASS %d DNORM=%g  ", set, pass, d);
    norms.print_inline(f, "Var NORMS: ", 4, 10);
    std::fflush(f);
}

} // namespace

double& timsolve::level_time(pdedat* p, int k)
{
    if (k <= 0) return p->time;
    return p->times[5 - std::min(k, 4)];
}

dvector2& timsolve::level(pdedat* p, int k)
{
    if (k <= 0) return p->solution;
    return p->levels[std::min(k, 4)];
}

void timsolve::set_time(pdedat* p, double t)
{
    p->time = t;
    p->dt = t - level_time(p, 1);
}

void timsolve::copy_levels(pdedat* p, dvector2& target, const dvector2& source)
{
    TraceGuard tg("timsolve::copy_levels");
    if (&target == &source) return;
    for (int v = 1; v <= target.length() && v <= source.length(); ++v) {
        const dvector& s = source[v];
        dvector& t = target[v];
        size_vector(p, t, s.length());
        for (int j = 1; j <= s.length(); ++j)
            t[j] = s[j];
    }
}

void timsolve::size_time(pdedat* p)
{
    TraceGuard tg("timsolve::size_time");
    assembly& a = assembly::of(p);
    const int n = p->nvs;
    // The lists are the mesh's to interpolate as it is refined: sized by the
    // run's settings before they were registered, never moved here.
    dvector2* lists[] = {&p->solution,  &p->levels[0], &p->levels[1], &p->levels[2],
                         &p->levels[3], &p->levels[4], &p->udot};
    for (dvector2* list : lists) {
        if (list->length() < n)
            Thrower::internal_error("A time level has no vector for every variable");
        for (int v = 1; v <= n; ++v)
            size_vector(p, (*list)[v], entries(p, v));
    }
    a.tstep.var_errors.resize(n, n);
    const int rows = a.rows;
    for (dvector* w : {&a.residual, &a.correction})
        size_vector(p, *w, rows);
}

void timsolve::time_weights(pdedat* p, int k)
{
    TraceGuard tg("timsolve::time_weights");
    assembly& a = assembly::of(p);
    double h1 = level_time(p, 0) - level_time(p, 1);
    double h2 = level_time(p, 1) - level_time(p, 2);
    const double h3 = level_time(p, 2) - level_time(p, 3);
    if (h2 == 0) h2 = h3;
    if (h1 == 0) h1 = h2;
    const double e = h1 + h2, f = h1 + h2 + h3;
    double w[4] = {0, 0, 0, 0};
    switch (k) {
    case 1:
        w[0] = 1 / h1;
        w[1] = -1 / h1;
        break;
    case 2:
        w[0] = 1 / e + 1 / h1;
        w[1] = -e / (h1 * h2);
        w[2] = h1 / (e * h2);
        break;
    case 3:
        w[0] = 1 / h1 + 1 / e + 1 / f;
        w[1] = -(e * f) / (h1 * h2 * (h2 + h3));
        w[2] = (h1 * f) / (h2 * h3 * e);
        w[3] = -(h1 * e) / (h3 * (h2 + h3) * f);
        break;
    default:
        Thrower::internal_error("Illegal Order in time_weights");
    }
    std::copy(w, w + 4, a.weights);
    p->dotwate = w[0];
}

void timsolve::set_udot(pdedat* p, int k)
{
    TraceGuard tg("timsolve::set_udot");
    const double* w = assembly::of(p).weights;
    for (int v = 1; v <= p->nvs && v <= p->udot.length(); ++v) {
        dvector& d = p->udot[v];
        const int n = std::min(d.length(), level(p, 0)[v].length());
        for (int j = 1; j <= n; ++j) {
            double s = 0;
            if (k >= 1) s = w[0] * level(p, 0)[v][j] + w[1] * level(p, 1)[v][j];
            if (k >= 2) s += w[2] * level(p, 2)[v][j];
            if (k >= 3) s += w[3] * level(p, 3)[v][j];
            d[j] = s;
        }
    }
}

void timsolve::guess_u(pdedat* p, dvector2& target, double t, int k)
{
    TraceGuard tg("timsolve::guess_u");
    const double t1 = level_time(p, 1), t2 = level_time(p, 2), t3 = level_time(p, 3);
    const bool parabola = t1 != t2 && t2 != t3 && t1 != t3;
    for (int v = 1; v <= p->nvs && v <= target.length(); ++v) {
        const dvector& u1 = level(p, 1)[v];
        const dvector& u2 = level(p, 2)[v];
        const dvector& u3 = level(p, 3)[v];
        dvector& out = target[v];
        const int n = std::min({out.length(), u1.length(), u2.length(), u3.length()});
        const bool predicted = time_dependent(p, v) || p->ctl.check_ss;
        for (int j = 1; j <= n; ++j) {
            double x = u1[j];
            if (!predicted || k <= 0) {
                // the last accepted level
            } else if (p->ctl.stagger && k > 1) {
                x = line(t, t3, u3[j], t1, u1[j]);
            } else if (k == 1 || !parabola) {
                x = line(t, t2, u2[j], t1, u1[j]);
            } else {
                const double l1 = (t - t2) * (t - t3) / ((t1 - t2) * (t1 - t3));
                const double l2 = (t - t1) * (t - t3) / ((t2 - t1) * (t2 - t3));
                const double l3 = (t - t1) * (t - t2) / ((t3 - t1) * (t3 - t2));
                x = l1 * u1[j] + l2 * u2[j] + l3 * u3[j];
            }
            out[j] = x;
        }
    }
}

namespace {

// The time-dependent variables of the set not yet extrapolated in this step
// follow the straight line through levels n-3 and n-1 to t(n).
void extrapolate_set(pdedat* p, const nvector& set, std::vector<char>& done)
{
    using timsolve::level;
    using timsolve::level_time;
    const double t = level_time(p, 0), t1 = level_time(p, 1), t3 = level_time(p, 3);
    if (t1 == t3) return;
    const double a = (t - t3) / (t1 - t3), b = (t - t1) / (t1 - t3);
    for (int i = 1; i <= set.length(); ++i) {
        const int v = set[i];
        if (v < 1 || v > p->nvs || done[static_cast<std::size_t>(v)] || !time_dependent(p, v))
            continue;
        dvector& u = level(p, 0)[v];
        const dvector& u1 = level(p, 1)[v];
        const dvector& u3 = level(p, 3)[v];
        for (int j = 1; j <= u.length() && j <= u1.length() && j <= u3.length(); ++j)
            u[j] = a * u1[j] - b * u3[j];
        done[static_cast<std::size_t>(v)] = 1;
    }
}

// The directions a step's solve may start along, in the scaled unknowns of
// the step's system, over the time-dependent variables of the set: each
// level (u(n-1) .. u(n-4), and the list the start-up names, timestate::
// guess_list) less u(n) (the start-up's copies add nothing, and are left
// out when the guess is found); where the levels' times are not all
// distinct (the first steps), also -u(n), so that the guess may scale the
// solution as well. The solve starts from the combination of them that
// leaves the least residual (start_from_guess): on a smooth solution it
// holds the cubic through four levels and comes nearer still, and where the
// solution keeps its shape (a decaying mode) it is all but the solution.
// How many directions (into dirs, room for timestate::most_directions);
// none where the set has no time-dependent variable.
int guess_directions(pdedat* p, const nvector& set, dvector* dirs)
{
    using timsolve::level;
    using timsolve::level_time;
    const assembly& a = assembly::of(p);
    const timestate& ts = a.tstep;
    const int rows = a.rows;
    std::vector<const dvector2*> lists;
    std::vector<double> times;
    for (int k = 1; k <= 4; ++k) {
        const double t = level_time(p, k);
        if (std::find(times.begin(), times.end(), t) == times.end()) times.push_back(t);
        lists.push_back(&level(p, k));
    }
    const bool scaled = times.size() < 4;
    if (ts.guess_list) lists.push_back(ts.guess_list);
    const std::size_t m = lists.size() + (scaled ? 1 : 0);
    bool any = false;
    for (std::size_t k = 0; k < m; ++k) {
        dvector& d = dirs[k];
        d.resize(rows, rows);
        d.fill(0.0);
        const dvector2* list = k < lists.size() ? lists[k] : nullptr;
        for (int i = 1; i <= set.length(); ++i) {
            const int v = set[i];
            if (v < 1 || v > p->nvs || v > a.eqmap.length() || !time_dependent(p, v)) continue;
            if (list && v > list->length()) continue;
            const lvector& map = a.eqmap[v];
            const dvector& u = level(p, 0)[v];
            int n = std::min(map.length(), u.length());
            if (list) n = std::min(n, (*list)[v].length());
            for (int j = 1; j <= n; ++j) {
                const int e = map[j];
                if (e <= 0 || e > rows || e > a.rscale.length() || a.rscale[e] == 0.0) continue;
                d[e] = ((list ? (*list)[v][j] : 0.0) - u[j]) / a.rscale[e];
                any = true;
            }
        }
    }
    return any ? static_cast<int>(m) : 0;
}

// u(n) less u(n-1) over the variables of the set, in the scaled unknowns of
// the step's system: the change the predictor already makes. False on a
// moving mesh (whose nodes follow the levels) or where nothing is known.
bool predicted_change(pdedat* p, const nvector& set, dvector& from)
{
    using timsolve::level;
    const assembly& a = assembly::of(p);
    if (p->moving) return false;
    const int rows = a.rows;
    from.resize(rows, rows);
    from.fill(0.0);
    bool any = false;
    for (int i = 1; i <= set.length(); ++i) {
        const int v = set[i];
        if (v < 1 || v > p->nvs || v > a.eqmap.length()) continue;
        const lvector& map = a.eqmap[v];
        const dvector& u = level(p, 0)[v];
        const dvector& u1 = level(p, 1)[v];
        const int n = std::min({map.length(), u.length(), u1.length()});
        for (int j = 1; j <= n; ++j) {
            const int e = map[j];
            if (e <= 0 || e > rows || e > a.rscale.length() || a.rscale[e] == 0.0) continue;
            from[e] = (u[j] - u1[j]) / a.rscale[e];
            any = true;
        }
    }
    return any;
}

// The Jacobians at u(n), t(n), or at the last accepted level.
void build_jacobians(pdedat* p, bool forward)
{
    using timsolve::level;
    using timsolve::level_time;
    if (forward)
        coupling::build_matrix(p, level(p, 0), level_time(p, 0));
    else
        coupling::build_matrix(p, level(p, 1), level_time(p, 1));
}

// Equation set s of a step of order k to time t made ready for its passes:
// its variables selected (true: the set is solved as nonlinear), their
// levels extrapolated (done: the variables already extrapolated), the
// ranges measured, the Jacobians built where asked, the source, boundary
// values and time derivatives set.
void prepare_set(pdedat* p, int s, int k, double t, bool rebuild, bool extrapolate,
                 std::vector<char>& done)
{
    using namespace timsolve;
    assembly& a = assembly::of(p);
    timestate& ts = a.tstep;
    const runsettings& c = p->ctl;
    const nvector& set = p->eqsets[s];
    ts.nonlinear = p->select_set(set);
    if (p->eqsets.length() > 1) {
        p->eqset = s;
        p->tr_status();
    }
    if (extrapolate) extrapolate_set(p, set, done);
    // The ranges follow the solution at every step, whether or not the
    // Jacobians are built again: errors and corrections are measured
    // against what the solution is now.
    measures::get_range(p, level(p, 1));
    if (rebuild || p->eqsets.length() > 1) {
        if (p->moving) move_nodes(p, p->mesh->xyz, level(p, 0));
        loading::map_matrix(p, 2);
        size_time(p);
        build_jacobians(p, c.forward_matrix != 0);
    }
    if (a.motion_columns) ts.nonlinear = true;
    // A moving mesh's source follows the nodes: built with each pass.
    if (!p->moving) operate::build_source(p, t);
    operate::set_bvals(p, level(p, 0), t, k);
    set_udot(p, k);
}

// Before pass number pass of passes at time t: the nodes and source of a
// moving mesh, the fits, the Jacobians again where the last correction d
// was large (or REMATRIX), the convergence plot's title.
void start_pass(pdedat* p, int pass, int passes, double t, double d)
{
    using namespace timsolve;
    const runsettings& c = p->ctl;
    if (p->moving) {
        move_nodes(p, p->mesh->xyz, level(p, 0));
        operate::build_source(p, t);
    }
    if (c.nrupfit) {
        fitcompute::invalidate_fits(p, 3, 0);
        fitcompute::validate_fits(p, p->eqn_fits);
    }
    if (pass > 1 && (c.rematrix || d > 0.1)) build_jacobians(p, true);
    if (passes > 1)
        if (StatusPlot* plot = p->status_plot(0)) {
            char title[48];
            std::snprintf(title, sizeof title, "log Convergence(%d)", pass);
            plot->rename(title);
        }
}

// The solved correction added to u(n) and its time derivative over the
// variables of the set: each variable's norm of it (against its range) into
// norms, the means of the time-dependent ones added to time_sum; returns
// the sum of the means over the set.
double add_correction(pdedat* p, const nvector& set, pnorm& acc, dvector& norms, double& time_sum)
{
    using timsolve::level;
    assembly& a = assembly::of(p);
    double set_sum = 0;
    for (int i = 1; i <= set.length(); ++i) {
        const int v = set[i];
        if (v < 1 || v > p->nvs || v > a.eqmap.length()) continue;
        const lvector& map = a.eqmap[v];
        dvector& u = level(p, 0)[v];
        dvector& ud = p->udot[v];
        const double range = v <= a.range.length() && a.range[v] != 0 ? a.range[v] : 1;
        acc.reset();
        for (int j = 1; j <= map.length() && j <= u.length(); ++j) {
            const int e = map[j];
            if (e <= 0) continue;
            const double y = a.correction[e];
            u[j] += y;
            if (j <= ud.length()) ud[j] += a.weights[0] * y;
            acc.add(y / range);
        }
        norms[v] = acc.mean_root();
        const double mean = acc.count() > 0 ? acc.mean() : 0.0;
        set_sum += mean;
        if (time_dependent(p, v)) time_sum += mean;
    }
    return set_sum;
}

} // namespace

double timsolve::singlestep(pdedat* p, int k, double tol, bool rebuild, bool extrapolate)
{
    TraceGuard tg("timsolve::singlestep");
    assembly& a = assembly::of(p);
    timestate& ts = a.tstep;
    const runsettings& c = p->ctl;
    time_weights(p, k);
    ts.order = k;
    int nt = 0;
    for (int v = 1; v <= p->nvs; ++v)
        nt += time_dependent(p, v) ? 1 : 0;
    std::vector<char> done(static_cast<std::size_t>(p->nvs) + 1, 0);
    dvector norms;
    norms.resize(p->nvs, p->nvs);
    pnorm acc(norm_power(p));
    const double t = level_time(p, 0);
    // u(n) is a new guess: what the fits of the variables hold is stale.
    fitcompute::invalidate_fits(p, 3, 0);
    fitcompute::validate_fits(p, p->eqn_fits);
    if (StatusPlot* plot = p->status_plot(0)) plot->setup(tol, 1);
    p->eqset = 0;
    int sets = 0;
    for (int s = 1; s <= p->eqsets.length(); ++s)
        sets += p->eqsets[s].length() > 0 ? 1 : 0;
    double time_sum = 0;
    for (int s = 1; s <= p->eqsets.length(); ++s) {
        const nvector& set = p->eqsets[s];
        prepare_set(p, s, k, t, rebuild, extrapolate, done);
        const int passes = ts.nonlinear && c.newton > 0 ? c.newton : 1;
        double d = 0;
        for (int pass = 1; pass <= passes; ++pass) {
            start_pass(p, pass, passes, t, d);
            // Constraint rows are not divided: their Jacobian rows are not.
            // A linear set forms the vectors from its Jacobians once their
            // affine parts are taken and checked.
            if (!linearres::operate(p)) {
                operate::operate(p, t, 0.0);
                linearres::take(p);
            }
            tresidual(p, true);
            a.correction.resize(a.rows, a.rows);
            a.correction.fill(0.0);
            norms.fill(0.0);
            // The first pass starts its solve from the guess of the levels
            // and holds its error to a share of the step's whole change.
            dvector from;
            const int guessed = pass == 1 ? guess_directions(p, set, ts.guess_dirs) : 0;
            const bool changed = pass == 1 && predicted_change(p, set, from);
            if (!tsolve(p, a.weights[0], tol, guessed, changed ? &from : nullptr)) return 100;
            const double set_sum = add_correction(p, set, acc, norms, time_sum);
            if (set.length() > 0) {
                d = acc.root(set_sum / set.length());
                debug_pass(p, s, pass, d, norms);
                if (d < 0.01 * p->terrlim) break;
            }
            p->tick();
        }
        if (c.nrupfit) fitcompute::invalidate_fits(p, 3, s);
    }
    if (p->eqsets.length() > 1) {
        p->eqset = 0;
        p->tr_status();
    }
    p->eqset = 0;
    double R = 0;
    if (nt > 0) {
        R = acc.root(time_sum / nt);
        if (R > 100) return R;
    }
    p->tick(); // the elapsed time
    if (p->moving) {
        move_nodes(p, p->mesh->xyz, level(p, 0));
        p->mesh->find_bounds();
        if (p->report) p->report->plot_meshes_stale();
    }
    return R;
}

void timsolve::tresidual(pdedat* p, bool scale)
{
    TraceGuard tg("timsolve::tresidual");
    assembly& a = assembly::of(p);
    const int n = a.rows;
    dvector& r = a.residual;
    r.resize(n, n);
    r.fill(0.0);
    const bool timed = a.timevec.length() == n;
    for (int i = 1; i <= p->active.length(); ++i) {
        const int v = p->active[i];
        if (v < 1 || v > a.eqmap.length()) continue;
        const bool with_time = timed && time_dependent(p, v);
        const lvector& map = a.eqmap[v];
        for (int j = 1; j <= map.length(); ++j) {
            const int e = map[j];
            if (e <= 0 || e > n) continue;
            r[e] = a.source[e] - (a.operated[e] + (with_time ? a.timevec[e] : 0.0));
        }
    }
    // The constraints hold at every step.
    for (int e = a.unknowns + 1; e <= n; ++e)
        r[e] = a.source[e] - a.operated[e];
    if (!scale) return;
    for (int e = 1; e <= n && e <= a.lscale.length(); ++e)
        r[e] *= a.lscale[e];
}

namespace {

// A multigrid hierarchy built for the step matrix of weight w0 serves the
// step matrices of weights from w0 / span to span w0: the finest level takes
// the new matrix with its own smoother bound, the coarse levels keep
// theirs, and the cycle stays a symmetric positive definite preconditioner
// whose coarse correction is off by at most that factor either way. The
// start-up's half steps have twice the weight of its whole steps, and at a
// span of exactly 2 rounding put them just beyond it, so that each took a
// hierarchy of its own: at 2.5 the heat equation at 2e5 unknowns builds two
// in place of four, for 4% more iterations.
constexpr double hierarchy_span = 2.5;

// Within that span the finest level takes the new step matrix (and its
// smoother bound, a few products of its own) only once the weight has moved
// by more than this share from the one it holds: the cycle of the matrix of
// a near weight is as good a preconditioner. The heat equation at 5e4 P2
// unknowns took 649 iterations in 63 solves refreshed at every new weight,
// and 649 at this share, 648 at 1 (its steps change the weight by a few
// percent at a time); its refreshes and their bounds had cost 6% of the run.
constexpr double refresh_beyond = 0.25;

// Beyond that share the finest level still serves where the rows' stiffness
// keeps the change of weight from reaching its smoother. With the step
// matrix A(w) = K + w M (K positive semidefinite, M positive definite) and
// the finest level's diagonal D and Chebyshev bound those of A(c):
//   rho(D^-1 A(w)) <= rho(D^-1 A(c)) + (w - c) rho(D^-1 M)   (w > c),
// and rho(D^-1 M) <= max_i sum_j |M_ij| / (K_ii + c M_ii) by the rows' sums,
// at most g / (r + c) with r the least K_ii / M_ii and g the largest
// sum_j |M_ij| / M_ii. A lighter weight only lowers the spectrum. Either way
// D moves from A(w)'s own diagonal by at most |w - c| / (r + min(w, c)) of
// it. Since rho(D^-1 A(c)) >= 1 (the mean of the eigenvalues of D^-1 A is
// 1), a move of at most this share leaves the bound, which the power or
// Lanczos steps place 6-17% above rho, above the new rho too. On a fine
// mesh of a diffusion K_ii / M_ii grows as h^-2 and a weight that changes
// by twice or half moves nothing the smoother sees: the heat equation at
// 2e5 P2 unknowns (r = 1.1e6 and g = 2.1 against weights of 160-370: a
// doubling moves the bound by 6e-4) refreshed its finest level four times at
// ERRLIM 1e-2, 0.3e9 instructions each, and took 82 cycles in all; kept,
// 83.
// A coarse mesh, or coarse cells of a regridded one, keeps the refreshes.
constexpr double stiff_share = 0.02;

// The share of the smoother's bound and diagonal that moving the step
// matrix's weight from c to w can reach (above); infinite where the rule
// does not hold (a row with a time term but without a positive time
// diagonal, a negative space diagonal, Jacobians that do not match).
double weight_share(const assembly& a, timestate& ts, double w, double c)
{
    if (!ts.mass_read || ts.mass_changes != a.matrix_changes) {
        TraceGuard tg("timsolve::weight_share");
        const SparseMx& K = a.space;
        const SparseMx& M = a.timejac;
        ts.mass_read = true;
        ts.mass_changes = a.matrix_changes;
        ts.least_stiffness = -1;
        ts.mass_rows = 0;
        if (M.rows() != K.rows()) return std::numeric_limits<double>::infinity();
        double least = std::numeric_limits<double>::infinity(), rows = 0;
        bool sound = true;
        for (int i = 1; i <= M.rows() && sound; ++i) {
            const SparseMx::const_row_view m = M.row(i);
            const std::int32_t* c = m.indices();
            const double* v = m.values();
            double diagonal = 0, sum = 0;
            for (int j = 1; j <= m.length(); ++j) {
                if (c[j] == i) diagonal = v[j];
                sum += std::fabs(v[j]);
            }
            if (sum == 0) continue;
            const SparseMx::const_row_view k = K.row(i);
            const int at = k.find(i);
            const double stiff = at > 0 ? k.value(at) : 0.0;
            sound = diagonal > 0 && stiff >= 0;
            if (!sound) break;
            least = std::min(least, stiff / diagonal);
            rows = std::max(rows, sum / diagonal);
        }
        if (sound && rows > 0) {
            ts.least_stiffness = least;
            ts.mass_rows = rows;
        }
    }
    if (ts.least_stiffness < 0) return std::numeric_limits<double>::infinity();
    return std::fabs(w - c) * ts.mass_rows / (ts.least_stiffness + std::min(w, c));
}

// A fingerprint of the pattern of m: its rows, and each row's length and
// columns.
std::uint64_t pattern_key(const SparseMx& m)
{
    std::uint64_t key = 1469598103934665603ull;
    auto mix = [&key](std::uint64_t x) { key = (key ^ x) * 1099511628211ull; };
    const sparse_header* h = m.headers();
    const std::int32_t* c = m.column_block();
    mix(static_cast<std::uint64_t>(m.rows()));
    for (int i = 1; h && i <= m.rows(); ++i) {
        mix(static_cast<std::uint64_t>(h[i].len));
        const std::int32_t* row = c + h[i].start;
        for (int k = 0; k < h[i].len; ++k)
            mix(static_cast<std::uint32_t>(row[k]));
    }
    return key;
}

// A nonlinear set builds its Jacobians at every step. The hierarchy of an
// earlier step matrix still serves the new one A of weight w, as a Newton
// step's new Jacobian keeps the hierarchy of the last (cgsolve::
// keep_multigrid: the moved scales go to the prolongator, the finest level
// reads the new values): while the pattern holds, the weight stays within
// the span of the weight of its build, and the solves have not grown past
// twice the iterations of the first one after the build (and four more). A
// hierarchy that no longer holds is built anew. false when none is carried.
bool carry_hierarchy(pdedat* p, cmatrix& A, double w)
{
    assembly& a = assembly::of(p);
    timestate& ts = a.tstep;
    if (!ts.nonlinear || ts.hierarchy_weight <= 0 || a.solver.precond != sparsecg::amg ||
        w > hierarchy_span * ts.hierarchy_weight || hierarchy_span * w < ts.hierarchy_weight ||
        a.solver.iterations() > 2 * ts.hierarchy_iterations + 4 ||
        pattern_key(A) != ts.hierarchy_pattern)
        return false;
    return cgsolve::keep_multigrid(p, ts.hierarchy_rows, ts.hierarchy_cols, &A);
}

// After the step's preconditioner was built or carried: what a nonlinear
// set's hierarchy needs at the next step (the scales it serves now, and
// where it was built, its pattern), or nothing.
void note_hierarchy(pdedat* p, const cmatrix& A, bool built)
{
    assembly& a = assembly::of(p);
    timestate& ts = a.tstep;
    if (!ts.nonlinear || a.solver.precond != sparsecg::amg) {
        ts.hierarchy_rows.resize(0, 0);
        ts.hierarchy_cols.resize(0, 0);
        ts.hierarchy_pattern = 0;
        return;
    }
    ts.hierarchy_rows.assign(a.lscale);
    ts.hierarchy_cols.assign(a.rscale);
    if (built) ts.hierarchy_pattern = pattern_key(A);
}

// A step matrix A = K + w M whose mass dominates it is solved by CG with
// its diagonal D rather than a multigrid hierarchy. With rho the largest
// ratio K_ii / (w M_ii), D <= (1 + rho) w D_M, so that for K positive
// semidefinite and M positive definite
//   x'Ax >= w x'Mx >= mu / (1 + rho) x'Dx   and   x'Ax <= nu x'Dx,
// mu the least eigenvalue of D_M^-1 M, nu the larger of the largest ones of
// D_M^-1 M and D_K^-1 K. These depend on the elements alone, not on the
// mesh size: while rho stays below the bound, so do the condition of D^-1 A
// and the iterations of CG, each one product with A, where a hierarchy
// costs its set-up and each of its cycles several products. The first
// attempt of the start-up (a step of 1e-4 of the span) is such a step: on
// the heat equation at 2e5 P2 unknowns it built a hierarchy and solved three
// times only to measure the error that sets the step. There, at rho = 64
// and 32, CG with the diagonal took 61 and 33 iterations of 3.3 ms against
// the hierarchy's 11 and 6 cycles of 25 ms; the iterations grow about as
// rho, so that up to the bound below a solve with the diagonal costs at most
// about what one with a kept hierarchy does, and spares its set-up.
constexpr double mass_dominance = 100.0;

// rho of the step matrix of weight w (above): over the rows that couple to
// others; infinite where such a row has no positive time diagonal (an
// equation without a time derivative, a constraint), or the Jacobians do
// not match. A row alone on its diagonal (a value condition's) is solved
// exactly by the diagonal and counts for nothing.
double stiffness_ratio(const assembly& a, double w)
{
    TraceGuard tg("timsolve::stiffness_ratio");
    const SparseMx& K = a.space;
    const SparseMx& M = a.timejac;
    constexpr double none = std::numeric_limits<double>::infinity();
    if (!(w > 0) || M.rows() != K.rows()) return none;
    double largest = 0;
    for (int i = 1; i <= K.rows(); ++i) {
        const SparseMx::const_row_view k = K.row(i);
        const std::int32_t* c = k.indices();
        const double* v = k.values();
        double diagonal = 0;
        bool coupled = false;
        for (int j = 1; j <= k.length(); ++j) {
            if (c[j] == i)
                diagonal = v[j];
            else if (v[j] != 0)
                coupled = true;
        }
        const SparseMx::const_row_view m = M.row(i);
        const int at = m.find(i);
        const double mass = at > 0 ? m.value(at) : 0.0;
        if (!(mass > 0)) {
            if (coupled) return none;
            continue;
        }
        largest = std::max(largest, std::fabs(diagonal) / (w * mass));
    }
    return largest;
}

// The step matrix A = space + w timejac, in one pass over the rows.
void form_step(pdedat* p, cmatrix& A, double w)
{
    const assembly& a = assembly::of(p);
    SparseMx::sumwthread(A, a.space, a.timejac, w, p->pool());
}

// A new preconditioner for the step matrix A of weight w; the weight the
// multigrid hierarchy was built from, or 0 without one. Where the caller
// named the weight whose span the coming steps lie in (timestate::
// hierarchy_centre) and w lies in it too, the hierarchy is built from the
// step matrix of that weight and A takes its finest level: the start-up's
// whole and half steps and the first steps after it then share one (built
// at the whole step's weight, the first step after the start-up lay beyond
// its span and built another). The finest level keeps the diagonal and
// smoother bound of the centre's matrix, as for a step of a near weight, and
// the half steps, which solve that matrix, take the hierarchy as it is: a
// refresh to A's own bound for the whole step and another back for the half
// steps cost the heat equation at 2e5 P2 unknowns 0.65e9 instructions and
// saved no cycle. Without a hierarchy from the centre's
// matrix, A builds its own. A matrix whose mass dominates it takes its
// diagonal and no hierarchy (mass_dominance). finest: the weight whose
// matrix the finest level's diagonal and bound are of.
double build_step_precon(pdedat* p, cmatrix& A, double w, double& finest)
{
    assembly& a = assembly::of(p);
    const timestate& ts = a.tstep;
    finest = w;
    if (!ts.nonlinear && !p->ctl.direct && p->ctl.symmetric &&
        stiffness_ratio(a, w) <= mass_dominance) {
        coupling::build_precon(p, A, true);
        return a.solver.precond == sparsecg::amg ? w : 0;
    }
    const double c = ts.hierarchy_centre;
    const bool centred = c > 0 && c != w && !ts.nonlinear && !p->ctl.direct &&
                         w <= hierarchy_span * c && hierarchy_span * w >= c;
    if (centred) {
        form_step(p, A, c);
        coupling::build_precon(p, A);
        const bool hierarchy = a.solver.precond == sparsecg::amg;
        form_step(p, A, w);
        if (hierarchy) {
            finest = c;
            return c;
        }
    }
    coupling::build_precon(p, A);
    return a.solver.precond == sparsecg::amg ? w : 0;
}

} // namespace

namespace {

// The combination x0 of the directions d_k whose residual r - A x0 is
// least: the products A d_k orthonormalised one after another (a product
// that hardly adds a direction of its own is left out), x0 from their
// triangle. Its residual into left. first_known: the product of the first
// direction is already in timestate::guess_products[0].
bool least_residual_guess(pdedat* p, const cmatrix& A, const dvector* dirs, int count, dvector& x0,
                          dvector& left, bool first_known)
{
    TraceGuard tg("timsolve::least_residual_guess");
    assembly& a = assembly::of(p);
    ServicePool* pool = p->pool();
    const dvector& r = a.residual;
    const int n = r.length();
    const std::size_t m = static_cast<std::size_t>(count);
    dvector* q = a.tstep.guess_products;
    // R: the triangle; qr[k]: r along the k-th orthonormal product.
    std::vector<double> R(m * m, 0.0), qr(m, 0.0);
    std::vector<char> used(m, 0);
    for (std::size_t k = 0; k < m; ++k) {
        if (k > 0 || !first_known) {
            q[k].resize(n, n);
            A.mvthread(q[k], dirs[k], pool);
        }
        const double size = dvector::selfdot(q[k], 0, pool);
        if (!(size > 0.0)) continue;
        for (std::size_t j = 0; j < k; ++j) {
            if (!used[j]) continue;
            const double c = dvector::dot(q[j], q[k], 0, pool);
            R[j * m + k] = c;
            dvector::zaxpy(q[k], -c, q[j], q[k], pool);
        }
        const double rest = dvector::selfdot(q[k], 0, pool);
        // A direction that the ones before leave less than this share of
        // (by its product's norm) adds rounding, not a direction.
        if (!(rest > 1e-20 * size)) continue;
        const double norm = fpmath::sqrt(rest);
        R[k * m + k] = norm;
        for (int i = 1; i <= n; ++i)
            q[k][i] /= norm;
        qr[k] = dvector::dot(q[k], r, 0, pool);
        used[k] = 1;
    }
    std::vector<double> c(m, 0.0);
    bool any = false;
    for (std::size_t k = m; k-- > 0;) {
        if (!used[k]) continue;
        double s = qr[k];
        for (std::size_t j = k + 1; j < m; ++j)
            if (used[j]) s -= R[k * m + j] * c[j];
        c[k] = s / R[k * m + k];
        any = true;
    }
    if (!any) return false;
    x0.resize(n, n);
    x0.fill(0.0);
    for (std::size_t k = 0; k < m; ++k)
        if (used[k] && c[k] != 0.0) dvector::zaxpy(x0, c[k], dirs[k], x0, pool);
    left.resize(n, n);
    A.mvthread(left, x0, pool);
    for (int i = 1; i <= n; ++i)
        left[i] = r[i] - left[i];
    return true;
}

// Whether x = -y entry by entry (of one length).
bool negated(const dvector& x, const dvector& y)
{
    if (x.length() != y.length()) return false;
    for (int i = 1; i <= x.length(); ++i)
        if (x[i] != -y[i]) return false;
    return true;
}

// The stop of a step's solve: |r - A x| <= stop |b| asks of the correction
// x an error of about tol |x| where b = r, the residual of the predictor u(n).
// The step's accuracy asks it of the step's whole change: with from, u(n)
// less the level the step starts from, b is the residual there, r + A from
// (for a linear set exactly; else as near as the Jacobians are). With
// directions, the combination x0 of them of least residual
// (least_residual_guess) is the start: the right-hand side becomes r - A x0
// when that is smaller than r, which is kept (kept non-empty on return, x0
// in guess), and the solve that follows finds y of x = x0 + y to the same
// stop. The loosened stop of the solve, 0 when the default serves.
double start_from_guess(pdedat* p, const cmatrix& A, double tol, int count, const dvector* from,
                        dvector& kept, dvector& guess)
{
    TraceGuard tg("timsolve::start_from_guess");
    assembly& a = assembly::of(p);
    dvector& r = a.residual;
    kept.resize(0, 0);
    const int n = r.length();
    const dvector* dirs = a.tstep.guess_dirs;
    if (count > 0 && dirs[0].length() != n) count = 0;
    if (from && from->length() != n) from = nullptr;
    if (p->ctl.overshoot_given || a.direct || (count == 0 && !from)) return 0.0;
    ServicePool* pool = p->pool();
    const double own = dvector::selfdot(r, 0, pool);
    double whole = own, rest = own;
    dvector* product = a.pool.get_work(n, n);
    bool first_known = false;
    if (from) {
        A.mvthread(*product, *from, pool);
        // The first direction, u(n-1) - u(n), is -from where the set's
        // variables are all time dependent: its product is -A from, to the
        // bit (a product of a negated vector is the negated product).
        if (count > 0 && negated(dirs[0], *from)) {
            dvector& q = a.tstep.guess_products[0];
            q.resize(n, n);
            for (int i = 1; i <= n; ++i)
                q[i] = -(*product)[i];
            first_known = true;
        }
        for (int i = 1; i <= n; ++i)
            (*product)[i] += r[i];
        whole = std::max(whole, dvector::selfdot(*product, 0, pool));
    }
    if (count > 0 && least_residual_guess(p, A, dirs, count, guess, *product, first_known)) {
        const double left = dvector::selfdot(*product, 0, pool);
        if (left < own) {
            kept.resize(n, n);
            dvector::copy(kept, r, pool);
            dvector::copy(r, *product, pool);
            rest = left;
        }
    }
    a.pool.return_work(product);
    const double stop = cgsolve::residual_stop(tol, n, p->dimension);
    if (rest <= 0.0) return kept.length() > 0 ? stop : 0.0;
    return whole > rest ? stop * fpmath::sqrt(whole / rest) : (kept.length() > 0 ? stop : 0.0);
}

} // namespace

bool timsolve::tsolve(pdedat* p, double w, double tol, int directions, const dvector* from)
{
    TraceGuard tg("timsolve::tsolve");
    assembly& a = assembly::of(p);
    cmatrix& A = a.tstep.step;
    if (p->report) p->report->fault_point();
    timestate& ts = a.tstep;
    // A step of the same weight on unchanged Jacobians (a linear problem at
    // a steady step) solves the same matrix: it and its preconditioner stay.
    const bool same = ts.step_precon != 0 && ts.step_precon == a.precon_builds &&
                      ts.step_changes == a.matrix_changes && ts.step_weight == w &&
                      A.rows() == a.space.rows();
    bool built = false;
    if (!same) {
        // The Jacobians as at the last step, the step size changed: the
        // multigrid hierarchy of a step matrix not far from this one serves.
        const bool kept = ts.step_precon != 0 && ts.step_precon == a.precon_builds &&
                          ts.step_changes == a.matrix_changes && A.rows() == a.space.rows() &&
                          ts.hierarchy_weight > 0 && a.solver.precond == sparsecg::amg &&
                          a.multigrid.ready() && w <= hierarchy_span * ts.hierarchy_weight &&
                          hierarchy_span * w >= ts.hierarchy_weight;
        form_step(p, A, w);
        // A kept hierarchy: these Jacobians were checked when it was built.
        if (!kept) coupling::symmetry_check(p, A);
        const bool near =
            kept && (std::fabs(w - ts.finest_weight) <= refresh_beyond * ts.finest_weight ||
                     weight_share(a, ts, w, ts.finest_weight) <= stiff_share);
        if (near) {
            // The finest level keeps the matrix of its own weight.
        } else if (kept && a.multigrid.refresh(A, p->pool())) {
            ts.finest_weight = w;
            ++ts.refreshes;
        } else {
            built = !carry_hierarchy(p, A, w);
            double finest = w;
            if (built) ts.hierarchy_weight = build_step_precon(p, A, w, finest);
            if (built && ts.hierarchy_weight > 0) ++ts.hierarchies;
            ts.finest_weight = finest;
            note_hierarchy(p, A, built);
        }
        ts.step_weight = w;
        ts.step_changes = a.matrix_changes;
        ts.step_precon = a.precon_builds;
    }
    dvector kept, guess;
    const double loose = start_from_guess(p, A, tol, directions, from, kept, guess);
    const bool solved = cgsolve::try_solve(p, A, tol, 0.0, 1, loose);
    if (built) ts.hierarchy_iterations = a.solver.iterations();
    ts.iterations += a.solver.iterations();
    if (kept.length() > 0) {
        // The step's own residual back in place; the solve found y.
        dvector::copy(a.residual, kept, p->pool());
        for (int e = 1; e <= a.correction.length() && e <= guess.length(); ++e)
            a.correction[e] += guess[e];
    }
    if (StatusPlot* plot = p->status_plot(0)) plot->sync();
    for (int e = 1; e <= a.correction.length() && e <= a.rscale.length(); ++e)
        a.correction[e] *= a.rscale[e];
    if (!solved) p->log("***** Solver Failed to Converge!", "\n");
    return solved;
}

void timsolve::move_nodes(pdedat* p, dpoint3vector& points, const dvector2& levels)
{
    TraceGuard tg("timsolve::move_nodes");
    compmesh& mesh = *p->mesh;
    const int n = mesh.nnodes;
    const bool own = &points == &mesh.xyz;
    if (!own) {
        points.resize(n, std::max(n, mesh.node_capacity));
        for (int j = 1; j <= n; ++j)
            points[j] = mesh.xyz[j];
    }
    for (int d = 1; d <= p->dimension && d <= 3; ++d) {
        const int v = d <= p->movers.length() ? p->movers[d] : 0;
        if (v < 1 || v > levels.length()) continue;
        const dvector& x = levels[v];
        for (int j = 1; j <= n && j <= x.length(); ++j) {
            double& target = d == 1 ? points[j].x : (d == 2 ? points[j].y : points[j].z);
            target = x[j];
        }
    }
}

std::pair<double, int> timsolve::volume_change(pdedat* p, const dpoint3vector& old_points,
                                               const dpoint3vector& new_points)
{
    TraceGuard tg("timsolve::volume_change");
    const compmesh& mesh = *p->mesh;
    double largest = 0;
    int at = 0;
    dpoint3 before[basis::max_nodes + 1], after[basis::max_nodes + 1];
    dpoint3 q0[4], q1[4];
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        const int b =
            c <= mesh.cellbasis.length() && mesh.cellbasis[c] ? mesh.cellbasis[c] : mesh.basis;
        const std::uint8_t* list = subcell_nodes[b];
        if (!list) continue;
        const int dim = basis_dimension[b];
        cell_points(mesh, c, b, old_points, before);
        cell_points(mesh, c, b, new_points, after);
        double worst = 0;
        for (int s = 0; s < basis_subcells[b]; ++s) {
            for (int i = 0; i <= dim; ++i) {
                const int local = list[1 + s * (dim + 1) + i];
                q0[i] = before[local];
                q1[i] = after[local];
            }
            const double m0 = simplex_measure(dim, q0);
            if (m0 == 0) continue;
            worst = std::max(worst, deformation(dim, simplex_measure(dim, q1) / m0));
        }
        if (worst >= largest) {
            largest = worst;
            at = c;
        }
    }
    return {largest, at};
}
