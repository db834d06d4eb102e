// frontgrid: set-up, placement and removal of items.
#include "meshgen/frontgrid.h"

#include "baselib/fpmath.h"

#include <algorithm>
#include <cmath>

// Buckets items by bounding box in a uniform grid. setup fixes the geometry by which col and row
// turn coordinates into cell indices, so it must come before place. Between clearings the cell
// lists only grow: moving or dropping an item changes its range but leaves its number in the old
// cells.
void frontgrid::setup(double x0, double y0, double x1, double y1, double cell, int max_cells)
{
    const double w = std::max(x1 - x0, 0.0), h = std::max(y1 - y0, 0.0);
    if (!(cell > 0)) cell = std::max(std::max(w, h), 1e-300);
    double c = cell;
    // Never more than max_cells cells: widen the cells where needed.
    while ((w / c + 1) * (h / c + 1) > max_cells)
        c *= 1.5;
    // For a 10 by 10 box, cell 1 and a limit of 100, 11 * 11 is too many, so c becomes 1.5 and the
    // grid 7 by 7.
    nx = std::max(1, static_cast<int>(w / c) + 1);
    ny = std::max(1, static_cast<int>(h / c) + 1);
    ox = x0, oy = y0, inv = 1.0 / c;
    cells.assign(static_cast<size_t>(nx) * ny, {});
    ranges.clear();
    seen.clear();
    stamp = 0;
}

void frontgrid::clear()
{
    for (auto& list : cells)
        list.clear();
    ranges.clear();
    seen.clear();
    stamp = 0;
}

int frontgrid::col(double x) const
{
    const double u = (x - ox) * inv;
    // The negated test also sends NaN to column 0, and the upper clamp precedes the cast, so a far
    // point cannot overflow int.
    if (!(u > 0)) return 0;
    return u >= nx - 1 ? nx - 1 : static_cast<int>(u);
}

int frontgrid::row(double y) const
{
    const double v = (y - oy) * inv;
    if (!(v > 0)) return 0;
    return v >= ny - 1 ? ny - 1 : static_cast<int>(v);
}

void frontgrid::place(int item, double bx0, double by0, double bx1, double by1)
{
    if (static_cast<size_t>(item) >= ranges.size()) {
        const size_t n = std::max<size_t>(item + 1, ranges.size() * 3 / 2 + 16);
        ranges.resize(n);
        seen.resize(n, 0u);
    }
    range& r = ranges[item];
    range nr;
    nr.i0 = col(bx0), nr.i1 = col(bx1), nr.j0 = row(by0), nr.j1 = row(by1);
    const range old = r;
    r = nr;
    for (int j = nr.j0; j <= nr.j1; ++j)
        for (int i = nr.i0; i <= nr.i1; ++i) {
            // Cells of the old range still hold the item.
            if (i >= old.i0 && i <= old.i1 && j >= old.j0 && j <= old.j1) continue;
            cells[static_cast<size_t>(j) * nx + i].push_back(item);
        }
}

void frontgrid::drop(int item)
{
    // An item that was never placed may lie beyond the array and is ignored.
    if (static_cast<size_t>(item) < ranges.size()) ranges[item] = range{};
}
