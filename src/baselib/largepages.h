// largepages: large work arrays on large pages. A first touch of a fresh
// page costs the system a fault, which on some machines (virtual ones above
// all) is dearer than the work done on the page: a pass that fills a new
// array of a hundred megabytes spent most of its time in faults. A large
// page takes one fault for 512 small ones. A hint only: where the system
// has no large pages, nothing changes but the call.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace largepages {

// Arrays from this size on are worth the hint.
constexpr std::size_t worth = std::size_t{1} << 22;

// Asks for large pages under the whole 2 MiB pieces of a block not yet
// touched (pages already there stay as they are).
void advise(void* block, std::size_t bytes);

// A block of the given bytes from the C heap (null when there is none),
// aligned for alignment (a power of two): a large one aligned and rounded up
// to whole large pages, and advised, so that it has no small pages at its
// ends. release() gives it back.
void* allocate(std::size_t bytes, std::size_t alignment = alignof(std::max_align_t));
void release(void* block);

// The allocator of work arrays held for a while and dropped: large ones
// whole large pages (up to 2 MiB more than asked).
template <class T> struct allocator
{
    using value_type = T;
    allocator() = default;
    template <class U> allocator(const allocator<U>&) {}
    T* allocate(std::size_t n)
    {
        void* p = largepages::allocate(n * sizeof(T), alignof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { release(p); }
    template <class U> bool operator==(const allocator<U>&) const { return true; }
};

template <class T> using array = std::vector<T, allocator<T>>;

// Gives v room for n elements, on large pages where it is large and has
// less room now (its elements are dropped then; the block is the size
// asked, its ends may stay on small pages); its length is unchanged
// otherwise. Fill it with resize or assign afterwards.
template <class T> void reserve(std::vector<T>& v, std::size_t n)
{
    if (v.capacity() >= n) return;
    std::vector<T>().swap(v);
    v.reserve(n);
    if (n * sizeof(T) >= worth) advise(v.data(), n * sizeof(T));
}

// A vector of n copies of x, on large pages where it is large.
template <class T> std::vector<T> filled(std::size_t n, const T& x = T())
{
    std::vector<T> v;
    reserve(v, n);
    v.assign(n, x);
    return v;
}

} // namespace largepages
