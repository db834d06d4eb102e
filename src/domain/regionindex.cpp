// Region lookup through bands of height.
#include "domain/regionindex.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "domain/domain.h"

#include <algorithm>
#include <cmath>

// For each region this counts the edge uses of its loops, picks a number of height bands from that
// count and enters each edge in the bands it touches, or in the list read at every height. The
// extra slot lets region numbers, which start at 1, index the table directly.
regionindex::regionindex(const domain& d) : dom(d), regions(d.regions.count() + 1)
{
    TraceGuard tg("regionindex::construct");
    for (int r = 1; r <= d.regions.count(); ++r) {
        const regionrec& g = d.regions.region(r);
        bands& b = regions[r];
        int uses = 0;
        for (int i = 1; i <= g.loops.length(); ++i)
            uses += d.loops.loop(g.loops[i]).edges.length();
        // 100 edge uses give 10 bands. A region without edges still gets one, so band_of always
        // has a band to return.
        const int n = std::clamp(static_cast<int>(fpmath::sqrt(uses)), 1, 4096);
        b.band.resize(n);
        const double h = g.box.ymax - g.box.ymin;
        b.y0 = g.box.ymin;
        // A box without height would give a step of zero, by which band_of would divide.
        b.step = h > 0.0 ? h / n : 1.0;
        for (int i = 1; i <= g.loops.length(); ++i) {
            const lvector& list = d.loops.loop(g.loops[i]).edges;
            for (int k = 1; k <= list.length(); ++k) {
                // Loops list signed edge numbers, while the bands hold plain ones. An edge the
                // region uses twice is entered twice, so its crossings cancel in the parity that
                // test_region takes.
                const int e = std::abs(list[k]);
                const edgerec& r2 = d.edges.edge(e);
                if (r2.kind == edgekind::cubic) {
                    b.everywhere.push_back(e);
                    continue;
                }
                // The heights where the ray test can meet the edge: its ends for
                // a line, its box for an arc.
                double lo, hi;
                if (r2.kind == edgekind::line) {
                    const double ys = d.joints.joint(r2.start).y, ye = d.joints.joint(r2.end).y;
                    lo = std::min(ys, ye), hi = std::max(ys, ye);
                } else {
                    lo = r2.box.ymin, hi = r2.box.ymax;
                }
                // Entry and lookup share band_of, so rounding and clamping agree for both. With y0
                // 0 and step 2, an edge from 3 to 7 goes into bands 1 to 3, and a point at height
                // 5 finds it in band 2.
                for (int k2 = band_of(b, lo), last = band_of(b, hi); k2 <= last; ++k2)
                    b.band[k2].push_back(e);
            }
        }
    }
    file_boxes();
}

// About one cell per region (at most 512 a side) over the union of the boxes.
void regionindex::file_boxes()
{
    TraceGuard tg("regionindex::file_boxes");
    const int count = dom.regions.count();
    double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
    for (int r = 1; r <= count; ++r) {
        const box3& b = dom.regions.region(r).box;
        if (!(b.xmin <= b.xmax && b.ymin <= b.ymax)) continue; // no edges: no box
        xmin = std::min(xmin, b.xmin), xmax = std::max(xmax, b.xmax);
        ymin = std::min(ymin, b.ymin), ymax = std::max(ymax, b.ymax);
    }
    // With nx still 0, cell_of gives -1 for every point and find_region answers 0.
    if (!(xmin <= xmax && ymin <= ymax)) return; // no region has a box
    const int side = std::clamp(static_cast<int>(fpmath::sqrt(count)), 1, 512);
    nx = ny = side;
    x0 = xmin, y0 = ymin;
    // A union without width or height gets cells of size 1, as cell_of divides by these.
    cw = xmax > xmin ? (xmax - xmin) / nx : 1.0;
    ch = ymax > ymin ? (ymax - ymin) / ny : 1.0;
    includes.assign(static_cast<std::size_t>(nx) * ny, {});
    excludes.assign(static_cast<std::size_t>(nx) * ny, {});
    const auto file = [&](const box3& b, std::vector<std::vector<int>>& lists, int entry) {
        // The cell number is split back into column and row: with nx 4, cell 9 is column 1, row 2.
        const int i0 = cell_of({b.xmin, b.ymin}) % nx, j0 = cell_of({b.xmin, b.ymin}) / nx;
        const int i1 = cell_of({b.xmax, b.ymax}) % nx, j1 = cell_of({b.xmax, b.ymax}) / nx;
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i)
                lists[static_cast<std::size_t>(j) * nx + i].push_back(entry);
    };
    // Descending order makes the first hit in find_region the highest region number: where 2 and 5
    // overlap, 5 is returned.
    for (int r = count; r >= 1; --r) {
        const regionrec& g = dom.regions.region(r);
        if (g.kind == regionrec::includereg && g.box.xmin <= g.box.xmax) file(g.box, includes, r);
    }
    // Entries here are places in the exclude list, not region numbers, and find_region translates
    // them back.
    for (int i = 1; i <= dom.exclude_list.length(); ++i) {
        const box3& b = dom.regions.region(dom.exclude_list[i]).box;
        if (b.xmin <= b.xmax) file(b, excludes, i);
    }
}

int regionindex::cell_of(const dpoint& p) const
{
    if (nx == 0) return -1;
    // The negated range test below also turns a NaN coordinate into -1, and it comes before the
    // casts so that they get only small values.
    const double fx = std::floor((p.x - x0) / cw), fy = std::floor((p.y - y0) / ch);
    // The boxes' far sides lie in the last cell; beyond them no box reaches.
    if (!(fx >= -1 && fx <= nx && fy >= -1 && fy <= ny)) return -1;
    // A point on the far side has fx equal to nx and moves into the last cell. Points just outside
    // are pulled in too, and the box check of test_region rejects them.
    const int i = std::clamp(static_cast<int>(fx), 0, nx - 1);
    const int j = std::clamp(static_cast<int>(fy), 0, ny - 1);
    return j * nx + i;
}

// Heights outside the bands go to the first or last one; the comparison is made in double, before
// the cast.
int regionindex::band_of(const bands& b, double y) const
{
    const double f = std::floor((y - b.y0) / b.step);
    const int n = static_cast<int>(b.band.size());
    return f < 0.0 ? 0 : f >= n ? n - 1 : static_cast<int>(f);
}

// Gives 1 inside, 0 on the boundary and -1 outside. A region number out of range raises an error
// in region() before the band table is indexed.
int regionindex::test_region(const dpoint& p, int region) const
{
    const regionrec& g = dom.regions.region(region);
    if (p.x < g.box.xmin || p.x > g.box.xmax || p.y < g.box.ymin || p.y > g.box.ymax) return -1;
    const bands& b = regions[region];
    int crossings = 0;
    for (const std::vector<int>* list : {&b.band[band_of(b, p.y)], &b.everywhere}) {
        for (int e : *list) {
            const int r = edges::cross_yline(dom.edges.edge(e), dom.joints, p);
            if (r == 0) return 0;
            if (r > 0) ++crossings;
        }
    }
    // An odd number of crossings means inside: 3 is in, 2 is out.
    return crossings % 2 ? 1 : -1;
}

int regionindex::find_region(const dpoint& p) const
{
    TraceGuard tg("regionindex::find_region");
    // A region whose box does not hold the point gives -1 in its test: only
    // those filed in the point's cell are tried, in the same order.
    const int cell = cell_of(p);
    if (cell < 0) return 0;
    // The first exclude region that contains the point or has it on its boundary settles the
    // matter; later ones are not tried.
    for (int i : excludes[static_cast<std::size_t>(cell)]) {
        const int r = test_region(p, dom.exclude_list[i]);
        if (r > 0) return 0;
        if (r == 0) break; // on an exclude region's boundary: not excluded
    }
    // A point on an include region's boundary belongs to that region.
    for (int r : includes[static_cast<std::size_t>(cell)])
        if (test_region(p, r) >= 0) return r;
    return 0;
}
