// bandkernels: the inner loops of the envelope factor (envelopelu): its
// elimination and its two sweeps. Compiled without non-call exceptions and
// free of cleanups, like every kernel; envelopelu checks the shapes and
// calls them. Row i of the envelope starts at column first[i] (1-based,
// first[i] <= i): the part of L left of the diagonal is lower[start[i] ..
// start[i] + i - first[i] - 1] by column, the part of U above it (column i,
// rows first[i] .. i - 1) is upper[start[i] ..] by row, and the diagonal of
// U is diag[i]; L has a unit diagonal.
#pragma once

#include <cstdint>

namespace bandkernels {

// The LU factor of the envelope in place, rows 1..n in order, without row
// interchanges. Returns the first row whose pivot is not finite or not
// above tiny times the largest entry of its row and column in the envelope
// as loaded, 0 when every pivot is.
int envelope_factor(const std::int32_t* first, const std::int64_t* start, double* lower,
                    double* upper, double* diag, int n, double tiny);

// x = U^-1 L^-1 x for the factor, x given by element 0 (x[1..n]).
void envelope_solve(const std::int32_t* first, const std::int64_t* start, const double* lower,
                    const double* upper, const double* diag, int n, double* x);

} // namespace bandkernels
