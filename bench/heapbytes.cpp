// heapbytes: the counting allocation functions (see heapbytes.h).
#include "heapbytes.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long long> in_use{0};
std::atomic<long long> highest{0};

void counted(void* p)
{
    const long long now = in_use.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long top = highest.load(std::memory_order_relaxed);
    while (now > top && !highest.compare_exchange_weak(top, now)) {
    }
}

void released(void* p)
{
    if (p) in_use.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}
} // namespace

long long heapbytes::current()
{
    return in_use.load();
}

void heapbytes::reset_peak()
{
    highest.store(in_use.load());
}

long long heapbytes::peak()
{
    return highest.load();
}

void* operator new(std::size_t size)
{
    if (void* p = std::malloc(size ? size : 1)) {
        counted(p);
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

// The deletes hand back what the counting new took from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void* p) noexcept
{
    released(p);
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    released(p);
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    released(p);
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    released(p);
    std::free(p);
}
