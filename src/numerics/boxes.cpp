/*
 * Grows boxes in place through minima and maxima, and cuts a 2D segment to a box one axis at a
 * time. Growth only widens limits, so a box started inverted at +1e300/-1e300 shrinks to a single
 * point at its first ordinary extension.
 */
#include "numerics/boxes.h"

#include "baselib/TraceGuard.h"

#include <algorithm>

box2& box2::extend(const dpoint& p)
{
    TraceGuard tg("box2::extend");
    xmin = std::min(xmin, p.x);
    ymin = std::min(ymin, p.y);
    xmax = std::max(xmax, p.x);
    ymax = std::max(ymax, p.y);
    return *this;
}

namespace {
// -1 below the lower limit, +1 above the upper one, 0 within.
int side(double v, double lo, double hi)
{
    return v < lo ? -1 : (v > hi ? 1 : 0);
}
} // namespace

// A coordinate difference of 0 with one point outside means both lie outside on
// the same side, which the rejections catch first, so no division meets a zero.
int box2::clip_segment(dpoint& start, dpoint& end, const dpoint& p, const dpoint& q) const
{
    TraceGuard tg("box2::clip_segment");
    dpoint& s = start;
    dpoint& e = end;
    s = p;
    e = q;
    const int sx = side(s.x, xmin, xmax);
    const int ex = side(e.x, xmin, xmax);
    int sy = side(s.y, ymin, ymax);
    int ey = side(e.y, ymin, ymax);
    // Leaves start and end as plain copies of P and Q.
    if ((sx == ex && sx != 0) || (sy == ey && sy != 0)) return 4;
    int moved = 0;
    if (sx != 0) {
        const double x = sx < 0 ? xmin : xmax;
        // The new y needs the old s.x, so x is set last. In the box 0..8, (-4,2) to (4,10) gets
        // start (0,6), then end (2,8), and returns 3.
        s.y = (e.y - s.y) * (x - s.x) / (e.x - s.x) + s.y;
        s.x = x;
        moved |= 1;
        sy = side(s.y, ymin, ymax);
    }
    if (ex != 0) {
        const double x = ex < 0 ? xmin : xmax;
        e.y = (x - s.x) * (e.y - s.y) / (e.x - s.x) + s.y;
        e.x = x;
        moved |= 2;
        ey = side(e.y, ymin, ymax);
    }
    // The x cuts may have put both ends beyond one y limit, as when the segment passes a corner;
    // start or end has then already moved.
    if (sy == ey && sy != 0) return 4;
    if (sy != 0) {
        const double y = sy < 0 ? ymin : ymax;
        s.x = (y - s.y) * (e.x - s.x) / (e.y - s.y) + s.x;
        s.y = y;
        moved |= 1;
    }
    if (ey != 0) {
        const double y = ey < 0 ? ymin : ymax;
        e.x = (y - s.y) * (e.x - s.x) / (e.y - s.y) + s.x;
        e.y = y;
        moved |= 2;
    }
    return moved;
}

box3& box3::extend(const dpoint3& p)
{
    TraceGuard tg("box3::extend");
    xmin = std::min(xmin, p.x);
    ymin = std::min(ymin, p.y);
    zmin = std::min(zmin, p.z);
    xmax = std::max(xmax, p.x);
    ymax = std::max(ymax, p.y);
    zmax = std::max(zmax, p.z);
    return *this;
}

// An inverted z range stays inverted, so the 3D contains still fails.
box3& box3::extend_xy(const dpoint& p)
{
    TraceGuard tg("box3::extend_xy");
    xmin = std::min(xmin, p.x);
    ymin = std::min(ymin, p.y);
    xmax = std::max(xmax, p.x);
    ymax = std::max(ymax, p.y);
    return *this;
}

// An inverted other box would stretch this one to its extreme limits.
box3& box3::merge(const box3& other)
{
    TraceGuard tg("box3::merge");
    extend(dpoint3{other.xmin, other.ymin, other.zmin});
    return extend(dpoint3{other.xmax, other.ymax, other.zmax});
}

void box3::from_box2(const box2& b)
{
    TraceGuard tg("box3::from_box2");
    xmin = b.xmin;
    ymin = b.ymin;
    xmax = b.xmax;
    ymax = b.ymax;
}
