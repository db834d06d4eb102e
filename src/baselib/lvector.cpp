/*
 * Gives the integer vector its list and set operations, many of them a trace entry around the
 * shared flat vector code. The operations written out here work on positions 1 to len and use
 * find_impl and enlist_impl for membership. Those that shorten the list only lower len and leave
 * the storage in place.
 */
#include "baselib/lvector.h"

#include "baselib/TraceGuard.h"
#include "baselib/flatvector_impl.h"

template class flatvector<lvector, std::int32_t>;

int lvector::find(int key) const
{
    TraceGuard tg("lvector::find");
    return find_impl(key);
}

// Returns the first position holding either sign: for key 5 the list 3, -5, 5 gives 2.
int lvector::find_signed(int key) const
{
    TraceGuard tg("lvector::find_signed");
    // The negative of INT_MIN is itself; compare in 64 bits.
    const long long neg = -static_cast<long long>(key);
    for (int i = 1; i <= len; ++i)
        if (data[i] == key || data[i] == neg) return i;
    return 0;
}

int lvector::enlist(int value)
{
    TraceGuard tg("lvector::enlist");
    return enlist_impl(value);
}

void lvector::enlist_all(const lvector& other)
{
    TraceGuard tg("lvector::enlist_all");
    enlist_all_impl(other);
}

// The result follows the order of a and holds each common value once: a = 3, 7, 3, 5 and b = 5, 3
// give 3, 5.
int lvector::intersect(const lvector& a, const lvector& b)
{
    TraceGuard tg("lvector::intersect");
    if (&a == this || &b == this) {
        // This vector is emptied first: work on a copy of the operand.
        lvector keep;
        // The copy must be taken before len is set to 0. The inner call gets keep in place of this
        // vector, for both operands if need be, so it does not recurse again.
        keep.assign(*this);
        return intersect(&a == this ? keep : a, &b == this ? keep : b);
    }
    len = 0;
    for (int i = 1; i <= a.len; ++i)
        if (b.find_impl(a.data[i]) > 0) enlist_impl(a.data[i]);
    return len;
}

bool lvector::same_members(const lvector& other) const
{
    TraceGuard tg("lvector::same_members");
    // Equal lengths and a search in one direction suffice as long as other holds no duplicates.
    if (len != other.len) return false;
    for (int i = 1; i <= other.len; ++i)
        if (find_impl(other.data[i]) == 0) return false;
    return true;
}

void lvector::remove_value(int value)
{
    TraceGuard tg("lvector::remove_value");
    remove_value_impl(value);
}

void lvector::remove_at(int k)
{
    TraceGuard tg("lvector::remove_at");
    remove_at_impl(k);
}

void lvector::remove_zeros()
{
    TraceGuard tg("lvector::remove_zeros");
    // Compacts in place: kept never passes i, so no unread element is overwritten. 4, 0, 0, 7
    // becomes 4, 7 with length 2.
    int kept = 0;
    for (int i = 1; i <= len; ++i)
        if (data[i] != 0) data[++kept] = data[i];
    len = kept;
}

void lvector::insert_sorted(int value)
{
    TraceGuard tg("lvector::insert_sorted");
    insert_sorted_impl(value);
}

void lvector::insert_at(int k, int value)
{
    TraceGuard tg("lvector::insert_at");
    insert_at_impl(k, value);
}

void lvector::sort()
{
    TraceGuard tg("lvector::sort");
    sort_impl();
}

void lvector::print(FILE* f, const char* title, int width, int per_row) const
{
    TraceGuard tg("lvector::print");
    std::fprintf(f, "\n        %s\n", title ? title : "");
    print_rows(f, per_row, true, 0, [&](int v) { std::fprintf(f, "%*d", width, v); });
}

void lvector::print_inline(FILE* f, const char* label, int width, int per_row) const
{
    TraceGuard tg("lvector::print_inline");
    print_labelled(f, label, per_row, [&](int v) { std::fprintf(f, "%*d", width, v); });
}
