// The bucket grid of the advancing-front mesher.
#include "domain/bucketgrid.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"

#include <algorithm>
#include <bit>
#include <cmath>

double bucketgrid::setup(const dpoint3& lo, const dpoint3& hi, double size, int r)
{
    TraceGuard tg("bucketgrid::setup");
    if (!(size > 0) || !std::isfinite(size))
        Thrower::internal_error("Bucket size must be positive");
    const double ext[3] = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    for (double e : ext)
        if (!(e >= 0) || !std::isfinite(e))
            Thrower::internal_error("Bucket grid over an empty box");
    int n[3];
    for (;;) {
        origin = {lo.x - 0.001 * size, lo.y - 0.001 * size, lo.z - 0.001 * size};
        for (int a = 0; a < 3; ++a) {
            const double c = std::trunc((ext[a] + 0.002 * size) / size) + 1;
            n[a] = c > 1e9 ? 1000000000 : static_cast<int>(c);
        }
        const int m = std::max({n[0], n[1], n[2]});
        if (m <= max_buckets) break;
        size *= static_cast<float>(m) / static_cast<float>(max_buckets);
    }
    h = size;
    nx = n[0], ny = n[1], nz = n[2];
    buckets.assign(static_cast<std::size_t>(nx) * ny * nz, {});
    marks.assign(buckets.size(), 0);
    occupied.assign(static_cast<std::size_t>(nx) * ny, 0);
    stamp = 1;
    listed.clear();
    reach = r;
    return h;
}

bucketgrid::coords bucketgrid::insert(int node, const dpoint3& p)
{
    TraceGuard tg("bucketgrid::insert");
    if (nx == 0) Thrower::internal_error("Bucket grid not set up");
    const coords c = locate(p);
    buckets[index(c)].push_back(node);
    mark_occupied(c, true);
    return c;
}

bucketgrid::coords bucketgrid::move(int node, coords old, const dpoint3& p)
{
    TraceGuard tg("bucketgrid::move");
    if (nx == 0) Thrower::internal_error("Bucket grid not set up");
    const coords c = locate(p);
    if (c == old) return c;
    if (old.i >= 1 && old.i <= nx && old.j >= 1 && old.j <= ny && old.k >= 1 && old.k <= nz) {
        std::vector<int>& from = buckets[index(old)];
        auto at = std::find(from.begin(), from.end(), node);
        if (at != from.end()) from.erase(at);
        mark_occupied(old, !from.empty());
    }
    buckets[index(c)].push_back(node);
    mark_occupied(c, true);
    return c;
}

void bucketgrid::renumber(const std::vector<int>& map)
{
    TraceGuard tg("bucketgrid::renumber");
    const std::size_t step = static_cast<std::size_t>(nx) * ny;
    for (std::size_t at = 0; at < buckets.size(); ++at) {
        std::vector<int>& b = buckets[at];
        std::size_t kept = 0;
        for (int node : b) {
            const int to = node >= 0 && std::size_t(node) < map.size() ? map[node] : 0;
            if (to > 0) b[kept++] = to;
        }
        b.resize(kept);
        const std::uint64_t bit = std::uint64_t(1) << (at / step);
        std::uint64_t& col = occupied[at % step];
        col = kept > 0 ? col | bit : col & ~bit;
    }
}

bucketgrid::coords bucketgrid::neighbourhood(const dpoint3& p, bool clear)
{
    TraceGuard tg("bucketgrid::neighbourhood");
    if (nx == 0) Thrower::internal_error("Bucket grid not set up");
    if (clear) {
        listed.clear();
        // A new stamp unmarks every bucket; the marks are cleared by hand
        // only when the stamp wraps round.
        if (++stamp == 0) {
            std::fill(marks.begin(), marks.end(), 0);
            stamp = 1;
        }
    }
    return gather(p);
}

bucketgrid::coords bucketgrid::gather(const dpoint3& p)
{
    const coords c = locate(p);
    // An empty bucket adds nothing to a scan and stays off the list: most
    // buckets near a front are empty, the front being a surface in space.
    // The occupied buckets of a column's stretch are read off its mask. The
    // tables are read through locals, and the buckets found are gathered
    // into a local table (up to `room` of them) and added to the list at
    // once: a growing list may call the allocator, after which members
    // would be read again.
    const std::uint64_t* occ = occupied.data();
    std::uint32_t* mark = marks.data();
    const std::vector<int>* base = buckets.data();
    const std::uint32_t now = stamp;
    constexpr std::size_t room = 128;
    const std::vector<int>* found[room];
    std::size_t count = 0;
    auto enlist = [&](std::size_t at) {
        if (mark[at] == now) return;
        mark[at] = now;
        if (count == room) {
            listed.insert(listed.end(), found, found + count);
            count = 0;
        }
        found[count++] = base + at;
    };
    const std::size_t wide = static_cast<std::size_t>(nx),
                      step = wide * static_cast<std::size_t>(ny);
    if (occ[column(c)] >> (c.k - 1) & 1) enlist(index(c));
    // In the order i, j, k, the outermost first: the scans' hit lists keep it.
    const int r = reach;
    const int k0 = c.k - r > 1 ? c.k - r : 1, k1 = c.k + r < nz ? c.k + r : nz;
    const int i0 = c.i - r > 1 ? c.i - r : 1, i1 = c.i + r < nx ? c.i + r : nx;
    const int j0 = c.j - r > 1 ? c.j - r : 1, j1 = c.j + r < ny ? c.j + r : ny;
    // Bits k0 - 1 .. k1 - 1.
    const std::uint64_t stretch = (~std::uint64_t(0) >> (64 - (k1 - k0 + 1))) << (k0 - 1);
    for (int i = i0; i <= i1; ++i)
        for (int j = j0; j <= j1; ++j) {
            const std::size_t col = static_cast<std::size_t>(j - 1) * wide + (i - 1);
            for (std::uint64_t bits = occ[col] & stretch; bits != 0; bits &= bits - 1)
                enlist(col + static_cast<std::size_t>(std::countr_zero(bits)) * step);
        }
    listed.insert(listed.end(), found, found + count);
    return c;
}

void bucketgrid::release()
{
    TraceGuard tg("bucketgrid::release");
    buckets.clear();
    buckets.shrink_to_fit();
    marks.clear();
    marks.shrink_to_fit();
    occupied.clear();
    occupied.shrink_to_fit();
    listed.clear();
    nx = ny = nz = 0;
}
