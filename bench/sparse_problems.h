// Matrices of the sparse benchmarks: Laplacians of grids in natural order, laid
// out row after row with exactly their length as room (as the structure layout
// lays out a matrix without extra rows), and their plain reference copies.
#pragma once

#include "csr_reference.h"
#include "numerics/SparseMx.h"

#include <memory>

namespace benchgrid {

// nz = 1: the 5-point Laplacian of nx x ny nodes (4 on the diagonal); else the
// 7-point one of nx x ny x nz nodes (6 on the diagonal); -1 for every link.
std::unique_ptr<SparseMx> laplacian(int nx, int ny, int nz);

// The same with one global unknown at the end, linked to every node: a dense
// last row and column, as a global variable or a constraint makes them.
std::unique_ptr<SparseMx> laplacian_with_global_row(int nx, int ny);

// One matrix and its reference copy at a time: asking for another frees the
// one held before, so that the large ones do not pile up.
struct pair
{
    std::unique_ptr<SparseMx> mx;
    csrref::matrix csr;
    long long nonzeros = 0;
};
pair& held(int nx, int ny, int nz);

} // namespace benchgrid
