// eigensol: the eigenvalue solver. do_eigen finds the MODES eigenpairs of
// smallest magnitude by subspace iteration on every grid: each pass solves
// the shifted operator once per mode of the subspace, projects the operator
// and the mass side onto the subspace (and, from the second pass, onto the
// modes the pass began with), solves the small pencil densely and
// recombines the modes; then it measures the modes' error and regrids like
// the steady solver. The modes and eigenvalues are the problem's; the dense
// matrices are the caller's; nothing here owns anything.
#pragma once

#include <vector>

class dmatrix;
class dvector;
class dvector3;
class pdedat;

namespace eigensol {

// Whether the passes take the products and dot products of several modes in
// one pass over each matrix and vector (blockproducts: a lockstep group's
// sources and guesses, the projection's products and dots) or mode by mode.
// Both give the same bits; the mode-by-mode form is kept to check and
// measure the grouped one against.
extern bool grouped_products;
// Whether the projection of a pass over both sets takes the operator's
// product of each correction from its solve (the right-hand side less the
// guess's product and the lockstep's recursive residual) where the solve
// knows it (on), or multiplies every correction again. The two differ in
// rounding; the products are kept to check the solves' against.
extern bool reuse_products;
// Whether a move of the shift keeps the multigrid hierarchy of the last
// build (its finest level taking the moved operator's values) and, where the
// mass matrix serves, moves the operator by a multiple of it in place (on),
// or builds the operator and its preconditioner anew. The solves stop by
// the same rule either way, with another preconditioner: the pass lines may
// differ in their last digits, not what the run finds. The full builds are
// kept to check the kept hierarchy against.
extern bool keep_hierarchy;
// Whether a pass from the second of a grid on projects onto the modes it
// began with and the corrections its solves made (2m vectors, locally
// optimal block iteration), where the pencil is symmetric and the sources
// come from the mass matrix (on), or onto the solved modes alone. The
// projection onto both converges in fewer passes; the plain one is kept to
// measure it against.
extern bool both_blocks;
// Whether the first grid starts from the modes of the multigrid's coarsest
// level (eigenstart) where it can (on), or from the starting vectors alone.
// The coarse modes save the first passes; the plain start is kept to
// measure them against.
extern bool coarse_start;
// Whether a grid's error measure takes all modes in one sweep of the cells
// (on) or sweeps the cells once per mode. Each mode's figures are the same
// either way; the sweep per mode is kept to check and time the one sweep.
extern bool one_measure_sweep;
// Whether a mode settles on what the passes still have to move it, from the
// rate at which its change falls (on), or only once its change is below the
// pass tolerance. The plain rule is kept to count the passes the rate saves.
extern bool settle_by_rate;
// Whether the solves of the modes beyond the wanted ones take one step each
// where they run together (on), or run to their bounds as the wanted ones
// do. The bounded solves are kept to measure the single step against.
extern bool one_step_beyond_wanted;

// The run step of an eigenvalue problem; returns the next run state (final
// plots).
int do_eigen(pdedat* problem);
// Refuses a subspace of more modes than the mesh has free unknowns (the
// equations mapped for the eigenvalue run first).
void check_unknowns(pdedat* problem);
// The mass side of the equations as a matrix, where the run could build one
// that matches the assembled source (eigensol.cpp).
struct mass_matrix;
// One inverse-iteration solve for every mode of the subspace; shift is the
// eigenvalue at which the operator was built; the solve of mode i may stop
// at the relative residual loose[i] where that exceeds the stop of OVERSHOOT
// x XERRLIM (0: that stop).
// With a mass matrix, the sources come from it while it serves. With apart,
// each mode receives only the correction its solve added to its guess, and
// apart[i] the guess's factor 1 / (lambda_i - shift) (0 where the solve
// started from zero): the solved mode is the correction plus apart[i] times
// the old mode. With predict, the solves that run together may stop without
// the cycle that would only confirm their stop (eigenblock::solve). With
// apart and products (m long, null entries), products[i - 1] receives (from
// the assembly's pool) the operator's product of mode i's correction as
// subspace takes it, where the solves know it (else it stays null).
void e_solve(pdedat* problem, double shift, const dvector& loose, mass_matrix* mass = nullptr,
             dvector* apart = nullptr, bool predict = false,
             std::vector<dvector*>* products = nullptr);
// The operator (A) and the mass side (B) projected onto the modes; shift is
// the eigenvalue at which the operator was built, added back into A. With
// old (m vectors like the modes), AX(j, i) and BX(j, i) receive old j
// against mode i, where the grouped projection serves; returns whether they
// were made.
// products, where given, holds for mode i the operator's product that
// e_solve left known (null: made here).
bool subspace(pdedat* problem, dmatrix& A, dmatrix& B, double shift, mass_matrix* mass = nullptr,
              dvector3* old = nullptr, dmatrix* AX = nullptr, dmatrix* BX = nullptr,
              const std::vector<dvector*>* products = nullptr);
// Solves A q = lambda B q for the m pairs, eigenvectors in the columns of Q,
// sorted by ascending magnitude (equal magnitudes keep their order). With
// eispack the QZ method, otherwise the symmetric method on (A, (B + B^T)/2).
// A and B are overwritten.
void reduced_eigen(dvector& values, dmatrix& Q, dmatrix& A, dmatrix& B, int m, bool eispack);
// Recombines the modes by the columns of Q and scales each to a root mean
// square of 1 over its nodes and node variables. With old (m vectors like
// the modes), from the modes and then old (Q has 2m rows). scales, when
// given, receives the square of each mode's scale (0 for a vanished mode).
void eig_expand(pdedat* problem, const dmatrix& Q, dvector3* old = nullptr,
                dvector* scales = nullptr);
// The relative change of the first `wanted` eigenvalues (see eigensol.cpp).
double lambda_change(const dvector& now, const dvector& before, int wanted);
// The relative change of each of the first `wanted` eigenvalues, measured
// as lambda_change measures it, into changes (1-based, `wanted` long); 0
// where it is within the rounding of the largest magnitude.
void mode_changes(dvector& changes, const dvector& now, const dvector& before, int wanted);
// The modes that have not settled to the pass tolerance tol, from their
// changes in this pass, the one before and the one before that (empty where
// there was no such pass): 1-based numbers into unsettled; none when every
// one has (see eigensol.cpp).
void unsettled_modes(std::vector<int>& unsettled, const dvector& changes, const dvector& before,
                     const dvector& earlier, double tol);
// What the passes still have to move an eigenvalue whose relative change
// was c in this pass and before in the one before (negative: none): c q /
// (1 - q) at their ratio q = c / before; infinity where the change is not
// falling.
double change_to_come(double c, double before);
// The same at the slower of the last two ratios, c / before and before /
// earlier; infinity unless the change fell in both passes.
double steady_change_to_come(double c, double before, double earlier);
// The relative residual at which the next pass may stop the solve of each
// mode, from the eigenvalues of this pass and the last (see eigensol.cpp);
// the modes after the first `wanted` get looser bounds.
void solve_bounds(dvector& bounds, const dvector& now, const dvector& before, double settled,
                  int wanted);
// The eigenvalue at which the operator is built for the next passes, from
// the present estimates (see eigensol.cpp).
double choose_shift(const dvector& values, int wanted);
// The shift close below the lowest eigenvalue once that has settled between
// the passes before and now; 0 while it may not be taken (eigensol.cpp).
double settled_shift(const dvector& now, const dvector& before);

} // namespace eigensol
