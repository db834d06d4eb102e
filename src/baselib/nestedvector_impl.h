// Definitions of the nestedvector members, included only by the .cpp file of
// each nested class, which instantiates the template.
#pragma once

#include "baselib/TraceGuard.h"
#include "baselib/nestedvector.h"

#include <algorithm>
#include <utility>

// Allocates one element more than the capacity, for entry 0: Create(3, 5) makes 6 elements with
// cap 5 and len 3. If neither argument is positive there is no array.
template <class D, class E> void nestedvector<D, E>::Create(int n, int m)
{
    TraceGuard tg(D::create_name);
    if (cap > 0) Release(true); // never lose an array it holds
    int c = std::max(n, m);
    if (c <= 0) {
        items = nullptr;
        c = 0;
    } else {
        items = new E[static_cast<size_t>(c) + 1];
        containers::count_bytes((static_cast<long long>(c) + 1) * sizeof(E));
    }
    cap = c;
    len = n;
}

// Never shrinks the array: with capacity 5, Resize(2, 0) only sets len to 2, and elements 3 to 5
// keep their contents.
template <class D, class E> void nestedvector<D, E>::Resize(int n, int m)
{
    TraceGuard tg(D::resize_name);
    const int c = std::max(n, m);
    if (cap == 0) {
        Create(n, m);
        return;
    }
    if (cap < c) {
        E* grown = new E[static_cast<size_t>(c) + 1];
        containers::count_bytes((static_cast<long long>(c) + 1) * sizeof(E));
        // Each old item receives the empty header of a new one, so the delete below does not free
        // data that has moved.
        for (int i = 0; i <= cap; ++i)
            grown[i].swap_header(items[i]);
        delete[] items;
        // Needs the old cap, so it comes before cap is updated.
        containers::count_bytes(-(static_cast<long long>(cap) + 1) * sizeof(E));
        items = grown;
        cap = c;
    }
    len = n;
}

template <class D, class E> void nestedvector<D, E>::Release(bool with_members)
{
    TraceGuard tg(D::release_name);
    if (cap >= 1) {
        if (with_members) {
            for (int i = 1; i <= cap; ++i) {
                E& e = items[i];
                if (!e.has_storage()) continue;
                // Chosen at compile time: nested elements have a Release with a flag, flat ones a
                // plain release. If an element's release raises, the array is still held, because
                // the fields are reset only at the end.
                if constexpr (requires { e.Release(true); })
                    e.Release(with_members);
                else
                    e.release();
            }
        }
        delete[] items; // element destructors free whatever is left
        containers::count_bytes(-(static_cast<long long>(cap) + 1) * sizeof(E));
    }
    items = nullptr;
    len = 0;
    cap = 0;
}

// Touches no element, which keeps growth cheap when E is itself a nested vector.
template <class D, class E> void nestedvector<D, E>::swap_header(D& other) noexcept
{
    std::swap(items, other.items);
    std::swap(len, other.len);
    std::swap(cap, other.cap);
}

template <class D, class E>
D& nestedvector<D, E>::assign_impl(const D& other) requires requires(E& e, const E& o)
{
    e.assign(o);
}
{
    D& self = static_cast<D&>(*this);
    if (&other == &self) return self;
    // Room is made before copying. Elements past other.len are not touched and keep their storage.
    if (cap < other.len) Resize(other.len, other.cap);
    for (int i = 1; i <= other.len; ++i)
        items[i].assign(other.items[i]);
    len = other.len;
    return self;
}

// Used by the destructor: it skips the elements' own release and leaves their storage to their
// destructors.
template <class D, class E> void nestedvector<D, E>::discard() noexcept
{
    if (cap >= 1) {
        delete[] items;
        containers::count_bytes(-(static_cast<long long>(cap) + 1) * sizeof(E));
    }
    items = nullptr;
    len = 0;
    cap = 0;
}
