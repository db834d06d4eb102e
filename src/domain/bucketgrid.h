// bucketgrid: a uniform grid of at most 50 buckets per axis over a box, each
// bucket a list of node numbers, for the advancing-front mesher's question
// "which front nodes lie near this point". The grid owns its buckets; the
// query list holds views of them until the next query or release.
#pragma once

#include "baselib/points.h"

#include <cstdint>
#include <vector>

class bucketgrid
{
public:
    static constexpr int max_buckets = 50; // per axis
    static_assert(max_buckets <= 64, "a column of buckets is one 64-bit mask");

    struct coords
    {
        std::uint8_t i = 0, j = 0, k = 0; // 1-based bucket indices
        bool operator==(const coords&) const = default;
    };

    // Lays the grid over the box [lo, hi] for the bucket size h (> 0),
    // enlarged until no axis needs more than 50 buckets; returns the size used.
    double setup(const dpoint3& lo, const dpoint3& hi, double h, int reach);
    // Appends the node to the bucket of p (also when it is there already).
    coords insert(int node, const dpoint3& p);
    // Appends the node to bucket c (coordinates within the grid).
    void append(coords c, int node)
    {
        buckets[index(c)].push_back(node);
        mark_occupied(c, true);
    }
    // Moves the node to the bucket of p when that is not its old bucket.
    coords move(int node, coords old, const dpoint3& p);
    // map[old] = new number (index 0 unused); nodes sent to 0 or below leave.
    void renumber(const std::vector<int>& map);
    // Adds the bucket of p and those within the reach to the query list
    // (emptied first when clear is set); a bucket is listed once, an empty
    // one not at all.
    coords neighbourhood(const dpoint3& p, bool clear);
    const std::vector<const std::vector<int>*>& query() const { return listed; }
    const std::vector<int>& bucket(coords c) const { return buckets[index(c)]; }
    // The coordinates of a bucket on the query list.
    coords coords_of(const std::vector<int>* b) const
    {
        const std::size_t at = static_cast<std::size_t>(b - buckets.data());
        return {std::uint8_t(at % nx + 1), std::uint8_t(at / nx % ny + 1),
                std::uint8_t(at / nx / ny + 1)};
    }
    // The bucket of p alone (the query list is left as it is).
    const std::vector<int>& bucket_at(const dpoint3& p) const { return buckets[index(locate(p))]; }
    void release();

    int reach = 0;
    int nx = 0, ny = 0, nz = 0; // 0: no grid
    double h = 0;
    dpoint3 origin;

private:
    // neighbourhood past its checks, in a frame without cleanups (no guard,
    // no local with a destructor): the compiler keeps the values of its
    // loops in registers.
    [[gnu::noinline]] coords gather(const dpoint3& p);

    std::vector<std::vector<int>> buckets;       // owned: x fastest
    std::vector<const std::vector<int>*> listed; // views of buckets
    // marks[b] == stamp: bucket b is on the query list already.
    std::vector<std::uint32_t> marks;
    // Per column of buckets (i, j), bit k - 1 set: bucket (i, j, k) holds a
    // node (read by the queries in place of the buckets themselves, a
    // column's stretch at a time: most buckets near a front are empty).
    std::vector<std::uint64_t> occupied;
    std::uint32_t stamp = 1;
    // The bucket index along one axis, floor((v - origin) / h) + 1 kept in
    // 1..n: a point a rounding step outside the box belongs to the border
    // bucket. The floor is taken by truncation, on the quotients in [0, n)
    // alone: one below 0 (or not a number) gives bucket 1, one of n or more
    // bucket n, as the floor of either would.
    static std::uint8_t along(double v, double o, double step, int n)
    {
        const double q = (v - o) / step;
        if (!(q >= 0)) return 1;
        if (q >= n) return static_cast<std::uint8_t>(n);
        return static_cast<std::uint8_t>(static_cast<int>(q) + 1);
    }
    // In the header: the size field locates a point at every step.
    coords locate(const dpoint3& p) const
    {
        return {along(p.x, origin.x, h, nx), along(p.y, origin.y, h, ny),
                along(p.z, origin.z, h, nz)};
    }
    std::size_t index(coords c) const
    {
        return (std::size_t(c.k - 1) * ny + (c.j - 1)) * nx + (c.i - 1);
    }
    std::size_t column(coords c) const { return std::size_t(c.j - 1) * nx + (c.i - 1); }
    void mark_occupied(coords c, bool on)
    {
        const std::uint64_t bit = std::uint64_t(1) << (c.k - 1);
        occupied[column(c)] = on ? occupied[column(c)] | bit : occupied[column(c)] & ~bit;
    }
};
