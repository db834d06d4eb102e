// lockernels: the inner loops of the element-local evaluator: the map's
// derivatives and their inverse, the interpolation of nodal fields and the
// tables of global basis derivatives at a point. Raw pointers and counts, no
// cleanups, no checks, nothing raised: the locrec members around them check.
#pragma once

#include "baselib/points.h"

#include <cstdint>

namespace lockernels {

// A d x n table, row-major: element (k, j) at g[(k - 1) n + j] (k 1..d, j 1..n).
// Vectors are 1-based runs: v[1..n]. Points c[1..n].

// dXdL[c][k - 1] = sum_j c_j g(k, j); column d the minus sum of the first d.
void map_derivatives(double (&dXdL)[3][4], const double* g, int d, int n, const dpoint3* c);
// The determinant, local measure factor and barycentric gradients of the map
// of dimension d (1..3); false, with nothing set, when the map is singular.
bool invert_map(const double (&dXdL)[3][4], int d, double& det, double& factor,
                double (&dLdX)[4][3]);
// sum_j v[j] c[j].
dpoint3 combine(const double* v, const dpoint3* c, int n);
// |x - sum_j v[j] c[j]|^2 over the first d coordinates.
double residual_sq(const double* v, const dpoint3* c, int n, const dpoint3& x, int d);
// The Newton system at a point: r = x - sum v[j] c[j], J[a][k] = sum_j c_j,a g(k, j).
void newton_system(double (&r)[3], double (&J)[3][3], const double* v, const double* g, int d,
                   int n, const dpoint3* c, const dpoint3& x);
// Solves J s = r (d = 2 or 3) by Cramer's rule; false when singular.
bool cramer(const double (&J)[3][3], const double (&r)[3], int d, double (&s)[3]);

// sum_j v[j] f[node[j]] and sum_j v[j] f[j].
double gather(const double* v, const std::int32_t* node, const double* f, int n);
double dot(const double* v, const double* f, int n);
// The first derivative along x_a of a field at a point, in two steps: the
// sums along the reference directions, sums[k] = sum_j f[node[j]] g(k, j)
// (k < d), which serve every a, then sum_k dLdX[k][a] sums[k].
void field_sums(double (&sums)[3], const double* g, int d, int n, const std::int32_t* node,
                const double* f);
double first_of_sums(const double (&sums)[3], int d, const double (&dLdX)[4][3], int a);
// t[j] = sum_k g(k, j) dLdX[k][a], k < rows, j 1..n, rows of g `stride` long.
void first_table(double* t, const double* g, int rows, int stride, int n,
                 const double (&dLdX)[4][3], int a);
// The same for a = 0..d-1 at once, into tx, ty and tz (those below d).
void first_tables(double* tx, double* ty, double* tz, const double* g, int rows, int stride, int n,
                  const double (&dLdX)[4][3], int d);
// From the reference second derivatives s[q][1..n] (pairs 11, 12, (13,) 22, (23,) 33
// of dimension d): t[j] = sum_kl dL_k/dx_a dL_l/dx_b s_kl[j].
void second_table(double* t, const double* const* s, int d, int n, const double (&dLdX)[4][3],
                  int a, int b);
// sum_j f[node[j]] times the same.
double field_second(const double* const* s, int d, int n, const std::int32_t* node, const double* f,
                    const double (&dLdX)[4][3], int a, int b);

} // namespace lockernels
