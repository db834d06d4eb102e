// nestedvector: the layout shared by the 1-based vectors whose elements are
// containers (dvector2, lvector3, ...). The item array of capacity + 1 element
// containers is owned by the vector, and each element owns its own storage.
// Growing moves element headers only, never element data. No views.
#pragma once

#include "baselib/flatvector.h"

// D names itself through D::class_name, D::create_name, D::resize_name and
// D::release_name; E is the element container.
template <class D, class E> class nestedvector
{
public:
    using element_type = E;

    nestedvector() noexcept = default;
    nestedvector(const nestedvector&) = delete;
    nestedvector& operator=(const nestedvector&) = delete;
    ~nestedvector() { discard(); }

    E& operator[](int i)
    {
#if TOLV_INDEX_CHECKS
        if (i < 0 || i > cap) containers::index_fault(D::class_name, i, 0, cap);
#endif
        return items[i];
    }
    const E& operator[](int i) const
    {
        return const_cast<nestedvector*>(this)->operator[](i);
    }

    int length() const
    {
        return len;
    }
    int capacity() const
    {
        return cap;
    }
    bool has_storage() const
    {
        return cap > 0;
    }

    void Create(int n, int m);
    void Resize(int n, int m);
    // Releases the elements (with members: 1..capacity first, each through its
    // own release), then the item array; the vector is left empty.
    void Release(bool with_members = true);
    // Exchanges the headers of two vectors; the item arrays stay where they are.
    void swap_header(D& other) noexcept;

protected:
    D& assign_impl(const D& other) requires requires(E& e, const E& o)
    {
        e.assign(o);
    };

    E* items = nullptr; // owned: capacity + 1 element containers
    int len = 0;
    int cap = 0;

private:
    void discard() noexcept;
};
