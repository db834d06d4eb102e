// nodefront3: the link operations that turn front triangles into
// tetrahedra: closing tacos (two front triangles folded at an edge) and
// advancing front nodes, each refused when the new tetrahedron would be flat
// or would cut the front nearby.
#include "meshgen/nodefront3.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/timer.h"
#include "mesh/compmesh2.h"
#include "mesh/coremesh2.h"
#include "mesh/meshlog.h"
#include "numerics/geom.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace {

dpoint3 f3_sub(const dpoint3& a, const dpoint3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

double f3_dist(const dpoint3& a, const dpoint3& b)
{
    const dpoint3 d = f3_sub(a, b);
    return fpmath::sqrt(geom::dot(d, d));
}

// The corner of t that is neither a nor b.
int f3_third(const nodefront3::corners& k, int a, int b)
{
    for (int x : k)
        if (x != a && x != b) return x;
    return 0;
}

// The smallest of the six edge lengths of a tetrahedron.
double f3_shortest_edge(const dpoint3 (&x)[4])
{
    double s = 1e300;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            s = std::min(s, f3_dist(x[i], x[j]));
    return s;
}

} // namespace

int nodefront3::linkup()
{
    TraceGuard tg("nodefront3::linkup");
    for (int t = 1; t <= triangles(); ++t)
        face_data(t);
    room = shell_volume();
    filled = 0;
    int total = 0, iterations = 0, splits = 0;
    const int budget = split_budget();
    // With DEBUG GRID3 each cycle's phases go to the debug log.
    const bool debug = input && input->debug_grid3;
    std::uint32_t start = 0;
    auto phase_time = [&](const char* format) {
        if (!debug) return;
        meshlog::line(format, static_cast<int>(timer::elapsed_ms(start)));
        start = timer::elapsed_ms(0);
    };
    auto progress = [&] {
        if (++iterations % 256 == 1 && run()) {
            run()->tick();
            run()->mesh_progress(target.measure_total, target.measure_expected, target.nnodes,
                                 target.ncells);
            run()->mesh_counts(target.nnodes, target.ncells);
            target.test_interrupt();
        }
    };
    for (;;) {
        int links = 0;
        drop_dead_nodes();
        // A rebuild in this round leaves a triangle's entries standing where
        // they still hold: the loop takes them out once taken.
        if (++taco_rounds == 0) ++taco_rounds;
        taco_round = taco_rounds;
        if (debug) start = timer::elapsed_ms(0);
        build_tacos();
        phase_time("BUILD_TACOS TIME %d MS\n");
        taco_tests = 0;
        iterations = 0;
        int tried = 0, linked = 0;
        // Tacos, sharpest first.
        while (!tacos.empty()) {
            std::pop_heap(tacos.begin(), tacos.end(), std::greater<tacoentry>());
            const tacoentry e = tacos.back();
            tacos.pop_back();
            if (!tri_live(e.t) || stamp[static_cast<size_t>(e.t)] != e.stamp) continue;
            taco_key[static_cast<size_t>(e.t)].queued = 0;
            if (e.angle >= taco_limit) break;
            progress();
            const corners k = tri[static_cast<size_t>(e.t)];
            const int P = k[static_cast<size_t>(e.j)], S1 = k[static_cast<size_t>((e.j + 1) % 3)],
                      S2 = k[static_cast<size_t>((e.j + 2) % 3)];
            const int d = nabor(e.t, e.j);
            if (d == 0) continue;
            const int Q = f3_third(tri[static_cast<size_t>(d)], S1, S2);
            ++tried;
            if (link_taco(P, S1, S2, Q, e.t, d)) ++linked;
        }
        links += linked;
        taco_round = 0;
        if (debug) meshlog::line("TESTED %d  TRIED %d LINKED %d\n", taco_tests, tried, linked);
        phase_time("LINK_TACO TIME = %d MS\n");
        // Front edges stretched past the size field are bisected before the
        // nodes advance: an advance keeps the front's node count, so a front
        // that has lost nodes to tacos would otherwise carry its coarser
        // spacing on inwards, layer after layer.
        // The splits of one linkup are bounded (split_budget): where the
        // front closes on itself in a narrow gap the nodes cannot advance,
        // and splitting there would only feed itself.
        // A coarse front that advances into a much finer zone (the faces
        // of a coarse box towards a thin hole through it) needs its edges
        // halved several times a round: one halving of a triangle a pass
        // leaves edges many times the size, and where that front meets
        // the fine one the gap between them is too thin to split them in
        // (no room ahead), and the cells on them come out flat. Edges
        // still far above the size take further passes.
        if (approach == 1 && splits < budget) {
            int made = split_long_edges(long_edge, budget - splits);
            for (int pass = 0; pass < far_passes && made > 0 && splits + made < budget; ++pass) {
                const int more = split_long_edges(far_edge, budget - splits - made);
                made += more;
                if (more == 0) break;
            }
            splits += made;
            links += made;
        }
        // Advances, the node with the smallest size times solid angle first.
        if (debug) start = timer::elapsed_ms(0);
        drop_dead_nodes();
        live_nodes = 0;
        std::fill(pending.begin(), pending.end(), 0);
        using entry = std::pair<double, int>;
        std::vector<entry> order;
        for (int v = 1; v <= nodes(); ++v) {
            if (!node_live(v)) continue;
            ++live_nodes;
            vertex_data(v, true);
            pending[static_cast<size_t>(v)] = 1;
            order.emplace_back(advance_key(v), v);
        }
        if (debug) {
            meshlog::line("BUILD VERTEX DATA NACTIVE=%d OF %d  TIME = %d MS\n", live_nodes, nodes(),
                          static_cast<int>(timer::elapsed_ms(start)));
            start = timer::elapsed_ms(0);
        }
        std::make_heap(order.begin(), order.end(), std::greater<entry>());
        while (!order.empty()) {
            std::pop_heap(order.begin(), order.end(), std::greater<entry>());
            const entry e = order.back();
            order.pop_back();
            const size_t sv = static_cast<size_t>(e.second);
            if (!pending[sv] || !node_live(e.second)) continue;
            const double key = advance_key(e.second);
            if (key != e.first) {
                order.emplace_back(key, e.second);
                std::push_heap(order.begin(), order.end(), std::greater<entry>());
                continue;
            }
            progress();
            pending[sv] = 0;
            if (advance(e.second)) {
                ++links;
                for (int w : ring_into(e.second, ring_work))
                    pending[static_cast<size_t>(w)] = 0;
                if (pending[sv]) {
                    order.emplace_back(advance_key(e.second), e.second);
                    std::push_heap(order.begin(), order.end(), std::greater<entry>());
                }
            }
        }
        phase_time("ADVANCE TIME = %d MS\n");
        live_nodes = 0;
        for (int v = 1; v <= nodes(); ++v)
            live_nodes += node_live(v);
        total += links;
        if (links == 0 || live_nodes == 0) break;
    }
    return total;
}

void nodefront3::measure_spacing()
{
    std::vector<int> count(spacing.size(), 0);
    std::fill(spacing.begin(), spacing.end(), 0.0);
    for (int t = 1; t <= triangles(); ++t) {
        if (!tri_live(t)) continue;
        const corners& k = tri[static_cast<size_t>(t)];
        for (int j = 0; j < 3; ++j) {
            const size_t a = static_cast<size_t>(k[static_cast<size_t>(j)]),
                         b = static_cast<size_t>(k[static_cast<size_t>((j + 1) % 3)]);
            const double f = f3_dist(pos[a], pos[b]);
            spacing[a] += f, spacing[b] += f;
            ++count[a], ++count[b];
        }
    }
    // Only faces coarser than their own size count: faces of the size
    // they asked for are refined as the size field falls (near a small
    // feature), or the front from them meets the fine front from the
    // feature with edges far longer than the gap left between the two.
    for (size_t v = 0; v < spacing.size(); ++v) {
        if (count[v] > 0) spacing[v] /= count[v];
        const int T = targets[v];
        if (T > 0 && T <= target.scale.length() && !(spacing[v] > coarse_faces * target.scale[T]))
            spacing[v] = 0;
    }
}

int nodefront3::split_budget() const
{
    // A front closing inwards loses nodes to its tacos layer after layer,
    // so the splits that keep its spacing add up with the depth of the
    // region, well past the front's first triangle count in a region many
    // sizes deep. Splits that feed themselves in a narrow gap stay bounded
    // by the nodes the gap holds: a mesh of spacing s holds about one node
    // per s^3 / sqrt(2) of volume.
    const int least = live_triangles();
    if (!(room > 0) || !std::isfinite(room)) return least;
    const double side = fpmath::pow(room, 1.0 / 3);
    double sum = 0;
    int count = 0;
    for (int v = 1; v <= nodes(); ++v) {
        const double s = scale[static_cast<size_t>(v)];
        if (!node_live(v) || !(s > 0)) continue;
        // The room's side in sizes, held to a million: no overflow for
        // sizes far below the model's.
        const double k = s * 1e6 > side ? side / s : 1e6;
        sum += k * k * k;
        ++count;
    }
    if (count == 0) return least;
    const double held = std::numbers::sqrt2 * sum / count;
    return held > least ? static_cast<int>(std::min(held, 1e9)) : least;
}

bool nodefront3::single_copy(int v) const
{
    const int T = targets[static_cast<size_t>(v)];
    const auto at = on_target.find(T);
    if (at == on_target.end()) return true;
    for (int w : at->second)
        if (w != v && targets[static_cast<size_t>(w)] == T && node_live(w)) return false;
    return true;
}

int nodefront3::split_long_edges(double factor, int most)
{
    TraceGuard tg("nodefront3::split_long_edges");
    // Only while the front still encloses room (as for the taco splits).
    int made = 0;
    const int count = triangles();
    // Each front triangle is halved at most once a pass: splits of two of
    // its edges put their nodes half its third edge apart, which may be far
    // below the size (faces spaced unevenly in two directions), and the
    // cells later made between the two nodes come out flat.
    std::vector<char> halved(static_cast<size_t>(count) + 1, 0);
    auto was_halved = [&](int f) { return f > count || halved[static_cast<size_t>(f)] != 0; };
    for (int t = 1; t <= count && made < most; ++t) {
        if (!tri_live(t) || filled >= room) continue;
        for (int j = 0; j < 3; ++j) {
            if (!tri_live(t) || was_halved(t)) break;
            const corners k = tri[static_cast<size_t>(t)];
            const int a = k[static_cast<size_t>(j)], b = k[static_cast<size_t>((j + 1) % 3)];
            const dpoint3 &xa = pos[static_cast<size_t>(a)], &xb = pos[static_cast<size_t>(b)];
            const double f = f3_dist(xa, xb);
            const dpoint3 mid{(xa.x + xb.x) / 2, (xa.y + xb.y) / 2, (xa.z + xb.z) / 2};
            const double least = std::min({scale[static_cast<size_t>(a)],
                                           scale[static_cast<size_t>(b)], bspace_feature(mid)});
            if (!(f > factor * least)) continue;
            // Where the faces are much coarser than the size field and
            // their own size, the local size is taken as no smaller than the
            // spacing of the faces the edge's nodes came from: splitting down
            // to the size would leave small cells among the large ones the
            // faces make.
            const double faces =
                std::max(spacing[static_cast<size_t>(a)], spacing[static_cast<size_t>(b)]);
            const double size =
                faces > coarse_faces * least ? std::max(least, split_floor * faces) : least;
            if (!(f > factor * size)) continue;
            // Edges on the region's faces keep the spacing of the face meshes.
            if (on_one_face(targets[static_cast<size_t>(a)], targets[static_cast<size_t>(b)]))
                continue;
            // A target node that stands under several front nodes (where the
            // front touches itself) keeps its edges: the other copies of the
            // edge would no longer match the cells behind them.
            if (!single_copy(a) || !single_copy(b)) continue;
            if (!room_ahead(t, (j + 2) % 3, mid, least)) continue;
            // Only the longest edge of the triangles on either side: a
            // shorter one split beside a long edge that stays (a fold, or an
            // edge with no room ahead) leaves a triangle with that edge and a
            // new long edge to it, and the splits chase each other along it
            // without end, stacking nodes on one another.
            const int d = nabor(t, (j + 2) % 3);
            if (!longest_edge(t, a, b) || !longest_edge(d, a, b) || was_halved(d)) continue;
            const int nn = split_front_edge(a, b);
            if (nn == 0) continue;
            for (int h : cells[static_cast<size_t>(nn)])
                if (h <= count) halved[static_cast<size_t>(h)] = 1;
            if (++made >= most) break;
        }
    }
    return made;
}

bool nodefront3::node_on_segment(int P, int Q, const int (&tg)[4])
{
    const dpoint3 &xP = pos[static_cast<size_t>(P)], &xQ = pos[static_cast<size_t>(Q)];
    const dpoint3 d = f3_sub(xQ, xP);
    const double f2 = geom::dot(d, d);
    if (!(f2 > 0)) return false;
    const dpoint3 mid{(xP.x + xQ.x) / 2, (xP.y + xQ.y) / 2, (xP.z + xQ.z) / 2};
    // The list holds the buckets near P and Q already (their nodes were just
    // walked by the crossing tests: no fetch ahead).
    node_grid.neighbourhood(mid, false);
    // A node within |P Q| / 100 of a point of the segment lies within
    // 0.02 max |d_i| (>= |P Q| / 87) of the segment's box on every axis.
    // Farther out by a margin far above the rounding of the test below
    // (a few ulps of the coordinates), its offset comes out past the
    // bound.
    const double A = std::max({std::fabs(xP.x), std::fabs(xP.y), std::fabs(xP.z), std::fabs(xQ.x),
                               std::fabs(xQ.y), std::fabs(xQ.z)});
    const double m = 0.02 * std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)}) + 1e-12 * A;
    const dpoint3 lo{std::min(xP.x, xQ.x) - m, std::min(xP.y, xQ.y) - m, std::min(xP.z, xQ.z) - m},
        hi{std::max(xP.x, xQ.x) + m, std::max(xP.y, xQ.y) + m, std::max(xP.z, xQ.z) + m};
    for (const std::vector<int>* bk : node_grid.query())
        for (int w : *bk) {
            const dpoint3& xw = pos[static_cast<size_t>(w)];
            if (xw.x < lo.x || xw.x > hi.x || xw.y < lo.y || xw.y > hi.y || xw.z < lo.z ||
                xw.z > hi.z)
                continue;
            if (!node_live(w)) continue;
            const int T = targets[static_cast<size_t>(w)];
            if (T == tg[0] || T == tg[1] || T == tg[2] || T == tg[3]) continue;
            const dpoint3 r = f3_sub(xw, xP);
            const double s = geom::dot(r, d) / f2;
            if (s <= 0 || s >= 1) continue;
            const dpoint3 foot = geom::add_scaled(xP, s, d);
            const dpoint3 off = f3_sub(xw, foot);
            if (!(geom::dot(off, off) < 1e-4 * f2)) continue;
            // Only a node that the crossing test cannot see: each of its
            // triangles has a corner on P or Q.
            bool hidden = true;
            for (int t : cells[static_cast<size_t>(w)]) {
                bool ends = false;
                for (int x : tri[static_cast<size_t>(t)]) {
                    const int tx = targets[static_cast<size_t>(x)];
                    ends = ends || tx == tg[0] || tx == tg[3];
                }
                hidden = hidden && ends;
            }
            if (hidden) return true;
        }
    return false;
}

bool nodefront3::longest_edge(int t, int a, int b) const
{
    if (t == 0) return false;
    const corners& k = tri[static_cast<size_t>(t)];
    const double f = f3_dist(pos[static_cast<size_t>(a)], pos[static_cast<size_t>(b)]);
    for (int i = 0; i < 3; ++i) {
        const int p = k[static_cast<size_t>(i)], q = k[static_cast<size_t>((i + 1) % 3)];
        if ((p == a && q == b) || (p == b && q == a)) continue;
        if (f3_dist(pos[static_cast<size_t>(p)], pos[static_cast<size_t>(q)]) > f) return false;
    }
    return true;
}

bool nodefront3::room_ahead(int t, int j, const dpoint3& mid, double size)
{
    double angle = 1e300;
    const int d = nabor(t, j, &angle);
    if (d == 0 || angle < taco_limit) return false;
    const faceplane &ft = tri[static_cast<size_t>(t)].plane,
                    &fd = tri[static_cast<size_t>(d)].plane;
    if (!ft.valid || !fd.valid) return false;
    dpoint3 n{ft.n.x + fd.n.x, ft.n.y + fd.n.y, ft.n.z + fd.n.z};
    if (!(geom::normalize(n) > 0)) return false;
    const dpoint3 far = geom::add_scaled(mid, size, n);
    const corners& k = tri[static_cast<size_t>(t)];
    node_grid.neighbourhood(mid, true);
    node_grid.neighbourhood(far, false);
    return !segment_blocked(mid, far,
                            targets[static_cast<size_t>(k[static_cast<size_t>((j + 1) % 3)])],
                            targets[static_cast<size_t>(k[static_cast<size_t>((j + 2) % 3)])]);
}

int nodefront3::link_taco(int P, int S1, int S2, int Q, int f1, int f2, bool split)
{
    if (f1 == 0 || f2 == 0 || !tri_live(f1) || !tri_live(f2))
        Thrower::internal_error("Bad Link Cells");
    const dpoint3 &xP = pos[static_cast<size_t>(P)], &xQ = pos[static_cast<size_t>(Q)];
    const int TP = targets[static_cast<size_t>(P)], TQ = targets[static_cast<size_t>(Q)];
    if (TP == TQ) return 0;
    const bool joined = front_edge(P, Q);
    // Two nodes on one boundary face are joined only along the front.
    if (!joined && compmesh2::shared_face(target, TP, TQ) > 0) return 0;
    const dpoint3 mid{(xP.x + xQ.x) / 2, (xP.y + xQ.y) / 2, (xP.z + xQ.z) / 2};
    const double sm = bspace_feature(mid);
    // Edges at S1 and S2 that pass through the new faces.
    const double limit = 100 * sm;
    auto pierced = [&](int from, int a, int b, int c) {
        const dpoint3 &pa = pos[static_cast<size_t>(a)], &pb = pos[static_cast<size_t>(b)],
                      &pc = pos[static_cast<size_t>(c)];
        dpoint3 n = geom::cross(f3_sub(pb, pa), f3_sub(pc, pa));
        const double cr = geom::normalize(n);
        if (!(cr > 0)) return true;
        const dpoint3& o = pos[static_cast<size_t>(from)];
        for (int w : ring_into(from, ring_work)) {
            if (w == P || w == Q || w == a || w == b || w == c) continue;
            dpoint3 d{0, 0, 0};
            geom::unit_vector(d, f3_sub(pos[static_cast<size_t>(w)], o));
            const double g = geom::dot(n, o) - geom::dot(n, pa), cd = geom::dot(n, d);
            if (std::fabs(g) >= std::fabs(cd) * limit || g <= 0 || cd >= 0) continue;
            const double s = -g / cd;
            if (s <= 1e-6 * limit) continue;
            const dpoint3 X = geom::add_scaled(o, s, d);
            const double w0 = geom::dot(n, geom::cross(f3_sub(pb, X), f3_sub(pc, X))) / cr,
                         w1 = geom::dot(n, geom::cross(f3_sub(pc, X), f3_sub(pa, X))) / cr;
            if (w0 >= -0.1 && w1 >= -0.1 && 1 - w0 - w1 >= -0.1) return true;
        }
        return false;
    };
    if (pierced(S1, P, S2, Q) || pierced(S2, P, Q, S1)) return 0;
    if (!valid_taco(P, S1, S2, Q, f1, f2)) return 0;
    // The tetrahedron must have volume and leave the front nearby whole.
    const dpoint3 x[4] = {xP, pos[static_cast<size_t>(S1)], pos[static_cast<size_t>(S2)], xQ};
    const double e = f3_shortest_edge(x);
    if (coremesh2::tet_volume(x[0], x[1], x[2], x[3]) < 1e-4 * e * e * e) return 0;
    const int tg4[4] = {TP, targets[static_cast<size_t>(S1)], targets[static_cast<size_t>(S2)], TQ};
    if (node_inside(x, tg4)) return 0;
    if (!joined && segment_blocked(xP, xQ, TP, TQ)) return 0;
    // Nor may it pass by a front node whose triangles all end at P or Q
    // (which the test above leaves out): the node that split an edge P Q
    // stands on it. The query list is still valid_taco's, near P and Q.
    if (!joined && node_on_segment(P, Q, tg4)) return 0;
    // The new faces must not fold over the front triangles beside them.
    auto slot = [&](int t, int v) {
        const corners& k = tri[static_cast<size_t>(t)];
        return static_cast<int>(std::find(k.begin(), k.end(), v) - k.begin());
    };
    if (folds(f1, slot(f1, S2), xQ, TQ) || folds(f1, slot(f1, S1), xQ, TQ) ||
        folds(f2, slot(f2, S2), xP, TP) || folds(f2, slot(f2, S1), xP, TP))
        return 0;
    // Measured before the closure, which may grow the node tables.
    const double f = f3_dist(xP, xQ);
    const double spacing = taco_spacing(P, S1, S2, Q);
    simple_taco(P, S1, S2, Q);
    // A joining edge much longer than the local size, left on the front
    // between the two new faces, is bisected in both meshes. The local size
    // is the smaller of the sizes at its ends and middle, but never below
    // the spacing of the taco's own front edges: where the faces are coarser
    // than their sizes, splitting up to the size would put small cells among
    // large ones. Only while the front still encloses room: a front that has
    // meshed more than it enclosed is filling space outside its region
    // (surfaces that cross) and would go on splitting without end.
    const double least = std::max(
        spacing, std::min({scale[static_cast<size_t>(P)], scale[static_cast<size_t>(Q)], sm}));
    if (split && filled < room && f > 1.8 * least && has_tri(P, S1, Q) && has_tri(P, Q, S2) &&
        !on_one_face(TP, TQ))
        split_front_edge(P, Q);
    link_check("TACO", S2);
    return 1;
}

double nodefront3::taco_spacing(int P, int S1, int S2, int Q) const
{
    const dpoint3 &xP = pos[static_cast<size_t>(P)], &xQ = pos[static_cast<size_t>(Q)],
                  &x1 = pos[static_cast<size_t>(S1)], &x2 = pos[static_cast<size_t>(S2)];
    return (f3_dist(x1, x2) + f3_dist(xP, x1) + f3_dist(xP, x2) + f3_dist(xQ, x1) +
            f3_dist(xQ, x2)) /
           5;
}

bool nodefront3::valid_taco(int P, int S1, int S2, int Q, int f1, int f2)
{
    ++taco_tests;
    const dpoint3 &xP = pos[static_cast<size_t>(P)], &xQ = pos[static_cast<size_t>(Q)];
    node_grid.neighbourhood(xP, true);
    node_grid.neighbourhood(xQ, false);
    // The new faces must cross no front edge, and no front edge (off the
    // taco's targets) may pass near the joining edge: one pass for both.
    const corners faces[2] = {{P, S2, Q}, {P, Q, S1}};
    cutface g[2];
    if (!cut_setup(faces, 2, g)) return false;
    tacozone z;
    z.xP = xP, z.xQ = xQ;
    const double f = f3_dist(xP, xQ);
    const double h1 = tri[static_cast<size_t>(f2)].plane.distance(xP),
                 h2 = tri[static_cast<size_t>(f1)].plane.distance(xQ);
    const double m = std::min({h1, h2, f});
    const double t = exclusion * 0.5 * m / f;
    const double u = 0.5 - fpmath::sqrt(std::max(0.0, 0.25001 - t * t));
    z.F1 = geom::add_scaled(geom::add_scaled({0, 0, 0}, u, xQ), 1 - u, xP);
    z.F2 = geom::add_scaled(geom::add_scaled({0, 0, 0}, u, xP), 1 - u, xQ);
    z.f = f;
    z.T[0] = targets[static_cast<size_t>(P)], z.T[1] = targets[static_cast<size_t>(S1)],
    z.T[2] = targets[static_cast<size_t>(S2)], z.T[3] = targets[static_cast<size_t>(Q)];
    z.mid = {(xP.x + xQ.x) / 2, (xP.y + xQ.y) / 2, (xP.z + xQ.z) / 2};
    z.half = 0.5005 * f;
    return !cut_pass(g, 2, &z);
}

int nodefront3::simple_taco(int P, int S1, int S2, int Q)
{
    int f1 = 0, f2 = 0;
    for (int t : cells[static_cast<size_t>(S1)]) {
        const corners& k = tri[static_cast<size_t>(t)];
        for (int r = 0; r < 3; ++r) {
            const int a = k[static_cast<size_t>(r)], b = k[static_cast<size_t>((r + 1) % 3)],
                      c = k[static_cast<size_t>((r + 2) % 3)];
            if (a == P && b == S1 && c == S2) f1 = t;
            if (a == S1 && b == Q && c == S2) f2 = t;
        }
    }
    if (f1 == 0 || f2 == 0) Thrower::internal_error("Bad Link Cells");
    const int tet = new_tet(P, S1, S2, Q, faceid[static_cast<size_t>(f1)]);
    if (faceid[static_cast<size_t>(f2)] > 0)
        compmesh2::set_face_bdid(target, tet, 1, faceid[static_cast<size_t>(f2)]);
    kill_tri(f1);
    kill_tri(f2);
    // The two new faces join the front, or close against a front triangle
    // lying on them, whose face id the tetrahedron then takes.
    const int id3 = add_or_cancel(P, S1, Q, 0);
    const int id2 = add_or_cancel(P, Q, S2, 0);
    if (id3 > 0) compmesh2::set_face_bdid(target, tet, 3, id3);
    if (id2 > 0) compmesh2::set_face_bdid(target, tet, 2, id2);
    // Where the front now touches itself at P or Q, the node splits.
    for (int v : {P, Q, S1, S2})
        if (node_live(v)) split_fans(v);
    rebuild_tacos_at({P, Q, S1, S2});
    return 1;
}

void nodefront3::note_move(int v)
{
    ++move_count;
    if (moved.size() < pos.size()) moved.resize(pos.size(), 0);
    moved[static_cast<size_t>(v)] = move_count;
}

int nodefront3::advance(int v)
{
    const size_t sv = static_cast<size_t>(v);
    if (solid[sv] > 0.667) return 0;
    std::vector<int> fan, ring;
    if (!order_fan(v, fan, ring) || ring.size() < 3) return 0;
    const dpoint3 p = pos[sv];
    dpoint3 D = direction[sv], N = ideal[sv];
    const double M = ideal_dist[sv];
    if (!(M > 0)) return 0;
    // Embedded nodes near the way ahead are taken as the apex. E, the way
    // to the embedded node taken, is in units of the ideal distance, as the
    // hit distances are; without one, hits out to twice the ideal distance
    // count.
    int b = 0;
    double E = 1e300;
    {
        double best = 1e300;
        int at = -1;
        for (size_t i = 0; i < embedded.size(); ++i) {
            const dpoint3& x = target.xyz[embedded[i]];
            const double s = f3_dist(x, p) + f3_dist(x, N);
            if (s < best) best = s, at = static_cast<int>(i);
        }
        if (at >= 0 && best < embed_reach) {
            b = embedded[static_cast<size_t>(at)];
            N = target.xyz[b];
            geom::unit_vector(D, f3_sub(N, p));
            ideal[sv] = N;
            direction[sv] = D;
            E = best / M;
        }
    }
    find_hits(v);
    double S = std::min(1.25 * E, 2.0), length = M;
    for (size_t i = 0; i < hit_faces.size(); ++i) {
        const double U = hit_dist[i];
        if (!(U < S)) continue;
        if (U <= approach || b > 0) return 0;
        length = U * 0.5 * ideal_dist[sv];
        N = geom::add_scaled(p, length, D);
        ideal[sv] = N;
        ideal_dist[sv] = bspace_feature(p);
        S = U;
    }
    // Volume test.
    const double L = ideal_dist[sv];
    const double w = 0.01 * 0.11785 * L * L * L;
    for (int t : fan) {
        const corners& k = tri[static_cast<size_t>(t)];
        if (coremesh2::tet_volume(target.xyz[targets[static_cast<size_t>(k[0])]],
                                  target.xyz[targets[static_cast<size_t>(k[1])]],
                                  target.xyz[targets[static_cast<size_t>(k[2])]], N) < w)
            return 0;
    }
    // Exclusion test: N must not come near a front triangle ahead. The
    // triangles near N and p, v's own left out here, serve the crossing
    // tests of the new edges after it; the tests only answer yes or no, so
    // those over the query list near N and p come before the one that
    // queries about the ring.
    const double radius = length * exclusion;
    node_grid.neighbourhood(N, true);
    node_grid.neighbourhood(p, false);
    next_mark();
    const std::span<const int> near = query_triangles();
    for (int t : near) {
        if (std::find(fan.begin(), fan.end(), t) != fan.end()) continue;
        const faceplane& f = tri[static_cast<size_t>(t)].plane;
        if (!f.valid) continue;
        const double g = f.distance(N);
        if (std::fabs(g) >= radius) continue;
        const dpoint3 foot = geom::add_scaled(N, -g, f.n);
        const corners& k = tri[static_cast<size_t>(t)];
        double wa, wb, wc;
        geom::bary_weights(wa, wb, wc, foot, pos[static_cast<size_t>(k[0])],
                           pos[static_cast<size_t>(k[1])], pos[static_cast<size_t>(k[2])]);
        if (wa >= 0 && wb >= 0 && wc >= 0) return 0;
    }
    // Crossing tests: no new edge through a front triangle, no front node
    // inside a new tetrahedron (one pass over the front nearby for all the
    // new edges, and one for all the new tetrahedra), no front edge through
    // a new face.
    const int Tv = targets[sv];
    ray_work.clear();
    ray_work.push_back({p, Tv, -1});
    for (int a : ring)
        ray_work.push_back({pos[static_cast<size_t>(a)], targets[static_cast<size_t>(a)], Tv});
    if (rays_blocked(ray_work.data(), ray_work.size(), N, near)) return 0;
    tetra_work.clear();
    for (int t : fan) {
        const corners& k = tri[static_cast<size_t>(t)];
        tetra_work.push_back(
            {{pos[static_cast<size_t>(k[0])], pos[static_cast<size_t>(k[1])],
              pos[static_cast<size_t>(k[2])], N},
             {targets[static_cast<size_t>(k[0])], targets[static_cast<size_t>(k[1])],
              targets[static_cast<size_t>(k[2])], -1}});
    }
    if (nodes_inside(tetra_work.data(), tetra_work.size())) return 0;
    if (ring_faces_cut(ring, N)) return 0;
    // Turning the triangles around v must not fold them over their
    // neighbours across the ring.
    for (int t : fan) {
        const corners& k = tri[static_cast<size_t>(t)];
        const int j = static_cast<int>(std::find(k.begin(), k.end(), v) - k.begin());
        if (folds(t, j, N, b > 0 ? b : -1)) return 0;
    }
    // Commit: one tetrahedron per triangle around v, v moves to the apex.
    int apex = b;
    if (b > 0) {
        embedded.erase(std::find(embedded.begin(), embedded.end(), b));
    } else {
        reserve_target(1, 0);
        apex = target.new_node(N, region);
    }
    for (int t : fan) {
        const corners& k = tri[static_cast<size_t>(t)];
        new_target_tet(targets[static_cast<size_t>(k[0])], targets[static_cast<size_t>(k[1])],
                       targets[static_cast<size_t>(k[2])], apex, faceid[static_cast<size_t>(t)]);
        faceid[static_cast<size_t>(t)] = 0;
    }
    pos[sv] = N;
    note_move(v);
    scale[sv] = bspace_feature(N);
    target.scale[apex] = scale[sv];
    targets[sv] = apex;
    on_target[apex].push_back(v);
    bucket[sv] = node_grid.move(v, bucket[sv], N);
    link_check("ADVANCE", v);
    nodal_face_data(v);
    // Only v's own advance data is read again before linkup measures every
    // node anew: the ring nodes are no longer pending.
    vertex_data(v, true);
    return 1;
}
