// coupling: the Jacobians of a problem. build_matrix assembles the space
// Jacobian (and the time Jacobian of a time-dependent problem) of the set
// being solved at a solution and time: the cells on the worker pool, then on
// the calling thread the point equations, scalar couplings, periodic folds,
// point loads, jumps, value conditions and linear-only rows, the symmetry
// check, the scaling and the cell error factors. build_precon readies the
// chosen preconditioner. Everything lives in the problem's assembly record
// (fem/assembly.h); nothing here owns anything.
//
// Where the order of additions can vary: the workers add their element
// matrices of node variables straight into the shared matrix, so an entry
// shared by cells of two workers' ranges (a node on the border between
// ranges) takes their contributions in the order the workers reach it,
// which can change from run to run. Everything else a worker sums (the
// scalar and constraint rows and columns, the diagonal measures, and in
// operate and measures the source, the residual and the error totals) is
// private and added in worker order. Any worker count thus gives the same
// system up to the order of additions in those shared entries.
#pragma once

class cmatrix;
class dvector;
class dvector2;
class pdedat;
class rt_exception;
class SparseMx;

namespace coupling {

// ---- the cell pass (coupling.cpp)
void build_matrix(pdedat* problem, dvector2& u, double time);
void partial_matrix(pdedat* problem, void* job, int first, int last, int worker);
void scalar_scalar(pdedat* problem, dvector2& u, double time);

// ---- boundary, point, jump and linear-only rows (coupling_bcs.cpp)
void point_matrix(pdedat* problem, int variable);
void pbc_matrix(pdedat* problem);
void lbc_matrix(pdedat* problem, dvector2& u, double time);
void jbc_matrix(pdedat* problem, dvector2& u, double time);
void vbc_matrix(pdedat* problem);
void simplex_matrix(pdedat* problem);
void simplex_operate(pdedat* problem, const dvector2& u);

// ---- symmetry, scaling and the preconditioner (coupling_scale.cpp)
void symmetry_check(pdedat* problem, SparseMx& matrix);
void scale_factors(pdedat* problem);
void scale_matrix(pdedat* problem);
void unscale_matrix(pdedat* problem);
// residual: in equation order, unscaled and scaled again with the new rows.
void rescale_matrix(pdedat* problem, dvector& residual, const dvector2& u);
// Readies the chosen preconditioner of the matrix; one whose set-up fails
// gives way to the next (the run log names both). diagonal: a time step's
// symmetric matrix that the caller found the diagonal serves (its mass
// dominates it): where the multigrid would stand in for the default
// diagonal, PCG takes the diagonal itself and builds no hierarchy.
void build_precon(pdedat* problem, cmatrix& matrix, bool diagonal = false);
// Whether an exception from a preconditioner's set-up or cycle is one that
// the solve survives by taking the next one: a trap or an internal error,
// never a stop.
bool precon_failure(const rt_exception& e);
// Hands the pages of freed memory back to the system.
void release_free_memory();

} // namespace coupling
