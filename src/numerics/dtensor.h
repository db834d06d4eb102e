// dtensor: a stack of n equal r x c matrices (slices) held in one dmatrix of
// n r rows, slice k being rows (k - 1) r + 1 .. k r. The tensor owns the
// storage from its first resize until it is destroyed.
#pragma once

#include "numerics/dmatrix.h"

class dtensor
{
public:
    dtensor() = default;
    ~dtensor();
    dtensor(const dtensor&) = delete;
    dtensor& operator=(const dtensor&) = delete;

    // n slices of r x c with room for slice_capacity slices; the storage keeps
    // its block when the shape allows.
    void resize(int n, int r, int c, int slice_capacity);
    void set(int k, const dmatrix& m); // m must be r x c
    void set_identity();               // every slice; square slices only

    // Element (i, j) of slice k.
    double& operator()(int k, int i, int j) { return store((k - 1) * nrows + i, j); }
    double operator()(int k, int i, int j) const { return store((k - 1) * nrows + i, j); }

    int slices() const { return nslices; }
    int slice_rows() const { return nrows; }
    int slice_elements() const { return nelems; }
    int cols() const { return store.cols(); }
    const dmatrix& storage() const { return store; }

private:
    dmatrix store;   // owned
    int nslices = 0; // n
    int nelems = 0;  // r c
    int nrows = 0;   // r
};
