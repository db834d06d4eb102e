// densematrix: the layout shared by the dense 1-based matrices (bmatrix,
// lmatrix, and the matrix of doubles the numerics build on it): one row-major
// block, owned by the matrix (borrowed in a view), with spare rows up to the
// row capacity. Element (i, j) is block element (i - 1) * cols + j; block
// element 0 is an unused pad, so row(i)[j] addresses element (i, j) without
// ever pointing before the allocation.
#pragma once

#include "baselib/flatvector.h"

#include <type_traits>

// D names itself through D::class_name and D::create_name, D::resize_name,
// D::reshape_name, D::release_name.
template <class D, class T> class densematrix
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;

    densematrix() noexcept = default;
    densematrix(const densematrix&) = delete;
    densematrix& operator=(const densematrix&) = delete;
    ~densematrix() { discard(); }

    T& operator()(int i, int j)
    {
        const long long k = static_cast<long long>(i - 1) * ncols + j;
#if TOLV_INDEX_CHECKS
        if (i < 1 || j < 1 || j > ncols || k > alloc)
            containers::matrix_index_fault(D::class_name, i, j, row_capacity(), ncols);
#endif
        return block[k];
    }
    const T& operator()(int i, int j) const
    {
        return const_cast<densematrix*>(this)->operator()(i, j);
    }
    // Row i as a 1-based run: row(i)[j] is element (i, j).
    T* row(int i)
    {
        return block + static_cast<long long>(i - 1) * ncols;
    }
    const T* row(int i) const
    {
        return block + static_cast<long long>(i - 1) * ncols;
    }
    T* store()
    {
        return block;
    } // view: pad element before element (1, 1)
    const T* store() const
    {
        return block;
    }

    int rows() const
    {
        return nrows;
    }
    int cols() const
    {
        return ncols;
    }
    int allocated() const
    {
        return alloc;
    }
    int row_capacity() const
    {
        return ncols > 0 ? alloc / ncols : 0;
    }
    int refbits() const
    {
        return ref;
    }
    bool is_view() const
    {
        return ref != 0;
    }

    void Create(int rows, int cols, int row_reserve);
    // Same column count: grows the rows in place, keeping the block's contents;
    // another column count: Reshape.
    void Resize(int rows, int cols, int row_reserve);
    // A new zeroed block of the new shape keeping the elements in both shapes.
    void Reshape(int rows, int cols, int row_reserve);
    void Release();
    void fill(T value); // every allocated element, spare rows included

    // Makes this matrix a view of rows x cols elements, (1, 1) at elem0[1].
    void make_view(T* elem0, int rows, int cols);
    void clear_view() noexcept
    {
        block = nullptr, nrows = 0, ncols = 0, alloc = 0, ref = 0;
    }
    void view_destructor();

protected:
    D& copy_impl(const D& other);
    D& move_impl(D& other);

    T* block = nullptr; // owned (borrowed in a view): allocated + 1 elements
    int nrows = 0;
    int ncols = 0;
    int alloc = 0; // elements in the block: cols x row capacity
    int ref = 0;   // 0: owning; non-zero: a view

private:
    void discard() noexcept;
    void take_block(T* b, int rows, int cols, int allocated) noexcept;
};
