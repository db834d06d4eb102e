// nodefront2: the link operations that close the corner at a picked front
// node, and the clearance test and candidate search they share.
#include "meshgen/nodefront2.h"

#include "baselib/TraceGuard.h"
#include "mesh/coremesh2.h"
#include "meshgen/frontvec.h"
#include "numerics/geom.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using namespace frontvec;

namespace {
// Whether segments AB and UV cross at a point inside both.
bool crosses(const dpoint3& A, const dpoint3& B, const dpoint3& U, const dpoint3& V)
{
    auto side = [](const dpoint3& o, const dpoint3& a, const dpoint3& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    const double d1 = side(A, B, U), d2 = side(A, B, V), d3 = side(U, V, A), d4 = side(U, V, B);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}
} // namespace

bool nodefront2::validate(const dpoint3& A, const dpoint3& B, int x1, int x2, int x3, int x4,
                          bool lens)
{
    const double c = dist(A, B);
    if (!(c > 0)) return true;
    const double f = 0.5 * clearance;
    const double e = 0.5 - fpmath::sqrt(0.25001 - f * f);
    const dpoint3 F1 = mix(1 - e, A, e, B), F2 = mix(1 - e, B, e, A);
    const double limit = 0.999 * c;
    // The lens lies within limit / 2 of AB's middle (half the sum of the
    // distances to the foci bounds the distance to their middle): a segment
    // whose plan box stays farther, by a hundredth of AB for rounding,
    // cannot reach it and is not measured (the plain scans measure every
    // segment).
    const double mx = 0.5 * (A.x + B.x), my = 0.5 * (A.y + B.y), reach = 0.5 * limit + 0.01 * c;
    bool ok = true;
    const auto test = [&](int s) {
        if (!ok || s == x1 || s == x2 || s == x3 || s == x4 || !work->cell_live(s)) return;
        const dpoint3 &U = work->xyz[seg_start(s)], &V = work->xyz[seg_end(s)];
        dpoint3 pa, X;
        const double gx = std::max({0.0, std::min(U.x, V.x) - mx, mx - std::max(U.x, V.x)});
        const double gy = std::max({0.0, std::min(U.y, V.y) - my, my - std::max(U.y, V.y)});
        if (lens && (plain_scans || gx * gx + gy * gy < reach * reach) &&
            geom::segment_closest_points(pa, A, B, X, U, V) < c &&
            dist(X, F1) + dist(X, F2) < limit)
            ok = false;
        // The lens leaves out the last thousandth of AB at either end: a
        // segment that crosses AB there would tangle the front. The
        // crossing is told by the sides in the plane alone: the distance of
        // crossing segments comes out at rounding level, seldom exactly
        // zero, and on a sheet the segments are chords at different
        // heights, apart in space by their sag where their shadows cross.
        if (crosses(A, B, U, V)) ok = false;
    };
    if (plain_scans) {
        for (int s = 1; s <= work->ncells && ok; ++s)
            test(s);
    } else {
        // AB lies within c / 2 of its middle in the plan: a segment that
        // crosses it or reaches the lens has its box within reach of it.
        segs.query(mx - reach, my - reach, mx + reach, my + reach, test);
    }
    return ok;
}

int nodefront2::close_node(int p, int N, int P)
{
    const dpoint3 &xp = work->xyz[p], &xN = work->xyz[N], &xP = work->xyz[P];
    const double d = dist(xN, xP);
    const dpoint3 G1 = mix(0.50316227766017, xP, 0.49683772233983, xN);
    const dpoint3 G2 = mix(0.50316227766017, xN, 0.49683772233983, xP);
    const double limit = 0.999 * d;
    double R = 3 * d;
    int best = 0;
    const int tp = node_map[p], tP = node_map[P], tN = node_map[N];
    const auto test = [&](int j) {
        if (!work->node_live(j)) return;
        const int t = node_map[j];
        if (t == tp || t == tP || t == tN) return;
        const dpoint3& x = work->xyz[j];
        const double r = dist(x, xp);
        // The nearest wins; among equals the lowest number, as a scan in order.
        if (r > R || (r == R && (best == 0 || j > best))) return;
        if (dist(x, G1) + dist(x, G2) < limit || coremesh2::point_tri_coords(xp, xN, xP, x) < 0) {
            best = j;
            R = r;
        }
    };
    if (plain_scans) {
        for (int j = 1; j <= work->nnodes; ++j)
            test(j);
    } else {
        nodes.query(xp.x - R, xp.y - R, xp.x + R, xp.y + R, test);
    }
    // Then the region's fixed points not yet linked, within the radius left:
    // a nearer one wins as minus its target node.
    for (const int t : fixed_points) {
        const dpoint3& x = target.xyz[t];
        const double r = dist(x, xp);
        if (r >= R) continue;
        if (dist(x, G1) + dist(x, G2) < limit || coremesh2::point_tri_coords(xp, xN, xP, x) < 0) {
            best = -t;
            R = r;
        }
    }
    return best;
}

namespace {
double turn(const dpoint3& o, const dpoint3& a, const dpoint3& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Positive and not flat: twice the area above a millionth of the square of
// the longest side.
bool proper(const dpoint3& o, const dpoint3& a, const dpoint3& b)
{
    const double l = std::max({norm2(sub(a, o)), norm2(sub(b, a)), norm2(sub(o, b))});
    return turn(o, a, b) > 1e-6 * l;
}
} // namespace

// The quad (p, N, Q, P) of four front nodes in loop order is cut by the
// diagonal p-Q (true) or N-P: the shorter one, unless only the other gives
// two positive triangles.
bool nodefront2::split_at_p(const dpoint3& p, const dpoint3& N, const dpoint3& Q, const dpoint3& P)
{
    const bool at_p = proper(p, N, Q) && proper(p, Q, P);
    const bool at_N = proper(p, N, P) && proper(P, N, Q);
    if (at_p != at_N) return at_p;
    return dist(p, Q) < dist(P, N);
}

bool nodefront2::quad_splits(const dpoint3& p, const dpoint3& N, const dpoint3& Q, const dpoint3& P)
{
    return (proper(p, N, Q) && proper(p, Q, P)) || (proper(p, N, P) && proper(P, N, Q));
}

// A short loop whose nodes lie on one line (a link was made along a straight
// boundary past nodes of it): no triangle fits, so the cell on the far side of
// the loop's long side is split at the nodes between its ends, one by one.
bool nodefront2::split_flat(int p, double flat)
{
    int loop[8], n = 0;
    for (int q = p; n < 8;) {
        loop[n++] = q;
        const int s = out_seg(q);
        if (s == 0) return false;
        q = seg_end(s);
        if (q == p) break;
        if (n == 8) return false;
    }
    if (n < 3) return false;
    // The ends: the two nodes farthest apart.
    int A = loop[0], B = loop[1];
    double L = 0;
    for (int i = 0; i < n; ++i)
        for (int k = i + 1; k < n; ++k) {
            const double d = dist(work->xyz[loop[i]], work->xyz[loop[k]]);
            if (d > L) L = d, A = loop[i], B = loop[k];
        }
    if (!(L > 0)) return false;
    const dpoint3 &xa = work->xyz[A], &xb = work->xyz[B];
    std::vector<std::pair<double, int>> middle;
    for (int i = 0; i < n; ++i) {
        const int m = loop[i];
        if (m == A || m == B) continue;
        const dpoint3& xm = work->xyz[m];
        if (std::fabs(turn(xa, xb, xm)) > flat * L * L) return false;
        const double t = dist(xm, xa);
        if (!(t > 0) || !(dist(xm, xb) > 0) || t >= L) return false;
        middle.emplace_back(t, m);
    }
    std::sort(middle.begin(), middle.end());
    int ta = node_map[A];
    const int tb = node_map[B];
    int c = target.common_cell(ta, tb);
    if (c <= 0) return false;
    for (const auto& [t, m] : middle)
        if (target.cell_node_slot(c, node_map[m]) > 0) return false;
    // Each part of the split cell keeps the cell's turn: a middle node off
    // the long side must not reach past the cell's third node.
    int apex = 0;
    for (int k = 1; k <= 3; ++k)
        if (target.cellnodes(c, k) != ta && target.cellnodes(c, k) != tb)
            apex = target.cellnodes(c, k);
    if (apex <= 0) return false;
    const dpoint3& xc = target.xyz[apex];
    const bool up = turn(xa, xb, xc) > 0;
    dpoint3 from = xa;
    for (const auto& [t, m] : middle) {
        if ((turn(from, work->xyz[m], xc) > 0) != up) return false;
        from = work->xyz[m];
    }
    if ((turn(from, xb, xc) > 0) != up) return false;
    for (const auto& [t, m] : middle) {
        // c = (..., a, ..., b, ...) keeps a and takes m for b; the new cell
        // takes m for a and has the rest of the side.
        const int tm = node_map[m];
        int row[3] = {target.cellnodes(c, 1), target.cellnodes(c, 2), target.cellnodes(c, 3)};
        target.replace_cell_node(c, tb, tm);
        target.remove_nodecell(tb, c);
        target.add_nodecell(tm, c);
        for (int& v : row)
            if (v == ta) v = tm;
        room_for(0, 1);
        c = coremesh2::new_tri(target, row[0], row[1], row[2], target.region[c]);
        ta = tm;
    }
    for (int i = 0; i < n; ++i) {
        const int s = out_seg(loop[i]);
        if (s > 0) kill_work_seg(s);
    }
    for (int i = 0; i < n; ++i) {
        work->nodecells.clear(loop[i]);
        kill_work_node(loop[i]);
    }
    ++flat_splits;
    return true;
}

bool nodefront2::short_loop_inverted(int, const dpoint3& x, int first, int last)
{
    if (first == last) return false;
    dpoint3 pts[5];
    int n = 0;
    pts[n++] = x;
    int q = first;
    for (int k = 0; k < 3; ++k) {
        pts[n++] = work->xyz[q];
        if (q == last) break;
        const int s = out_seg(q);
        if (s == 0) return false;
        q = seg_end(s);
        if (k == 2) return false;
    }
    // Taken about the loop's first point: about the origin, the products of
    // coordinates far from it round away an area as small as the loop's.
    double area = 0;
    for (int i = 1; i + 1 < n; ++i)
        area += turn(pts[0], pts[i], pts[i + 1]);
    return !(area > 0);
}

int nodefront2::easy_links(int p)
{
    const int a = in_seg(p), b = out_seg(p);
    const int P = seg_start(a), N = seg_end(b);
    const int h = seg_prev(a), l = seg_next(b);
    const int PP = seg_start(h), NN = seg_end(l);
    const dpoint3 &xp = work->xyz[p], &xP = work->xyz[P], &xN = work->xyz[N];
    if (N == PP || P == NN) {
        if (split_flat(p)) return 1;
        make_tri(p, N, P);
        remove(b);
        null_check(P, N);
        vertex_data(P);
        vertex_data(N);
        return 1;
    }
    const dpoint3 &xPP = work->xyz[PP], &xNN = work->xyz[NN];
    if (PP == NN) {
        if (!quad_splits(xp, xN, xNN, xP) && split_flat(p)) return 1;
        if (split_at_p(xp, xN, xNN, xP)) {
            make_tri(p, N, NN);
            make_tri(p, NN, P);
        } else {
            make_tri(p, N, P);
            make_tri(P, N, NN);
        }
        remove(a);
        remove(b);
        null_check(P, N);
        return 1;
    }
    auto cosv = [](const dpoint3& u, const dpoint3& v) {
        const double m = norm(u) * norm(v);
        return m > 0 ? dot(u, v) / m : 0.0;
    };
    // A pocket after p: P, p, N, NN become the front segment P -> NN.
    if (cosv(sub(xNN, xN), sub(xP, xp)) > 0.9 &&
        dist(xP, xNN) < 1.1 * (local_size[P] + local_size[NN]) / 2 &&
        quad_splits(xp, xN, xNN, xP) && !short_loop_inverted(P, xP, NN, PP) &&
        validate(xP, xNN, a, b, h, l)) {
        if (split_at_p(xp, xN, xNN, xP)) {
            make_tri(p, N, NN);
            make_tri(p, NN, P);
        } else {
            make_tri(p, N, P);
            make_tri(P, N, NN);
        }
        work->cellnodes(l, 1) = P;
        work->nabors(l, 2) = h;
        work->nabors(h, 1) = l;
        replace_node_cell(P, a, l);
        kill_work_node(p);
        kill_work_node(N);
        kill_work_seg(a);
        kill_work_seg(b);
        place_seg(l);
        null_check(P, NN);
        vertex_data(P);
        vertex_data(NN);
        return 1;
    }
    // A pocket before p: PP, P, p, N become the front segment PP -> N.
    if (cosv(sub(xPP, xP), sub(xN, xp)) > 0.9 &&
        dist(xN, xPP) < 1.1 * (local_size[PP] + local_size[N]) / 2 &&
        quad_splits(xp, xN, xPP, xP) && !short_loop_inverted(N, xN, NN, PP) &&
        validate(xN, xPP, a, b, h, l)) {
        if (split_at_p(xp, xN, xPP, xP)) {
            make_tri(p, N, PP);
            make_tri(p, PP, P);
        } else {
            make_tri(p, N, P);
            make_tri(P, N, PP);
        }
        work->cellnodes(h, 2) = N;
        work->nabors(l, 2) = h;
        work->nabors(h, 1) = l;
        replace_node_cell(N, b, h);
        kill_work_node(p);
        kill_work_node(P);
        kill_work_seg(a);
        kill_work_seg(b);
        place_seg(h);
        null_check(PP, N);
        vertex_data(N);
        vertex_data(PP);
        return 1;
    }
    return 0;
}

int nodefront2::link_vertex(int p)
{
    const int a = in_seg(p), b = out_seg(p);
    const int P = seg_start(a), N = seg_end(b);
    int L = 1;
    for (int s = seg_next(b); s != b && L <= 4; s = seg_next(s))
        ++L;
    if (L > 4) L = 5;
    const dpoint3 &xP = work->xyz[P], &xN = work->xyz[N];
    const double D = dist(xN, xP);
    dpoint3 end;
    const double w = integrate_scale(xP, unit(sub(xN, xP)), local_size[p], end);
    if (!(L <= 4 || (leg_cosine[p] > -1e-4 && D < 1.42 * w) || D < w)) return 0;
    if (!validate(xN, xP, a, b, 0, 0)) return 0;
    if (short_loop_inverted(P, xP, N, seg_start(seg_prev(a)))) return 0;
    make_tri(p, N, P);
    remove(b);
    null_check(P, N);
    vertex_data(P);
    vertex_data(N);
    return 1;
}

int nodefront2::close_link(int p, double x)
{
    const int a = in_seg(p), b = out_seg(p);
    const int P = seg_start(a), N = seg_end(b);
    const int r = close_node(p, N, P);
    if (r < 0) return link_fixed(p, -r, x);
    if (r == 0) return 0;
    const dpoint3 xp = work->xyz[p], xP = work->xyz[P], xN = work->xyz[N], xr = work->xyz[r];
    const dpoint3 dir = unit(sub(xr, xp));
    dpoint3 end;
    const double L = std::min(integrate_scale(xp, dir, work->scale[p], end),
                              integrate_scale(xr, times(-1, dir), work->scale[r], end));
    if (!(x * L > std::fabs(dist(xr, xP) - dist(xr, xN)) && dist(xr, xp) < 2 * x * L)) return 0;
    const dpoint3 n = sheet_normal[p];
    if (!(dot(cross(sub(xr, xp), sub(xP, xp)), n) > 0.0866 * work->scale[p] * work->scale[P]))
        return 0;
    if (!(dot(cross(sub(xN, xp), sub(xr, xp)), n) > 0.0866 * work->scale[p] * work->scale[N]))
        return 0;
    // Positive in the plan too: across a steep fold of a sheet the normal at
    // p passes a link whose cells lie over the cells behind p.
    if (!proper(xp, xN, xr) || !proper(xp, xr, xP)) return 0;
    const int X = in_seg(r), Y = out_seg(r);
    if (X == 0 || Y == 0) return 0;
    if (!validate(xN, xr, a, b, X, Y) || !validate(xr, xP, a, b, X, Y)) return 0;
    // The link itself, the side the two new cells share, may cross the
    // front where the front folds back between them in the plan (a steep
    // sheet).
    if (!validate(xp, xr, a, b, X, Y, false)) return 0;
    const int R1 = seg_start(X), R2 = seg_end(Y);
    // The two loops the link leaves must not turn inside out.
    if (short_loop_inverted(r, xr, R2, P) || short_loop_inverted(p, xr, N, R1)) return 0;
    make_tri(p, N, r);
    make_tri(p, r, P);
    node_map[p] = node_map[r];
    work->xyz[p] = xr;
    work->image[p] = work->image[r];
    work->scale[p] = target.has_scale ? target.scale[node_map[r]] : work->scale[r];
    work->cellnodes(X, 2) = p;
    work->cellnodes(a, 2) = r;
    work->nabors(a, 1) = Y;
    work->nabors(Y, 2) = a;
    work->nabors(b, 2) = X;
    work->nabors(X, 1) = b;
    replace_node_cell(p, a, X);
    replace_node_cell(r, X, a);
    place_seg(X);
    place_seg(a);
    null_check(P, p, N, r, R1, R2);
    vertex_data(p);
    vertex_data(P);
    vertex_data(N);
    vertex_data(r);
    vertex_data(R1);
    vertex_data(R2);
    return 1;
}

int nodefront2::link_fixed(int p, int t, double x)
{
    const int a = in_seg(p), b = out_seg(p);
    const int P = seg_start(a), N = seg_end(b);
    const dpoint3 xp = work->xyz[p], xP = work->xyz[P], xN = work->xyz[N], xt = target.xyz[t];
    const double st = target.has_scale && target.scale[t] > 0 ? target.scale[t] : work->scale[p];
    if (!(dist(xt, xp) < x * (work->scale[p] + st) / 2)) return 0;
    // The two triangles (p, N, t) and (p, t, P) must be positive and clear
    // of the front: no segment near the new links N-t and t-P, no front node
    // inside. A fixed point behind p, or beyond another part of the front,
    // would otherwise give overlapping cells.
    const dpoint3 n = sheet_normal[p];
    if (!(dot(cross(sub(xt, xp), sub(xP, xp)), n) > 0.0866 * work->scale[p] * work->scale[P]))
        return 0;
    if (!(dot(cross(sub(xN, xp), sub(xt, xp)), n) > 0.0866 * work->scale[p] * work->scale[N]))
        return 0;
    if (!proper(xp, xN, xt) || !proper(xp, xt, xP)) return 0;
    if (!validate(xN, xt, a, b, 0, 0) || !validate(xt, xP, a, b, 0, 0)) return 0;
    bool clear = true;
    const auto inside = [&](int j) {
        if (!clear || j == p || j == P || j == N || !work->node_live(j)) return;
        const dpoint3& y = work->xyz[j];
        if (coremesh2::point_tri_coords(xp, xN, xt, y) < 0 ||
            coremesh2::point_tri_coords(xp, xt, xP, y) < 0)
            clear = false;
    };
    if (plain_scans) {
        for (int j = 1; j <= work->nnodes && clear; ++j)
            inside(j);
    } else {
        nodes.query(std::min({xp.x, xP.x, xN.x, xt.x}), std::min({xp.y, xP.y, xN.y, xt.y}),
                    std::max({xp.x, xP.x, xN.x, xt.x}), std::max({xp.y, xP.y, xN.y, xt.y}), inside);
    }
    if (!clear) return 0;
    make_tri_t(p, N, t);
    room_for(0, 1);
    coremesh2::new_tri(target, node_map[p], t, node_map[P], region);
    node_map[p] = t;
    work->xyz[p] = xt;
    work->scale[p] = st;
    work->image[p] = 0;
    fixed_points.erase(std::find(fixed_points.begin(), fixed_points.end(), t));
    ++fixed_linked;
    null_check(P, p, N);
    vertex_data(p);
    vertex_data(P);
    vertex_data(N);
    return 1;
}

int nodefront2::advance(int p, double x)
{
    const double lc = leg_cosine[p];
    if (lc < -1) return 0;
    const int a = in_seg(p), b = out_seg(p);
    const int P = seg_start(a), N = seg_end(b);
    const dpoint3 xp = work->xyz[p], xP = work->xyz[P], xN = work->xyz[N];
    const double C = dist(xp, xP), D = dist(xp, xN), B = dist(xP, xN);
    const double s = local_size[p];
    const dpoint3 d = advance_dir[p];
    if (lc > -0.5 || B < 2.4 * s) {
        dpoint3 q;
        const double s1 = integrate_scale(xp, d, s, q);
        // The new cells (p, N, q) and (p, q, P) must be positive: on a
        // steep sheet the way ahead, taken square to the normal between P
        // and N, may lead back over the cells behind p.
        if (proper(xp, xN, q) && proper(xp, q, xP) && validate(xN, q, a, b, 0, 0) &&
            validate(q, xp, a, b, 0, 0) && validate(q, xP, a, b, 0, 0) &&
            !short_loop_inverted(p, q, N, P)) {
            const int t = new_target_node(q, s1);
            make_tri_t(p, N, t);
            room_for(0, 1);
            coremesh2::new_tri(target, node_map[p], t, node_map[P], region);
            node_map[p] = t;
            work->xyz[p] = q;
            work->scale[p] = s1;
            work->image[p] = 0;
            null_check(P, p, N);
            vertex_data(p);
            vertex_data(P);
            vertex_data(N);
            return 1;
        }
    }
    if (!(lc > x)) return 0;
    const dpoint3 e1 = unit(add(unit(sub(xP, xp)), 2, d));
    const dpoint3 e2 = unit(add(unit(sub(xN, xp)), 2, d));
    dpoint3 end;
    const double L1 = std::min(integrate_scale(xp, e1, s, end), (2 * C + D) / 2);
    dpoint3 A = add(xp, L1, e1);
    const double L2 = std::min(integrate_scale(xp, e2, s, end), (2 * D + C) / 2);
    dpoint3 Q = add(xp, L2, e2);
    // On a curved sheet both new nodes go onto it.
    if (sheet_ev) onto_sheet(A, L1), onto_sheet(Q, L2);
    if (!proper(xp, xN, Q) || !proper(xp, Q, A) || !proper(xp, A, xP) ||
        !validate(xN, Q, a, b, 0, 0) || !validate(Q, A, a, b, 0, 0) || !validate(A, xP, a, b, 0, 0))
        return 0;
    // Nor may the sides from p to the new nodes cross the front in the plan.
    if (!validate(xp, Q, a, b, 0, 0, false) || !validate(xp, A, a, b, 0, 0, false)) return 0;
    const int tA = new_target_node(A, L1);
    const int q = new_frontnode(Q, L2);
    const int S = new_frontcell();
    work->set_cell_nodes2(S, p, q);
    work->cellnodes(b, 1) = q;
    work->nabors(a, 1) = S;
    work->nabors(S, 2) = a;
    work->nabors(S, 1) = b;
    work->nabors(b, 2) = S;
    replace_node_cell(p, b, S);
    set_node_cells(q, S, b);
    work->scale[q] = L2;
    const int tQ = new_target_node(dpoint3(work->xyz[q]), L2);
    room_for(0, 3);
    const int tp = node_map[p];
    coremesh2::new_tri(target, tp, node_map[N], tQ, region);
    coremesh2::new_tri(target, tp, tQ, tA, region);
    coremesh2::new_tri(target, tp, tA, node_map[P], region);
    node_map[p] = tA;
    node_map[q] = tQ;
    work->xyz[p] = A;
    work->scale[p] = L1;
    work->image[p] = 0;
    place_seg(S);
    place_seg(b);
    null_check(P, p, N, q);
    vertex_data(p);
    vertex_data(P);
    vertex_data(N);
    vertex_data(q);
    return 1;
}

// ---- closing a front that the link operations leave

namespace {
double cross2(const dpoint3& o, const dpoint3& a, const dpoint3& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// 2r/R of a triangle, 0 for a flat or inverted one.
double shape_ratio(const dpoint3& a, const dpoint3& b, const dpoint3& c)
{
    const double area = 0.5 * cross2(a, b, c);
    if (!(area > 0)) return 0;
    const double x = dist(b, c), y = dist(c, a), z = dist(a, b);
    return 16 * area * area / (x * y * z * (x + y + z));
}
} // namespace

bool nodefront2::ear_clear(int p, int N, int P, int a, int b)
{
    const dpoint3 &xp = work->xyz[p], &xN = work->xyz[N], &xP = work->xyz[P];
    const int tp = node_map[p], tN = node_map[N], tP = node_map[P];
    const double scale = std::max({dist(xp, xN), dist(xp, xP), dist(xN, xP)});
    const double eps = 1e-12 * scale * scale;
    // No front node inside the ear or on its new side.
    for (int j = 1; j <= work->nnodes; ++j) {
        if (!work->node_live(j) || j == p || j == N || j == P) continue;
        const int t = node_map[j];
        if (t == tp || t == tN || t == tP) continue;
        const dpoint3& y = work->xyz[j];
        if (cross2(xp, xN, y) > -eps && cross2(xN, xP, y) > -eps && cross2(xP, xp, y) > -eps)
            return false;
    }
    // No front segment crosses the new side N-P.
    for (int s = 1; s <= work->ncells; ++s) {
        if (s == a || s == b || !work->cell_live(s)) continue;
        const int u = seg_start(s), v = seg_end(s);
        const int tu = node_map[u], tv = node_map[v];
        if (tu == tN || tu == tP || tv == tN || tv == tP) continue;
        const dpoint3 &xu = work->xyz[u], &xv = work->xyz[v];
        const double d1 = cross2(xN, xP, xu), d2 = cross2(xN, xP, xv);
        const double d3 = cross2(xu, xv, xN), d4 = cross2(xu, xv, xP);
        if (((d1 > eps && d2 < -eps) || (d1 < -eps && d2 > eps)) &&
            ((d3 > eps && d4 < -eps) || (d3 < -eps && d4 > eps)))
            return false;
    }
    return true;
}

int nodefront2::close_stuck()
{
    TraceGuard tg("nodefront2::close_stuck");
    int made = 0;
    std::vector<std::pair<double, int>> ears;
    for (;;) {
        ears.clear();
        for (int p = 1; p <= work->nnodes; ++p) {
            if (!work->node_live(p)) continue;
            const int a = in_seg(p), b = out_seg(p);
            if (a == 0 || b == 0) continue;
            const int P = seg_start(a), N = seg_end(b);
            if (node_map[P] == node_map[N]) continue;
            const double q = shape_ratio(work->xyz[p], work->xyz[N], work->xyz[P]);
            if (q > 1e-6) ears.emplace_back(-q, p);
        }
        std::sort(ears.begin(), ears.end());
        int done = 0;
        for (const auto& e : ears) {
            const int p = e.second, a = in_seg(p), b = out_seg(p);
            const int P = seg_start(a), N = seg_end(b);
            if (!ear_clear(p, N, P, a, b)) continue;
            if (short_loop_inverted(P, work->xyz[P], N, seg_start(seg_prev(a)))) continue;
            make_tri(p, N, P);
            remove(b);
            null_check(P, N);
            vertex_data(P);
            vertex_data(N);
            done = 1;
            break;
        }
        // Flat short loops take no ear: the cell beside them is split.
        // Nor do loops a little off flat: their ears are thinner than the
        // ear test takes, so the flat test here reaches that far.
        for (int p = 1; p <= work->nnodes && !done; ++p)
            if (work->node_live(p) && split_flat(p, 1e-3)) done = 1;
        // Last, a loop of three nodes whose ear is too thin for the ear
        // test and that no split closes (its long side has no cell beyond).
        for (int p = 1; p <= work->nnodes && !done; ++p)
            if (work->node_live(p) && close_thin_loop(p)) done = 1;
        if (!done) break;
        ++made;
    }
    return made;
}

bool nodefront2::close_thin_loop(int p)
{
    const int a = in_seg(p), b = out_seg(p);
    if (a == 0 || b == 0) return false;
    const int P = seg_start(a), N = seg_end(b);
    const int c = out_seg(N);
    if (c == 0 || seg_end(c) != P) return false;
    const dpoint3 &xp = work->xyz[p], &xN = work->xyz[N], &xP = work->xyz[P];
    // The long side and the middle node across it.
    const double side[3] = {dist(xN, xP), dist(xP, xp), dist(xp, xN)};
    const int k = static_cast<int>(std::max_element(side, side + 3) - side);
    const double L = side[k];
    if (!(cross2(xp, xN, xP) > 1e-12 * L * L) || !ear_clear(p, N, P, a, b)) return false;
    const int middle = node_map[k == 0 ? p : k == 1 ? N : P];
    make_tri(p, N, P);
    remove(b);
    null_check(P, N);
    widen_middle(middle);
    return true;
}

// The smallest shape ratio of the target node's cells with the node at x.
double nodefront2::ring_ratio(int t, const dpoint3& x) const
{
    return least_over_ring(target, t, x, 1, shape_ratio);
}

void nodefront2::widen_middle(int t)
{
    if (target.nodekind[t] != coremesh::kind_interior) return;
    for (int n = 1; n <= work->nnodes; ++n)
        if (work->node_live(n) && node_map[n] == t) return;
    const listview cells = target.nodecells[t];
    if (cells.length() == 0) return;
    dpoint3 centre{0, 0, 0};
    for (const int c : cells)
        for (int j = 1; j <= 3; ++j)
            if (target.cellnodes(c, j) != t)
                centre = add(centre, 0.5 / cells.length(), target.xyz[target.cellnodes(c, j)]);
    const dpoint3 x0 = target.xyz[t];
    const double size = target.has_scale ? target.scale[t] : dist(x0, centre);
    double best = ring_ratio(t, x0);
    dpoint3 at = x0;
    for (const double f : {1.0, 0.75, 0.5, 0.25, 0.1}) {
        dpoint3 y = add(x0, f, sub(centre, x0));
        if (sheet_ev) onto_sheet(y, size);
        const double q = ring_ratio(t, y);
        if (q > best) best = q, at = y;
    }
    target.xyz[t] = at;
}
