// heapbytes: the counting allocation functions (see heapbytes.h). The C
// allocation functions are replaced, so that operator new and the sparse
// matrix's own blocks (malloc and realloc) are counted alike; they hand the
// work to the C library's own.
#include "heapbytes.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

// A sanitizer puts its own allocator in the C library's place and calls it
// before this file's statics are set up: there the functions are not
// replaced, and the counts stay 0.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HEAPBYTES_COUNTS 0
#else
#define HEAPBYTES_COUNTS 1
#endif

#if HEAPBYTES_COUNTS
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);
void __libc_free(void* p);
}

#endif

namespace {
std::atomic<long long> in_use{0};
std::atomic<long long> highest{0};

#if HEAPBYTES_COUNTS
void* counted(void* p)
{
    if (!p) return p;
    const long long n = static_cast<long long>(malloc_usable_size(p));
    const long long now = in_use.fetch_add(n, std::memory_order_relaxed) + n;
    long long top = highest.load(std::memory_order_relaxed);
    while (now > top && !highest.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
    }
    return p;
}

void released(void* p)
{
    if (p)
        in_use.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}
#endif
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

#if HEAPBYTES_COUNTS
extern "C" {

void* malloc(std::size_t size)
{
    return counted(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size)
{
    return counted(__libc_calloc(count, size));
}

void* realloc(void* p, std::size_t size)
{
    const long long before = p ? static_cast<long long>(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, size);
    if (!q && size != 0) return q; // p is left as it was
    in_use.fetch_sub(before, std::memory_order_relaxed);
    return counted(q);
}

void* memalign(std::size_t align, std::size_t size)
{
    return counted(__libc_memalign(align, size));
}

void* aligned_alloc(std::size_t align, std::size_t size)
{
    return counted(__libc_memalign(align, size));
}

int posix_memalign(void** out, std::size_t align, std::size_t size)
{
    void* p = counted(__libc_memalign(align, size));
    if (!p) return 12; // ENOMEM
    *out = p;
    return 0;
}

void free(void* p)
{
    released(p);
    __libc_free(p);
}

} // extern "C"
#endif
