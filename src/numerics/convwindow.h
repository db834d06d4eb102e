// convwindow: the convergence window of one iterative solve: the solution
// and residual norms of the last twelve iterations (entry 1 the newest) and
// their means. A plain record held inside the solver's control block; it owns
// no storage, so a solve allocates nothing for it.
#pragma once

struct convwindow
{
    static constexpr int L = 12;

    double X[L + 1] = {}; // solution-norm history, 1-based
    double R[L + 1] = {}; // residual-norm history, 1-based
    double mean_x = 0.0;
    double mean_r = 0.0;

    void reset(); // every entry and both means 0
    // Shifts in the new norms; returns the RMS change of the solution norm
    // over the window, or xnorm itself while fewer than L iterations are in.
    double update(int count, double xnorm, double rnorm);
};
