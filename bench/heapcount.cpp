// heapcount: the counting allocation functions (see heapcount.h).
#include "heapcount.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {
std::atomic<long long> heap_allocations{0};
std::atomic<long long> heap_bytes{0};

// A block costs its usable size and the allocator's size word before it.
long long block_bytes(void* p)
{
    return static_cast<long long>(malloc_usable_size(p) + sizeof(std::size_t));
}

void release(void* p) noexcept
{
    if (!p) return;
    heap_bytes.fetch_sub(block_bytes(p), std::memory_order_relaxed);
    std::free(p);
}
} // namespace

long long heapcount::bytes()
{
    return heap_bytes.load();
}

long long heapcount::allocations()
{
    return heap_allocations.load();
}

void* operator new(std::size_t size)
{
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) {
        heap_bytes.fetch_add(block_bytes(p), std::memory_order_relaxed);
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
    release(p);
}

void operator delete[](void* p) noexcept
{
    release(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
