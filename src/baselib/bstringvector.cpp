// bstringvector: creation, growth, copying and searching of string lists.
#include "baselib/bstringvector.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {
// One slot more than the capacity, since strings are numbered from 1 and slot 0 is left over. Only
// the array is counted, not the text storage of the strings.
std::int64_t array_bytes(int capacity)
{
    return static_cast<std::int64_t>(capacity + 1) * static_cast<std::int64_t>(sizeof(bstring));
}
} // namespace

bstringvector::bstringvector(const bstringvector& other)
{
    TraceGuard tg("bstringvector::copy_constructor");
    assign(other);
}

bstringvector::bstringvector(bstringvector&& other) noexcept
{
    take(other);
}

bstringvector& bstringvector::operator=(const bstringvector& other)
{
    assign(other);
    return *this;
}

bstringvector& bstringvector::operator=(bstringvector&& other) noexcept
{
    take(other);
    return *this;
}

// Destructors are not traced: they run during unwinding and must not throw.
bstringvector::~bstringvector()
{
    free_array(true);
}

void bstringvector::take(bstringvector& other) noexcept
{
    // Moving a vector onto itself would otherwise free the array it is about to take.
    if (&other == this) return;
    free_array(true);
    items = other.items, len = other.len, cap = other.cap;
    other.items = nullptr, other.len = 0, other.cap = 0;
}

// Gives the array back; with free_strings clear the strings are forgotten.
void bstringvector::free_array(bool free_strings) noexcept
{
    if (!items) return;
    // Once forgotten, the strings have nothing for their destructors to free in delete[]. Their
    // storage must then have another owner.
    if (!free_strings)
        for (int i = 0; i <= cap; i++)
            items[i].forget();
    delete[] items;
    // Needs cap, so it comes before the reset.
    threadinfo::count_bytes(-array_bytes(cap));
    items = nullptr, len = 0, cap = 0;
}

void bstringvector::bad_index(int i) const
{
    TraceGuard tg("bstringvector::at");
    // The bound is the capacity, not the length.
    rt_exception::raise_trap_fmt("bstringvector index %d outside 1..%d", i, cap);
}

void bstringvector::create(int n, int capacity)
{
    TraceGuard tg("bstringvector::create");
    if (n < 0 || capacity < 0)
        rt_exception::raise_uncle_fmt("Illegal bstringvector size (%d, %d)", n, capacity);
    int c = std::max(n, capacity);
    // Allocated before the old array goes, so a failure leaves the vector as it was. The new
    // strings are empty and have no storage.
    bstring* fresh = new bstring[c + 1];
    threadinfo::count_bytes(array_bytes(c));
    free_array(true);
    items = fresh, len = n, cap = c;
}

void bstringvector::release(bool free_strings)
{
    TraceGuard tg("bstringvector::release");
    free_array(free_strings);
}

// Sets the length and moves to a larger array only if the capacity is too small, then to exactly
// the size asked for; spare room for appending comes from grow_for_append. With a smaller n the
// strings beyond it stay in their slots.
void bstringvector::resize(int n, int capacity)
{
    TraceGuard tg("bstringvector::resize");
    if (!items) return create(n, capacity);
    if (n < 0 || capacity < 0)
        rt_exception::raise_uncle_fmt("Illegal bstringvector size (%d, %d)", n, capacity);
    int c = std::max(n, capacity);
    if (cap < c) {
        bstring* fresh = new bstring[c + 1];
        threadinfo::count_bytes(array_bytes(c));
        // Moving hands over each text's storage without copying characters, so pointers into the
        // texts stay valid while references to the bstring records do not.
        for (int i = 1; i <= len; i++)
            fresh[i].move_from(items[i]);
        // free_array sets len to 0, so it is saved first.
        int keep = len;
        free_array(true); // strings beyond the length go with the old array
        items = fresh, len = keep, cap = c;
    }
    len = n;
}

void bstringvector::assign(const bstringvector& other)
{
    TraceGuard tg("bstringvector::assign");
    if (&other == this) return;
    resize(other.len, 0);
    // Each string gets its own copy of the text, written into storage it already has where that is
    // large enough.
    for (int i = 1; i <= other.len; i++)
        items[i].assign(other.items[i]);
}

// Makes room for one more string: a full vector grows to capacity x 5/4 + 10.
void bstringvector::grow_for_append()
{
    TraceGuard tg("bstringvector::grow_for_append");
    if (items && len < cap) return;
    // Capacity 0 grows to 10, 10 to 22 and 100 to 135. Calculated in 64 bits so that the product
    // cannot overflow before the check.
    std::int64_t grown = static_cast<std::int64_t>(cap) * 5 / 4 + 10;
    if (grown > INT_MAX / static_cast<int>(sizeof(bstring)))
        rt_exception::raise_uncle_fmt("bstringvector of %d strings cannot grow", cap);
    resize(len, static_cast<int>(grown));
}

int bstringvector::append(const bstring& s)
{
    TraceGuard tg("bstringvector::append");
    if (items && len < cap) {
        // Nothing moves on this path, so s may be a record of this vector without a copy being
        // made. The length rises only after the text is in place.
        items[len + 1].assign(s);
        return ++len;
    }
    bstring copy(s); // s may be one of our own records, which are about to move
    grow_for_append();
    items[len + 1].move_from(copy);
    return ++len;
}

int bstringvector::append_cstr(const char* text)
{
    TraceGuard tg("bstringvector::append_cstr");
    grow_for_append(); // a text inside one of our strings stays put: storage moves whole
    items[len + 1].assign_cstr(text);
    return ++len;
}

// Looks through the list in order and returns the first match, ignoring case, or 0.
int bstringvector::ifind(const bstring& s) const
{
    TraceGuard tg("bstringvector::ifind");
    for (int i = 1; i <= len; i++)
        if (items[i].icompare(s) == 0) return i;
    return 0;
}

void bstringvector::remove(int index)
{
    TraceGuard tg("bstringvector::remove");
    if (index < 1 || index > len) return;
    bstring gone;
    // Frees the removed text on return and empties the slot even when index is the last one and
    // the loop does not run.
    gone.move_from(items[index]);
    // Removing 2 of 4 moves 3 to 2 and 4 to 3; slot 4 is left empty, ready for the next append.
    for (int i = index; i < len; i++)
        items[i].move_from(items[i + 1]);
    len--;
}
