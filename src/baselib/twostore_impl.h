// Definitions of the twostore members, included only by the .cpp files of
// ldvector and llvector, which instantiate the template.
#pragma once

#include "baselib/TraceGuard.h"
#include "baselib/twostore.h"

#include <algorithm>

// n is the length and m a wished capacity; the larger of the two is allocated. Both arrays get one
// slot more than that, so elements are addressed as 1..cap without an offset: create(3, 10) leaves
// len 3 and cap 10 over 11 zeroed slots each. When both are below 1 nothing is allocated and cap
// is 0, which the other members take as holding no storage.
template <class D, class A, class B> void twostore<D, A, B>::create(int n, int m)
{
    TraceGuard tg(D::create_name);
    if (cap > 0) static_cast<D*>(this)->release(); // never lose storage it holds
    int c = std::max(n, m);
    if (c > containers::max_capacity) containers::capacity_fault(D::class_name, c);
    if (c < 1) {
        c = 0;
    } else {
        first = new A[static_cast<size_t>(c) + 1]();
        second = new B[static_cast<size_t>(c) + 1]();
        containers::count_bytes((static_cast<long long>(c) + 1) * (sizeof(A) + sizeof(B)));
    }
    len = n;
    cap = c;
}

template <class D, class A, class B> void twostore<D, A, B>::resize(int n, int m)
{
    TraceGuard tg(D::resize_name);
    int c = std::max(n, m);
    if (cap == 0) {
        create(n, m);
        return;
    }
    if (cap < c) {
        if (c > containers::max_capacity) containers::capacity_fault(D::class_name, c);
        const size_t old_n = static_cast<size_t>(cap) + 1;
        const size_t new_n = static_cast<size_t>(c) + 1;
        A* a = new A[new_n]();
        B* b = new B[new_n]();
        // All old slots are copied, not only the first len, so elements past the current length
        // survive; the added ones are zero.
        std::copy(first, first + old_n, a);
        std::copy(second, second + old_n, b);
        delete[] first;
        delete[] second;
        first = a;
        second = b;
        // Slot 0 was counted at creation, so going from 10 to 15 adds five pairs.
        containers::count_bytes((static_cast<long long>(c) - cap) * (sizeof(A) + sizeof(B)));
        cap = c;
    }
    len = n;
}

// Both values arrive by copy, so an element of this very store can be appended although resize may
// delete the arrays it came from.
template <class D, class A, class B> int twostore<D, A, B>::append_pair(A a, B b)
{
    int k = len + 1;
    if (cap < k) resize(k, containers::grown_capacity(D::class_name, cap));
    first[k] = a;
    second[k] = b;
    len = k;
    return k;
}

template <class D, class A, class B> void twostore<D, A, B>::free_stores() noexcept
{
    if (cap >= 1) {
        delete[] first;
        delete[] second;
        containers::count_bytes(-(static_cast<long long>(cap) + 1) * (sizeof(A) + sizeof(B)));
    }
    first = nullptr;
    second = nullptr;
    len = 0;
    cap = 0;
}

template <class D, class A, class B> void twostore<D, A, B>::swap_header(D& other) noexcept
{
    std::swap(first, other.first);
    std::swap(second, other.second);
    std::swap(len, other.len);
    std::swap(cap, other.cap);
}
