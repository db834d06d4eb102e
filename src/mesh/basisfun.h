// basisfun: the nodal basis functions of every basis selector at a point in
// barycentric coordinates: values, first and second derivatives along the
// reference coordinates xi_k = L_k (k = 1..d, with L_(d+1) = 1 - sum xi). Also
// the reference coordinates of the nodes of every Lagrange basis and the centre
// of each cell shape, built once at start-up and only read afterwards.
#pragma once

#include "mesh/basistable.h"

#include <cstdio>

class dvector;
class dmatrix;

// A point in barycentric coordinates: L1..L4 in L[0]..L[3]. A line uses L1, L2,
// a triangle L1..L3, a tetrahedron all four; the caller sets all of them.
struct barypoint
{
    double L[4] = {0.0, 0.0, 0.0, 0.0};

    // This point becomes (1 - t) a + t b, every coordinate.
    void interpolate(const barypoint& a, const barypoint& b, double t);
    // prefix "(" L1 "," L2 ["," L3 ["," L4]] ")" suffix; L3 above dimension 1, L4
    // above dimension 2. Prefix and suffix may be none.
    void print(FILE* f, int dimension, const char* prefix, const char* suffix) const;
};

// Reference coordinates of the local nodes of the Lagrange selectors 1..10:
// owned 1-based arrays of basis_nodes + 1 points (entry 0 zero); none for the
// others. Built by basisfun::node_coords.
extern barypoint* basis_node_coords[basis::count];
// The reference centre of the cell of each dimension 0..3.
extern barypoint basis_centres[4];

namespace basisfun {

// Builds basis_node_coords and basis_centres; once, before any mesh exists.
// A second call finds them built and does nothing.
void node_coords();

// Each returns basis_nodes of the selector. Outputs of another length or shape
// are resized first; then every entry is overwritten, so containers kept at the
// right size are reused without allocation. A selector the operation does not
// cover raises "ILLEGAL BASIS=%d" before any output is touched.

// values(j) = N_j at the point; selectors 0..16.
int shape_values(const barypoint& p, dvector& values, int basis);
// gradients(k, j) = dN_j / dxi_k, a d x n table; selectors 0..16 (the empty
// basis gives a 0 x 1 table).
int shape_gradients(const barypoint& p, dmatrix& gradients, int basis);
// Second derivatives, one vector per unordered pair of reference directions in
// the order of the arguments; the empty basis (one entry 0 in each) and the
// Lagrange selectors of the dimension: 1..3, 4..7, 8..10.
int second_derivatives_1d(const barypoint& p, dvector& d11, int basis);
int second_derivatives_2d(const barypoint& p, dvector& d11, dvector& d12, dvector& d22, int basis);
int second_derivatives_3d(const barypoint& p, dvector& d11, dvector& d12, dvector& d13,
                          dvector& d22, dvector& d23, dvector& d33, int basis);

} // namespace basisfun
