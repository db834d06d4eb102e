// fitsolve: the FIT projection, the (smoothed) mass matrix of the selected
// cells and the solve for a tree's least-squares projection onto the mesh's
// basis, and the fit solver the run hands the problem (pdedat::fit_solver) so
// that the fits of the evaluator reach the projection and the ERROR measure.
#pragma once

class bitvector;
class dvector;
class fitsolver;
class lvector;
class pdedat;
class treeval;
class treevector;
struct tree;

namespace fitsolve {

// The FIT matrix of the problem's assembly record over the live cells of
// region (> 0), material (-material) or all (0), and of the selected regions
// when cells is given: the mass matrix, with a weight w the stiffness matrix
// times 4 w^2 (w the cell mean of the weight), with boundary also minus that
// times the normal-derivative term on the outer faces (kept without it as
// well, for the fit's multigrid). Rows of the fixed nodes become unit rows.
void mass_matrix(pdedat* problem, int region, const tree* weight, const lvector* fixed,
                 const bitvector* cells, bool boundary);
// Solves the FIT matrix for the projection of the trees (one for every cell,
// or one per region) into out by node; fixed nodes take their values. A
// matrix whose smoothing outweighs its mass on some cell is solved by its
// factor, or where that would be too large with a multigrid hierarchy,
// either kept for the next fits while the matrix stays the same. A solve
// that does not converge is noted in the run log.
void fit(pdedat* problem, dvector& out, int region, treeval& ev, const treevector& trees,
         const lvector* fixed, const dvector* values);

// The fit solver of the assembly: FIT by mass_matrix and fit, ERROR by the
// error measure.
const fitsolver& solver();

} // namespace fitsolve
