/*
 * Cuts a grid of squares into triangles, maps it onto one of several flat domains, and measures
 * such meshes. The shape decides the grid size, the squares kept and the map; nodes and cells
 * follow, then neighbours, boundary ids and periodic links. Raising the basis comes last, because
 * it reads the neighbours, ids and links to share, mark and pair the new edge nodes. A neighbour
 * entry is a cell number, 0 at a boundary, or minus the partner cell's number across the periodic
 * ends.
 */
#include "shapemesh.h"

#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

const char* meshtest::shape_name(shape s)
{
    switch (s) {
    case shape::square:
        return "square";
    case shape::lshape:
        return "L-shape";
    case shape::annulus:
        return "annulus";
    case shape::holed:
        return "square with hole";
    case shape::strip:
        return "periodic strip";
    }
    return "?";
}

namespace {
// Wraps a corner number of 1 or more into 1 to 3: 4 gives 1 and 5 gives 2. Side k lies opposite
// corner k, so it runs from corner cyc(k + 1) to cyc(k + 2).
int cyc(int k)
{
    return (k - 1) % 3 + 1;
}

// Twice the signed area, positive when a, b, c run counter-clockwise: (0,0), (1,0), (0,1) give 1.
double area2(const dpoint3& a, const dpoint3& b, const dpoint3& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

compmesh* as_comp(coremesh& m)
{
    return dynamic_cast<compmesh*>(&m);
}

// Records the pair in both directions. A mesh that is no compmesh, or keeps no images, is left as
// it is, so callers need not check.
void pair_images(coremesh& m, int a, int b)
{
    if (compmesh* c = as_comp(m); c && c->has_images) {
        c->image[a] = b;
        c->image[b] = a;
    }
}
} // namespace

void meshtest::shape_mesh(coremesh& m, shape s, int n, std::uint8_t basis)
{
    int ni = n, nj = n;
    std::function<bool(int, int)> keep = [](int, int) { return true; };
    std::function<dpoint3(int, int)> at = [n](int i, int j) {
        return dpoint3{double(i) / n, double(j) / n, 0};
    };
    bool wrap = false;
    switch (s) {
    case shape::square:
        break;
    case shape::lshape:
        // Positions stay i / n, so the larger grid covers [0,2] x [0,2]; squares with both i and j
        // at n or above are dropped.
        ni = nj = 2 * n;
        keep = [n](int i, int j) { return i < n || j < n; };
        break;
    case shape::holed:
        ni = nj = 3 * n;
        keep = [n](int i, int j) { return !(i >= n && i < 2 * n && j >= n && j < 2 * n); };
        break;
    case shape::annulus:
        ni = n;
        nj = 6 * n;
        wrap = true;
        // nj is copied into the lambda, so it must be set first. i takes the radius from 1 to 2,
        // and each j turns by 60 / n degrees.
        at = [n, nj](int i, int j) {
            const double r = 1.0 + double(i) / n, t = 2 * std::numbers::pi * j / nj;
            return dpoint3{r * std::cos(t), r * std::sin(t), 0};
        };
        break;
    case shape::strip:
        ni = 2 * n;
        break;
    }
    std::map<std::pair<int, int>, int> ids;
    // Makes a node at its first use and returns the same number afterwards, so grid points that no
    // kept square touches get none. On the annulus, row nj is row 0, which closes the ring.
    auto node = [&](int i, int j) {
        if (wrap && j == nj) j = 0;
        auto [it, fresh] = ids.try_emplace({i, j}, 0);
        if (fresh) it->second = m.new_node(at(i, j), 0);
        return it->second;
    };
    for (int j = 0; j < nj; ++j)
        for (int i = 0; i < ni; ++i) {
            if (!keep(i, j)) continue;
            int t[2][3] = {{node(i, j), node(i + 1, j), node(i + 1, j + 1)},
                           {node(i, j), node(i + 1, j + 1), node(i, j + 1)}};
            for (auto& v : t) {
                if (area2(m.xyz[v[0]], m.xyz[v[1]], m.xyz[v[2]]) < 0) std::swap(v[1], v[2]);
                coremesh2::new_tri(m, v[0], v[1], v[2], 1);
            }
        }
    coremesh2::resolve_nabors2(m);
    // Boundary ids by side; on the strip its ends are partners.
    for (int c = 1; c <= m.ncells; ++c)
        for (int k = 1; k <= 3; ++k) {
            // The strip's periodic links are not set yet, so its two ends still read 0 here and
            // get their ids.
            if (m.nabors(c, k) != 0) continue;
            const int p = m.cellnodes(c, cyc(k + 1)), q = m.cellnodes(c, cyc(k + 2));
            int id = 1;
            if (s == shape::strip) {
                // Exact comparison works because 2n / n and n / n divide without rounding. A side
                // that fits none of the three tests is the bottom and keeps id 1.
                const dpoint3 &a = m.xyz[p], &b = m.xyz[q];
                if (a.x == 0 && b.x == 0)
                    id = 4;
                else if (a.x == 2 && b.x == 2)
                    id = 2;
                else if (a.y == 1 && b.y == 1)
                    id = 3;
            }
            m.faceids(c, k) = id;
            for (int v : {p, q}) {
                // A corner node shared by two sides keeps the id of the side visited last.
                m.nodekind[v] = coremesh::kind_edge;
                m.nodeentity[v] = id;
            }
        }
    if (s == shape::strip) {
        for (int j = 0; j <= nj; ++j)
            pair_images(m, node(0, j), node(ni, j));
        for (int j = 0; j < nj; ++j) {
            const int a = m.common_cell(node(0, j), node(0, j + 1));
            const int b = m.common_cell(node(ni, j), node(ni, j + 1));
            const int fa = m.tri_edge(a, node(0, j), node(0, j + 1));
            const int fb = m.tri_edge(b, node(ni, j), node(ni, j + 1));
            // The minus sign marks a link across the period, so code that tests for a positive
            // neighbour does not take the two cells as sharing nodes.
            m.nabors(a, fa) = -b;
            m.nabors(b, fb) = -a;
        }
    }
    if (basis != basis::tri3) raise_basis(m, basis);
}

void meshtest::raise_basis(coremesh& m, std::uint8_t b)
{
    const int count = b == basis::tri6 ? 1 : 2;
    m.set_basis(b);
    for (int i = 1; i <= m.ncells; ++i)
        for (int k = 1; k <= 3; ++k) {
            const int w = m.nabors(i, k);
            // Cells are visited in rising order, so a neighbour with a lower number already has
            // its edge nodes, and they are reused instead of made twice.
            if (w > 0 && w < i) {
                const int l = m.cell_nabor_slot(w, i);
                for (int s = 0; s < count; ++s) {
                    // Both cells run counter-clockwise, so the neighbour sees the side reversed:
                    // for tri9, s = 0 here takes its s = 1, in slot 6 + l.
                    const int v = m.cellnodes(w, 3 + 3 * (count - 1 - s) + l);
                    m.cellnodes(i, 3 + 3 * s + k) = v;
                    m.add_nodecell(v, i);
                }
                continue;
            }
            // Copies of the end points, not references, because new_node adds to the mesh's nodes
            // in the loop below.
            const dpoint3 p = m.xyz[m.cellnodes(i, cyc(k + 1))],
                          q = m.xyz[m.cellnodes(i, cyc(k + 2))];
            for (int s = 0; s < count; ++s) {
                const double f = double(s + 1) / (count + 1);
                const int v = m.new_node({(1 - f) * p.x + f * q.x, (1 - f) * p.y + f * q.y, 0}, 1);
                m.cellnodes(i, 3 + 3 * s + k) = v;
                m.add_nodecell(v, i);
                if (m.faceids(i, k) > 0) {
                    m.nodekind[v] = coremesh::kind_edge;
                    m.nodeentity[v] = m.faceids(i, k);
                }
                // The cell of a periodic pair that is visited second does the pairing, when both
                // sides have their nodes; the order along the side is reversed here too.
                if (w < 0 && -w < i) {
                    const int l = m.cell_nabor_slot(-w, -i);
                    pair_images(m, v, m.cellnodes(-w, 3 + 3 * (count - 1 - s) + l));
                }
            }
        }
}

double meshtest::total_area(const coremesh& m)
{
    // The areas are signed, so a clockwise cell lowers the sum.
    double a = 0.0;
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c))
            a += 0.5 * area2(m.xyz[m.cellnodes(c, 1)], m.xyz[m.cellnodes(c, 2)],
                             m.xyz[m.cellnodes(c, 3)]);
    return a;
}

double meshtest::min_angle(const coremesh& m)
{
    // Larger than any angle in radians, so the first corner replaces it; a mesh without live cells
    // returns 10.
    double least = 10.0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int k = 1; k <= 3; ++k) {
            const dpoint3& o = m.xyz[m.cellnodes(c, k)];
            const dpoint3& p = m.xyz[m.cellnodes(c, cyc(k + 1))];
            const dpoint3& q = m.xyz[m.cellnodes(c, cyc(k + 2))];
            const double ux = p.x - o.x, uy = p.y - o.y, vx = q.x - o.x, vy = q.y - o.y;
            // atan2 of the cross product's size and the dot product gives 0 to pi without
            // normalising the sides; a negative dot product gives an obtuse angle.
            least = std::min(least, std::atan2(std::abs(ux * vy - uy * vx), ux * vx + uy * vy));
        }
    }
    return least;
}

std::string meshtest::conformity(const coremesh& m)
{
    std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> sides;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int k = 1; k <= 3; ++k) {
            const int p = m.cellnodes(c, cyc(k + 1)), q = m.cellnodes(c, cyc(k + 2));
            // The smaller node number goes first, so both cells file a shared side under one key,
            // whichever way they run along it.
            sides[{std::min(p, q), std::max(p, q)}].push_back({c, k});
        }
    }
    for (const auto& [key, list] : sides) {
        const std::string where =
            "side (" + std::to_string(key.first) + "," + std::to_string(key.second) + ")";
        if (list.size() > 2) return where + " in more than two cells";
        const auto [c, k] = list[0];
        if (list.size() == 1) {
            // A negative entry passes, since a side on a periodic end also belongs to one cell
            // only; it must still carry an id.
            if (m.nabors(c, k) > 0) return where + " names a neighbour that does not share it";
            if (m.faceids(c, k) <= 0) return where + " lies inside without a second cell";
            continue;
        }
        const auto [d, l] = list[1];
        if (m.nabors(c, k) != d || m.nabors(d, l) != c) return where + " is not linked both ways";
    }
    return "";
}

double meshtest::edge_node_error(const coremesh& m)
{
    const int order = basis_order[m.basis];
    double worst = 0.0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int e = 1; e <= 3; ++e) {
            const dpoint3& a = m.xyz[m.cellnodes(c, triangle_edges[e][0])];
            const dpoint3& b = m.xyz[m.cellnodes(c, triangle_edges[e][1])];
            const double len = std::hypot(b.x - a.x, b.y - a.y);
            // The fraction counts from the edge's first node: order 3 checks 1/3 and 2/3. With
            // order 1 the loop is empty and the error stays 0.
            for (int k = 1; k < order; ++k) {
                const double f = double(k) / order;
                const dpoint3& x = m.xyz[m.cellnodes(c, edge_node(m.basis, e, k))];
                const double dx = x.x - ((1 - f) * a.x + f * b.x),
                             dy = x.y - ((1 - f) * a.y + f * b.y);
                worst = std::max(worst, std::hypot(dx, dy) / len);
            }
        }
    }
    return worst;
}
