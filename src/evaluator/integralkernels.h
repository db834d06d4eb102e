// integralkernels: the inner loops of the element integrals of the expression
// evaluator. Raw pointers and counts, no cleanups, nothing raised: treeval
// checks the shapes around them.
#pragma once

namespace integralkernels {

// An r x c matrix is row-major: element (i, j) at m[(i - 1) c + j]; vectors
// are 1-based runs.

// m(i, j) += s a[i] b[j] for i = 1..r, j = 1..c.
void add_outer(double* m, int r, int c, double s, const double* a, const double* b);

} // namespace integralkernels
