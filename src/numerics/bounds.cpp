#include "numerics/bounds.h"

#include "baselib/TraceGuard.h"

#include <algorithm>

namespace {
// The power of ten tied to the largest extent L: between L * 1e-7 and L * 1e-6,
// found by steps of ten from the previous quantum; never below the floor.
void derive_quantum(bounds& b)
{
    const double extent = b.largest;
    if (extent > 0.0) {
        double q = b.quantum == 0.0 ? 1e-6 : b.quantum;
        while (extent * 1e-7 > q)
            q *= 10.0;
        while (extent * 1e-6 < q)
            q /= 10.0;
        b.quantum = q;
    }
    b.quantum = std::max(b.min_quantum, b.quantum);
}
} // namespace

void bounds::reset()
{
    TraceGuard tg("bounds::reset");
    *this = bounds{};
}

void bounds::adjust_bounds()
{
    TraceGuard tg("bounds::adjust_bounds");
    dx = xmax - xmin;
    dy = ymax - ymin;
    dz = zmax - zmin;
    largest = std::max({dx, dy, dz});
    if (dx == 0.0) dx = 0.001 * largest;
    if (dy == 0.0) dy = 0.001 * largest;
    if (dz == 0.0) dz = 0.001 * largest;
    cx = (xmin + xmax) / 2;
    cy = (ymin + ymax) / 2;
    cz = (zmin + zmax) / 2;
}

// The 2D growth leaves z, the centre and zero extents alone but sets the steps.
void bounds::check_bounds_xy(double x, double y)
{
    TraceGuard tg("bounds::check_bounds_xy");
    if (x >= xmin && x <= xmax && y >= ymin && y <= ymax) return;
    extend_xy(dpoint{x, y});
    dx = xmax - xmin;
    dy = ymax - ymin;
    largest = std::max(dx, dy);
    derive_quantum(*this);
    tolerance = 0.001;
    step = rstep > 0.0 ? rstep : quantum;
    sx = rsx > 0.0 ? rsx : step;
    sy = rsy > 0.0 ? rsy : step;
    sz = rsz > 0.0 ? rsz : step;
}

// The 3D growth derives extents and centre but leaves the steps as they are.
void bounds::check_bounds(double x, double y, double z)
{
    TraceGuard tg("bounds::check_bounds");
    const dpoint3 p{x, y, z};
    if (contains(p)) return;
    extend(p);
    adjust_bounds();
    derive_quantum(*this);
    tolerance = 1e-6;
}

void bounds::check_bounds_point(const dpoint3& p)
{
    TraceGuard tg("bounds::check_bounds_point");
    check_bounds(p.x, p.y, p.z);
}

void bounds::check_bounds_box(const bounds& other)
{
    TraceGuard tg("bounds::check_bounds_box");
    check_bounds(other.xmin, other.ymin, other.zmin);
    check_bounds(other.xmax, other.ymax, other.zmax);
}
