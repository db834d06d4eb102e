// eigenblock: the inverse-iteration solves of several modes at once. Each
// system runs the conjugate gradients that the problem's solver runs for it
// alone (multigrid-preconditioned, from zero), step for step with the same
// vector operations, and stops when the energy of its error, as the
// multigrid measures it, meets its stop (see eigenblock.cpp); what the
// systems share is the multigrid cycle, which reads each row of every level
// once for all of them. A system that the lockstep does not finish within
// the iterations where the lone solve would stop only by its residual is
// left to the caller, which solves it alone as before.
#pragma once

class dvector;
class pdedat;

namespace eigenblock {

// The most systems of one call.
constexpr int most = 8;

// Whether the systems stop by the lone solve's own rule (the residual, then
// the true residual checked: then each solution has the bits of the lone
// solve's) instead of by the energy of the error. Off; kept to check and
// measure the energy stop against.
extern bool residual_stop;
// Whether a system whose step is like its last one stops without the cycle
// that would only confirm its energy stop, where the step's known rate
// already meets the stop (on). Each system then stops where the cycle's
// test would have stopped it; the confirming cycles are kept to check the
// prediction against.
extern bool predicted_stop;

// Whether the problem's next solves are the multigrid-preconditioned
// conjugate gradients of its solver, stopped by the residual alone (the
// case these solves reproduce).
bool serves(pdedat* problem);
// Solves K x[j] = b[j] (K the problem's scaled operator) for j = 0..k-1, k
// at most `most`, each to the relative stop[j] (1 or more: one step, which
// meets it, and no cycle after it); done[j] tells which were
// solved (the others' x[j] are to be solved alone). Counts the cycles in the
// assembly's lockstep_cycles.
// With predict, a system may stop by its known rate (predicted_stop) where
// the caller knows the cycle to serve the operator as the one it was built
// for.
// With residual, each solved system j whose residual[j] is not null leaves
// there its last residual b[j] - K x[j] as the steps made it (the recursive
// one, which the products would give up to rounding).
void solve(pdedat* problem, dvector* const* x, const dvector* const* b, const double* stop, int k,
           bool* done, bool predict = false, dvector* const* residual = nullptr);

} // namespace eigenblock
