// Definitions of the workpool members, included only by the .cpp file of each
// pool class, which instantiates the template.
#pragma once

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/workpool.h"

#include <algorithm>

template <class D, class C, class S> workpool<D, C, S>::workpool()
{
    slots.create(0, 0);
}

template <class D, class C, class S> workpool<D, C, S>::~workpool()
{
    try {
        slots.release(true); // every pooled container released and deleted
    } catch (const rt_exception&) {
        // Logged by the raise; the storage of a refused member is left behind.
    }
}

template <class D, class C, class S> C* workpool<D, C, S>::get_impl(int a, int b)
{
    MutexGuard guard(&lock, D::lock_label);
    for (int i = 1; i <= slots.length(); ++i) {
        if (!slots[i]) slots[i] = new C;
        if (D::is_free(*slots[i])) {
            D::fit(*slots[i], a, b);
            return slots[i];
        }
    }
    const int s = slots.length() + 1;
    if (slots.capacity() < s) grow_slots(s / 2);
    slots.resize(s, -1);
    if (!slots[s]) slots[s] = new C;
    D::fit(*slots[s], a, b);
    return slots[s];
}

template <class D, class C, class S> void workpool<D, C, S>::return_impl(const C* c)
{
    MutexGuard guard(&lock, D::lock_label);
    if (!c) return;
    for (int i = 1; i <= slots.length(); ++i)
        if (slots[i] == c) D::set_free(*slots[i]);
}

template <class D, class C, class S> void workpool<D, C, S>::grow(int k)
{
    TraceGuard tg(D::grow_name);
    MutexGuard guard(&lock, D::lock_label);
    grow_slots(k);
}

template <class D, class C, class S> void workpool<D, C, S>::grow_slots(int k)
{
    const int old = slots.capacity();
    const long long c = static_cast<long long>(old) * 5 / 4 + std::max(k, 8);
    if (c <= old) return;
    slots.resize(slots.length(),
                 static_cast<int>(std::min<long long>(c, containers::max_capacity)));
    for (int i = old + 1; i <= slots.capacity(); ++i)
        slots[i] = new C;
}
