// The bucket grid of the advancing-front mesher.
#include "domain/bucketgrid.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"

#include <algorithm>
#include <cmath>

namespace {

// The bucket index along one axis, kept in 1..n: a point a rounding step
// outside the box belongs to the border bucket.
std::uint8_t along(double v, double origin, double h, int n)
{
    const double c = std::floor((v - origin) / h) + 1;
    if (!(c >= 1)) return 1;
    if (c > n) return static_cast<std::uint8_t>(n);
    return static_cast<std::uint8_t>(c);
}

} // namespace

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
    occupied.assign(buckets.size(), 0);
    stamp = 1;
    listed.clear();
    reach = r;
    return h;
}

bucketgrid::coords bucketgrid::locate(const dpoint3& p) const
{
    return {along(p.x, origin.x, h, nx), along(p.y, origin.y, h, ny), along(p.z, origin.z, h, nz)};
}

bucketgrid::coords bucketgrid::insert(int node, const dpoint3& p)
{
    TraceGuard tg("bucketgrid::insert");
    if (nx == 0) Thrower::internal_error("Bucket grid not set up");
    const coords c = locate(p);
    buckets[index(c)].push_back(node);
    occupied[index(c)] = 1;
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
        occupied[index(old)] = !from.empty();
    }
    buckets[index(c)].push_back(node);
    occupied[index(c)] = 1;
    return c;
}

void bucketgrid::renumber(const std::vector<int>& map)
{
    TraceGuard tg("bucketgrid::renumber");
    for (std::size_t at = 0; at < buckets.size(); ++at) {
        std::vector<int>& b = buckets[at];
        std::size_t kept = 0;
        for (int node : b) {
            const int to = node >= 0 && std::size_t(node) < map.size() ? map[node] : 0;
            if (to > 0) b[kept++] = to;
        }
        b.resize(kept);
        occupied[at] = kept > 0;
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
    const coords c = locate(p);
    // An empty bucket adds nothing to a scan and stays off the list: most
    // buckets near a front are empty, the front being a surface in space.
    auto enlist = [&](std::size_t at) {
        if (!occupied[at] || marks[at] == stamp) return;
        marks[at] = stamp;
        listed.push_back(&buckets[at]);
    };
    enlist(index(c));
    // In the order i, j, k, the outermost first: the scans' hit lists keep it.
    const std::size_t step = static_cast<std::size_t>(nx) * ny;
    const int k0 = std::max(1, c.k - reach), k1 = std::min(nz, c.k + reach);
    for (int i = std::max(1, c.i - reach); i <= std::min(nx, c.i + reach); ++i)
        for (int j = std::max(1, c.j - reach); j <= std::min(ny, c.j + reach); ++j) {
            const std::size_t first = index({std::uint8_t(i), std::uint8_t(j), std::uint8_t(k0)});
            for (int k = k0; k <= k1; ++k)
                enlist(first + static_cast<std::size_t>(k - k0) * step);
        }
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
