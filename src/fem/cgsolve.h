// cgsolve: the steady-state solver. ss_shell solves every equation set of the
// problem on the current mesh (linear sets by one solve and linear updates,
// nonlinear sets by damped Newton steps with a line search), measures the
// spatial error, logs the grid and regrids until the error meets ERRLIM or a
// limit ends the loop. solve wraps the iterative linear solver of the scaled
// system. Everything works on the problem's assembly record and solution;
// nothing here owns anything.
#pragma once

class cmatrix;
class dvector;
class pdedat;

namespace cgsolve {

// The steady-state driver, the run step of a steady problem: solves, measures
// and regrids; returns the next run state (final plots).
int ss_shell(pdedat* problem);
// Solve the active equation set on the current mesh; true when the last
// correction met the solver target OVERSHOOT x XERRLIM. first: the first
// grid of the run (a loose first solve, then a rescaling).
bool do_linear(pdedat* problem, bool first);
bool do_nonlinear(pdedat* problem);
// Solves the scaled system A y = R into the correction y with the tolerance
// tol (tol2 the absolute one of a stagnation stop); the iteration limit is
// ITERATE / divisor. A solve that does not converge raises the solver's
// failure, after the run log has named the solver, its iterations and the
// true residual at its stop. A positive loose bound raises the default
// residual stop to it (a Newton step far from the solution needs no more).
void solve(pdedat* problem, double tol, double tol2, int divisor, double loose = 0.0);
// The same with the matrix A, without the halt: false after the run log has
// named the failure.
bool try_solve(pdedat* problem, cmatrix& A, double tol, double tol2, int divisor,
               double loose = 0.0);
// The residual bound of a solve of n rows in a problem of the dimension,
// for the tolerance tol: see cgsolve.cpp.
double residual_stop(double tol, int n, int dimension);
// R = LSCALE x (S - L).
void residual(pdedat* problem);
// Applies y to the solution, updates R by -A y; the residual norm.
double lupdate(pdedat* problem);
// The line search along y from the solution; the accepted step. change
// accumulates the relative change of the solution.
double update(pdedat* problem, double& change);
// Applies the step a of y from the base solution u0 (in equation order),
// clamped smoothly by the limit; recomputes R and returns 0.5 |R|^2. change
// receives the mean squared relative change.
double res_test(pdedat* problem, double a, const dvector& u0, double limit, double& change);
// Whether and where to regrid: the cells changed (0 or less: none).
int split_check(pdedat* problem);
// The GRID line of the run log; the label is not printed.
void log_linstep(pdedat* problem, const char* label);
// A new Jacobian on the pattern of the last keeps the multigrid hierarchy
// of an earlier one, its finest level taking the new values (see
// cgsolve.cpp): rows and cols hold the scales of the matrix the hierarchy
// serves. The new matrix is the space Jacobian, or a time step's matrix
// when given (borrowed as the hierarchy borrows it). false when it cannot
// (build_precon is then due).
bool keep_multigrid(pdedat* problem, const dvector& rows, const dvector& cols,
                    cmatrix* matrix = nullptr);
// The question at the regrid limit: true to go on regridding.
bool gridlimit_prompt(int cells, double error, int limit);

// The error of the grid is within its limits: the larger of the RMS error
// and the RESOLVE or front error v meets ERRLIM, and no cell exceeds it ten
// times.
bool error_met(const pdedat* problem, double v);
// Why a grid loop ended.
enum class loop_end { met, regrid_off, stopped, grid_limit, nothing_refined };
// A run that ends above ERRLIM: the reason goes to the run log, and unless
// a limit that the script set ended the regridding, the run is defective.
void judge_errors(pdedat* problem, loop_end end, double v);

} // namespace cgsolve
