// conefield: the smallest of the cones s_k + G |x - p_k| over a fixed set of
// plane points p_k (a region's boundary nodes, s_k their spacing): the size
// field a front grows its cells by. A quadtree of the points, each box
// holding the smallest spacing of the points in it, lets a query descend
// only into the boxes whose bound can still beat the best cone found, the
// nearest first; a scan of every point near the query cost time quadratic
// in the number of boundary nodes on dense boundaries (many vertices,
// narrow gaps). The points are numbered 1..count; the caller's cone function
// gives a point's cone at the query point, so a spacing lowered after the
// build is seen where its box is visited (the bounds are those of the build).
#pragma once

#include "baselib/fpmath.h"

#include <cstdint>
#include <vector>

class conefield
{
public:
    // The points' positions xy(k) (with .x and .y) and spacings spacing(k).
    template <class XY, class S> void build(int count, XY xy, S spacing);
    // min(bound, smallest cone at (x, y)) with slope G >= 0: cone(k, best)
    // is point k's cone at (x, y) (at least G times the plane distance above
    // its spacing), or anything not below best when it cannot beat it.
    template <class C> double at(double x, double y, double G, double bound, C cone) const;

private:
    struct box
    {
        double x0, y0, side;      // the square
        double smin;              // smallest spacing in it; 1e300 when empty
        std::int32_t kids;        // first of four children, or -1 for a leaf
        std::int32_t first, last; // a leaf's points: items[first .. last)
    };
    struct place
    {
        double x, y, s;
        std::int32_t k;
    };
    void split(std::vector<place>& p, int b, int depth);

    std::vector<box> boxes; // 0 the root
    std::vector<std::int32_t> items;
    mutable std::vector<std::int32_t> stack; // boxes of a query
};

template <class XY, class S> void conefield::build(int count, XY xy, S spacing)
{
    boxes.clear(), items.clear();
    if (count <= 0) return;
    std::vector<place> p(static_cast<std::size_t>(count));
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int k = 1; k <= count; ++k) {
        const auto q = xy(k);
        p[static_cast<std::size_t>(k - 1)] = {q.x, q.y, spacing(k), k};
        x0 = q.x < x0 ? q.x : x0, y0 = q.y < y0 ? q.y : y0;
        x1 = q.x > x1 ? q.x : x1, y1 = q.y > y1 ? q.y : y1;
    }
    double side = x1 - x0 > y1 - y0 ? x1 - x0 : y1 - y0;
    side = side > 0 ? side * (1 + 1e-12) : 1.0;
    boxes.push_back({x0, y0, side, 1e300, -1, 0, count});
    split(p, 0, 0);
    items.resize(p.size());
    for (std::size_t k = 0; k < p.size(); ++k)
        items[k] = p[k].k;
}

template <class C> double conefield::at(double x, double y, double G, double bound, C cone) const
{
    double best = bound;
    if (boxes.empty()) return best;
    // The distance from (x, y) to a box: no point in it is nearer.
    auto gap = [&](const box& b) {
        const double dx = x < b.x0 ? b.x0 - x : (x > b.x0 + b.side ? x - b.x0 - b.side : 0.0);
        const double dy = y < b.y0 ? b.y0 - y : (y > b.y0 + b.side ? y - b.y0 - b.side : 0.0);
        return dx == 0 ? dy : (dy == 0 ? dx : fpmath::sqrt(dx * dx + dy * dy));
    };
    stack.clear();
    stack.push_back(0);
    while (!stack.empty()) {
        const box& b = boxes[static_cast<std::size_t>(stack.back())];
        stack.pop_back();
        if (!(b.smin + G * gap(b) < best)) continue;
        if (b.kids < 0) {
            for (int k = b.first; k < b.last; ++k) {
                const double v = cone(items[static_cast<std::size_t>(k)], best);
                if (v < best) best = v;
            }
            continue;
        }
        // The children, the farthest pushed first: the nearest is taken next.
        int kids[4];
        double far[4];
        for (int m = 0; m < 4; ++m) {
            const int k = b.kids + m;
            const double g = gap(boxes[static_cast<std::size_t>(k)]);
            int n = m;
            for (; n > 0 && far[n - 1] < g; --n)
                kids[n] = kids[n - 1], far[n] = far[n - 1];
            kids[n] = k, far[n] = g;
        }
        for (int m = 0; m < 4; ++m)
            stack.push_back(kids[m]);
    }
    return best;
}
