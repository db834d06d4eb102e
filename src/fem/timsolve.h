// timsolve: the time-dependent solver. A run advances its solution by
// variable-step backward differentiation of order 1 to 3: the levels and
// weights, the predictor and the implicit step over the equation sets
// (timsolve.cpp); the time-error estimate, the retries and the step proposal
// (timestep.cpp); the start-up, the loop with its landing on plot and
// CRITICAL times, its halts and regridding, and the step line of the run log
// (timeloop.cpp). The times and solution levels live in the problem (time
// t(n) and the accepted times, u(n) as the solution, the older levels, the
// time derivative); the rest of the bookkeeping is the timestate of the
// problem's assembly record. Nothing here owns anything else.
#pragma once

#include "baselib/dpoint3vector.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "fem/cmatrix.h"
#include "fem/linearres.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

class pdedat;
class StatusPlot;

// The stepping state of a time-dependent run beside the problem's levels.
struct timestate
{
    double nominal = 0;                    // the step the loop takes next unless it lands on a time
    double previous = 0;                   // the step of the last accepted step
    double initial = 0;                    // the first step of the run
    int accepted = 0;                      // steps accepted so far (limits the order)
    int order = 0;                         // the order of the step solved last
    double proposals[5] = {0, 0, 0, 0, 0}; // the last step proposals, oldest first
    int nproposals = 0;
    dvector var_errors; // per variable: the mean root of its time-error estimates
    int max_var = 0;    // where the largest time-error estimate lies
    int max_node = 0;
    double front_error = 0; // the larger of the RESOLVE and FRONT errors of the last step
    bool nonlinear = false; // the last equation set solved is nonlinear
    double target = -1;     // above the last accepted time: the time the next step lands on
    bool critical = false;  // target is a CRITICAL time
    double acceptable = 0;  // the longest step the own error of the step just solved allows
    cmatrix step;           // A = w0 M + K of the step being solved
    dpoint3vector old_xyz;  // a moving mesh: the node positions of the last accepted level
    // The start of the run, or the CRITICAL time the stepping last started
    // from again: a step's error counts per time elapsed since.
    double interval_start = 0;
    // How many of the accepted levels u(n-1), u(n-2) ... were solved on the
    // current mesh (all_levels: every one): a regrid interpolates them all
    // onto the new mesh.
    static constexpr int all_levels = 4;
    int fresh = all_levels;
    int since = 0; // the steps accepted since the last regrid
    // The residual of the step's equations at the last accepted level as a
    // regrid interpolated it onto the new mesh (unscaled, by equation row;
    // empty: none, or no longer read), and the share of it the steps since
    // have taken up, the one of step s after the regrid at s modulo
    // all_levels (scaled unknowns): see check_dt.
    dvector regrid_residual;
    dvector regrid_relaxed[all_levels];
    int relaxed_step[all_levels] = {-1, -1, -1, -1}; // the step each share is of
    // A regrid that came before the steps had taken up the last one's
    // change: the shares the levels it interpolated had taken up, each less
    // that of its last level, by level k = 1..3 before the last (by variable
    // and node, unscaled; empty: none), and the weights w1..w3 that the
    // regrid residual's time derivative gave them. carrying: the same, on
    // their way through the regrid being made.
    dvector2 regrid_carried[all_levels];
    double carried_weights[all_levels] = {0, 0, 0, 0};
    dvector2 carrying[all_levels];
    dvector carried_rows[all_levels]; // regrid_carried by equation row, scaled
    // The weight w0 of step and the assembly's matrix and preconditioner
    // counts when step and its preconditioner were built.
    double step_weight = 0;
    std::uint64_t step_changes = 0;
    std::uint64_t step_precon = 0;
    // The weight of the step matrix that the multigrid hierarchy was built
    // from (0: none in use).
    double hierarchy_weight = 0;
    // The weight of the step matrix the hierarchy's finest level holds.
    double finest_weight = 0;
    // Of the Jacobians of assembly::matrix_changes mass_changes, where
    // mass_read: the least ratio K_ii / M_ii of the diagonals of the space
    // and time Jacobians over the rows with a time term, and the largest sum
    // of a time Jacobian row's magnitudes over its diagonal (least_stiffness
    // negative: no rule from them; see timsolve.cpp, weight_share).
    double least_stiffness = -1;
    double mass_rows = 0;
    std::uint64_t mass_changes = 0;
    bool mass_read = false;
    // Where positive: the weight a hierarchy built next is built from when
    // the step's own weight lies within its span (the start-up, which knows
    // the weights of the steps to come).
    double hierarchy_centre = 0;
    int hierarchies = 0; // the hierarchies built for the steps so far
    int refreshes = 0;   // the finest levels taken anew for the steps so far
    int iterations = 0;  // the iterations of the step solves of the run so far
    // A nonlinear set's hierarchy, carried from step to step: the scales and
    // the pattern of the step matrix it serves now, and the iterations of
    // the first solve after its build.
    dvector hierarchy_rows, hierarchy_cols;
    std::uint64_t hierarchy_pattern = 0;
    int hierarchy_iterations = 0;
    // A linear set's affine parts: its operator and time vectors from the
    // Jacobians (linearres).
    affine_part linear;
    // What a step's solve starts from: the directions of the levels
    // (guess_directions), their products by the step matrix, and a list
    // the start-up adds to the levels while its steps are solved (none:
    // null; borrowed).
    static constexpr int most_directions = 6;
    dvector guess_dirs[most_directions], guess_products[most_directions];
    const dvector2* guess_list = nullptr;
    // The step line of the run log that the thinning of a long run's log
    // left out last (empty when the last step was logged).
    std::string unlogged;
    // The step just solved landed a hair after the last level (on a plot
    // time just after it): its level takes that one's place (see gearstep).
    bool replaces = false;

    // A step accepted: one more level, solved on the current mesh.
    void accept()
    {
        ++accepted;
        ++since;
        if (fresh < all_levels) ++fresh;
    }
    // The steps read their error without the last regrid's change.
    void end_rebasing()
    {
        regrid_residual.resize(0, 0);
        for (int k = 0; k < all_levels; ++k) {
            regrid_relaxed[k].resize(0, 0);
            relaxed_step[k] = -1;
            regrid_carried[k].Release();
            carried_rows[k].resize(0, 0);
        }
    }
};

namespace timsolve {

// ---- levels, weights and the implicit step (timsolve.cpp)
// The time of level k: 0 the time solved for, t(n) (the problem's time);
// 1..4 the accepted times t(n-1) .. t(n-4).
double& level_time(pdedat* problem, int k);
// The solution list of level k: 0 u(n) (the problem's solution), 1..3 the
// accepted levels u(n-1) .. u(n-3), 4 the spare list.
dvector2& level(pdedat* problem, int k);
// Sets t(n) and the step t(n) - t(n-1).
void set_time(pdedat* problem, double t);
// target = source, variable by variable.
void copy_levels(pdedat* problem, dvector2& target, const dvector2& source);
// Every level list, the time derivative and the step's work vectors take the
// lengths of the current mesh and numbering.
void size_time(pdedat* problem);
// The weights w0..w3 of the derivative at t(n) of order 1..3.
void time_weights(pdedat* problem, int order);
// The time derivative of every variable from the levels and weights.
void set_udot(pdedat* problem, int order);
// The predictor at time t into target.
void guess_u(pdedat* problem, dvector2& target, double t, int order);
// One step from t(n-1) to t(n): the change measure of the step (0 without
// time-dependent variables), 100 when a linear solve failed.
double singlestep(pdedat* problem, int order, double tol, bool rebuild, bool extrapolate);
// Builds A = weight M + K and solves A d = r, from the combination of least
// residual of the first directions of timestate::guess_dirs (scaled
// unknowns, as d); false when the solve failed. from:
// u(n) less the level the step starts from (scaled unknowns, as d), where
// given: the solve's error is then held to its share of the step's whole
// change, not of what the predictor left.
bool tsolve(pdedat* problem, double weight, double tol, int directions = 0,
            const dvector* from = nullptr);
// The right-hand side r of the equations of the current set.
void tresidual(pdedat* problem, bool scale);
// Node positions from the mesh-coordinate variables of the level list (the
// mesh's own coordinates where none carries a coordinate).
void move_nodes(pdedat* problem, dpoint3vector& points, const dvector2& levels);
// The largest deformation of a cell between the two positions, and its cell.
std::pair<double, int> volume_change(pdedat* problem, const dpoint3vector& old_points,
                                     const dpoint3vector& new_points);

// ---- error estimate and step control (timestep.cpp)
// After a regrid: the residual of the step's equations at the interpolated
// levels, which the steps on the new mesh read their error against.
void regrid_residual(pdedat* problem);
// Before a regrid: the shares of the last regrid's change that the levels
// have taken up join the mesh's node vectors, to be interpolated with the
// levels (nothing where they are not known); after it, unlink_carried
// takes them off the mesh again, and regrid_residual takes them up when the
// mesh changed (keep), else they are let go.
void carry_shares(pdedat* problem);
void unlink_carried(pdedat* problem, bool keep);
// The time weight of the error-factor blocks of the spatial measure.
double measure_weight(const pdedat* problem);
// One accepted step from t(n-1) with the step dt0; the next nominal step.
// A step that lands on its target a hair after t(n-1) is not counted as a
// step of its own (replaces): the loop lets its level take the place of
// u(n-1) (drop_replaced).
double gearstep(pdedat* problem, double dt0, bool rebuild);
// After a step that replaces the last level: u(n-1) leaves the older levels,
// which move up one place (the oldest kept twice), so that the next shift
// makes u(n) the level u(n-1) and keeps every older one.
void drop_replaced(pdedat* problem);
// The step proposed by the time-error estimate of the step just solved.
double check_dt(pdedat* problem, int order, double change);
// Halts the run when the step dt has fallen below the halt threshold.
void halt_test(pdedat* problem, double dt);
void log_retry(pdedat* problem, double dt);

// ---- the loop (timeloop.cpp)
// The run step of a time-dependent problem: the next run state.
int evolve(pdedat* problem);
// The two start-up steps from the initial values; dt: the first step, the
// one accepted on return, grown at most to longest. True when the
// regridding after them changed the mesh.
bool startup(pdedat* problem, double& dt, double longest);
// The start-up's two first-order steps by step doubling from u(n) at t(n-1)
// (the start of the run, or of the interval after a CRITICAL time), which
// every older level becomes; dt as for startup, which grows up to longest
// while the steps' error lies far below the limit. The cycles counted are
// cycle and cycle + 1.
void start_steps(pdedat* problem, double& dt, double longest, int cycle);
// The next plot time after t (the end time when none).
double next_plot_time(pdedat* problem, double t);
void showplots(pdedat* problem, double t, double dt, int cycle, bool monitors_only);
void forceplots(pdedat* problem);
// The spatial error measures after a step (spatial off: the last ones stand)
// and the error status plot's points.
void tmeasure(pdedat* problem, bool spatial = true);
// The step line of the run log: every step of the first thousands, then
// every tenth, every hundredth from ten times as many on, and so on.
void log_step(pdedat* problem);
// The line of the last step when log_step left it out.
void log_last_step(pdedat* problem);
// The debug file for the lines of every step and pass of a time run: only
// under DEBUG(TIMEDEP), else null (a long run would fill the disk).
FILE* step_debug(const pdedat* problem);
// Up to five values onto the curves 0..4 of a status plot, each at the next
// x of its own curve.
void plot_step_errors(StatusPlot* plot, const double* values, int count);
// target = (a + b) / 2, variable by variable.
void average_levels(pdedat* problem, dvector2& target, const dvector2& a, const dvector2& b);

} // namespace timsolve
