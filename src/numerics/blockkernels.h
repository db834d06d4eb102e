// blockkernels: the inner loops of the products and dot products of several
// vectors in one pass (blockproducts calls them). Every vector's sums run in
// the order of its single-vector kernel (sparsekernels, veckernels), so each
// result has the bits of the single-vector pass. Compiled without non-call
// exceptions and free of cleanups, like every kernel. Vectors are passed by
// element 0 and read 1-based, rows as in SparseMx.
#pragma once

#include "numerics/sparsekernels.h"

#include <cstdint>

namespace blockkernels {

// The most vectors of one call.
constexpr int most = 8;

// For rows a..b and j = 0..k-1 (k at most `most`): y[j][i] = row i . x[j],
// four entries at a time as sparsekernels::mv_rows adds them, and s[j] = the
// sum of x[j][i] y[j][i] in row order (s[j] is set, not added to).
void mv_rows_dot(const sparse_header* h, const std::int32_t* cols, const double* vals,
                 double* const* y, const double* const* x, int k, double* s, int a, int b);

// For j = 0..k-1 (any k): qu[j] = sum of q[j][e] u[e] and qv[j] = sum of
// q[j][e] v[e] over e = first..last in index order (set, not added to).
void dots_two(const double* const* q, int k, const double* u, const double* v, double* qu,
              double* qv, int first, int last);

// For i = 0..g-1 and j = 0..k-1 (any k and g): qu[i k + j] and qv[i k + j]
// as dots_two gives qu[j] and qv[j] for u[i] and v[i] (the same order of
// additions), the entries taken in tiles that every pair reads while they
// are in the cache.
void dots_two_block(const double* const* q, int k, const double* const* u, const double* const* v,
                    int g, double* qu, double* qv, int first, int last);

} // namespace blockkernels
