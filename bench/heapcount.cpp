// heapcount: the counting allocation functions (see heapcount.h).
#include "heapcount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long long> heap_allocations{0};
}

long long heapcount::allocations()
{
    return heap_allocations.load();
}

void* operator new(std::size_t size)
{
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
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
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
