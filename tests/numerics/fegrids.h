// Matrices of finite-element grids for the multigrid tests and benchmarks:
// the 5-point Laplacian and the quadratic-triangle (P2) Laplacian of the
// unit square (and of the unit cube), with value conditions on the whole boundary (boundary rows
// become identity rows, their columns dropped elsewhere) or none (a pure
// natural problem: singular, constants in the null space).
#pragma once

class SparseMx;

namespace fegrids {

// N x N nodes.
void five_point(SparseMx& a, int N, bool fixed_boundary = true);
// N x N squares, each cut into two triangles: (2N + 1)^2 nodes in rows of
// 2N + 1, vertices and edge midpoints alike. mass > 0 adds mass times the
// P2 mass matrix (by a three-point rule of degree 2), the step matrix
// M / dt + K of a time run with dt = 1 / mass.
void p2_laplacian(SparseMx& a, int N, bool fixed_boundary = true, double mass = 0.0);
// The same on the unit cube: N^3 cubes, each cut into six tetrahedra about
// its diagonal from (0,0,0) to (1,1,1); (2N + 1)^3 nodes, value conditions
// on the whole boundary.
void p2_laplacian3(SparseMx& a, int N);

} // namespace fegrids
