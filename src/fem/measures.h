// measures: error estimates of a solution. The value ranges of the variables
// scale everything; the weighted-residual estimate ("zgalerkin") integrates
// each equation's residual against the error bases of a cell and solves the
// cell's error-factor block (built from the Jacobian terms during assembly)
// for one number per cell, kept as the mesh's cell estimate; the residual
// norm, the RESOLVE measure against a fit and the FRONT measure complete it.
// Cells are measured on the worker pool. Results live in the problem's
// assembly record and mesh; nothing here owns anything.
#pragma once

class compmesh;
class dmatrix;
class dvector;
class dvector2;
class dvector3;
class pdedat;
class treeval;

namespace measures {

// The error basis that weights a cell's integrals in a dimension (1..3) for
// a basis order (1..3); 0 for order or dimension 0.
int error_basis(int dimension, int order);
// Magnitude, minimum, maximum and range of every variable of the solution.
void get_range(pdedat* problem, const dvector2& u);
// Readies the error-factor blocks for a build that makes them: false (and
// the flag cleared) where the assembly's blocks_follow says that another
// build makes them.
bool start_blocks(pdedat* problem);
// The error-factor blocks of all cells at the solution and time in a pass
// of their own (start_blocks first; nothing where it says no).
void build_measure(pdedat* problem, dvector2& u, double time);
void partial_measure(pdedat* problem, void* job, int first, int last, int worker);
// The error-factor blocks of the cell bound to ev with its own basis, from
// the points as they stand (an assembly pass makes them with the cell's
// element matrices, whose basis tables they share); the cell is left bound
// with its own basis. M: work.
void cell_blocks(pdedat* problem, treeval& ev, dmatrix& M);
// The overall spatial error; every active cell gets its estimate. h weighs
// the source; combine adds the previous estimates.
double measure_zgalerkin(pdedat* problem, dvector2& u, double h, bool combine);
// The estimate of steady and eigenvalue runs: each cell's estimate stands
// for the error at every point of it (measure_cells, pointwise).
double measure_ss(pdedat* problem, dvector2& u, double h, bool combine);
// Either. Pointwise, a cell's residual adds the flux residuals of its sides
// and the change that upwinding made to it, and every cell's estimate counts
// in full, but near a jump of the boundary data; otherwise (and near such a
// jump) the interior residual alone counts, and cells smaller than the mean
// weigh theirs by their share of the mean measure.
double measure_cells(pdedat* problem, dvector2& u, double h, bool combine, bool pointwise);
// The steady estimate of modes 1..count of an eigenvalue run, each with its
// own eigenvalue, in one sweep of the cells: each mode's figures are those
// measure_ss gives it, the cell estimates combined over the modes as
// measure_ss combines them after the first. The last mode's figure.
double measure_modes(pdedat* problem, dvector3& modes, int count, double h);
void partial_zgalerkin(pdedat* problem, void* job, int first, int last, int worker);
// The norm of the residual in the assembly record; the per-variable norms go
// into out (sized to the variables). double_time counts time-dependent
// variables twice.
double res_norm(pdedat* problem, dvector& out, bool double_time);
// The RESOLVE measure at the time; cell estimates are raised to it.
double resolve(pdedat* problem, double time);
// The FRONT measure; front cells get their share added.
double map_fronts(pdedat* problem);
double max_measure(const compmesh& mesh);
// The nodal ERROR fit k: at every node the mean of the estimates of the
// cells around it, weighted by their measure.
void fit_error(pdedat* problem, int k);

} // namespace measures
