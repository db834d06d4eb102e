// Region lookup through bands of height.
#include "domain/regionindex.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "domain/domain.h"

#include <algorithm>
#include <cmath>

regionindex::regionindex(const domain& d) : dom(d), regions(d.regions.count() + 1)
{
    TraceGuard tg("regionindex::construct");
    for (int r = 1; r <= d.regions.count(); ++r) {
        const regionrec& g = d.regions.region(r);
        bands& b = regions[r];
        int uses = 0;
        for (int i = 1; i <= g.loops.length(); ++i)
            uses += d.loops.loop(g.loops[i]).edges.length();
        const int n = std::clamp(static_cast<int>(fpmath::sqrt(uses)), 1, 4096);
        b.band.resize(n);
        const double h = g.box.ymax - g.box.ymin;
        b.y0 = g.box.ymin;
        b.step = h > 0.0 ? h / n : 1.0;
        for (int i = 1; i <= g.loops.length(); ++i) {
            const lvector& list = d.loops.loop(g.loops[i]).edges;
            for (int k = 1; k <= list.length(); ++k) {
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
                for (int k2 = band_of(b, lo), last = band_of(b, hi); k2 <= last; ++k2)
                    b.band[k2].push_back(e);
            }
        }
    }
}

int regionindex::band_of(const bands& b, double y) const
{
    const double f = std::floor((y - b.y0) / b.step);
    const int n = static_cast<int>(b.band.size());
    return f < 0.0 ? 0 : f >= n ? n - 1 : static_cast<int>(f);
}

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
    return crossings % 2 ? 1 : -1;
}

int regionindex::find_region(const dpoint& p) const
{
    TraceGuard tg("regionindex::find_region");
    for (int i = 1; i <= dom.exclude_list.length(); ++i) {
        const int r = test_region(p, dom.exclude_list[i]);
        if (r > 0) return 0;
        if (r == 0) break; // on an exclude region's boundary: not excluded
    }
    for (int r = dom.regions.count(); r >= 1; --r) {
        if (dom.regions.region(r).kind != regionrec::includereg) continue;
        if (test_region(p, r) >= 0) return r;
    }
    return 0;
}
