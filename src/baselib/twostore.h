// twostore: the layout shared by the containers that keep two parallel 1-based
// stores of capacity + 1 entries (ldvector: index and value; llvector: pairs of
// integers). Entry 0 of both stores is unused and must stay zero. The container
// owns both stores; these containers have no views.
#pragma once

#include "baselib/flatvector.h"

#include <type_traits>

// D names itself through D::create_name and D::resize_name.
template <class D, class A, class B> class twostore
{
    static_assert(std::is_trivially_copyable_v<A> && std::is_trivially_copyable_v<B>);

public:
    twostore() noexcept = default;
    twostore(const twostore&) = delete;
    twostore& operator=(const twostore&) = delete;

    int length() const { return len; }
    int capacity() const { return cap; }
    bool has_storage() const { return cap > 0; }

    void create(int n, int m);
    void resize(int n, int m);
    // Exchanges the headers of two containers; storage stays where it is.
    void swap_header(D& other) noexcept;

protected:
    ~twostore() { free_stores(); }
    int append_pair(A a, B b);
    void free_stores() noexcept; // frees both stores; leaves the container empty
    void check(int i) const
    {
#if TOLV_INDEX_CHECKS
        if (i < 0 || i > cap) containers::index_fault(D::class_name, i, 0, cap);
#else
        (void)i;
#endif
    }

    A* first = nullptr;  // owned: capacity + 1 entries
    B* second = nullptr; // owned: capacity + 1 entries
    int len = 0;
    int cap = 0;
};
