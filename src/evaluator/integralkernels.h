// integralkernels: the inner loops of the element integrals of the expression
// evaluator. Raw pointers and counts, no cleanups, nothing raised: treeval
// checks the shapes around them.
#pragma once

namespace integralkernels {

// An r x c matrix is row-major: element (i, j) at m[(i - 1) c + j]; vectors
// are 1-based runs.

// m(i, j) += s a[i] b[j] for i = 1..r, j = 1..c.
void add_outer(double* m, int r, int c, double s, const double* a, const double* b);

// m(i, j) += s[k] a[k][i] b[k][j] for k = 0..count-1, each entry taking the
// terms in that order: the bits of count calls of add_outer, with one pass
// over m for every few terms.
void add_outers(double* m, int r, int c, int count, const double* s, const double* const* a,
                const double* const* b);

} // namespace integralkernels
