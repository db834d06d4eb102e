/*
 * Offers list and set operations on unsigned 16-bit values by passing each call to the shared flat
 * vector code inside a trace entry.
 */
#include "baselib/nvector.h"

#include "baselib/TraceGuard.h"
#include "baselib/flatvector_impl.h"

template class flatvector<nvector, std::uint16_t>;

int nvector::find(std::uint16_t key) const
{
    TraceGuard tg("nvector::find");
    return find_impl(key);
}

int nvector::enlist(std::uint16_t value)
{
    TraceGuard tg("nvector::enlist");
    return enlist_impl(value);
}

void nvector::enlist_all(const nvector& other)
{
    TraceGuard tg("nvector::enlist_all");
    enlist_all_impl(other);
}

void nvector::remove_value(std::uint16_t value)
{
    TraceGuard tg("nvector::remove_value");
    remove_value_impl(value);
}

void nvector::insert_sorted(std::uint16_t value)
{
    TraceGuard tg("nvector::insert_sorted");
    insert_sorted_impl(value);
}

// Feeds the values of other one at a time through insert_sorted_impl instead of merging two runs,
// so the order of other does not matter.
void nvector::merge_sorted(const nvector& other)
{
    TraceGuard tg("nvector::merge_sorted");
    // Reads other's fields afresh each step: other may be this vector.
    for (int i = 1; i <= other.len; ++i)
        insert_sorted_impl(other.data[i]);
}

void nvector::print_inline(FILE* f, const char* label, int width, int per_row) const
{
    TraceGuard tg("nvector::print_inline");
    // The lambda takes an int, the type %d expects, so 65535 prints as 65535 and not as -1.
    print_labelled(f, label, per_row, [&](int v) { std::fprintf(f, "%*d", width, v); });
}
