/*
 * Keeps (index, value) pairs at positions 1 to len of two parallel arrays, so a change of position
 * is made in both arrays together. set and insert_at place a pair, and both end in append_pair
 * when the list has to grow at its end. set relies on ascending order to stop its scan early,
 * while find scans the whole list and works in any order. Entry 0 is a guard slot, tested for
 * stray writes when the list is released or destroyed.
 */
#include "baselib/ldvector.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/twostore_impl.h"

template class twostore<ldvector, std::int32_t, double>;

// A NaN in the value store counts as written.
bool ldvector::slot0_written() const
{
    return cap >= 1 && first && second && (first[0] != 0 || !(second[0] == 0.0));
}

ldvector::~ldvector()
{
    if (slot0_written()) containers::log_fault("", "ldvector[0] corrupt!", "");
}

void ldvector::release()
{
    TraceGuard tg("ldvector::release");
    if (slot0_written()) {
        // Entry 0 is cleared before the raise, so a repeated release passes the test and reaches
        // free_stores.
        first[0] = 0;
        second[0] = 0.0;
        rt_exception::raise_uncle("ldvector[0] corrupt!");
    }
    free_stores();
}

ldvector& ldvector::move_from(ldvector& other)
{
    if (&other == this) return *this;
    // Own storage goes before the swap; otherwise the old arrays would pass to other.
    if (cap > 0) release();
    swap_header(other);
    return *this;
}

ldvector& ldvector::assign(const ldvector& other)
{
    if (&other == this) return *this;
    if (cap < other.len) resize(other.len, other.cap);
    if (other.len > 0) {
        std::copy(other.first + 1, other.first + other.len + 1, first + 1);
        std::copy(other.second + 1, other.second + other.len + 1, second + 1);
    }
    len = other.len;
    return *this;
}

ldvector& ldvector::assign_scaled(const ldvector& other, double factor)
{
    // Works for the list itself too: no resize is needed then, and each value is scaled in place.
    if (cap < other.len) resize(other.len, other.cap);
    for (int i = 1; i <= other.len; ++i) {
        first[i] = other.first[i];
        second[i] = other.second[i] * factor;
    }
    len = other.len;
    return *this;
}

int ldvector::append(std::int32_t index, double value)
{
    return append_pair(index, value);
}

int ldvector::set(std::int32_t index, double value)
{
    TraceGuard tg("ldvector::set");
    for (int k = 1; k <= len; ++k) {
        if (first[k] == index) {
            second[k] = value;
            return k;
        }
        // The first larger index marks the place of a new pair; this holds only while the list is
        // ascending.
        if (first[k] > index) {
            insert_at(k, index, value);
            return k;
        }
    }
    return append_pair(index, value);
}

void ldvector::insert_at(int k, std::int32_t index, double value)
{
    TraceGuard tg("ldvector::insert_at");
    if (k > len) {
        append_pair(index, value);
        return;
    }
    if (k < 1) rt_exception::raise_trap_fmt("ldvector insert at position %d", k);
    // The last pair is saved because the shift overwrites its place; append_pair puts it back at
    // the new end and makes room if needed. Inserting 4 at position 2 of 2, 5, 9 gives 2, 5, 5,
    // then 2, 4, 5, then 2, 4, 5, 9.
    const std::int32_t last_index = first[len];
    const double last_value = second[len];
    std::copy_backward(first + k, first + len, first + len + 1);
    std::copy_backward(second + k, second + len, second + len + 1);
    first[k] = index;
    second[k] = value;
    append_pair(last_index, last_value);
}

int ldvector::find(std::int32_t index) const
{
    TraceGuard tg("ldvector::find");
    for (int i = 1; i <= len; ++i)
        if (first[i] == index) return i;
    return 0;
}

void ldvector::sort()
{
    TraceGuard tg("ldvector::sort");
    // Exchange sort in place. Pairs with equal indices may change their order: 2a, 2b, 1 becomes
    // 1, 2b, 2a.
    for (int i = 1; i < len; ++i)
        for (int j = i + 1; j <= len; ++j)
            if (first[j] < first[i]) {
                std::swap(first[i], first[j]);
                std::swap(second[i], second[j]);
            }
}
