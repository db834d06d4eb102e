// trilist: the front triangles at one node of the 3D front, in the order
// they were added. Up to `local` of them lie in the record itself, so that
// a walk over the nodes near a point reads a node's list with its length in
// one cache line; a longer list moves to the heap. The operations are those
// of a vector of ints that the front uses. The list's version moves on with
// every change of it, and with touch() when the corners of a triangle on it
// change: a search over the list whose result was kept with the version
// still holds while the version does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

class alignas(64) trilist
{
public:
    static constexpr int local = 12;

    trilist() = default;
    trilist(const trilist& o) { assign(o.begin(), o.size()); }
    trilist(trilist&& o) noexcept { take(o); }
    trilist& operator=(const trilist& o)
    {
        if (this != &o) {
            n = 0;
            assign(o.begin(), o.size());
            ++ver;
        }
        return *this;
    }
    trilist& operator=(trilist&& o) noexcept
    {
        if (this != &o) {
            const std::uint32_t mine = ver;
            release();
            take(o);
            ver = mine + 1;
        }
        return *this;
    }
    ~trilist() { release(); }

    int* begin() { return cap > local ? heap : inline_items; }
    const int* begin() const { return cap > local ? heap : inline_items; }
    int* end() { return begin() + n; }
    const int* end() const { return begin() + n; }
    const int* data() const { return begin(); }
    size_t size() const { return static_cast<size_t>(n); }
    bool empty() const { return n == 0; }
    int front() const { return *begin(); }
    int operator[](size_t i) const { return begin()[i]; }
    void clear()
    {
        n = 0;
        ++ver;
    }
    void push_back(int t)
    {
        if (n == cap) grow(2 * cap);
        begin()[n++] = t;
        ++ver;
    }
    // Removes every entry equal to t, keeping the order of the rest.
    void remove(int t)
    {
        n = static_cast<int>(std::remove(begin(), end(), t) - begin());
        ++ver;
    }
    // The corners of a triangle on the list have changed.
    void touch() { ++ver; }
    std::uint32_t version() const { return ver; }
    // A copy as a vector, for the callers that change the list while they
    // go through it.
    std::vector<int> copy() const
    {
        std::vector<int> out(size());
        if (n > 0) std::memcpy(out.data(), begin(), sizeof(int) * size());
        return out;
    }

private:
    int n = 0, cap = local;
    std::uint32_t ver = 0;
    union {
        int inline_items[local];
        int* heap;
    };

    void grow(int to)
    {
        int* p = new int[static_cast<size_t>(to)];
        std::memcpy(p, begin(), sizeof(int) * static_cast<size_t>(n));
        release();
        heap = p;
        cap = to;
    }
    void assign(const int* p, size_t count)
    {
        if (static_cast<int>(count) > cap) grow(static_cast<int>(count));
        std::memcpy(begin(), p, sizeof(int) * count);
        n = static_cast<int>(count);
    }
    void release()
    {
        if (cap > local) delete[] heap;
        cap = local;
    }
    void take(trilist& o)
    {
        n = o.n;
        cap = o.cap;
        ver = o.ver;
        ++o.ver;
        if (o.cap > local) {
            heap = o.heap;
        } else {
            std::memcpy(inline_items, o.inline_items, sizeof(int) * static_cast<size_t>(o.n));
        }
        o.n = 0;
        o.cap = local;
    }
};

static_assert(sizeof(trilist) == 64, "a node's list fills one cache line");
