// The per-operation grid of edge boxes.
#include "domain/edgegrid.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "domain/edges.h"

#include <algorithm>
#include <cmath>

// Sorts edge boxes into square cells so that a box query need look only at edges nearby. The
// constructor sizes the grid from the boxes of the non-spline edges, which must be set by then,
// and passes each edge through enter, as add does later. Entries and queries both use cell_x and
// cell_y, whose clamping sends what lies outside to the border cells, so an edge added beyond the
// grid is still found there.
edgegrid::edgegrid(const edgevec& ev, double m) : edges(ev), margin(m)
{
    TraceGuard tg("edgegrid::construct");
    double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
    int boxed = 0;
    for (int e = 1; e <= ev.count(); ++e) {
        const edgerec& r = *ev[e];
        if (r.kind == edgekind::cubic) continue;
        xmin = std::min(xmin, r.box.xmin), xmax = std::max(xmax, r.box.xmax);
        ymin = std::min(ymin, r.box.ymin), ymax = std::max(ymax, r.box.ymax);
        ++boxed;
    }
    // With no boxed edge the defaults stay: one cell, to which clamping sends every point.
    if (boxed > 0) {
        x0 = xmin - margin, y0 = ymin - margin;
        const double w = xmax - xmin + 2 * margin, h = ymax - ymin + 2 * margin;
        // About one edge a cell, at most 1024 cells a side.
        const double side = std::max(w, h);
        const int per_side = std::clamp(static_cast<int>(fpmath::sqrt(boxed)), 1, 1024);
        size = side > 0.0 ? side / per_side : 1.0;
        // With 100 boxed edges over 50 by 20, margin included, size is 5 and the grid is 11 by 5;
        // the extra cell takes points on the far side.
        cols = std::clamp(static_cast<int>(w / size) + 1, 1, 1025);
        rows = std::clamp(static_cast<int>(h / size) + 1, 1, 1025);
    }
    cells.resize(static_cast<std::size_t>(cols) * rows);
    for (int e = 1; e <= ev.count(); ++e)
        enter(e);
}

int edgegrid::cell_x(double x) const
{
    const double f = std::floor((x - x0) / size);
    return f < 0.0 ? 0 : f >= cols ? cols - 1 : static_cast<int>(f);
}

int edgegrid::cell_y(double y) const
{
    const double f = std::floor((y - y0) / size);
    return f < 0.0 ? 0 : f >= rows ? rows - 1 : static_cast<int>(f);
}

void edgegrid::enter(int e)
{
    const edgerec& r = *edges[e];
    if (stamp.size() <= static_cast<std::size_t>(e)) stamp.resize(e + 1, 0);
    if (r.kind == edgekind::cubic) {
        unboxed.push_back(e);
        return;
    }
    const int ix0 = cell_x(r.box.xmin - margin), ix1 = cell_x(r.box.xmax + margin);
    const int iy0 = cell_y(r.box.ymin - margin), iy1 = cell_y(r.box.ymax + margin);
    for (int iy = iy0; iy <= iy1; ++iy)
        for (int ix = ix0; ix <= ix1; ++ix)
            cells[iy * cols + ix].push_back(e);
}

void edgegrid::add(int e)
{
    TraceGuard tg("edgegrid::add");
    enter(e);
}

void edgegrid::candidates(const box3& b, std::vector<int>& out)
{
    out.clear();
    // A new query number outdates all stamps at once without clearing them; stamps start at 0, the
    // first query is 1.
    ++query;
    const int ix0 = cell_x(b.xmin), ix1 = cell_x(b.xmax);
    const int iy0 = cell_y(b.ymin), iy1 = cell_y(b.ymax);
    for (int iy = iy0; iy <= iy1; ++iy)
        for (int ix = ix0; ix <= ix1; ++ix)
            for (int e : cells[iy * cols + ix])
                if (stamp[e] != query) stamp[e] = query, out.push_back(e);
    for (int e : unboxed)
        if (stamp[e] != query) stamp[e] = query, out.push_back(e);
    std::sort(out.begin(), out.end());
}
