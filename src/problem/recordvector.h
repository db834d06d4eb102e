// recordvector: the 1-based vector of records that the problem's variables,
// equations and REPEAT loops share. It owns the storage of capacity + 1 record
// pointers (slot 0 stays null) and the records in slots 1..count; the storage
// grows by a fixed step per vector, or by a quarter once that is more (a
// domain of 10^5 regions appends in linear time), and is charged to the calling
// thread's byte counter whenever it is allocated or freed. One thread uses a
// vector at a time.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <cstdint>
#include <vector>

template <class R, int Step> class recordvector
{
public:
    static constexpr int step = Step;

    recordvector() = default;
    ~recordvector() { discard(); }
    recordvector(const recordvector&) = delete;
    recordvector& operator=(const recordvector&) = delete;

    int count() const { return n; }
    int capacity() const { return cap; }
    // Record i (1..count); slots up to the capacity hold null.
    R* operator[](int i) const
    {
        if (i < 0 || i > cap) bad_index(i);
        return slots[i];
    }

protected:
    int append(R* rec);         // rec: taken over; returns its index, the new count
    void drop_last();           // releases record count; the count drops by one
    void remove_at(int i);      // releases record i (1..count); later records move down one slot
    void release_all();         // every record and the storage; the vector is empty
    void reserve(int capacity); // storage for at least capacity records; records kept
    // Releases every record i with gone[i] set (gone: count + 1 entries); the
    // others move down, in their order, in one pass.
    void remove_marked(const std::vector<char>& gone);

private:
    [[noreturn]] void bad_index(int i) const;
    void grow(int to);
    void discard() noexcept;

    std::int32_t n = 0;
    std::int32_t cap = 0;
    R** slots = nullptr; // owned: cap + 1 slots, each record owned
};

template <class R, int Step> void recordvector<R, Step>::bad_index(int i) const
{
    rt_exception::raise_trap_fmt("record vector index %d outside 0..%d", i, cap);
}

// New storage of to + 1 slots (to > capacity): the old slots move, the rest are null.
template <class R, int Step> void recordvector<R, Step>::grow(int to)
{
    TraceGuard tg("recordvector::grow");
    R** fresh = new R*[to + 1]();
    threadinfo::count_bytes(static_cast<std::int64_t>(to + 1) * sizeof(R*));
    if (slots) {
        for (int i = 0; i <= cap; ++i)
            fresh[i] = slots[i];
        delete[] slots;
        threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) * sizeof(R*));
    }
    slots = fresh;
    cap = to;
}

template <class R, int Step> void recordvector<R, Step>::reserve(int capacity)
{
    TraceGuard tg("recordvector::reserve");
    if (capacity > cap) grow(capacity);
}

template <class R, int Step> int recordvector<R, Step>::append(R* rec)
{
    TraceGuard tg("recordvector::append");
    if (n + 1 > cap) {
        try {
            grow(cap + (cap / 4 > Step ? cap / 4 : Step));
        } catch (...) {
            delete rec;
            throw;
        }
    }
    slots[++n] = rec;
    return n;
}

template <class R, int Step> void recordvector<R, Step>::drop_last()
{
    TraceGuard tg("recordvector::drop_last");
    if (n < 1) Thrower::internal_error("record vector: no record to release");
    delete slots[n];
    slots[n--] = nullptr;
}

template <class R, int Step> void recordvector<R, Step>::remove_at(int i)
{
    TraceGuard tg("recordvector::remove_at");
    if (i < 1 || i > n) bad_index(i);
    delete slots[i];
    for (int k = i; k < n; ++k)
        slots[k] = slots[k + 1];
    slots[n--] = nullptr;
}

template <class R, int Step>
void recordvector<R, Step>::remove_marked(const std::vector<char>& gone)
{
    TraceGuard tg("recordvector::remove_marked");
    if (static_cast<int>(gone.size()) < n + 1) bad_index(static_cast<int>(gone.size()));
    int kept = 0;
    for (int i = 1; i <= n; ++i) {
        if (gone[static_cast<std::size_t>(i)]) {
            delete slots[i];
            slots[i] = nullptr;
            continue;
        }
        slots[++kept] = slots[i];
    }
    for (int i = kept + 1; i <= n; ++i)
        slots[i] = nullptr;
    n = kept;
}

template <class R, int Step> void recordvector<R, Step>::release_all()
{
    TraceGuard tg("recordvector::release_all");
    discard();
}

// Also the destructor's release: untraced, so that it cannot throw.
template <class R, int Step> void recordvector<R, Step>::discard() noexcept
{
    if (slots) {
        for (int i = 1; i <= n; ++i)
            delete slots[i];
        delete[] slots;
        threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) * sizeof(R*));
    }
    n = cap = 0;
    slots = nullptr;
}
