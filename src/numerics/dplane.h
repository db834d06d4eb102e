// dplane and patchdvector: 1-based vectors of plane and patch records (record 0
// allocated, never used), owning their records. Storage grows on resize to the
// capacity asked for and never shrinks; release returns the vector to empty.
// No views. Both share one implementation (recordarray: the records held by
// value, where problem/recordvector.h holds owned pointers) and one set of
// traceback names.
#pragma once

#include "baselib/flatvector.h"
#include "numerics/plane.h"

template <class T> class recordarray
{
public:
    recordarray() = default;
    ~recordarray() { discard(); }
    recordarray(const recordarray&) = delete;
    recordarray& operator=(const recordarray&) = delete;

    T& operator[](int i)
    {
#if TOLV_INDEX_CHECKS
        if (i < 0 || i > cap) containers::index_fault("dplane", i, 0, cap);
#endif
        return data[i];
    }
    const T& operator[](int i) const
    {
        return const_cast<recordarray*>(this)->operator[](i);
    }

    int length() const
    {
        return len;
    }
    int capacity() const
    {
        return cap;
    }

    // Sets the length; the capacity becomes at least max(length, capacity).
    void resize(int length, int capacity);
    void release();

private:
    void discard() noexcept;

    T* data = nullptr; // owned: capacity + 1 records
    int len = 0;
    int cap = 0;
};

using dplane = recordarray<plane>;
using patchdvector = recordarray<patch>;

extern template class recordarray<plane>;
extern template class recordarray<patch>;
