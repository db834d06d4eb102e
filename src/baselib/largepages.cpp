/*
 * Gives out blocks of the C heap and hints large ones onto large pages. The size threshold picks
 * the path in allocate, while release serves both.
 */
#include "baselib/largepages.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void largepages::advise(void* block, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t small_page = 4096, large_page = std::uintptr_t{1} << 21;
    // The start is rounded up and the end down to small pages, because madvise needs an aligned
    // start and the edge pages may hold neighbouring data.
    const std::uintptr_t from =
        (reinterpret_cast<std::uintptr_t>(block) + small_page - 1) & ~(small_page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(small_page - 1);
    if (to > from + large_page) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

void* largepages::allocate(std::size_t bytes, std::size_t alignment)
{
    if (bytes < worth) {
        // Zero bytes become one, so null means failure only.
        if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes == 0 ? 1 : bytes);
        // Over-aligned elements (a cache line each): whole multiples of it.
        const std::size_t whole = (bytes + alignment - 1) / alignment * alignment;
        return std::aligned_alloc(alignment, whole == 0 ? alignment : whole);
    }
    constexpr std::size_t large_page = std::size_t{1} << 21;
    // 5 MiB becomes 6 MiB.
    const std::size_t whole = (bytes + large_page - 1) & ~(large_page - 1);
    void* block = std::aligned_alloc(large_page, whole);
    if (block) advise(block, whole);
    return block;
}

void largepages::release(void* block)
{
    std::free(block);
}
