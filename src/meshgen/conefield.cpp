#include "meshgen/conefield.h"

#include "baselib/TraceGuard.h"

#include <algorithm>

namespace {
constexpr int leaf_points = 8; // a box of no more points is not split
constexpr int max_depth = 48;  // coincident points end the splitting here
} // namespace

// The box's points are p[first .. last): its smallest spacing, then, when it
// holds more than a leaf's points, four children over its quarters, the
// points sorted by quarter.
void conefield::split(std::vector<place>& p, int b, int depth)
{
    if (depth == 0) TraceGuard tg("conefield::split");
    box B = boxes[static_cast<std::size_t>(b)];
    for (int k = B.first; k < B.last; ++k)
        B.smin = std::min(B.smin, p[static_cast<std::size_t>(k)].s);
    boxes[static_cast<std::size_t>(b)].smin = B.smin;
    if (B.last - B.first <= leaf_points || depth >= max_depth) return;
    const double h = 0.5 * B.side, mx = B.x0 + h, my = B.y0 + h;
    auto at = [&](int k) { return p.begin() + k; };
    const auto low = [&](const place& q) { return q.y < my; };
    const auto left = [&](const place& q) { return q.x < mx; };
    const int ym = static_cast<int>(std::partition(at(B.first), at(B.last), low) - p.begin());
    const int x1 = static_cast<int>(std::partition(at(B.first), at(ym), left) - p.begin());
    const int x2 = static_cast<int>(std::partition(at(ym), at(B.last), left) - p.begin());
    const int kids = static_cast<int>(boxes.size());
    boxes[static_cast<std::size_t>(b)].kids = kids;
    boxes.push_back({B.x0, B.y0, h, 1e300, -1, B.first, x1});
    boxes.push_back({mx, B.y0, h, 1e300, -1, x1, ym});
    boxes.push_back({B.x0, my, h, 1e300, -1, ym, x2});
    boxes.push_back({mx, my, h, 1e300, -1, x2, B.last});
    for (int m = 0; m < 4; ++m)
        split(p, kids + m, depth + 1);
}
