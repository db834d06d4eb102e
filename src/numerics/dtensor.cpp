/*
 * Keeps equal matrices stacked in one dmatrix and writes each through a temporary view of its
 * rows. Resize fixes the shape that set and set_identity check against, so it comes first. Both
 * then copy into a slice_view, which lends rows of the store and gives them up at the end of its
 * scope.
 */
#include "numerics/dtensor.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"

namespace {
// A view of one slice of the storage; cleared, never released, when it ends.
struct slice_view
{
    dmatrix m;
    slice_view(dmatrix& store, int k, int r)
    {
        // With r = 2, slice 3 starts at row (3 - 1) * 2 + 1 = 5.
        m.make_view(store.row((k - 1) * r + 1), r, store.cols());
    }
    ~slice_view() { m.clear_view(); }
};
} // namespace

dtensor::~dtensor()
{
    TraceGuard tg("dtensor::destructor");
    store.Release();
}

void dtensor::resize(int n, int r, int c, int slice_capacity)
{
    TraceGuard tg("dtensor::resize");
    // Capacity is counted in rows, hence r * slice_capacity. Going from 2 slices of 3 rows to 3
    // slices of 2 keeps 6 rows, so with enough capacity just the counts change and the old values
    // stay.
    if (n * r != store.rows() || c != store.cols() || store.row_capacity() < r * slice_capacity)
        store.Resize(n * r, c, r * slice_capacity);
    nslices = n;
    nrows = r;
    nelems = r * c;
}

void dtensor::set(int k, const dmatrix& m)
{
    TraceGuard tg("dtensor::set");
    if (m.rows() != nrows || m.cols() != store.cols())
        rt_exception::raise_trap("Size Mismatch in dtensor::set");
#if TOLV_INDEX_CHECKS
    if (k < 1 || k > nslices) containers::index_fault("dtensor", k, 1, nslices);
#endif
    slice_view slice(store, k, nrows);
    slice.m.copy(m);
}

void dtensor::set_identity()
{
    TraceGuard tg("dtensor::set_identity");
    const int c = store.cols();
    if (nrows != c) rt_exception::raise_uncle("MATRIX DIMENSION ERROR");
    dmatrix unit;
    unit.Create(nrows, c, 0);
    for (int i = 1; i <= nrows; ++i)
        unit(i, i) = 1.0;
    for (int k = 1; k <= nslices; ++k) {
        slice_view slice(store, k, nrows);
        slice.m.copy(unit);
    }
    unit.Release();
}
