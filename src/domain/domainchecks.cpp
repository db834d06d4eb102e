// Checks of a two-dimensional domain in its analysis, each stopping with an
// error at its place in the script: the boundary of every region is closed,
// no region's boundary crosses itself, and something is left to mesh.
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/edgegrid.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace {

// The script position of the first edge of a region's paths, a null one when
// the region has none.
Thrower region_place(const domain& d, const regionrec& g)
{
    for (int i = 1; i <= g.loops.length(); ++i) {
        const lvector& list = d.loops.loop(g.loops[i]).edges;
        for (int k = 1; k <= list.length(); ++k) {
            const Thrower& at = d.edges.edge(std::abs(list[k])).source;
            if (at.file) return at;
        }
    }
    return Thrower();
}

[[noreturn]] void stop_at(const Thrower& where, const char* text)
{
    if (where.file) where.parse_error(text);
    Thrower::parse_error_noloc(text);
}

bool bounded(const regionrec& g)
{
    return g.kind == regionrec::includereg || g.kind == regionrec::excludereg;
}

// The edges of a region's paths, each once.
std::vector<int> region_edges(const domain& d, const regionrec& g)
{
    std::vector<int> out;
    for (int i = 1; i <= g.loops.length(); ++i) {
        const lvector& list = d.loops.loop(g.loops[i]).edges;
        for (int k = 1; k <= list.length(); ++k)
            out.push_back(std::abs(list[k]));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace

// Every joint of a region's paths must be met an even number of times (joints
// are counted by position, as without feature induction a path back to its
// start point ends on a joint of its own there).
void domain::check_closed_regions() const
{
    TraceGuard tg("domain::check_closed_regions");
    std::map<std::pair<double, double>, int> count;
    const auto key = [&](int j) {
        const jointrec& J = joints.joint(j);
        return std::make_pair(J.x, J.y);
    };
    for (int r = 1; r <= regions.count(); ++r) {
        poll_stop();
        const regionrec& g = *regions[r];
        if (!bounded(g)) continue;
        if (g.loops.length() == 0)
            stop_at(g.head, g.kind == regionrec::excludereg
                                ? "EXCLUDE without a boundary path"
                                : "Region without a boundary path: nothing to mesh");
        count.clear();
        for (int i = 1; i <= g.loops.length(); ++i) {
            const lvector& list = loops.loop(g.loops[i]).edges;
            for (int k = 1; k <= list.length(); ++k) {
                const edgerec& e = edges.edge(std::abs(list[k]));
                ++count[key(e.start)];
                ++count[key(e.end)];
            }
        }
        // The end of an open path, else any joint met an odd number of times.
        int open = 0;
        for (int i = 1; i <= g.loops.length() && open == 0; ++i) {
            const lvector& list = loops.loop(g.loops[i]).edges;
            if (list.length() == 0) continue;
            const int last = list[list.length()];
            const edgerec& e = edges.edge(std::abs(last));
            const int end = last > 0 ? e.end : e.start;
            if (count[key(end)] % 2 != 0) open = end;
        }
        for (int i = 1; i <= g.loops.length() && open == 0; ++i) {
            const lvector& list = loops.loop(g.loops[i]).edges;
            for (int k = 1; k <= list.length() && open == 0; ++k) {
                const edgerec& e = edges.edge(std::abs(list[k]));
                if (count[key(e.start)] % 2 != 0) open = e.start;
                if (count[key(e.end)] % 2 != 0) open = e.end;
            }
        }
        if (open != 0) {
            const jointrec& J = joints.joint(open);
            const Thrower at = J.location.file ? J.location : region_place(*this, g);
            stop_at(at, threadinfo::format("The boundary of a region is not closed:\n"
                                           "its path ends at (%g,%g)",
                                           J.x, J.y));
        }
    }
}

// The crossings of two edges as the crossing sweep of the analysis finds them
// (cubic pieces are not tested).
int domain::edge_crossings(const edgerec& s, const edgerec& p, dpointvector& found) const
{
    if (s.kind == edgekind::cubic || p.kind == edgekind::cubic) return 0;
    if (s.kind == edgekind::line)
        return edges::cross_edge(p, joints, found, joints.joint(s.start).xy(),
                                 joints.joint(s.end).xy(), 0.001);
    if (s.is_arc() && p.kind == edgekind::line)
        return edges::cross_edge(s, joints, found, joints.joint(p.start).xy(),
                                 joints.joint(p.end).xy(), 0.001);
    if (s.is_arc() && p.is_arc()) {
        const double reach = std::max(s.arc.rx, s.arc.ry) + std::max(p.arc.rx, p.arc.ry);
        if (fpmath::hypot(s.arc.cx - p.arc.cx, s.arc.cy - p.arc.cy) <= reach)
            return edges::find_crossing(joints, found, s, p, 0.001);
    }
    return 0;
}

// Two edges of one region's boundary that cross away from their ends: the
// boundary crosses itself there (touching at a joint is allowed).
void domain::check_self_crossings()
{
    TraceGuard tg("domain::check_self_crossings");
    const double near = std::max(bnds.step, bnds.quantum);
    dpointvector& found = edges.scratch;
    for (int r = 1; r <= regions.count(); ++r) {
        poll_stop();
        const regionrec& g = *regions[r];
        if (!bounded(g)) continue;
        // Edges by the left side of their boxes: a pair can meet only while
        // the later one starts left of the earlier one's right side.
        std::vector<int> list = region_edges(*this, g);
        std::sort(list.begin(), list.end(),
                  [&](int a, int b) { return edges.edge(a).box.xmin < edges.edge(b).box.xmin; });
        for (std::size_t a = 0; a < list.size(); ++a) {
            for (std::size_t b = a + 1; b < list.size(); ++b) {
                const edgerec& s = edges.edge(list[a]);
                const edgerec& p = edges.edge(list[b]);
                if (p.box.xmin > s.box.xmax) break;
                if (s.box.ymin > p.box.ymax || p.box.ymin > s.box.ymax) continue;
                if ((p.start == s.start && p.end == s.end) ||
                    (p.start == s.end && p.end == s.start))
                    continue;
                const int n = edge_crossings(s, p, found);
                for (int k = 1; k <= n; ++k) {
                    const dpoint c = found[k];
                    bool at_end = false;
                    for (int j : {s.start, s.end, p.start, p.end}) {
                        const jointrec& J = joints.joint(j);
                        if (fpmath::hypot(c.x - J.x, c.y - J.y) <= near) at_end = true;
                    }
                    if (at_end) continue;
                    const Thrower at = p.source.file ? p.source : s.source;
                    stop_at(at, threadinfo::format("The boundary of a region crosses itself\n"
                                                   "at (%g,%g)",
                                                   c.x, c.y));
                }
            }
        }
    }
}

void domain::check_something_to_mesh() const
{
    TraceGuard tg("domain::check_something_to_mesh");
    for (int e = 1; e <= edges.count(); ++e) {
        const edgerec& s = *edges[e];
        if (s.is_alive() && (s.left > 0 || s.right > 0)) return;
    }
    for (int r = 1; r <= regions.count(); ++r) {
        const regionrec& g = *regions[r];
        if (g.kind == regionrec::excludereg)
            stop_at(region_place(*this, g), "EXCLUDE leaves nothing of the domain to mesh");
    }
    Thrower first;
    for (int r = 1; r <= regions.count() && !first.file; ++r)
        first = region_place(*this, *regions[r]);
    stop_at(first, "The domain has nothing to mesh");
}
