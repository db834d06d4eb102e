/*
 * Holds the parts of the flat containers that do not depend on the element type: the growth rule,
 * the raising of faults, and the links to the thread's byte counter and the large-page hint. The
 * templates call in here with their class name, which goes into the message. The fault functions
 * end by raising, so control does not come back to the container.
 */
#include "baselib/flatvector.h"

#include "baselib/TraceGuard.h"
#include "baselib/largepages.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

int containers::grown_capacity(const char* cls, int capacity)
{
    // Computed in 64 bits, since five times a large int capacity would overflow. Capacity 10 gives
    // 50 / 4 = 12, plus 8 = 20; capacity 0 gives 8.
    long long c =
        static_cast<long long>(capacity) * (growth_divisor + 1) / growth_divisor + growth_addend;
    if (c > max_capacity) {
        // Near the limit growth is cut to the limit; only a container already at it faults.
        if (capacity >= max_capacity) capacity_fault(cls, c);
        c = max_capacity;
    }
    return static_cast<int>(c);
}

void containers::index_fault(const char* cls, int i, int lo, int hi)
{
    TraceGuard tg("containers::index_fault");
    rt_exception::raise_trap_fmt("%s index %d outside %d..%d", cls, i, lo, hi);
}

void containers::matrix_index_fault(const char* cls, int i, int j, int rows, int cols)
{
    TraceGuard tg("containers::matrix_index_fault");
    rt_exception::raise_trap_fmt("%s element (%d,%d) outside %d x %d", cls, i, j, rows, cols);
}

void containers::view_resize_fault(const char* cls, const void* self, int length, int capacity,
                                   const void* data, int ref)
{
    TraceGuard tg("containers::view_resize_fault");
    threadinfo* rec = threadinfo::current();
    // The header goes to the debug stream, flushed, before the raise leaves this function.
    if (rec->dbf) {
        std::fprintf(rec->dbf, "%p (%d,%d,%p) REF=%d\n", self, length, capacity, data, ref);
        std::fflush(rec->dbf);
    }
    rt_exception::raise_trap_fmt("Illegal %s Reference Resize", cls);
}

void containers::view_release_fault(const char* cls)
{
    TraceGuard tg("containers::view_release_fault");
    rt_exception::raise_trap_fmt("Illegal %s Reference Release", cls);
}

void containers::capacity_fault(const char* cls, long long wanted)
{
    TraceGuard tg("containers::capacity_fault");
    rt_exception::raise_trap_fmt("%s capacity %lld exceeds the limit", cls, wanted);
}

void containers::view_range_fault(const char* cls, int k, int n, int capacity)
{
    TraceGuard tg("containers::view_range_fault");
    rt_exception::raise_uncle_fmt("%s view of %d elements at %d outside capacity %d", cls, n, k,
                                  capacity);
}

void containers::log_fault(const char* head, const char* cls, const char* tail) noexcept
{
    // Without a debug stream the message is dropped, as the calling destructor cannot raise.
    FILE* dbf = threadinfo::current()->dbf;
    if (!dbf) return;
    std::fprintf(dbf, "%s%s%s\n", head, cls, tail);
    std::fflush(dbf);
}

void containers::hint_large_pages(void* block, std::size_t bytes)
{
    if (bytes >= largepages::worth) largepages::advise(block, bytes);
}

void containers::count_bytes(long long delta)
{
    threadinfo::count_bytes(delta);
}
