/*
 * Gives a vector of dvectors its whole-table operations: shaping, filling, copying and printing.
 * Each one walks the items and leaves the element work to dvector, so a pooled copy runs the items
 * one after another and splits only within an item.
 */
#include "baselib/dvector2.h"

#include "baselib/TraceGuard.h"
#include "baselib/nestedvector_impl.h"
#include "baselib/rt_exception.h"

#include <algorithm>

template class nestedvector<dvector2, dvector>;

int dvector2::resize_all(int n, int m)
{
    TraceGuard tg("dvector2::resize_all");
    Resize(n, -1);
    for (int i = 1; i <= n; ++i)
        if (items[i].length() != m) items[i].resize(m, -1);
    return n;
}

void dvector2::create_like(const dvector2& other)
{
    TraceGuard tg("dvector2::create_like");
    // The loop runs to the capacity, not the length, so spare items get their storage too; min
    // keeps the index within both arrays.
    Create(other.len, other.cap);
    const int n = std::min(cap, other.cap);
    for (int i = 1; i <= n; ++i)
        items[i].create(other.items[i].length(), other.items[i].capacity());
}

void dvector2::fill(double value)
{
    TraceGuard tg("dvector2::fill");
    for (int i = 1; i <= len; ++i)
        items[i].fill(value);
}

void dvector2::copy(const dvector2& other, ServicePool* pool)
{
    TraceGuard tg("dvector2::copy");
    // This vector's length rules: a longer other is accepted and its surplus items are ignored.
    if (other.len < len) rt_exception::raise_length_error(len, other.len, "dvector2::copy");
    for (int i = 1; i <= len; ++i)
        dvector::copy(items[i], other.items[i], pool);
}

dvector2& dvector2::assign(const dvector2& other)
{
    TraceGuard tg("dvector2::assign");
    return assign_impl(other);
}

void dvector2::print(FILE* f, const char* name, int digits, int per_row) const
{
    TraceGuard tg("dvector2::print");
    const char* nm = name ? name : "";
    std::fprintf(f, "%s(%d)\n", nm, len);
    char label[40]; // a long name is cut
    for (int i = 1; i <= len; ++i) {
        std::snprintf(label, sizeof label, "%s[%d]", nm, i);
        items[i].print_inline(f, label, digits, per_row);
    }
}
