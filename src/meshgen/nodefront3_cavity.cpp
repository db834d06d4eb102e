// nodefront3: closing the last small cavities of the front. A cavity that
// one of its nodes or its centre sees whole closes around it; one that none
// sees (a twisted wedge left at a sharp corner of the region) closes around
// the point deepest inside its faces' planes, or loses tetrahedra cut off at
// its convex edges until one of them does, or is widened by the region's
// tetrahedra behind its inner faces, which go back to the front; where that
// leads back to the same cavity, only the tetrahedra that keep its deepest
// point from seeing it whole go back, until that point does.
#include "meshgen/nodefront3.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh2.h"
#include "mesh/coremesh2.h"
#include "numerics/geom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// The point deepest inside every plane (n, offset: n . x >= offset inside)
// and its depth, the least distance from the planes: the best vertex of the
// planes taken four at a time (a closed cavity bounds the depth). Where no
// point lies inside them all the depth is negative: the point is the one
// least far behind the plane it lies furthest behind. False when no four
// planes meet in a point.
bool deepest_point(const std::vector<std::array<double, 4>>& planes, dpoint3& x, double& depth)
{
    const size_t n = planes.size();
    bool found = false;
    depth = -1e300;
    size_t k[4];
    for (k[0] = 0; k[0] < n; ++k[0])
        for (k[1] = k[0] + 1; k[1] < n; ++k[1])
            for (k[2] = k[1] + 1; k[2] < n; ++k[2])
                for (k[3] = k[2] + 1; k[3] < n; ++k[3]) {
                    // n . x - t = offset for the four planes, by elimination.
                    double M[4][5];
                    for (int r = 0; r < 4; ++r) {
                        const auto& q = planes[k[r]];
                        M[r][0] = q[0], M[r][1] = q[1], M[r][2] = q[2], M[r][3] = -1;
                        M[r][4] = q[3];
                    }
                    bool singular = false;
                    for (int c = 0; c < 4 && !singular; ++c) {
                        int p = c;
                        for (int r = c + 1; r < 4; ++r)
                            if (std::fabs(M[r][c]) > std::fabs(M[p][c])) p = r;
                        if (std::fabs(M[p][c]) < 1e-12) {
                            singular = true;
                            break;
                        }
                        for (int j = 0; j < 5; ++j)
                            std::swap(M[c][j], M[p][j]);
                        for (int r = 0; r < 4; ++r) {
                            if (r == c) continue;
                            const double f = M[r][c] / M[c][c];
                            for (int j = c; j < 5; ++j)
                                M[r][j] -= f * M[c][j];
                        }
                    }
                    if (singular) continue;
                    const dpoint3 y{M[0][4] / M[0][0], M[1][4] / M[1][1], M[2][4] / M[2][2]};
                    const double t = M[3][4] / M[3][3];
                    if (t <= depth) continue;
                    const double floor = (t >= 0 ? t * (1 - 1e-9) : t * (1 + 1e-9)) - 1e-15;
                    bool inside = true;
                    for (const auto& q : planes)
                        if (q[0] * y.x + q[1] * y.y + q[2] * y.z - q[3] < floor) inside = false;
                    if (inside) depth = t, x = y, found = true;
                }
    return found;
}

} // namespace

void nodefront3::cavity_of(int v, std::vector<int>& nodeset, std::vector<int>& tris) const
{
    nodeset.assign(1, v);
    tris.clear();
    for (size_t q = 0; q < nodeset.size(); ++q)
        for (int t : cells[static_cast<size_t>(nodeset[q])]) {
            if (std::find(tris.begin(), tris.end(), t) == tris.end()) tris.push_back(t);
            for (int w : tri[static_cast<size_t>(t)])
                if (std::find(nodeset.begin(), nodeset.end(), w) == nodeset.end())
                    nodeset.push_back(w);
        }
}

bool nodefront3::cavity_planes(const std::vector<int>& live,
                               std::vector<std::array<double, 4>>& planes) const
{
    planes.clear();
    for (int t : live) {
        const corners& k = tri[static_cast<size_t>(t)];
        const dpoint3 &a = pos[static_cast<size_t>(k[0])], &b = pos[static_cast<size_t>(k[1])],
                      &c = pos[static_cast<size_t>(k[2])];
        dpoint3 n{(b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y),
                  (b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z),
                  (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)};
        const double l = fpmath::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (!(l > 0)) return false;
        n = {n.x / l, n.y / l, n.z / l};
        // Turned into the cavity, as the triangle's tetrahedra take it.
        if (coremesh2::tet_volume(a, b, c, {a.x + n.x, a.y + n.y, a.z + n.z}) < 0)
            n = {-n.x, -n.y, -n.z};
        planes.push_back({n.x, n.y, n.z, n.x * a.x + n.y * a.y + n.z * a.z});
    }
    return true;
}

bool nodefront3::close_around_deepest(const std::vector<int>& live, double size, double least)
{
    TraceGuard tg("nodefront3::close_around_deepest");
    if (live.size() > max_deepest) return false;
    std::vector<std::array<double, 4>> planes;
    dpoint3 x;
    double depth = 0;
    if (!cavity_planes(live, planes) || !deepest_point(planes, x, depth) || !(depth > least * size))
        return false;
    for (int t : live) {
        const corners& k = tri[static_cast<size_t>(t)];
        if (!(coremesh2::tet_volume(pos[static_cast<size_t>(k[0])], pos[static_cast<size_t>(k[1])],
                                    pos[static_cast<size_t>(k[2])], x) > 0))
            return false;
    }
    const int centre = target.new_node(x, region);
    target.scale[centre] = size;
    const int apex = new_working_node(x, centre, size);
    for (int t : live) {
        const corners k = tri[static_cast<size_t>(t)];
        new_tet(k[0], k[1], k[2], apex, faceid[static_cast<size_t>(t)]);
        kill_tri(t);
    }
    return true;
}

int nodefront3::widen_cavity(const std::vector<int>& tris)
{
    TraceGuard tg("nodefront3::widen_cavity");
    int widened = 0;
    for (int t : tris) {
        if (!tri_live(t) || faceid[static_cast<size_t>(t)] != 0) continue;
        const corners k = tri[static_cast<size_t>(t)];
        const int A = targets[static_cast<size_t>(k[0])], B = targets[static_cast<size_t>(k[1])],
                  C = targets[static_cast<size_t>(k[2])];
        // The region's tetrahedron on the triangle, behind it.
        int cell = 0;
        for (int c : target.nodecells[A])
            if (target.cell_live(c) && target.region[c] == region &&
                target.cell_node_slot(c, B) != 0 && target.cell_node_slot(c, C) != 0)
                cell = c;
        if (cell == 0) continue;
        int D = 0;
        for (int s = 1; s <= 4; ++s) {
            const int n = target.cellnodes(cell, s);
            if (n != A && n != B && n != C) D = n;
        }
        // The front node on D: a live one, else a new one there.
        int d = 0;
        const auto at = on_target.find(D);
        if (at != on_target.end())
            for (int w : at->second)
                if (targets[static_cast<size_t>(w)] == D && node_live(w)) d = w;
        if (d == 0) d = new_working_node(target.xyz[D], D, target.scale[D]);
        const int node_of[4] = {A, B, C, D};
        const int front_of[4] = {k[0], k[1], k[2], d};
        // Its faces other than the triangle's, each turned towards the
        // corner it faces (into the tetrahedron, which is unmeshed now),
        // keep their boundary ids.
        std::array<int, 3> faces[3];
        int ids[3];
        for (int f = 0; f < 3; ++f) {
            std::array<int, 3> q{};
            int n = 0;
            for (int s = 0; s < 4; ++s)
                if (s != f) q[static_cast<size_t>(n++)] = s;
            const int far = f;
            if (coremesh2::tet_volume(target.xyz[node_of[q[0]]], target.xyz[node_of[q[1]]],
                                      target.xyz[node_of[q[2]]], target.xyz[node_of[far]]) < 0)
                std::swap(q[1], q[2]);
            faces[f] = {front_of[q[0]], front_of[q[1]], front_of[q[2]]};
            const int slot =
                target.tet_face_slot(cell, node_of[q[0]], node_of[q[1]], node_of[q[2]]);
            ids[f] = slot > 0 ? target.faceids(cell, slot) : 0;
        }
        const double v = cell_volume(cell);
        filled -= v;
        target.measure_total -= v;
        for (int s = 1; s <= 4; ++s)
            target.remove_nodecell(target.cellnodes(cell, s), cell);
        target.kill_cell_core(cell);
        kill_tri(t);
        for (int f = 0; f < 3; ++f)
            add_or_cancel(faces[f][0], faces[f][1], faces[f][2], ids[f]);
        ++widened;
    }
    return widened;
}

bool nodefront3::carve_cavity(int v, double size)
{
    TraceGuard tg("nodefront3::carve_cavity");
    std::vector<int> nodeset, tris;
    cavity_of(v, nodeset, tris);
    std::vector<std::array<double, 4>> planes;
    dpoint3 x;
    double depth = 0;
    if (tris.size() > max_deepest || !cavity_planes(tris, planes) ||
        !deepest_point(planes, x, depth))
        return false;
    // Round by round, the tetrahedra behind the inner triangles that the
    // deepest point lies behind, or nearer than a twentieth of the size, go
    // back to the cavity, and the point is found again in the cavity grown:
    // until it sees every triangle from that far. A boundary triangle that
    // it lies behind cannot be taken away.
    const double least = 0.05;
    for (int round = 0; round < 8; ++round) {
        std::vector<int> near;
        for (size_t i = 0; i < tris.size(); ++i) {
            const auto& q = planes[i];
            const double d = q[0] * x.x + q[1] * x.y + q[2] * x.z - q[3];
            if (d >= least * size) continue;
            if (faceid[static_cast<size_t>(tris[i])] == 0)
                near.push_back(tris[i]);
            else if (!(d > 0))
                return false;
        }
        if (near.empty()) break;
        if (widen_cavity(near) == 0) return false;
        // A node left without triangles would stay in the mesh without a
        // tetrahedron: the cavity may not swallow one.
        int at = 0;
        for (int w : nodeset) {
            if (!node_live(w)) return false;
            at = w;
        }
        cavity_of(at, nodeset, tris);
        if (tris.size() > max_deepest || !cavity_planes(tris, planes) ||
            !deepest_point(planes, x, depth))
            return false;
    }
    return close_around_deepest(tris, size, least);
}

bool nodefront3::close_from_node(const std::vector<int>& nodeset, const std::vector<int>& tris,
                                 double size)
{
    TraceGuard tg("nodefront3::close_from_node");
    // The smallest volume of the tetrahedra that joining the point to the
    // cavity's triangles (those not at node `at`) would make, relative to
    // the cube of the cavity's mean size.
    auto seen_from = [&](const dpoint3& x, int at) {
        double least = 1e300;
        for (int t : tris) {
            const corners& q = tri[static_cast<size_t>(t)];
            if (std::find(q.begin(), q.end(), at) != q.end()) continue;
            least = std::min(least, coremesh2::tet_volume(pos[static_cast<size_t>(q[0])],
                                                          pos[static_cast<size_t>(q[1])],
                                                          pos[static_cast<size_t>(q[2])], x));
        }
        return least / (size * size * size);
    };
    dpoint3 c{0, 0, 0};
    for (int v : nodeset)
        c = geom::add_scaled(c, 1.0 / static_cast<double>(nodeset.size()),
                             pos[static_cast<size_t>(v)]);
    // A cavity star-shaped from one of its nodes closes without a new
    // node; otherwise a small one closes around its centre.
    int apex = 0;
    double best = 1e-6;
    for (int v : nodeset) {
        const double q = seen_from(pos[static_cast<size_t>(v)], v);
        if (q > best) best = q, apex = v;
    }
    if (apex == 0 && tris.size() < 9 && seen_from(c, 0) > 1e-6) {
        const int centre = target.new_node(c, region);
        target.scale[centre] = size;
        apex = new_working_node(c, centre, size);
    }
    if (apex == 0) return false;
    std::vector<int> made;
    for (int t : tris) {
        const corners q = tri[static_cast<size_t>(t)];
        if (std::find(q.begin(), q.end(), apex) != q.end()) continue;
        made.push_back(new_tet(q[0], q[1], q[2], apex, faceid[static_cast<size_t>(t)]));
    }
    // A triangle at the apex is a face of one of the new tetrahedra.
    for (int t : tris) {
        const corners q = tri[static_cast<size_t>(t)];
        const int id = faceid[static_cast<size_t>(t)];
        if (id > 0 && std::find(q.begin(), q.end(), apex) != q.end())
            for (int cell : made) {
                const int j = target.tet_face_slot(cell, targets[static_cast<size_t>(q[0])],
                                                   targets[static_cast<size_t>(q[1])],
                                                   targets[static_cast<size_t>(q[2])]);
                if (j > 0) compmesh2::set_face_bdid(target, cell, j, id);
            }
        kill_tri(t);
    }
    return true;
}

bool nodefront3::peel_cavity(const std::vector<int>& tris, double size, double least)
{
    TraceGuard tg("nodefront3::peel_cavity");
    const auto at = [this](int v) -> const dpoint3& { return pos[static_cast<size_t>(v)]; };
    // The cavity's edges, each once.
    std::vector<std::pair<int, int>> edges;
    for (int t : tris) {
        const corners& k = tri[static_cast<size_t>(t)];
        for (int r = 0; r < 3; ++r)
            if (k[static_cast<size_t>(r)] < k[static_cast<size_t>((r + 1) % 3)])
                edges.emplace_back(k[static_cast<size_t>(r)], k[static_cast<size_t>((r + 1) % 3)]);
    }
    std::vector<int> nodeset;
    for (const auto& [a, b] : edges)
        for (int v : {a, b})
            if (std::find(nodeset.begin(), nodeset.end(), v) == nodeset.end()) nodeset.push_back(v);
    const double floor = least * size * size * size;
    double best = 0;
    int bestP = 0, bestS1 = 0, bestS2 = 0, bestQ = 0;
    for (int t : tris) {
        const corners& k = tri[static_cast<size_t>(t)];
        for (int r = 0; r < 3; ++r) {
            // t is (P, S1, S2); the triangle across S1 S2 is (S1, Q, S2).
            const int P = k[static_cast<size_t>(r)], S1 = k[static_cast<size_t>((r + 1) % 3)],
                      S2 = k[static_cast<size_t>((r + 2) % 3)];
            int Q = 0, count = 0;
            for (int u : tris) {
                const corners& m = tri[static_cast<size_t>(u)];
                for (int s = 0; s < 3; ++s)
                    if (m[static_cast<size_t>(s)] == S2 &&
                        m[static_cast<size_t>((s + 1) % 3)] == S1)
                        Q = m[static_cast<size_t>((s + 2) % 3)], ++count;
            }
            if (count != 1 || Q == P ||
                targets[static_cast<size_t>(Q)] == targets[static_cast<size_t>(P)])
                continue;
            const dpoint3 x[4] = {at(P), at(S1), at(S2), at(Q)};
            const double V = coremesh2::tet_volume(x[0], x[1], x[2], x[3]);
            if (!(V > floor)) continue;
            // Shape: the volume over the cube of the root mean square edge
            // (1 / (6 sqrt 2) for the regular tetrahedron).
            double e2 = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = i + 1; j < 4; ++j)
                    e2 += geom::dot(geom::sub(x[i], x[j]), geom::sub(x[i], x[j])) / 6;
            const double q = V / (e2 * fpmath::sqrt(e2));
            if (!(q > best) || !peel_fits(P, S1, S2, Q, tris, edges, nodeset)) continue;
            best = q, bestP = P, bestS1 = S1, bestS2 = S2, bestQ = Q;
        }
    }
    if (best == 0) return false;
    simple_taco(bestP, bestS1, bestS2, bestQ);
    return true;
}

bool nodefront3::peel_fits(int P, int S1, int S2, int Q, const std::vector<int>& tris,
                           const std::vector<std::pair<int, int>>& edges,
                           const std::vector<int>& nodeset) const
{
    const auto at = [this](int v) -> const dpoint3& { return pos[static_cast<size_t>(v)]; };
    const dpoint3 x[4] = {at(P), at(S1), at(S2), at(Q)};
    const double V = coremesh2::tet_volume(x[0], x[1], x[2], x[3]);
    const int corner[4] = {P, S1, S2, Q};
    const auto is_corner = [&](int v) {
        return std::find(std::begin(corner), std::end(corner), v) != std::end(corner);
    };
    // No other node of the cavity inside the tetrahedron.
    for (int v : nodeset)
        if (!is_corner(v) && inside_volumes(at(v), x, V)) return false;
    // The new edge P Q crosses no triangle of the cavity away from P and Q.
    for (int t : tris) {
        const corners& k = tri[static_cast<size_t>(t)];
        if (std::find(k.begin(), k.end(), P) != k.end() ||
            std::find(k.begin(), k.end(), Q) != k.end())
            continue;
        if (segment_meets(at(P), at(Q), at(k[0]), at(k[1]), at(k[2]), V)) return false;
    }
    // No edge of the cavity crosses the new faces (P, S1, Q) and (P, Q, S2).
    for (const auto& [a, b] : edges)
        for (const int S : {S1, S2})
            if (a != P && a != Q && a != S && b != P && b != Q && b != S &&
                segment_meets(at(a), at(b), x[0], at(S), x[3], V))
                return false;
    return true;
}

bool nodefront3::segment_meets(const dpoint3& p, const dpoint3& q, const dpoint3& a,
                               const dpoint3& b, const dpoint3& c, double V)
{
    // Signed volumes against a tolerance of a millionth of the tetrahedron
    // tried: a segment that touches the triangle meets it.
    const double e = 1e-6 * V;
    const double sp = coremesh2::tet_volume(a, b, c, p), sq = coremesh2::tet_volume(a, b, c, q);
    if ((sp > e && sq > e) || (sp < -e && sq < -e)) return false;
    const double u = coremesh2::tet_volume(p, q, a, b), v = coremesh2::tet_volume(p, q, b, c),
                 w = coremesh2::tet_volume(p, q, c, a);
    return (u > -e && v > -e && w > -e) || (u < e && v < e && w < e);
}

bool nodefront3::close_cavity(std::vector<int> pool)
{
    TraceGuard tg("nodefront3::close_cavity");
    // A large front left is no small cavity: the searches here take time
    // growing with a power of its size, and the region fails.
    constexpr size_t most_nodes = 64;
    if (pool.size() > most_nodes) return false;
    std::vector<int> nodeset, tris;
    int widened = 0;
    bool carved = false;
    const size_t steps = 4 * pool.size() + 64;
    for (size_t step = 0; step < steps; ++step) {
        // The cavity of the first live node left: a tetrahedron cut off may
        // have parted the cavity in two.
        const auto live =
            std::find_if(pool.begin(), pool.end(), [this](int v) { return node_live(v); });
        if (live == pool.end()) return true;
        cavity_of(*live, nodeset, tris);
        if (nodeset.size() > most_nodes) return false;
        for (int v : nodeset)
            if (std::find(pool.begin(), pool.end(), v) == pool.end()) pool.push_back(v);
        double size = 0;
        for (int v : nodeset)
            size += scale[static_cast<size_t>(v)] / static_cast<double>(nodeset.size());
        if (close_from_node(nodeset, tris, size)) continue;
        // A point that sees the cavity whole from a hundredth of its size
        // is taken before any tetrahedron is cut off: a cut can leave a
        // cavity that no point sees and no cut fits (one wrapped round a
        // slit's tip), and widening it leads back to the same cuts.
        if (close_around_deepest(tris, size, 0.01)) continue;
        if (peel_cavity(tris, size, 1e-6)) continue;
        if (close_around_deepest(tris, size, 1e-3)) continue;
        if (widened < 3 && widen_cavity(tris) > 0) {
            ++widened;
            continue;
        }
        // Widening all round has led back to the same cavity: it is widened
        // only where it keeps its middle from seeing it whole.
        if (!carved && carve_cavity(*live, size)) {
            carved = true;
            continue;
        }
        return false;
    }
    return false;
}
