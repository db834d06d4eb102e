// basiskernels: the closed-form loops behind basisfun: values, gradients and
// second derivatives of a basis at a barycentric point, written into storage
// the caller sized. Hot kernels: no trace guards, no objects with destructors,
// no checks (the selector must be one the routine covers; basisfun checks).
#pragma once

namespace basiskernels {

// v[1..n] = N_j, n = basis_nodes; selectors 0..16.
void values(const double* L, double* v, int basis);
// The d x n table of dN_j/dxi_k, row-major: element (k, j) at g[(k - 1) n + j];
// selectors 1..16.
void gradients(const double* L, double* g, int basis);
// out[q][1..n] for the pairs (k, l), k <= l, in the order 11, 12, (13,) 22,
// (23,) 33 of the basis's dimension; Lagrange selectors 1..10.
void seconds(const double* L, double* const* out, int basis);

} // namespace basiskernels
