// nodefront3: the geometry the link operations decide by: face planes, the
// advance data of front nodes, taco angles at front edges, the ray search
// ahead of a node and the crossing tests of new faces and edges against the
// front nearby.
#include "meshgen/nodefront3.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/dpair.h"
#include "baselib/fpmath.h"
#include "mesh/coremesh2.h"
#include "numerics/geom.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>

namespace {

// The lanes of a comparison of two dpairs: all bits set where it holds.
typedef long lanemask __attribute__((vector_size(16)));

dpoint3 f3_minus(const dpoint3& a, const dpoint3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

double f3_length(const dpoint3& a)
{
    return fpmath::sqrt(geom::dot(a, a));
}

// Barycentric weights of x (in the triangle's plane) in the triangle a, b, c
// with unit normal n and twice the area `cross`.
void f3_weights(double w[3], const dpoint3& x, const dpoint3& a, const dpoint3& b, const dpoint3& c,
                const dpoint3& n, double cross)
{
    w[0] = geom::dot(n, geom::cross(f3_minus(b, x), f3_minus(c, x))) / cross;
    w[1] = geom::dot(n, geom::cross(f3_minus(c, x), f3_minus(a, x))) / cross;
    w[2] = 1 - w[0] - w[1];
}

// Whether every weight of f3_weights is at least -tol: the same weights,
// each taken only while those before it pass.
bool f3_within(const dpoint3& x, const dpoint3& a, const dpoint3& b, const dpoint3& c,
               const dpoint3& n, double cross, double tol)
{
    const double w0 = geom::dot(n, geom::cross(f3_minus(b, x), f3_minus(c, x))) / cross;
    if (!(w0 >= -tol)) return false;
    const double w1 = geom::dot(n, geom::cross(f3_minus(c, x), f3_minus(a, x))) / cross;
    return w1 >= -tol && 1 - w0 - w1 >= -tol;
}

} // namespace

void nodefront3::next_mark()
{
    // New triangles start unmarked; the marks of the others stay valid.
    if (++seen_mark == 0) {
        std::fill(tri_mark.begin(), tri_mark.end(), 0u);
        seen_mark = 1;
    }
}

std::span<const int> nodefront3::query_triangles()
{
    // Without a branch on the mark: a search meets most triangles again at
    // another corner, in no order a predictor follows. Each triangle is
    // written at the end of the list, which moves on past it only when it
    // is new. The list keeps its greatest size.
    fetch_query();
    std::uint32_t* mark = tri_mark.data();
    const std::uint32_t now = seen_mark;
    size_t n = 0;
    for (const std::vector<int>* bk : node_grid.query())
        for (int u : *bk) {
            const trilist& list = cells[static_cast<size_t>(u)];
            if (n + list.size() > near_tris.size()) near_tris.resize(2 * (n + list.size()));
            int* out = near_tris.data();
            for (int t : list) {
                const size_t st = static_cast<size_t>(t);
                __builtin_prefetch(&tri[st]);
                const bool fresh = mark[st] != now;
                mark[st] = now;
                out[n] = t;
                n += fresh;
            }
        }
    return {near_tris.data(), n};
}

void nodefront3::face_data(int t)
{
    if (!tri_live(t)) return;
    const corners& k = tri[static_cast<size_t>(t)];
    const dpoint3 &a = pos[static_cast<size_t>(k[0])], &b = pos[static_cast<size_t>(k[1])],
                  &c = pos[static_cast<size_t>(k[2])];
    faceplane& f = tri[static_cast<size_t>(t)].plane;
    f.n = geom::cross(f3_minus(b, a), f3_minus(c, a));
    f.cross = f3_length(f.n);
    f.valid = f.cross > 0;
    if (f.valid) f.n = {f.n.x / f.cross, f.n.y / f.cross, f.n.z / f.cross};
    f.offset = geom::dot(f.n, a);
}

void nodefront3::nodal_face_data(int v)
{
    for (int t : cells[static_cast<size_t>(v)])
        face_data(t);
}

std::vector<int> nodefront3::ring_of(int v) const
{
    std::vector<int> out;
    ring_into(v, out);
    return out;
}

const std::vector<int>& nodefront3::ring_into(int v, std::vector<int>& out) const
{
    out.clear();
    for (int t : cells[static_cast<size_t>(v)])
        for (int w : tri[static_cast<size_t>(t)])
            if (w != v && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    return out;
}

bool nodefront3::order_fan(int v, std::vector<int>& fan, std::vector<int>& ring) const
{
    fan.clear();
    ring.clear();
    const trilist& list = cells[static_cast<size_t>(v)];
    if (list.empty()) return false;
    auto turn = [&](int t, int& g, int& x) {
        const corners& k = tri[static_cast<size_t>(t)];
        const int r = static_cast<int>(std::find(k.begin(), k.end(), v) - k.begin());
        g = k[static_cast<size_t>((r + 1) % 3)];
        x = k[static_cast<size_t>((r + 2) % 3)];
    };
    const size_t n = list.size();
    if (n <= 64) {
        // Each triangle's two other corners read once; the walk then
        // matches them as below, triangle by triangle in the list's order.
        std::array<int, 64> G, X;
        size_t k = 0;
        for (int m : list) {
            turn(m, G[k], X[k]);
            ++k;
        }
        size_t at = 0;
        for (size_t step = 0; step < n; ++step) {
            fan.push_back(list[at]);
            ring.push_back(G[at]);
            size_t next = n;
            for (size_t m = 0; m < n; ++m) {
                if (G[m] != X[at]) continue;
                if (next != n) return false; // two fans meet at v
                next = m;
            }
            if (next == n) return false;
            at = next;
        }
        return list[at] == list.front();
    }
    int t = list.front();
    for (size_t step = 0; step < list.size(); ++step) {
        int g, x;
        turn(t, g, x);
        fan.push_back(t);
        ring.push_back(g);
        int next = 0;
        for (int m : list) {
            int h, y;
            turn(m, h, y);
            if (h != x) continue;
            if (next != 0) return false; // two fans meet at v
            next = m;
        }
        if (next == 0) return false;
        t = next;
    }
    return t == list.front();
}

double nodefront3::integrate_scale(dpoint3& end, const dpoint3& p, const dpoint3& d, double h)
{
    dpoint3 c = p;
    double sum = 0;
    end = p;
    if (!(h > 0) || geom::dot(d, d) == 0) return 0;
    for (int step = 0; step < 10000; ++step) {
        const dpoint3 n = geom::add_scaled(c, 0.05 * h, d);
        const double g = bspace_feature(n);
        const double ds = f3_length(f3_minus(n, c)) / ((h + g) / 2);
        if (sum + ds >= 1) {
            // The cell ends inside this step, where the sum reaches 1: a
            // whole step went up to a twentieth further, and with an even
            // spacing twenty steps sum to 1 only up to rounding, so the
            // unit the body is drawn in decided a 5% longer advance.
            end = geom::add_scaled(c, ds > 0 ? (1 - sum) / ds : 1.0, f3_minus(n, c));
            break;
        }
        sum += ds;
        end = n;
        c = n;
        h = g;
    }
    return f3_length(f3_minus(end, p));
}

double nodefront3::fan_solid(const dpoint3& x, const dpoint3& P, const std::vector<int>& ring,
                             const dpoint3* units) const
{
    const size_t n = ring.size();
    double S = 0;
    auto add = [&](size_t i, double w) {
        const dpoint3 &a = pos[static_cast<size_t>(ring[(i + 1) % n])],
                      &b = pos[static_cast<size_t>(ring[i])];
        S += coremesh2::tet_volume(P, a, b, x) > 0 ? w : -w;
    };
    if (units == nullptr) {
        for (size_t i = 0; i < n; ++i)
            add(i, geom::solid_angle(x, P, pos[static_cast<size_t>(ring[(i + 1) % n])],
                                     pos[static_cast<size_t>(ring[i])]));
    } else {
        // solid_angle(x, P, ring[i + 1], ring[i]) on the kept directions:
        // the products with P's direction are taken once per ring node.
        dpoint3 p = f3_minus(P, x);
        geom::normalize(p);
        std::array<double, 48> pd, pn;
        for (size_t i = 0; i < n; ++i) {
            pd[i] = geom::dot(p, units[i]);
            pn[i] = f3_length(geom::cross(p, units[i]));
        }
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            const double bc = geom::dot(units[j], units[i]);
            double w = 0;
            if (!geom::trihedral_flat(pd[j], pd[i], bc))
                w = geom::trihedral_angle(pd[j], pd[i], bc, pn[j], pn[i],
                                          f3_length(geom::cross(units[j], units[i])));
            add(i, w);
        }
    }
    if (S < 0) S += 1;
    return S;
}

void nodefront3::vertex_data(int v, bool mark)
{
    if (!node_live(v)) return;
    std::vector<int>& fan = fan_work;
    std::vector<int>& ring = fan_ring_work;
    const size_t sv = static_cast<size_t>(v);
    if (!order_fan(v, fan, ring)) {
        // The node stands where fans meet: it does not advance.
        solid[sv] = 1;
        return;
    }
    const size_t n = ring.size();
    if (n <= 2) return;
    dpoint3 Nm{0, 0, 0}, Em{0, 0, 0};
    const dpoint3& x = pos[sv];
    // The ring's directions from x as solid_angle normalizes them.
    std::array<dpoint3, 48> units;
    const bool kept = n <= units.size();
    for (size_t i = 0; i < n; ++i) {
        dpoint3 e{0, 0, 0};
        const dpoint3 r = f3_minus(pos[static_cast<size_t>(ring[i])], x);
        const double len = geom::unit_vector(e, r);
        if (kept) units[i] = len != 0.0 ? e : r;
        Em = geom::add_scaled(Em, 1.0 / static_cast<double>(n), e);
        Nm = geom::add_scaled(Nm, 1.0 / static_cast<double>(n),
                              tri[static_cast<size_t>(fan[i])].plane.n);
    }
    dpoint3 D;
    if (f3_length(Nm) > 0.8 || f3_length(Em) <= 0.01) {
        D = Nm;
    } else {
        D = Em;
        if (geom::dot(Nm, Em) < -0.01) D = {-D.x, -D.y, -D.z};
    }
    geom::normalize(D);
    dpoint3 P;
    const double L = integrate_scale(P, x, D, scale[sv]);
    const double S = kept ? fan_solid(x, P, ring, units.data()) : fan_solid(x, P, ring, nullptr);
    direction[sv] = D;
    ideal[sv] = P;
    ideal_dist[sv] = L;
    solid[sv] = S;
    if (mark) pending[sv] = 1;
}

double nodefront3::wedge(int t, int u, int a, int b) const
{
    double y = 0, x = 0;
    // Normals that agree: a flat front; opposite ones: folded onto each other.
    if (!wedge_sides(t, u, a, b, y, x)) return 3.14159265358979323846;
    double angle = fpmath::atan2(y, x);
    if (angle < 0) angle += 2 * 3.14159265358979323846;
    return angle;
}

double nodefront3::taco_wedge(int t, int u, int a, int b) const
{
    double y = 0, x = 0;
    if (!wedge_sides(t, u, a, b, y, x)) return 3.14159265358979323846;
    // atan2(y, x) is at least pi - atan(0.9) > 2.408 for x < 0 and
    // y < 0.9 |x| (down to -pi for y of either zero), and below -1e-300
    // (not rounded to zero: |x| stays near 1 at most) for y < -1e-300, which
    // the turn by 2 pi takes above 4.7. Any other pair, a NaN among them,
    // is measured.
    if ((x < 0 && y < 0.9 * -x) || y < -1e-300) return wide_wedge;
    double angle = fpmath::atan2(y, x);
    if (angle < 0) angle += 2 * 3.14159265358979323846;
    return angle < 1e300 ? angle : 1e300;
}

bool nodefront3::wedge_sides(int t, int u, int a, int b, double& y, double& x) const
{
    // The normals first: where they agree nothing else is needed.
    const dpoint3& n1 = tri[static_cast<size_t>(t)].plane.n;
    const dpoint3& n2 = tri[static_cast<size_t>(u)].plane.n;
    if (geom::dot(n1, n2) > 1 - 1e-12) return false;
    const corners &kt = tri[static_cast<size_t>(t)], &ku = tri[static_cast<size_t>(u)];
    int c = 0, d = 0;
    for (int x : kt)
        if (x != a && x != b) c = x;
    for (int x : ku)
        if (x != a && x != b) d = x;
    const dpoint3& pa = pos[static_cast<size_t>(a)];
    // e stays 0 for an edge of no length.
    dpoint3 e{0, 0, 0};
    geom::unit_vector(e, f3_minus(pos[static_cast<size_t>(b)], pa));
    auto across = [&](int q) {
        dpoint3 r = f3_minus(pos[static_cast<size_t>(q)], pa);
        r = geom::add_scaled(r, -geom::dot(r, e), e);
        geom::normalize(r);
        return r;
    };
    const dpoint3 u1 = across(c), u2 = across(d);
    y = geom::dot(u2, n1);
    x = geom::dot(u2, u1);
    return true;
}

double nodefront3::dihedral(const dpoint3& a, const dpoint3& b, const dpoint3& x,
                            const dpoint3& y) const
{
    dpoint3 e{0, 0, 0};
    geom::unit_vector(e, f3_minus(b, a));
    auto across = [&](const dpoint3& q) {
        dpoint3 r = f3_minus(q, a);
        r = geom::add_scaled(r, -geom::dot(r, e), e);
        geom::normalize(r);
        return r;
    };
    const double c = geom::dot(across(x), across(y));
    return fpmath::acos(std::clamp(c, -1.0, 1.0));
}

bool nodefront3::folds(int t, int j, const dpoint3& x, int apex_target) const
{
    const corners& k = tri[static_cast<size_t>(t)];
    const int a = k[static_cast<size_t>((j + 1) % 3)], b = k[static_cast<size_t>((j + 2) % 3)];
    double before = 0;
    const int u = nabor_kept(t, j, before);
    if (u == 0) return false;
    int w = 0;
    for (int q : tri[static_cast<size_t>(u)])
        if (q != a && q != b) w = q;
    // The neighbour that the new face closes against does not fold.
    if (targets[static_cast<size_t>(w)] == apex_target) return false;
    // The turn is an acos, pi at most: a wedge of 3.2 or more keeps over
    // 0.058 of it.
    const bool wide = before == wide_wedge;
    if (!wide && before >= 3.2) return false;
    const double turned = dihedral(pos[static_cast<size_t>(a)], pos[static_cast<size_t>(b)],
                                   pos[static_cast<size_t>(k[static_cast<size_t>(j)])], x);
    if (wide) {
        // A wide wedge, above 2.408, not measured: a turn up to 2.35 keeps
        // over 0.058 of it; a larger one needs the angle as it was kept.
        if (turned <= 2.35) return false;
        before = wedge(t, u, a, b);
    }
    return before - turned < 0.05;
}

int nodefront3::nabor_candidates(int t, int j, int& first) const
{
    const corners& k = tri[static_cast<size_t>(t)];
    return edge_candidates(t, k[static_cast<size_t>((j + 1) % 3)],
                           k[static_cast<size_t>((j + 2) % 3)], first);
}

int nodefront3::edge_candidates(int t, int a, int b, int& first) const
{
    int count = 0, found = 0;
    // Without branches: how often u holds b followed by a (once at most for
    // a triangle with three distinct corners), the first two pairs of
    // corners read as one word each.
    const int edge[2] = {b, a};
    std::uint64_t ba;
    std::memcpy(&ba, edge, sizeof ba);
    for (int u : cells[static_cast<size_t>(b)]) {
        const corners& q = tri[static_cast<size_t>(u)];
        std::uint64_t p01, p12;
        std::memcpy(&p01, q.data(), sizeof p01);
        std::memcpy(&p12, q.data() + 1, sizeof p12);
        const int hits = (p01 == ba) + (p12 == ba) + ((q[2] == b) & (q[0] == a));
        const int counted = u == t ? 0 : hits;
        if (found == 0 && counted > 0) found = u;
        count += counted;
    }
    first = found;
    return count;
}

int nodefront3::nabor(int t, int j, double* angle) const
{
    // A lone candidate is the neighbour whatever its wedge.
    int only = 0;
    const int count = nabor_candidates(t, j, only);
    if (count <= 1 && !angle) return only;
    const corners& k = tri[static_cast<size_t>(t)];
    const int a = k[static_cast<size_t>((j + 1) % 3)], b = k[static_cast<size_t>((j + 2) % 3)];
    int best = 0;
    double least = 1e300;
    if (count == 1) {
        least = wedge(t, only, a, b);
        if (least < 1e300) best = only;
    } else {
        for (int u : cells[static_cast<size_t>(b)]) {
            if (u == t) continue;
            const corners& q = tri[static_cast<size_t>(u)];
            for (int r = 0; r < 3; ++r)
                if (q[static_cast<size_t>(r)] == b && q[static_cast<size_t>((r + 1) % 3)] == a) {
                    const double w = wedge(t, u, a, b);
                    if (w < least) least = w, best = u;
                }
        }
    }
    if (angle) *angle = best ? least : 1e300;
    return best;
}

namespace {

// Corner by corner: the array's own comparison calls the library's memcmp,
// once per taco rebuild.
bool same_triple(const nodefront3::corners& a, const nodefront3::corners& b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

} // namespace

void nodefront3::rebuild_tacos(int t)
{
    if (!tri_live(t)) return;
    const size_t st = static_cast<size_t>(t);
    tacokey& key = taco_key[st];
    const corners& k = tri[st];
    // An angle stands while the corners are the same, the edge has the
    // same lone neighbour with the same third corner, and none of the four
    // has moved: the two face planes it was measured from are then the
    // same too (each is measured from its corners' places).
    // (No move at all since: the common case within the taco loop.)
    const bool same_corners = same_triple(key.k, k);
    const std::uint64_t since = key.moves;
    const bool still = since == move_count;
    const bool same =
        same_corners && (still || (unmoved_since(since, k[0]) && unmoved_since(since, k[1]) &&
                                   unmoved_since(since, k[2])));
    key.k = k;
    key.moves = move_count;
    // An edge's candidates are the live triangles holding it reversed, on
    // the lists of both its ends alike: they stand, with the lone one's
    // third corner, while either list is unchanged.
    bool kept[3];
    std::uint32_t version[3];
    for (size_t i = 0; i < 3; ++i) {
        version[i] = cells[static_cast<size_t>(k[i])].version();
        kept[i] = same_corners && key.version[i] == version[i];
    }
    // Within a round of the taco loop: with every entry of the triangle
    // still in the heap, no node moved and each edge's candidates kept (one
    // end's list unchanged; no edge with several), every angle comes back
    // as kept and the entries stand: of all below only the versions change.
    if (taco_round != 0 && key.queued == taco_round && still && same_corners &&
        (kept[1] || kept[2]) && (kept[2] || kept[0]) && (kept[0] || kept[1]) && key.count[0] <= 1 &&
        key.count[1] <= 1 && key.count[2] <= 1) {
        for (size_t i = 0; i < 3; ++i)
            key.version[i] = version[i];
        return;
    }
    // Edge j runs from corner j + 1 to corner j + 2 (cyclically).
    int ea = k[1], eb = k[2];
    double angles[3];
    for (int j = 0; j < 3; ++j) {
        const size_t sj = static_cast<size_t>(j);
        if (j > 0) ea = eb, eb = k[sj - 1];
        int u = 0, count = 0, d = 0;
        if (kept[(sj + 1) % 3] || kept[(sj + 2) % 3]) {
            u = key.u[sj];
            count = key.count[sj];
            d = key.d[sj];
        } else {
            count = edge_candidates(t, ea, eb, u);
            if (count == 1)
                for (int x : tri[static_cast<size_t>(u)])
                    if (x != ea && x != eb) d = x;
        }
        key.count[sj] = count;
        // As nabor measures it.
        double a = 1e300;
        if (count > 1) {
            nabor(t, j, &a);
        } else if (count == 1) {
            if (same && key.u[sj] == u && key.d[sj] == d && (still || unmoved_since(since, d))) {
                a = taco_angle[st][sj];
            } else {
                a = taco_wedge(t, u, ea, eb);
            }
        }
        key.u[sj] = count == 1 ? u : 0;
        key.d[sj] = d;
        angles[sj] = a;
    }
    for (size_t i = 0; i < 3; ++i)
        key.version[i] = version[i];
    // The triangle's entries of this round of the taco loop stand while
    // the heap holds them all (none taken since they were queued) and each
    // would come back with the same angle (one that is no taco stays
    // none): the heap then holds what a new stamp would put in it.
    bool stands = taco_round != 0 && key.queued == taco_round;
    for (size_t j = 0; j < 3; ++j) {
        const double was = taco_angle[st][j], a = angles[j];
        stands = stands && (a < 2.4 ? was == a : !(was < 2.4));
        taco_angle[st][j] = a;
    }
    if (stands) return;
    ++stamp[st];
    key.queued = taco_round;
    for (int j = 0; j < 3; ++j) {
        const double a = angles[static_cast<size_t>(j)];
        if (a < 2.4) {
            tacos.push_back({frontvec::order_key(a), t, j, stamp[st]});
            std::push_heap(tacos.begin(), tacos.end(), std::greater<tacoentry>());
        }
    }
}

int nodefront3::nabor_kept(int t, int j, double& angle) const
{
    const size_t st = static_cast<size_t>(t), sj = static_cast<size_t>(j);
    const tacokey& key = taco_key[st];
    const corners& k = tri[st];
    // rebuild_tacos kept the angle of a lone neighbour as nabor measures
    // it; it stands while the key does (see rebuild_tacos).
    if (same_triple(key.k, k) && key.u[sj] != 0 &&
        (key.moves == move_count ||
         (unmoved_since(key.moves, k[0]) && unmoved_since(key.moves, k[1]) &&
          unmoved_since(key.moves, k[2]) && unmoved_since(key.moves, key.d[sj])))) {
        const int a = k[(sj + 1) % 3], b = k[(sj + 2) % 3];
        // a's or b's list unchanged: the same lone neighbour and third
        // corner (see rebuild_tacos).
        // A wide angle not measured comes back as it is kept.
        const double kept = taco_angle[st][sj];
        const bool found = kept < 1e300;
        if (key.version[(sj + 1) % 3] == cells[static_cast<size_t>(a)].version() ||
            key.version[(sj + 2) % 3] == cells[static_cast<size_t>(b)].version()) {
            angle = found ? kept : 1e300;
            return found ? key.u[sj] : 0;
        }
        int u = 0;
        if (edge_candidates(t, a, b, u) == 1 && u == key.u[sj]) {
            int d = 0;
            for (int x : tri[static_cast<size_t>(u)])
                if (x != a && x != b) d = x;
            if (d == key.d[sj]) {
                angle = found ? kept : 1e300;
                return found ? u : 0;
            }
        }
    }
    return nabor(t, j, &angle);
}

void nodefront3::rebuild_tacos_at(std::initializer_list<int> list)
{
    next_mark();
    for (int v : list) {
        if (v <= 0) continue;
        for (int t : cells[static_cast<size_t>(v)])
            if (!met(t)) rebuild_tacos(t);
    }
}

void nodefront3::build_tacos()
{
    TraceGuard tg("nodefront3::build_tacos");
    tacos.clear();
    // Most of the table is dead by now: those are passed over here.
    for (int t = 1; t <= triangles(); ++t) {
        if ((t & 255) == 0) target.test_interrupt();
        if (tri_live(t)) rebuild_tacos(t);
    }
}

double nodefront3::hit_cell(int t, const dpoint3& p, const dpoint3& d, double limit,
                            double tol) const
{
    const faceplane& f = tri[static_cast<size_t>(t)].plane;
    if (!f.valid) return limit;
    const double g = f.distance(p), c = geom::dot(f.n, d);
    if (std::fabs(g) >= std::fabs(c) * limit || g <= 0 || c >= 0) return limit;
    const double s = -g / c;
    if (s <= 1e-6 * limit) return limit;
    const dpoint3 x = geom::add_scaled(p, s, d);
    const corners& k = tri[static_cast<size_t>(t)];
    double w[3];
    f3_weights(w, x, pos[static_cast<size_t>(k[0])], pos[static_cast<size_t>(k[1])],
               pos[static_cast<size_t>(k[2])], f.n, f.cross);
    return w[0] >= -tol && w[1] >= -tol && w[2] >= -tol ? s : limit;
}

void nodefront3::find_hits(int v)
{
    const size_t sv = static_cast<size_t>(v);
    hit_faces.clear();
    hit_dist.clear();
    nearest_hit = 1e300;
    const double a = ideal_dist[sv];
    if (!(a > 0)) return;
    node_grid.neighbourhood(ideal[sv], true);
    next_mark();
    for (int t : cells[sv])
        met(t);
    for (int t : query_triangles()) {
        const double e = hit_cell(t, pos[sv], direction[sv], 3 * a, 0.5);
        if (e < 3 * a) {
            hit_faces.push_back(t);
            hit_dist.push_back(e / a);
            nearest_hit = std::min(nearest_hit, e / a);
        }
    }
}

void nodefront3::fetch_query(bool edges) const
{
    const size_t kept = edges ? above_kept.size() : 0;
    for (const std::vector<int>* bk : node_grid.query())
        for (int u : *bk) {
            const size_t su = static_cast<size_t>(u);
            __builtin_prefetch(&cells[su]);
            __builtin_prefetch(&pos[su]);
            if (su < kept) __builtin_prefetch(&above_kept[su]);
        }
}

bool nodefront3::cut_cell(int a, int b, int c)
{
    const corners k{a, b, c};
    return cut_cells(&k, 1);
}

bool nodefront3::cut_cells(const corners* faces, size_t count)
{
    std::array<cutface, 2> f;
    if (count > f.size()) Thrower::internal_error("Too Many Faces");
    if (!cut_setup(faces, count, f.data())) return true;
    return cut_pass(f.data(), count, nullptr);
}

bool nodefront3::cut_setup(const corners* faces, size_t count, cutface* out) const
{
    for (size_t i = 0; i < count; ++i) {
        cutface& g = out[i];
        const corners& k = faces[i];
        g.a = pos[static_cast<size_t>(k[0])], g.b = pos[static_cast<size_t>(k[1])],
        g.c = pos[static_cast<size_t>(k[2])];
        g.n = geom::cross(f3_minus(g.b, g.a), f3_minus(g.c, g.a));
        g.cr = f3_length(g.n);
        if (!(g.cr > 0)) return false;
        g.n = {g.n.x / g.cr, g.n.y / g.cr, g.n.z / g.cr};
        g.off = geom::dot(g.n, g.a);
        g.A = targets[static_cast<size_t>(k[0])], g.B = targets[static_cast<size_t>(k[1])],
        g.C = targets[static_cast<size_t>(k[2])];
        g.m = {(g.a.x + g.b.x + g.c.x) / 3, (g.a.y + g.b.y + g.c.y) / 3,
               (g.a.z + g.b.z + g.c.z) / 3};
        g.r2 = 0;
        for (const dpoint3* p : {&g.a, &g.b, &g.c})
            g.r2 = std::max(g.r2, geom::dot(f3_minus(*p, g.m), f3_minus(*p, g.m)));
    }
    return true;
}

std::span<const int> nodefront3::edges_above(int u)
{
    const size_t su = static_cast<size_t>(u);
    if (su < above_kept.size()) {
        const kept_above& e = above_kept[su];
        if (e.count >= 0 && e.version == cells[su].version())
            return {e.w, static_cast<size_t>(e.count)};
    }
    return walk_above(u);
}

std::span<const int> nodefront3::walk_above(int u)
{
    above_work.clear();
    // Each node once, in the order of first meeting: a node met before in
    // this call carries the call's stamp.
    if (above_seen.size() < pos.size()) above_seen.resize(pos.size(), 0u);
    if (++above_stamp == 0) {
        std::fill(above_seen.begin(), above_seen.end(), 0u);
        above_stamp = 1;
    }
    // The tables are read through locals: a growing list may call the
    // allocator, after which members would be read again.
    unsigned* seen = above_seen.data();
    const unsigned now = above_stamp;
    const triangle* table = tri.data();
    const trilist& list = cells[static_cast<size_t>(u)];
    for (int t : list)
        for (int w : table[static_cast<size_t>(t)])
            if (w > u && seen[static_cast<size_t>(w)] != now) {
                seen[static_cast<size_t>(w)] = now;
                above_work.push_back(w);
            }
    if (above_kept.size() < pos.size()) above_kept.resize(pos.size());
    kept_above& e = above_kept[static_cast<size_t>(u)];
    e.count = -1;
    if (above_work.size() <= static_cast<size_t>(short_above)) {
        e.version = list.version();
        e.count = static_cast<std::int32_t>(above_work.size());
        std::copy(above_work.begin(), above_work.end(), e.w);
    }
    return above_work;
}

bool nodefront3::cut_pass(const cutface* f, size_t count, const tacozone* zone)
{
    if (count > 2) Thrower::internal_error("Too Many Faces");
    auto other = [&](const cutface& g, int u) {
        const int t = targets[static_cast<size_t>(u)];
        return t != g.A && t != g.B && t != g.C;
    };
    // The zone's test (valid_taco): an edge between two nodes off the
    // taco's targets whose box misses the cube about the middle of P Q is
    // dropped (a point within the ellipse lies within f / 2 of the middle;
    // the margin is far above rounding).
    auto off_taco = [&](int u) {
        const int x = targets[static_cast<size_t>(u)];
        return x != zone->T[0] && x != zone->T[1] && x != zone->T[2] && x != zone->T[3];
    };
    auto apart = [&](double a, double b, double m) {
        return std::min(a, b) > m + zone->half || std::max(a, b) < m - zone->half;
    };
    auto enters = [&](const dpoint3& xu, const dpoint3& xw) {
        const tacozone& z = *zone;
        if (apart(xu.x, xw.x, z.mid.x) || apart(xu.y, xw.y, z.mid.y) || apart(xu.z, xw.z, z.mid.z))
            return false;
        dpoint3 A, X;
        const double V = geom::segment_closest_points(A, z.xP, z.xQ, X, xu, xw);
        return V < z.f && f3_length(f3_minus(X, z.F1)) + f3_length(f3_minus(X, z.F2)) < 0.999 * z.f;
    };
    // The faces' planes by lane, two faces to a register; the lane of an
    // absent face is never read.
    const cutface& g1 = f[count > 1 ? 1 : 0];
    const dpair nx{f[0].n.x, g1.n.x}, ny{f[0].n.y, g1.n.y}, nz{f[0].n.z, g1.n.z},
        off{f[0].off, g1.off};
    fetch_query(true);
    for (const std::vector<int>* bk : node_grid.query())
        for (int u : *bk) {
            if (!node_live(u)) continue;
            const dpoint3& xu = pos[static_cast<size_t>(u)];
            // Per face: whether u is off its targets, and u's side of it.
            lanemask sees{0, 0};
            for (size_t i = 0; i < count; ++i)
                sees[i] = other(f[i], u) ? -1 : 0;
            const dpair K = nx * xu.x + ny * xu.y + nz * xu.z - off;
            const bool zoned = zone != nullptr && off_taco(u);
            if (!(sees[0] | sees[1]) && !zoned) continue;
            // Every edge of u's ring, from its lower end.
            for (int w : edges_above(u)) {
                const dpoint3& xw = pos[static_cast<size_t>(w)];
                if (zoned && off_taco(w) && enters(xu, xw)) return true;
                // Where the edge meets each plane, as the share q of u (an
                // edge along a plane: the middle); both faces at once, the
                // lanes that divide by nothing dividing by 1 and dropped.
                const dpair P = nx * xw.x + ny * xw.y + nz * xw.z - off, D = K - P;
                const lanemask slant = (D > 0) | (D < 0);
                dpair q = -P / (slant ? D : dpair{1, 1});
                q = slant ? q : dpair{0.5, 0.5};
                const lanemask near =
                    sees & ((slant & (q > -0.1) & (q < 1.1)) | (~slant & (K == 0)));
                if (!(near[0] | near[1])) continue;
                for (size_t i = 0; i < count; ++i) {
                    const cutface& g = f[i];
                    if (!near[i] || !other(g, w)) continue;
                    const dpoint3 X =
                        geom::add_scaled(geom::add_scaled({0, 0, 0}, q[i], xu), 1 - q[i], xw);
                    if (geom::dot(f3_minus(X, g.m), f3_minus(X, g.m)) >= g.r2) continue;
                    double wt[3];
                    f3_weights(wt, X, g.a, g.b, g.c, g.n, g.cr);
                    if (wt[0] >= -0.1 && wt[1] >= -0.1 && wt[2] >= -0.1) return true;
                }
            }
        }
    return false;
}

bool nodefront3::cut_cellp(int a, int b, const dpoint3& xc)
{
    const dpoint3 &xa = pos[static_cast<size_t>(a)], &xb = pos[static_cast<size_t>(b)];
    dpoint3 n = geom::cross(f3_minus(xb, xa), f3_minus(xc, xa));
    const double cr = f3_length(n);
    if (!(cr > 0)) return true;
    n = {n.x / cr, n.y / cr, n.z / cr};
    const double off = geom::dot(n, xa);
    const int A = targets[static_cast<size_t>(a)], B = targets[static_cast<size_t>(b)];
    auto other = [&](int u) {
        const int t = targets[static_cast<size_t>(u)];
        return t != A && t != B;
    };
    fetch_query();
    for (const std::vector<int>* bk : node_grid.query())
        for (int u : *bk) {
            if (!node_live(u) || !other(u)) continue;
            const double K = geom::dot(n, pos[static_cast<size_t>(u)]) - off;
            // u's ring edges as in cut_cell, most twice.
            for (int t : cells[static_cast<size_t>(u)])
                for (int w : tri[static_cast<size_t>(t)]) {
                    if (w <= u) continue;
                    const double P = geom::dot(n, pos[static_cast<size_t>(w)]) - off;
                    if (!(K * P < 0) || !other(w)) continue;
                    const double q = std::fabs(P) / (std::fabs(K) + std::fabs(P));
                    const dpoint3 X = geom::add_scaled(
                        geom::add_scaled({0, 0, 0}, q, pos[static_cast<size_t>(u)]), 1 - q,
                        pos[static_cast<size_t>(w)]);
                    double wt[3];
                    f3_weights(wt, X, xa, xb, xc, n, cr);
                    if (wt[0] >= -0.01 && wt[1] >= -0.01 && wt[2] >= -0.01) return true;
                }
        }
    return false;
}

namespace {

// The box that holds every crossing point ring_faces_cut can accept: a point
// with the weights of a face all at least -0.01 lies within 0.02 W of the
// face's box (W the width of the box of the ring and x, which holds every
// face), and this box is widened by 0.03 W and a margin above rounding. An
// edge with both ends beyond one side of it crosses no face inside it. The
// weights hold to rounding only for faces of some area (twice the area at
// least 1e-3 of the longest side squared); with a flatter face the box holds
// everything.
struct ring_box
{
    dpoint3 lo, hi;
    // Bit per side of the box that p lies beyond.
    unsigned outside(const dpoint3& p) const
    {
        return unsigned(p.x < lo.x) | unsigned(p.x > hi.x) << 1 | unsigned(p.y < lo.y) << 2 |
               unsigned(p.y > hi.y) << 3 | unsigned(p.z < lo.z) << 4 | unsigned(p.z > hi.z) << 5;
    }
};

// The sides of a ring_box that a point lies beyond (its outside() bits), as
// a plane per axis: w lies beyond one of them when (w - t) s > 0 along some
// axis, s = -1 for the low side, 1 for the high one, 0 for neither. The
// sign of a difference of doubles is exact (coordinates far below the
// overflow), and so is the product by s: the same answer as the bits.
struct ring_sides
{
    dpoint3 t{0, 0, 0}, s{0, 0, 0};
    ring_sides(const ring_box& b, unsigned out)
    {
        auto side = [out](double& ta, double& sa, unsigned bit, double lo, double hi) {
            if (out & bit) ta = lo, sa = -1;
            if (out & bit << 1) ta = hi, sa = 1;
        };
        side(t.x, s.x, 1, b.lo.x, b.hi.x);
        side(t.y, s.y, 4, b.lo.y, b.hi.y);
        side(t.z, s.z, 16, b.lo.z, b.hi.z);
    }
    bool beyond(const dpoint3& w) const
    {
        return ((w.x - t.x) * s.x > 0) | ((w.y - t.y) * s.y > 0) | ((w.z - t.z) * s.z > 0);
    }
};

ring_box ring_box_of(const largepages::array<dpoint3>& pos, const std::vector<int>& ring,
                     const dpoint3& xc)
{
    ring_box b{xc, xc};
    double A = std::max({std::fabs(xc.x), std::fabs(xc.y), std::fabs(xc.z)});
    const size_t n = ring.size();
    bool shaped = true;
    for (size_t i = 0; i < n; ++i) {
        const dpoint3 &p = pos[static_cast<size_t>(ring[i])],
                      &q = pos[static_cast<size_t>(ring[(i + 1) % n])];
        b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z)};
        b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z)};
        A = std::max({A, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
        const dpoint3 e1 = f3_minus(q, p), e2 = f3_minus(xc, p), e3 = f3_minus(xc, q);
        const double longest = std::max({geom::dot(e1, e1), geom::dot(e2, e2), geom::dot(e3, e3)});
        const dpoint3 c = geom::cross(e1, e2);
        shaped = shaped && geom::dot(c, c) >= 1e-6 * longest * longest;
    }
    if (!shaped) {
        const double inf = HUGE_VAL;
        return {{-inf, -inf, -inf}, {inf, inf, inf}};
    }
    const double W = std::max({b.hi.x - b.lo.x, b.hi.y - b.lo.y, b.hi.z - b.lo.z}),
                 m = 0.03 * W + 1e-12 * A;
    b.lo = {b.lo.x - m, b.lo.y - m, b.lo.z - m};
    b.hi = {b.hi.x + m, b.hi.y + m, b.hi.z + m};
    return b;
}

} // namespace

namespace {

// A face (ring[i], ring[i + 1], x) of ring_faces_cut.
struct ring_face
{
    dpoint3 n;
    double cr, off;
    int a, b, A, B;
    bucketgrid::coords ca; // ring node a's bucket
};

// Which ring nodes a bucket is near (within the grid's reach along every
// axis), per axis: bit i of x[c] is set when bucket column c lies within
// the reach of ring node i's along x, and so on. A bucket (i, j, k) is near
// the ring nodes of x[i] & y[j] & z[k].
struct ring_reach
{
    std::uint64_t x[bucketgrid::max_buckets + 1], y[bucketgrid::max_buckets + 1],
        z[bucketgrid::max_buckets + 1];
};

ring_reach ring_reach_of(const bucketgrid& grid, const ring_face* f, size_t n)
{
    ring_reach r;
    std::fill(std::begin(r.x), std::end(r.x), 0);
    std::fill(std::begin(r.y), std::end(r.y), 0);
    std::fill(std::begin(r.z), std::end(r.z), 0);
    auto mark = [&grid](std::uint64_t* m, int c, int count, std::uint64_t bit) {
        for (int v = std::max(1, c - grid.reach); v <= std::min(count, c + grid.reach); ++v)
            m[v] |= bit;
    };
    for (size_t i = 0; i < n; ++i) {
        const std::uint64_t bit = std::uint64_t(1) << i;
        mark(r.x, f[i].ca.i, grid.nx, bit);
        mark(r.y, f[i].ca.j, grid.ny, bit);
        mark(r.z, f[i].ca.k, grid.nz, bit);
    }
    return r;
}

} // namespace

bool nodefront3::ring_faces_cut(const std::vector<int>& ring, const dpoint3& xc, double margin)
{
    using face = ring_face;
    const size_t n = ring.size();
    std::array<face, 64> f;
    if (n > f.size()) {
        for (size_t i = 0; i < n; ++i) {
            const int a = ring[i], c = ring[(i + 1) % n];
            node_grid.neighbourhood(pos[static_cast<size_t>(a)], true);
            node_grid.neighbourhood(pos[static_cast<size_t>(c)], false);
            if (cut_cellp(a, c, xc)) return true;
        }
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        face& g = f[i];
        g.a = ring[i], g.b = ring[(i + 1) % n];
        const dpoint3 &xa = pos[static_cast<size_t>(g.a)], &xb = pos[static_cast<size_t>(g.b)];
        g.n = geom::cross(f3_minus(xb, xa), f3_minus(xc, xa));
        g.cr = f3_length(g.n);
        if (!(g.cr > 0)) return true;
        g.n = {g.n.x / g.cr, g.n.y / g.cr, g.n.z / g.cr};
        g.off = geom::dot(g.n, xa);
        g.A = targets[static_cast<size_t>(g.a)], g.B = targets[static_cast<size_t>(g.b)];
    }
    // Every bucket near a ring node; a face sees those near its own two.
    for (size_t i = 0; i < n; ++i)
        f[i].ca = node_grid.neighbourhood(pos[static_cast<size_t>(f[i].a)], i == 0);
    const ring_reach near = ring_reach_of(node_grid, f.data(), n);
    const ring_box box = ring_box_of(pos, ring, xc);
    fetch_query(true);
    for (const std::vector<int>* bk : node_grid.query()) {
        const bucketgrid::coords cb = node_grid.coords_of(bk);
        // Bit i: the bucket is near ring node i; face i sees it when it is
        // near ring node i or i + 1.
        const std::uint64_t close = near.x[cb.i] & near.y[cb.j] & near.z[cb.k];
        const std::uint64_t sees = close | close >> 1 | (close & 1) << (n - 1);
        if (sees == 0) continue;
        for (int u : *bk) {
            if (!node_live(u)) continue;
            const dpoint3& xu = pos[static_cast<size_t>(u)];
            const int tu = targets[static_cast<size_t>(u)];
            const unsigned out = box.outside(xu);
            // u's ring edges as in cut_cellp, each once, less those beyond
            // one side of the box with u.
            std::array<int, 32> kept;
            const int* ws = nullptr;
            size_t count = 0;
            bool listed = false;
            for (size_t i = 0; i < n; ++i) {
                const face& g = f[i];
                if (!(sees >> i & 1) || tu == g.A || tu == g.B) continue;
                if (!listed) {
                    listed = true;
                    const std::span<const int> above = edges_above(u);
                    ws = above.data(), count = above.size();
                    if (out != 0 && count <= kept.size()) {
                        const ring_sides sides(box, out);
                        size_t m = 0;
                        for (int w : above)
                            if (!sides.beyond(pos[static_cast<size_t>(w)])) kept[m++] = w;
                        ws = kept.data(), count = m;
                    }
                }
                if (count == 0) break;
                const double K = geom::dot(g.n, xu) - g.off;
                const dpoint3 &xa = pos[static_cast<size_t>(g.a)],
                              &xb = pos[static_cast<size_t>(g.b)];
                for (const int w : std::span<const int>(ws, count)) {
                    const double P = geom::dot(g.n, pos[static_cast<size_t>(w)]) - g.off;
                    const int tw = targets[static_cast<size_t>(w)];
                    if (!(K * P < 0) || tw == g.A || tw == g.B) continue;
                    const double q = std::fabs(P) / (std::fabs(K) + std::fabs(P));
                    const dpoint3 X = geom::add_scaled(geom::add_scaled({0, 0, 0}, q, xu), 1 - q,
                                                       pos[static_cast<size_t>(w)]);
                    if (f3_within(X, xa, xb, xc, g.n, g.cr, margin)) return true;
                }
            }
        }
    }
    return false;
}

bool nodefront3::segment_blocked(const dpoint3& p, const dpoint3& q, int ta, int tb)
{
    const ray r{p, ta, tb};
    return rays_blocked(&r, 1, q);
}

bool nodefront3::rays_blocked(const ray* rays, size_t count, const dpoint3& q)
{
    next_mark();
    return rays_blocked(rays, count, q, query_triangles());
}

bool nodefront3::rays_blocked(const ray* rays, size_t count, const dpoint3& q,
                              std::span<const int> triangles)
{
    // Per ray: its tolerance, its start by axis, and its start's distance
    // from the plane at hand (the starts' distances are taken in one loop
    // over the rays, which the compiler runs two at a time: the same
    // products and sums, in the same order, as the plane's distance()).
    std::vector<double>& work = bound_work;
    work.resize(5 * count);
    double* eps = work.data();
    double *px = eps + count, *py = px + count, *pz = py + count, *dps = pz + count;
    // Every ray lies within `reach` of q: a plane farther than that from q
    // (with a margin far above rounding) has every ray on q's side.
    double reach = 0;
    for (size_t r = 0; r < count; ++r) {
        const double len = f3_length(f3_minus(q, rays[r].from));
        eps[r] = 1e-9 * len;
        reach = std::max(reach, len);
        px[r] = rays[r].from.x, py[r] = rays[r].from.y, pz[r] = rays[r].from.z;
    }
    reach *= 1.001;
    for (int t : triangles) {
        const faceplane& f = tri[static_cast<size_t>(t)].plane;
        if (!f.valid) continue;
        const double dq = f.distance(q);
        if (std::fabs(dq) > reach) continue;
        const double nx = f.n.x, ny = f.n.y, nz = f.n.z, off = f.offset;
        for (size_t r = 0; r < count; ++r)
            dps[r] = nx * px[r] + ny * py[r] + nz * pz[r] - off;
        // The plane test first: it drops most triangles, and every test
        // after it only drops one. Whether a ray crosses the plane follows
        // no order a predictor sees: the rays that do are found without a
        // branch, 64 at a time, and tested in order.
        for (size_t base = 0; base < count; base += 64) {
            const size_t end = std::min(count, base + 64);
            std::uint64_t crossing = 0;
            for (size_t r = base; r < end; ++r) {
                const double dp = dps[r], e = eps[r];
                const bool apart = ((dp > e) & (dq > e)) | ((dp < -e) & (dq < -e));
                // Along the plane: the edge tests see it.
                const bool along = std::fabs(dp - dq) <= e;
                crossing |= std::uint64_t(!apart & !along) << (r - base);
            }
            for (; crossing != 0; crossing &= crossing - 1) {
                const size_t r = base + static_cast<size_t>(std::countr_zero(crossing));
                const dpoint3& p = rays[r].from;
                const double dp = dps[r];
                const corners& k = tri[static_cast<size_t>(t)];
                bool touches = false;
                for (int x : k) {
                    const int tx = targets[static_cast<size_t>(x)];
                    touches = touches || tx == rays[r].ta || tx == rays[r].tb;
                }
                if (touches) continue;
                const double s = dp / (dp - dq);
                const dpoint3 X = geom::add_scaled(p, s, f3_minus(q, p));
                if (f3_within(X, pos[static_cast<size_t>(k[0])], pos[static_cast<size_t>(k[1])],
                              pos[static_cast<size_t>(k[2])], f.n, f.cross, 1e-6))
                    return true;
            }
        }
    }
    return false;
}

bool nodefront3::node_inside(const dpoint3 (&x)[4], const int (&tg)[4])
{
    const tetra c{{x[0], x[1], x[2], x[3]}, {tg[0], tg[1], tg[2], tg[3]}};
    return nodes_inside(&c, 1);
}

namespace {

// The box test of nodes_inside. A point p with every barycentric weight in
// the tetrahedron above -w lies within 3 w times the box's width W of the
// box, so a point farther out than margin = W / 100 has a weight below
// -1 / 300: one of its four volumes is below -V / 300, where the test asks
// for -1e-9 V. Rounding moves a volume by a few ulps of D^2 (A + D), with D
// the spread of its points (up to W + the distance out) and A their largest
// coordinate: that stays far below V / 600 while the distance out is at most
// 100 W and V > 1e-10 W^2 (A + 102 W); out of that range (a flat
// tetrahedron, a point far away) the box decides nothing.
nodefront3::tetbound inside_box(const dpoint3 (&x)[4], double V)
{
    nodefront3::tetbound b{V, x[0], x[0], 0, 0};
    double A = 0;
    for (const dpoint3& c : x) {
        b.lo = {std::min(b.lo.x, c.x), std::min(b.lo.y, c.y), std::min(b.lo.z, c.z)};
        b.hi = {std::max(b.hi.x, c.x), std::max(b.hi.y, c.y), std::max(b.hi.z, c.z)};
        A = std::max({A, std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)});
    }
    const double W = std::max({b.hi.x - b.lo.x, b.hi.y - b.lo.y, b.hi.z - b.lo.z});
    if (V > 1e-10 * W * W * (A + 102 * W)) {
        b.margin = 0.01 * W;
        b.far = 100 * W;
    }
    return b;
}

// Whether p lies outside the box by more than its margin (and not too far
// for the rounding bound): then p is inside none of the tetrahedron.
bool off_box(const nodefront3::tetbound& b, const dpoint3& p)
{
    const double out = std::max(
        {b.lo.x - p.x, p.x - b.hi.x, b.lo.y - p.y, p.y - b.hi.y, b.lo.z - p.z, p.z - b.hi.z});
    return out > b.margin && out <= b.far;
}

} // namespace

bool nodefront3::inside_volumes(const dpoint3& p, const dpoint3 (&x)[4], double V)
{
    const double e = -1e-9 * V;
    return coremesh2::tet_volume(p, x[1], x[2], x[3]) > e &&
           coremesh2::tet_volume(x[0], p, x[2], x[3]) > e &&
           coremesh2::tet_volume(x[0], x[1], p, x[3]) > e &&
           coremesh2::tet_volume(x[0], x[1], x[2], p) > e;
}

bool nodefront3::nodes_inside(const tetra* tets, size_t count)
{
    std::vector<tetbound>& B = tetbound_work;
    B.resize(count);
    for (size_t c = 0; c < count; ++c) {
        const dpoint3(&x)[4] = tets[c].x;
        const double V = coremesh2::tet_volume(x[0], x[1], x[2], x[3]);
        if (!(V > 0)) return true;
        B[c] = inside_box(x, V);
    }
    fetch_query();
    for (const std::vector<int>* bk : node_grid.query())
        for (int u : *bk) {
            if (!node_live(u)) continue;
            const int t = targets[static_cast<size_t>(u)];
            const dpoint3& p = pos[static_cast<size_t>(u)];
            for (size_t c = 0; c < count; ++c) {
                const dpoint3(&x)[4] = tets[c].x;
                const int(&tg)[4] = tets[c].targets;
                if (t == tg[0] || t == tg[1] || t == tg[2] || t == tg[3]) continue;
                if (off_box(B[c], p)) continue;
                if (inside_volumes(p, x, B[c].V)) return true;
            }
        }
    return false;
}
