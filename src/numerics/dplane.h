// dplane and patchdvector: 1-based vectors of plane and patch records (record 0
// allocated, never used), owning their records. Storage grows on resize to the
// capacity asked for and never shrinks; release returns the vector to empty.
// No views. Both share one implementation and one set of traceback names.
#pragma once

#include "baselib/flatvector.h"
#include "numerics/plane.h"

template <class T> class recordvector
{
public:
    recordvector() = default;
    ~recordvector() { discard(); }
    recordvector(const recordvector&) = delete;
    recordvector& operator=(const recordvector&) = delete;

    T& operator[](int i)
    {
#if TOLV_INDEX_CHECKS
        if (i < 0 || i > cap) containers::index_fault("dplane", i, 0, cap);
#endif
        return data[i];
    }
    const T& operator[](int i) const
    {
        return const_cast<recordvector*>(this)->operator[](i);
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

using dplane = recordvector<plane>;
using patchdvector = recordvector<patch>;

extern template class recordvector<plane>;
extern template class recordvector<patch>;
