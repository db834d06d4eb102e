// Definitions of the densematrix members, included only by the .cpp file of
// each matrix class, which instantiates the template.
#pragma once

#include "baselib/TraceGuard.h"
#include "baselib/densematrix.h"
#include "baselib/rt_exception.h"

#include <algorithm>

namespace containers {

// Elements for cols x max(row_reserve, rows); 0 when nothing is to be allocated.
template <class D> int block_size(int rows, int cols, int row_reserve)
{
    // The product is formed in long long so that a huge shape reaches the capacity check instead
    // of overflowing int. With 3 rows, 4 columns and a reserve of 5 it is 20: two spare rows.
    const long long n = static_cast<long long>(cols) * std::max(row_reserve, rows);
    if (n > containers::max_capacity) containers::capacity_fault(D::class_name, n);
    return n > 0 ? static_cast<int>(n) : 0;
}

} // namespace containers

template <class D, class T> void densematrix<D, T>::Create(int rows, int cols, int row_reserve)
{
    TraceGuard tg(D::create_name);
    if (ref == 0 && alloc > 0) Release(); // never lose a block it holds
    const int n = containers::block_size<D>(rows, cols, row_reserve);
    T* b = nullptr;
    if (n > 0) {
        // One element more than n, for the pad at index 0. The pad is not counted, here or where
        // bytes are subtracted, so the counter balances.
        b = containers::new_block<T>(static_cast<size_t>(n) + 1, true);
        containers::count_bytes(static_cast<long long>(n) * sizeof(T));
    }
    // The shape is stored even when n is 0, so a matrix of 0 rows still knows its column count.
    take_block(b, rows, cols, n);
    ref = 0;
}

template <class D, class T> void densematrix<D, T>::Release()
{
    TraceGuard tg(D::release_name);
    if (ref != 0) rt_exception::raise_trap_fmt("Illegal %s Reference Release", D::class_name);
    if (alloc > 0) {
        delete[] block;
        containers::count_bytes(-static_cast<long long>(alloc) * sizeof(T));
    }
    take_block(nullptr, 0, 0, 0);
}

template <class D, class T> void densematrix<D, T>::Resize(int rows, int cols, int row_reserve)
{
    TraceGuard tg(D::resize_name);
    if (ref != 0) rt_exception::raise_trap_fmt("Illegal %s Reference Resize", D::class_name);
    if (alloc == 0) {
        Create(rows, cols, row_reserve);
        return;
    }
    if (cols != ncols) {
        Reshape(rows, cols, row_reserve);
        return;
    }
    const int need = containers::block_size<D>(rows, cols, row_reserve);
    // The block never shrinks here. Rows cut off by a smaller row count keep their values and
    // reappear, not zeroed, if the matrix grows back.
    if (alloc < need) {
        T* b = containers::new_block<T>(static_cast<size_t>(need) + 1, false);
        // With the column count unchanged every element keeps its index, so one flat copy moves
        // pad, rows and spare rows; only the tail needs zeroing.
        std::copy(block, block + alloc + 1, b);
        std::fill(b + alloc + 1, b + need + 1, T{});
        delete[] block;
        containers::count_bytes(static_cast<long long>(need - alloc) * sizeof(T));
        block = b;
        alloc = need;
    }
    nrows = rows;
    ncols = cols;
}

template <class D, class T> void densematrix<D, T>::Reshape(int rows, int cols, int row_reserve)
{
    TraceGuard tg(D::reshape_name);
    if (ref != 0) rt_exception::raise_trap_fmt("Illegal %s Reference Reshape", D::class_name);
    if (alloc == 0) {
        Create(rows, cols, row_reserve);
        return;
    }
    const int n = containers::block_size<D>(rows, cols, row_reserve);
    T* b = nullptr;
    if (n > 0) {
        b = containers::new_block<T>(static_cast<size_t>(n) + 1, true);
        containers::count_bytes(static_cast<long long>(n) * sizeof(T));
        const int r = std::min(rows, nrows);
        const int c = std::min(cols, ncols);
        // A new column count moves the elements: going from 3 to 5 columns, (2, 1) moves from
        // index 4 to 6. row(i) still uses the old ncols, so take_block must come after this loop.
        for (int i = 1; i <= r; ++i)
            std::copy(row(i) + 1, row(i) + c + 1, b + static_cast<long long>(i - 1) * cols + 1);
    }
    delete[] block;
    containers::count_bytes(-static_cast<long long>(alloc) * sizeof(T));
    take_block(b, rows, cols, n);
}

template <class D, class T> void densematrix<D, T>::fill(T value)
{
    if (alloc > 0) std::fill(block + 1, block + alloc + 1, value);
}

template <class D, class T> void densematrix<D, T>::make_view(T* elem0, int rows, int cols)
{
    if (ref == 0 && alloc > 0) Release();
    const long long n = static_cast<long long>(rows) * cols;
    // A view gets no spare rows: alloc is exactly rows x cols.
    take_block(elem0, rows, cols, n > 0 ? static_cast<int>(n) : 0);
    ref = 1;
}

template <class D, class T> void densematrix<D, T>::view_destructor()
{
    // Clearing first sets ref and alloc to 0; Release would otherwise raise on a view, and now
    // finds nothing to free.
    clear_view();
    Release();
}

template <class D, class T> D& densematrix<D, T>::copy_impl(const D& other)
{
    D& self = static_cast<D&>(*this);
    if (&other == &self) return self;
    // A view cannot change shape, so the shapes must match; the copy then writes into the borrowed
    // block.
    if (ref != 0) {
        if (nrows != other.nrows || ncols != other.ncols)
            rt_exception::raise_uncle("MATRIX DIMENSION ERROR");
    } else if (nrows != other.nrows || ncols != other.ncols) {
        Resize(other.nrows, other.ncols, 0);
    }
    // Equal column counts make the used rows one contiguous run; spare rows are left untouched.
    const long long n = static_cast<long long>(nrows) * ncols;
    if (n > 0) std::copy(other.block + 1, other.block + n + 1, block + 1);
    return self;
}

template <class D, class T> D& densematrix<D, T>::move_impl(D& other)
{
    D& self = static_cast<D&>(*this);
    if (&other == &self) return self;
    if (ref != 0 || other.ref != 0) rt_exception::raise_uncle("Move(reference) is illegal.");
    if (alloc > 0) {
        delete[] block;
        containers::count_bytes(-static_cast<long long>(alloc) * sizeof(T));
    }
    take_block(other.block, other.nrows, other.ncols, other.alloc);
    // Emptying the source leaves the block with one owner, so it is not deleted twice.
    other.take_block(nullptr, 0, 0, 0);
    return self;
}

// Only overwrites the fields: the caller must already have freed or handed over the old block, and
// ref stays as it was.
template <class D, class T>
void densematrix<D, T>::take_block(T* b, int rows, int cols, int allocated) noexcept
{
    block = b;
    nrows = rows;
    ncols = cols;
    alloc = allocated;
}

// Serves the destructor. It logs a leftover view where Release raises, because an exception
// leaving a noexcept function would terminate the program.
template <class D, class T> void densematrix<D, T>::discard() noexcept
{
    if (ref != 0) {
        // A view destroyed without being cleared: the block is not ours.
        containers::log_fault("Illegal ", D::class_name, " Reference Release");
    } else if (alloc > 0) {
        delete[] block;
        containers::count_bytes(-static_cast<long long>(alloc) * sizeof(T));
    }
    take_block(nullptr, 0, 0, 0);
    ref = 0;
}
