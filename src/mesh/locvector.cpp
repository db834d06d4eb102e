/*
 * Grows and frees a one-based array of owned evaluators, reporting the bytes of array and
 * evaluators to threadinfo as they come and go.
 */
#include "mesh/locvector.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"

namespace {

std::int64_t array_bytes(int cap)
{
    // Slot 0 stays unused, hence one pointer more than cap: capacity 4 takes 5.
    return static_cast<std::int64_t>(cap + 1) * static_cast<std::int64_t>(sizeof(locrec*));
}

} // namespace

locvector::~locvector()
{
    if (!slots) return;
    for (int i = 1; i <= cap; ++i)
        delete slots[i];
    delete[] slots;
    threadinfo::count_bytes(-array_bytes(cap) - static_cast<std::int64_t>(cap) * sizeof(locrec));
}

void locvector::resize(int count, int m)
{
    const int want = count > m ? count : m;
    if (want > cap) {
        TraceGuard tg("locvector::resize");
        // Value-initialised, so slot 0 and the slots not yet filled hold null.
        locrec** fresh = new locrec*[want + 1]();
        threadinfo::count_bytes(array_bytes(want));
        // Only the pointers move, so references to existing evaluators stay valid.
        for (int i = 1; i <= cap; ++i)
            fresh[i] = slots[i];
        if (slots) {
            delete[] slots;
            threadinfo::count_bytes(-array_bytes(cap));
        }
        slots = fresh;
        for (int i = cap + 1; i <= want; ++i) {
            slots[i] = new locrec;
            threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(locrec)));
            // Advanced per evaluator, so a throwing allocation leaves cap counting only filled
            // slots.
            cap = i;
        }
    }
    n = count;
}

void locvector::destruct()
{
    TraceGuard tg("locvector::destruct");
    if (slots) {
        for (int i = 1; i <= cap; ++i)
            delete slots[i];
        delete[] slots;
        threadinfo::count_bytes(-array_bytes(cap) -
                                static_cast<std::int64_t>(cap) * sizeof(locrec));
    }
    slots = nullptr;
    n = cap = 0;
}
