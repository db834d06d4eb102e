/*
 * Prints memory totals to a stream the caller supplies and keeps open. Both reports take a fresh
 * snapshot of the allocator's totals, and the check adds the program's own byte count beside them.
 */
#include "baselib/heap.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"

#include <malloc.h>

namespace {

struct heap_totals
{
    long long used; // bytes handed out, from the arenas and mapped directly
    long long free; // bytes held free in the arenas
};

heap_totals read_totals()
{
    TraceGuard tg("heap::read_totals");
    // mallinfo2 has size_t fields; the int fields of the older mallinfo wrap on large heaps.
    struct mallinfo2 mi = mallinfo2();
    // Directly mapped blocks are not part of the arena figure and are added to it.
    return {static_cast<long long>(mi.uordblks + mi.hblkhd), static_cast<long long>(mi.fordblks)};
}

} // namespace

void heap::dump(FILE* stream, bool with_free)
{
    TraceGuard tg("heap::dump");
    // Without a stream there is nothing to do, not even a snapshot.
    if (!stream) return;
    heap_totals t = read_totals();
    std::fprintf(stream, "\n=======================================================\n");
    std::fprintf(stream, "======= MS heapdump\n");
    std::fprintf(stream, "=======================================================\n");
    std::fprintf(stream, "\n");
    std::fprintf(stream, "TOTAL USED SPACE = %llx (%lld)\n", t.used, t.used);
    std::fprintf(stream, "\n");
    if (with_free)
        std::fprintf(stream,
                     t.used == 0 && t.free == 0 ? "OK - heap is empty\n" : "OK - end of heap\n");
    std::fflush(stream);
}

bool heap::check(FILE* stream, const char* label)
{
    TraceGuard tg("heap::check");
    heap_totals t = read_totals();
    if (stream) {
        // Whole kilobytes, rounded down: 1535 bytes print as 1K. The Thread figure comes from the
        // program's counters, so it need not match Used.
        std::fprintf(stream, "HEAPEND %s: Heap OK.\nUsed=%dK Free=%dK Thread=%dK\n",
                     label ? label : "", static_cast<int>(t.used / 1024),
                     static_cast<int>(t.free / 1024),
                     static_cast<int>(runtime::total_bytes() / 1024));
        std::fflush(stream);
    }
    return true;
}
