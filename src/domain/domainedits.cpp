// Edits of the boundary graph between reading and analysis: spline paths,
// fillets and bevels, splitting edges at joints and crossings, and merging
// edges drawn twice.
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/numconst.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/edgegrid.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace {
constexpr int spline_passes = 10;
} // namespace

void domain::make_spline_edges(const lvector& joint_list, const lvector& edge_list)
{
    TraceGuard tg("domain::make_spline_edges");
    const int n = joint_list.length();
    if (n < 2) return;
    if (edge_list.length() != n - 1)
        Thrower::internal_error("make_spline_edges: one edge between each pair of joints");
    dvector x, y, t, s, x2, y2;
    x.resize(n, -1), y.resize(n, -1), t.resize(n, -1), s.resize(n, -1);
    for (int k = 1; k <= n; ++k) {
        jointrec& j = joints.joint(joint_list[k]);
        if (k > 1 && k < n) j.kind = jointrec::spline;
        x[k] = j.x, y[k] = j.y;
    }
    t[1] = 0.0;
    for (int k = 2; k <= n; ++k) {
        const double d = fpmath::hypot(x[k] - x[k - 1], y[k] - y[k - 1]);
        if (d == 0.0)
            joints.joint(joint_list[k])
                .location.parse_error("SPLINE passes twice through one point");
        t[k] = t[k - 1] + d;
    }
    // Fit x(t) and y(t), then take the arc lengths of the fit as the new
    // parameters, until the total length settles.
    bool settled = false;
    for (int pass = 1; pass <= spline_passes && !settled; ++pass) {
        x.spline_setup(x2, t);
        y.spline_setup(y2, t);
        int hx = 0, hy = 0;
        s[1] = 0.0;
        for (int k = 1; k < n; ++k) {
            double len = 0.0, px = x[k], py = y[k];
            for (int i = 1; i <= 40; ++i) {
                const double v = t[k] + (t[k + 1] - t[k]) * i / 40;
                const double qx = x.spline_value(v, x2, t, &hx), qy = y.spline_value(v, y2, t, &hy);
                len += fpmath::hypot(qx - px, qy - py);
                px = qx, py = qy;
            }
            s[k + 1] = s[k] + len;
        }
        const double old = t[n];
        settled = std::fabs(old - s[n]) <= 1e-6 * old;
        for (int k = 1; k <= n; ++k)
            t[k] = s[k];
    }
    if (!settled) warn("Build_Spline Can't Converge on Length");
    // An edge listed negative (a side another path drew the other way) keeps
    // its direction: its piece runs from joint k + 1 to joint k.
    for (int k = 1; k < n; ++k) {
        edgerec& e = edges.edge(std::abs(edge_list[k]));
        e.kind = edgekind::cubic;
        e.length = t[k + 1] - t[k];
        if (edge_list[k] > 0)
            e.cubic.setup(x[k], y[k], x[k + 1], y[k + 1], x2[k], y2[k], x2[k + 1], y2[k + 1],
                          e.length);
        else
            e.cubic.setup(x[k + 1], y[k + 1], x[k], y[k], x2[k + 1], y2[k + 1], x2[k], y2[k],
                          e.length);
        edges::bound_edge(e, joints, bnds);
    }
}

namespace {
// The point at distance b from joint j's end of edge e.
dpoint cut_point(const edgerec& e, const jointvec& joints, int j, double b)
{
    dpoint p;
    edges::move_dist(e, joints, e.start == j ? b : e.length - b, p);
    return p;
}

// The other edge at a joint with exactly two edges.
int other_edge(const jointrec& j, int e)
{
    if (j.edges[1] == e) return j.edges[2];
    if (j.edges[2] == e) return j.edges[1];
    Thrower::internal_error("fillet crash");
}

// The spline through edge e: the chain of cubic pieces joined at spline
// joints, its joints in order and its edges signed in that order.
void spline_chain(const edgevec& edges, const jointvec& joints, int e, lvector& joint_list,
                  lvector& edge_list)
{
    std::deque<int> js{edges.edge(e).start, edges.edge(e).end}, es{e};
    // The next piece at joint j from the piece `from`: 0 at the spline's end.
    const auto next_piece = [&](int j, int from) {
        const jointrec& J = joints.joint(j);
        if (J.kind != jointrec::spline) return 0;
        int found = 0;
        for (int i = 1; i <= J.edges.length(); ++i) {
            const int k = std::abs(J.edges[i]);
            if (k == std::abs(from) || edges.edge(k).kind != edgekind::cubic) continue;
            if (found != 0) return 0; // more than one way on
            found = k;
        }
        return found;
    };
    const std::size_t most = static_cast<std::size_t>(edges.count());
    for (int k = next_piece(js.front(), e); k != 0 && es.size() < most;
         k = next_piece(js.front(), k)) {
        const edgerec& p = edges.edge(k);
        const bool ends_here = p.end == js.front();
        es.push_front(ends_here ? k : -k);
        js.push_front(ends_here ? p.start : p.end);
    }
    for (int k = next_piece(js.back(), e); k != 0 && es.size() < most;
         k = next_piece(js.back(), k)) {
        const edgerec& p = edges.edge(k);
        const bool starts_here = p.start == js.back();
        es.push_back(starts_here ? k : -k);
        js.push_back(starts_here ? p.end : p.start);
    }
    joint_list.resize(0, -1);
    edge_list.resize(0, -1);
    for (int j : js)
        joint_list.append(j);
    for (int k : es)
        edge_list.append(k);
}

// A neighbour of a fillet or bevel after its corner joint moved: lines take
// their new ends, arcs are made again about their own centre, and the spline
// of a spline piece is fitted again through its joints.
void refit_neighbour(domain& d, edgerec& e, const jointvec& joints, bounds& bnd)
{
    if (e.kind == edgekind::cubic) {
        lvector joint_list, edge_list;
        spline_chain(d.edges, joints, e.number, joint_list, edge_list);
        d.make_spline_edges(joint_list, edge_list);
        return;
    }
    if (e.is_arc()) {
        bool ambiguous = false;
        const double tilt_degrees = e.arc.tilt / numconst::degree;
        const dpoint c{e.arc.cx, e.arc.cy};
        e.kind = e.arc.from_centre(joints.joint(e.start).xy(), joints.joint(e.end).xy(), c,
                                   tilt_degrees, ambiguous);
        e.length = e.kind == edgekind::arc
                       ? std::fabs(e.arc.sweep * e.arc.rx)
                       : std::fabs(edges::erc_length(e.arc.start, e.arc.sweep, e.arc.rx, e.arc.ry));
    } else if (e.kind == edgekind::line) {
        edges::make_line_params(e, joints);
    }
    edges::bound_edge(e, joints, bnd);
}
} // namespace

// Each fillet or bevel request is a short edge F whose joints A and B both
// still lie at the corner, between the edges P (at A) and N (at B). Both are
// cut back by b, found in two passes from the corner angle.
void domain::filletize()
{
    TraceGuard tg("domain::filletize");
    edges::joinings(edges, joints);
    for (int f = 1; f <= edges.count(); ++f) {
        edgerec& F = edges.edge(f);
        if (!(F.flags & (edgerec::fillet | edgerec::bevel))) continue;
        const bool fillet = F.flags & edgerec::fillet;
        const int a = F.start, b = F.end;
        const double r = F.arc.rx;
        jointrec& A = joints.joint(a);
        jointrec& B = joints.joint(b);
        if (A.edges.length() != 2 || B.edges.length() != 2)
            F.source.parse_error("fillet joint needs two boundaries");
        edgerec& P = edges.edge(other_edge(A, f));
        edgerec& N = edges.edge(other_edge(B, f));
        const char* what = fillet ? "FILLET" : "BEVEL";
        if (!(r > 0.0))
            F.source.parse_error(threadinfo::format("%s size must be positive (%g)", what, r));
        const dpoint corner = A.xy();
        const double shorter = std::min(P.length, N.length);
        // The corner's angle from points r along each side (half the shorter
        // side when r does not fit).
        double cut = r < shorter ? r : 0.5 * shorter;
        dpoint on_p = cut_point(P, joints, a, cut), on_n = cut_point(N, joints, b, cut);
        const double cosine = ((on_p.x - corner.x) * (on_n.x - corner.x) +
                               (on_p.y - corner.y) * (on_n.y - corner.y)) /
                              (cut * cut);
        if (!(std::fabs(cosine) < 1.0 - 1e-12))
            F.source.parse_error("Fillet or bevel at a corner without an angle");
        if (fillet)
            cut = r / fpmath::sqrt((1 - cosine) / (1 + cosine));
        else
            cut = r / (2 * fpmath::sqrt((1 - cosine) / 2));
        // The corner's joints move along the sides: each side must be longer
        // than the cut.
        if (!(cut < shorter - std::max(bnds.step, bnds.quantum)))
            F.source.parse_error(
                threadinfo::format("%s(%g) does not fit its corner: it cuts %g from each side,\n"
                                   "and a side there is only %g long",
                                   what, r, cut, shorter));
        on_p = cut_point(P, joints, a, cut);
        on_n = cut_point(N, joints, b, cut);
        A.x = on_p.x, A.y = on_p.y, A.z = 0.0;
        B.x = on_n.x, B.y = on_n.y, B.z = 0.0;
        refit_neighbour(*this, P, joints, bnds);
        refit_neighbour(*this, N, joints, bnds);
        if (fillet) {
            bool ambiguous = false;
            // Of the two circles of radius r through the tangent points, the
            // fillet's centre lies beyond the chord as seen from the corner;
            // the other one (on the corner's side of the chord) would bulge.
            F.arc.from_radius(A.xy(), B.xy(), r, bnds.quantum, ambiguous, F.source);
            const double mx = 0.5 * (A.x + B.x), my = 0.5 * (A.y + B.y);
            if ((F.arc.cx - mx) * (mx - corner.x) + (F.arc.cy - my) * (my - corner.y) < 0.0)
                F.arc.from_radius(A.xy(), B.xy(), -r, bnds.quantum, ambiguous, F.source);
            F.kind = edgekind::arc;
            F.flags |= edgerec::curved;
            F.length = std::fabs(F.arc.sweep * F.arc.rx);
        } else {
            edges::make_line_params(F, joints);
            F.flags &= ~std::uint32_t(edgerec::curved);
        }
        edges::bound_edge(F, joints, bnds);
    }
}

int domain::split_edge(int e, int j)
{
    TraceGuard tg("domain::split_edge");
    const int n = edges::split(edges, joints, e, j, bnds);
    for (int l = 1; l <= loops.count(); ++l) {
        lvector& list = loops[l]->edges;
        for (int i = list.length(); i >= 1; --i) {
            if (list[i] == e)
                list.insert_at(i, n);
            else if (list[i] == -e)
                list.insert_at(i + 1, -n);
        }
    }
    edgerec& old = edges.edge(e);
    edgerec& part = edges.edge(n);
    part.bctag = old.bctag;
    if (const int m = old.periodic; m > 0) {
        part.periodic = m;
        periodics.map(m).to_edges.append(static_cast<std::uint16_t>(n));
        jointrec& jr = joints.joint(j);
        if (jr.periodic == 0)
            jr.periodic = m;
        else if (jr.periodic != m)
            (jr.location.file ? jr.location : old.source)
                .parse_error("Intersecting Periodic Boundaries");
    }
    return n;
}

namespace {
// Whether joint p may lie on edge e: within the tolerances of its box
// (spline pieces may leave their box and are always tried).
bool near_box(const edgerec& e, const dpoint& p, double mx, double my)
{
    if (e.kind == edgekind::cubic) return true;
    return p.x >= e.box.xmin - mx && p.x <= e.box.xmax + mx && p.y >= e.box.ymin - my &&
           p.y <= e.box.ymax + my;
}

bool boxes_meet(const box3& a, const box3& b)
{
    return a.xmin <= b.xmax && b.xmin <= a.xmax && a.ymin <= b.ymax && b.ymin <= a.ymax;
}
} // namespace

// Joints that lie on an edge split it; then every crossing of two edges gets a
// joint and both edges are split there. The whole repeats while joints split
// edges. A grid of the edge boxes, kept for the whole operation, offers each
// joint and edge only the edges whose boxes may reach it, in number order, so
// the splits are those of a scan over all edges.
void domain::split_edges()
{
    TraceGuard tg("domain::split_edges");
    const double w = bnds.quantum;
    edgegrid grid(edges, std::max(bnds.sx, bnds.sy) + w);
    std::vector<int> near;
    int splits;
    do {
        splits = 0;
        for (int j = 1; j <= joints.count(); ++j) {
            const dpoint pj = joints.joint(j).xy();
            grid.candidates(box3{pj.x, pj.y, 0, pj.x, pj.y, 0}, near);
            for (int k : near) {
                const edgerec& e = *edges[k];
                if (e.start == j || e.end == j) continue;
                if (!near_box(e, pj, bnds.sx + w, bnds.sy + w)) continue;
                dpoint c;
                const double d = edges::edge_distance(e, joints, pj, c, w);
                if (std::fabs(pj.x - c.x) > bnds.sx || std::fabs(pj.y - c.y) > bnds.sy) continue;
                const dpoint s = joints.joint(e.start).xy(), t = joints.joint(e.end).xy();
                if (fpmath::hypot(c.x - s.x, c.y - s.y) <= bnds.step ||
                    fpmath::hypot(c.x - t.x, c.y - t.y) <= bnds.step)
                    continue;
                // A joint near the edge but off it: the edge is re-routed
                // through the joint, which changes the domain's shape there.
                if (d > 0.01 * std::max(bnds.sx, bnds.sy)) warn_near_miss(pj);
                grid.add(split_edge(k, j));
                ++splits;
            }
        }
        progress_start("Edge Crosses", edges.count());
        while (split_crossing(grid) > 0) {
        }
    } while (splits > 0);
}

// One pass of the crossing sweep: the first crossing found is split and 1
// returned; 0 when no two edges cross.
int domain::split_crossing(edgegrid& grid)
{
    TraceGuard tg("domain::split_crossing");
    dpointvector& found = edges.scratch;
    std::vector<int> near;
    for (int si = 1; si <= edges.count(); ++si) {
        progress_update(si);
        if (edges[si]->kind == edgekind::cubic) continue;
        grid.candidates(edges[si]->box, near);
        for (int pi : near) {
            if (pi <= si) continue;
            const edgerec& s = *edges[si];
            const edgerec& p = *edges[pi];
            if (p.kind == edgekind::cubic) continue;
            if ((p.start == s.start && p.end == s.end) || (p.start == s.end && p.end == s.start))
                continue;
            if (!boxes_meet(s.box, p.box)) continue;
            if (edge_crossings(s, p, found) == 0) continue;
            const int before = joints.count();
            const int j = joints.find_or_add2(found[1].x, found[1].y, bnds);
            if (joints.count() > before) joints.joint(j).location = joints.joint(p.start).location;
            // A crossing that merges into an end of both edges leaves nothing to split.
            const bool split_p = p.start != j && p.end != j, split_s = s.start != j && s.end != j;
            if (!split_p && !split_s) continue;
            if (split_p) grid.add(split_edge(pi, j));
            if (split_s) grid.add(split_edge(si, j));
            return 1;
        }
    }
    return 0;
}

// Edges drawn twice (the same joints, the same kind, an arc with the same
// centre and turn) become one: each later copy goes into the first, which
// takes over its lists, tags and uses, in the order of their numbers; the
// copies leave in one pass, and the loop and periodic edge lists follow.
// Copies are found among the edges of the same pair of joints only.
void domain::merge_edges(formulas* formulation, int nvars)
{
    TraceGuard tg("domain::merge_edges");
    const double q = bnds.quantum;
    const int n = edges.count();
    const auto pair_of = [&](int e) {
        const edgerec& r = edges.edge(e);
        const auto lo = static_cast<std::uint32_t>(std::min(r.start, r.end));
        const auto hi = static_cast<std::uint32_t>(std::max(r.start, r.end));
        return std::uint64_t(lo) << 32 | hi;
    };
    std::unordered_map<std::uint64_t, std::vector<int>> by_pair;
    for (int e = 1; e <= n; ++e)
        by_pair[pair_of(e)].push_back(e);
    // into[j]: the edge copy j goes into, negative when it runs the other way.
    std::vector<int> into(static_cast<std::size_t>(n) + 1, 0);
    bool any = false;
    for (int i = 1; i <= n; ++i) {
        if (into[static_cast<std::size_t>(i)] != 0) continue;
        poll_stop();
        const edgerec& a = edges.edge(i);
        for (const int j : by_pair[pair_of(i)]) {
            if (j <= i || into[static_cast<std::size_t>(j)] != 0) continue;
            const edgerec& b = edges.edge(j);
            const bool same = a.start == b.start && a.end == b.end;
            if (!same && !(a.start == b.end && a.end == b.start)) continue;
            bool twice = false;
            if (a.kind == edgekind::line)
                twice = b.kind == edgekind::line;
            else if (a.is_arc())
                twice = b.is_arc() && std::fabs(a.arc.cx - b.arc.cx) < q &&
                        std::fabs(a.arc.cy - b.arc.cy) < q &&
                        ((a.arc.sweep < 0.0) == (b.arc.sweep < 0.0)) == same;
            else if (a.kind == edgekind::cubic)
                twice = b.kind == edgekind::cubic;
            if (!twice) continue;
            into[static_cast<std::size_t>(j)] = same ? i : -i;
            any = true;
            edgerec& keep = edges.edge(i);
            keep.base.enlist_all(b.base);
            keep.bloops.enlist_all(b.bloops);
            merge_edge_tags(keep, edges.edge(j), formulation, nvars);
            keep.spaces.enlist_all(b.spaces);
            keep.periodic = std::max(keep.periodic, b.periodic);
        }
    }
    if (!any) return;
    // The number each edge has once the copies are gone, signed for a copy.
    std::vector<int> number(static_cast<std::size_t>(n) + 1, 0);
    std::vector<char> gone(static_cast<std::size_t>(n) + 1, 0);
    for (int e = 1, kept = 0; e <= n; ++e)
        if (into[static_cast<std::size_t>(e)] == 0) number[static_cast<std::size_t>(e)] = ++kept;
    for (int e = 1; e <= n; ++e) {
        const int t = into[static_cast<std::size_t>(e)];
        if (t == 0) continue;
        gone[static_cast<std::size_t>(e)] = 1;
        const int k = number[static_cast<std::size_t>(std::abs(t))];
        number[static_cast<std::size_t>(e)] = t > 0 ? k : -k;
    }
    for (int l = 1; l <= loops.count(); ++l) {
        lvector& list = loops[l]->edges;
        for (int i = 1; i <= list.length(); ++i) {
            const int e = list[i];
            const int m = number[static_cast<std::size_t>(std::abs(e))];
            list[i] = e > 0 ? m : -m;
        }
    }
    for (int m = 1; m <= periodics.count(); ++m)
        for (nvector* list : {&periodics.map(m).to_edges, &periodics.map(m).image_edges})
            for (int i = 1; i <= list->length(); ++i) {
                const int e = (*list)[i];
                if (e < 1 || e > n) continue;
                (*list)[i] =
                    static_cast<std::uint16_t>(std::abs(number[static_cast<std::size_t>(e)]));
            }
    edges.remove_marked(gone);
}
