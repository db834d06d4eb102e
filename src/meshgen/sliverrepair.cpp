// sliverrepair: face swaps, edge removals and node moves that lift the
// smallest radius ratio of a region's tetrahedra.
#include "meshgen/sliverrepair.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/lmatrix.h"
#include "baselib/lvector.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/corerefine.h"
#include "numerics/geom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace {

// A change must raise the smallest ratio of the cells it replaces by this.
constexpr double gain = 1e-3;
// Rings of more cells than this are left (their triangulations are many).
constexpr int largest_ring = 8;
// Cells scored by their smallest dihedral angle as well score no lower than
// this, and cells of a lower ratio by their ratio alone: a change that lifts
// a sliver's angle never makes cells of a lower ratio, and the angle counts
// only where no such cell can come of it.
constexpr double angle_from = 0.15;
// A face is flat when its corners stand off a plane by this times its size.
constexpr double flat = 1e-9;
// A node sliding on the boundary keeps this share of its cells' smallest
// dihedral angle.
constexpr double kept_angle = 0.9;

double gap(const dpoint3& a, const dpoint3& b)
{
    const dpoint3 d = geom::sub(a, b);
    return fpmath::sqrt(geom::dot(d, d));
}

// A tetrahedron's corners and its faces' normals: face i, opposite corner
// i, as the cross product of its sides from its first corner (p[i + 1]),
// and their lengths (twice the faces' areas). The radius ratio and the
// smallest dihedral angle are both read from them.
struct tetra
{
    dpoint3 p[4];
    dpoint3 n[4];
    double length[4] = {};
};

// The faces' normals and lengths of the tetrahedron of corners t.p.
void measure_faces(tetra& t)
{
    for (int i = 0; i < 4; ++i) {
        t.n[i] = geom::cross(geom::sub(t.p[(i + 2) % 4], t.p[(i + 1) % 4]),
                             geom::sub(t.p[(i + 3) % 4], t.p[(i + 1) % 4]));
        t.length[i] = fpmath::sqrt(geom::dot(t.n[i], t.n[i]));
    }
}

// The radius ratio 3 r / R of the tetrahedron, or -1 when its volume is
// not positive (then its faces are not measured).
double ratio_of(tetra& t)
{
    const dpoint3* p = t.p;
    const dpoint3 a = geom::sub(p[1], p[0]), b = geom::sub(p[2], p[0]), d = geom::sub(p[3], p[0]);
    const double V = geom::dot(a, geom::cross(b, d)) / 6;
    if (!(V > 0)) return -1;
    measure_faces(t);
    double area = 0;
    for (const double l : t.length)
        area += l / 2;
    const dpoint3 w = geom::add_scaled(
        geom::add_scaled(geom::add_scaled({0, 0, 0}, geom::dot(a, a), geom::cross(b, d)),
                         geom::dot(b, b), geom::cross(d, a)),
        geom::dot(d, d), geom::cross(a, b));
    const double R = fpmath::sqrt(geom::dot(w, w)) / (12 * V);
    // Four corners on one circle of one plane (two sides of a thin prism)
    // give no circumcentre: the volume is rounding, and the cell flat.
    if (!(R > 0)) return 0;
    const double r = 3 * V / area;
    return std::min(1.0, 3 * r / R);
}

double ratio_of(const dpoint3& p0, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3)
{
    tetra t{{p0, p1, p2, p3}, {}};
    return ratio_of(t);
}

// The cosine of the smallest dihedral angle of a tetrahedron whose faces
// are measured: the largest of -n_i . n_j over its faces' outward unit
// normals.
double flattest_of(const tetra& t)
{
    dpoint3 n[4];
    for (int i = 0; i < 4; ++i) {
        if (t.length[i] == 0) return 1;
        const dpoint3& a = t.p[(i + 1) % 4];
        const double turn = geom::dot(t.n[i], geom::sub(t.p[i], a)) > 0 ? -1 : 1;
        n[i] = {turn * t.n[i].x / t.length[i], turn * t.n[i].y / t.length[i],
                turn * t.n[i].z / t.length[i]};
    }
    double most = -1;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            most = std::max(most, -geom::dot(n[i], n[j]));
    return most;
}

// The cells of a change: the old ones are given back, the new ones made
// over the node quadruples, with the old cells' region and basis and the
// outer faces' boundary ids.
class rebuild
{
public:
    rebuild(compmesh& m, const std::vector<int>& old) : m(m)
    {
        for (int c : old)
            cells.append(c);
    }
    void make(const std::vector<std::array<int, 4>>& tets, int face)
    {
        coremesh2::save_face_ids(m, ids, cells);
        const int c1 = cells[1];
        const int reg = m.region[c1], mat = m.material[c1];
        const auto cb = m.cellbasis[c1];
        for (int i = 1; i <= cells.length(); ++i)
            for (int j = 1; j <= 4; ++j)
                m.remove_nodecell(m.cellnodes(cells[i], j), cells[i]);
        const int want = static_cast<int>(tets.size());
        while (cells.length() > want) {
            m.kill_cell_core(cells[cells.length()]);
            cells.resize(cells.length() - 1, cells.capacity());
        }
        while (cells.length() < want)
            cells.append(m.new_cell(reg));
        for (int i = 1; i <= want; ++i) {
            const auto& t = tets[static_cast<size_t>(i - 1)];
            const int c = cells[i];
            m.set_cell_nodes4(c, t[0], t[1], t[2], t[3]);
            m.region[c] = reg;
            m.material[c] = mat;
            m.cellbasis[c] = cb;
            for (int j = 1; j <= 4; ++j) {
                m.nabors(c, j) = 0;
                m.add_nodecell(t[static_cast<size_t>(j - 1)], c);
            }
        }
        coremesh3::cells_nabors3(m, cells);
        if (ids.rows() > 0) coremesh2::restore_face_ids(m, ids, cells);
        // Outer faces that were not there before lie in the face they
        // replace.
        if (face != 0)
            for (int i = 1; i <= want; ++i)
                for (int j = 1; j <= 4; ++j)
                    if (m.nabors(cells[i], j) == 0 && m.faceids(cells[i], j) == 0)
                        m.faceids(cells[i], j) = face;
    }

private:
    compmesh& m;
    lvector cells;
    lmatrix ids;
};

class repairer
{
public:
    repairer(compmesh& m, int region, const std::vector<int>& outer, double angle_scale)
        : m(m), region(region), outer(outer), angle_scale(angle_scale),
          cos_scale(angle_scale > 0 && angle_scale < std::numbers::pi ? fpmath::cos(angle_scale)
                                                                      : -1)
    {
    }

    // A cell's score: its radius ratio, and where an angle scale is set, no
    // more than its smallest dihedral angle over that scale.
    double q(int cell, double below = -2) const
    {
        return q(m.cellnodes(cell, 1), m.cellnodes(cell, 2), m.cellnodes(cell, 3),
                 m.cellnodes(cell, 4), below);
    }

    // Whether no node of cell c is an interior node.
    bool on_boundary(int c) const
    {
        for (int k = 1; k <= 4; ++k)
            if (m.nodekind[m.cellnodes(c, k)] == coremesh::kind_interior) return false;
        return true;
    }

    // Tries the changes at cell c; true when one was made.
    bool fix(int c)
    {
        Change best;
        for (int j = 1; j <= 4; ++j)
            face_swap(c, j, best);
        for (int e = 1; e <= 6; ++e)
            edge_removal(m.cellnodes(c, tetra_edges[e][0]), m.cellnodes(c, tetra_edges[e][1]),
                         best);
        if (best.after > best.before + gain) {
            rebuild(m, best.old).make(best.tets, best.face);
            return true;
        }
        int n[4];
        for (int k = 0; k < 4; ++k)
            n[k] = m.cellnodes(c, k + 1);
        for (int v : n)
            if (move_node(v)) return true;
        for (int v : n)
            if (collapse_node(v)) return true;
        if (!(split_below > 0)) return false;
        for (int v : n)
            if (search_node(v)) return true;
        return q(c) < split_below && split_edge(c);
    }

    // Cells below this that no other change lifts have an edge split.
    double split_below = 0;

private:
    struct Change
    {
        double before = 0, after = 0;
        std::vector<int> old;
        std::vector<std::array<int, 4>> tets;
        int face = 0; // the boundary id of the new cells' new outer faces
    };

    const dpoint3& at(int v) const { return m.xyz[v]; }
    // A score at or below `below` may come back as any value at or below it.
    double q(int a, int b, int c, int d, double below = -2) const
    {
        return q_of(at(a), at(b), at(c), at(d), below);
    }
    double q_of(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& d,
                double below = -2) const
    {
        tetra t{{a, b, c, d}, {}};
        const double r = ratio_of(t);
        if (!(angle_scale > 0) || !(r > angle_from) || !(r > below)) return r;
        const double most = flattest_of(t);
        // From the scale up the angle's term is 1 or more: the ratio rules.
        if (most <= cos_scale) return r;
        const double angle = fpmath::acos(std::min(1.0, most)) / angle_scale;
        return std::min(r, std::max(angle_from, angle));
    }
    bool ours(int cell) const { return cell > 0 && m.cell_live(cell) && m.region[cell] == region; }
    // The nodes of cell c with node v replaced by w.
    std::array<int, 4> joined(int c, int v, int w) const
    {
        std::array<int, 4> k{};
        for (int s = 0; s < 4; ++s) {
            const int u = m.cellnodes(c, s + 1);
            k[static_cast<size_t>(s)] = u == v ? w : u;
        }
        return k;
    }
    // Whether a live cell has the edge a b: a change that makes the edge
    // again would lay its new faces onto faces that are there.
    bool has_edge(int a, int b) const
    {
        for (int c : m.nodecells[a])
            if (m.cell_live(c) && m.cell_node_slot(c, b) != 0) return true;
        return false;
    }
    void offer(Change& best, double before, double after, std::vector<int> old,
               std::vector<std::array<int, 4>> tets, int face = 0) const
    {
        if (after - before > best.after - best.before) {
            best.before = before, best.after = after;
            best.old = std::move(old), best.tets = std::move(tets), best.face = face;
        }
    }

    // Cells c and its neighbour across face j become three around the edge
    // joining their far corners.
    void face_swap(int c, int j, Change& best) const
    {
        const int w = m.nabors(c, j);
        if (!ours(w) || m.faceids(c, j) != 0) return;
        const int k = m.cell_nabor_slot(w, c);
        if (k <= 0 || m.faceids(w, k) != 0) return;
        const int d = m.cellnodes(c, j), e = m.cellnodes(w, k);
        int f[3];
        for (int i = 0; i < 3; ++i)
            f[i] = m.cellnodes(c, tetra_faces[j][i]);
        if (e == d || e == f[0] || e == f[1] || e == f[2] || has_edge(d, e)) return;
        // Each new cell (f_i, f_i+1, e, d) is turned the way the first one
        // must be for a positive volume; a wrong sign in another means the
        // two cells are not convex across the face.
        const bool turn = q(f[0], f[1], e, d) < 0;
        std::vector<std::array<int, 4>> tets;
        double after = 1;
        for (int i = 0; i < 3; ++i) {
            const int g = f[i], h = f[(i + 1) % 3];
            const std::array<int, 4> t =
                turn ? std::array<int, 4>{g, h, d, e} : std::array<int, 4>{g, h, e, d};
            const double r = q(t[0], t[1], t[2], t[3]);
            if (!(r > 0)) return;
            after = std::min(after, r);
            tets.push_back(t);
        }
        offer(best, std::min(q(c), q(w)), after, {c, w}, std::move(tets));
    }

    // The ring of cells around edge a b, all of the region: closed around an
    // inner edge, or open between the two faces at the edge that lie on the
    // boundary, in one flat outer face. Replaced by the triangulation of its
    // polygon with the largest smallest ratio; an open ring's polygon runs
    // from one boundary face's third node to the other's, and the chord
    // between those becomes the boundary's edge in place of a b (with two
    // cells, a flip of the two faces).
    void edge_removal(int a, int b, Change& best) const
    {
        std::vector<int> cells;
        std::vector<std::array<int, 2>> off;
        // The boundary faces on the edge: their cell's index and third node.
        std::vector<std::array<int, 2>> ends;
        int id = 0;
        for (int c : m.nodecells[a]) {
            if (!m.cell_live(c) || m.cell_node_slot(c, b) == 0) continue;
            if (!ours(c)) return;
            std::array<int, 2> o{0, 0};
            int n = 0, side = 0;
            for (int s = 1; s <= 4; ++s) {
                const int v = m.cellnodes(c, s);
                if (v == a || v == b) continue;
                o[static_cast<size_t>(n++)] = v;
                const int f = m.faceids(c, s);
                if (f == 0) continue;
                // The face opposite v holds the edge and the cell's other
                // node: a boundary, which must be flat and outer.
                if (side != 0 || m.nabors(c, s) != 0 || (id != 0 && f != id) ||
                    std::find(outer.begin(), outer.end(), f) == outer.end())
                    return;
                id = f, side = n;
            }
            if (side != 0)
                ends.push_back({static_cast<int>(cells.size()), o[static_cast<size_t>(2 - side)]});
            cells.push_back(c);
            off.push_back(o);
            if (static_cast<int>(cells.size()) > largest_ring) return;
        }
        const int n = static_cast<int>(cells.size());
        const bool open = !ends.empty();
        // An edge between two nodes on the face's rim or lines may be one of
        // those lines, and stays.
        const bool lined =
            m.nodekind[a] != coremesh::kind_face && m.nodekind[b] != coremesh::kind_face;
        if (open && (lined || ends.size() != 2 || n < 2 || n + 1 > largest_ring ||
                     !flat_quad(a, b, ends[0][1], ends[1][1]) || has_edge(ends[0][1], ends[1][1])))
            return;
        if (!open && n < 3) return;
        // The ring in order from the first cell's pair, or from the first
        // boundary face's third node.
        std::vector<int> ring;
        std::vector<char> used(static_cast<size_t>(n), 0);
        {
            const int first = open ? ends[0][0] : 0;
            const auto& o = off[static_cast<size_t>(first)];
            const int start = open ? ends[0][1] : o[0];
            ring = {start, o[0] == start ? o[1] : o[0]};
            used[static_cast<size_t>(first)] = 1;
        }
        const int N = open ? n + 1 : n;
        while (static_cast<int>(ring.size()) < N) {
            const int last = ring.back();
            int next = 0;
            for (int i = 0; i < n && next == 0; ++i) {
                if (used[static_cast<size_t>(i)]) continue;
                if (off[static_cast<size_t>(i)][0] == last)
                    next = off[static_cast<size_t>(i)][1], used[static_cast<size_t>(i)] = 1;
                else if (off[static_cast<size_t>(i)][1] == last)
                    next = off[static_cast<size_t>(i)][0], used[static_cast<size_t>(i)] = 1;
            }
            if (next == 0 || std::find(ring.begin(), ring.end(), next) != ring.end()) return;
            ring.push_back(next);
        }
        if (open) {
            // Every cell walked, ending at the other boundary face.
            if (ring.back() != ends[1][1]) return;
        } else {
            // Closed: the last cell joins the last node to the first.
            int i = 0;
            while (i < n && used[static_cast<size_t>(i)])
                ++i;
            if (i == n) return;
            const auto& o = off[static_cast<size_t>(i)];
            if (!((o[0] == ring.back() && o[1] == ring[0]) ||
                  (o[1] == ring.back() && o[0] == ring[0])))
                return;
        }
        if (coremesh2::tet_volume(at(ring[0]), at(ring[1]), at(a), at(b)) < 0)
            std::reverse(ring.begin(), ring.end());
        double before = 1;
        for (int c : cells)
            before = std::min(before, q(c));
        // The triangle (i, k, j), i < k < j, makes (i, k, j, b) and (i, j, k, a).
        // At or below `below`, any value at or below it.
        const auto tri = [&](int i, int k, int j, double below) {
            const int p = ring[static_cast<size_t>(i)], r = ring[static_cast<size_t>(k)],
                      s = ring[static_cast<size_t>(j)];
            const double first = q(p, r, s, b, below);
            return first > below ? std::min(first, q(p, s, r, a, below)) : first;
        };
        double B[largest_ring][largest_ring];
        int K[largest_ring][largest_ring];
        for (int len = 1; len < N; ++len)
            for (int i = 0; i + len < N; ++i) {
                const int j = i + len;
                B[i][j] = len == 1 ? 2.0 : -2.0;
                K[i][j] = 0;
                for (int k = i + 1; k < j; ++k) {
                    const double sides = std::min(B[i][k], B[k][j]);
                    if (!(sides > B[i][j])) continue;
                    const double v = std::min(sides, tri(i, k, j, B[i][j]));
                    if (v > B[i][j]) B[i][j] = v, K[i][j] = k;
                }
            }
        const double after = B[0][N - 1];
        if (!(after > 0) || !(after - before > best.after - best.before)) return;
        std::vector<std::array<int, 4>> tets;
        std::vector<std::pair<int, int>> todo{{0, N - 1}};
        while (!todo.empty()) {
            const auto [i, j] = todo.back();
            todo.pop_back();
            if (j - i < 2) continue;
            const int k = K[i][j];
            const int p = ring[static_cast<size_t>(i)], r = ring[static_cast<size_t>(k)],
                      s = ring[static_cast<size_t>(j)];
            // A chord the triangulation draws between the ring's nodes must
            // be a new edge (an open ring's ends are checked above).
            if (j - i < N - 1 && has_edge(p, s)) return;
            tets.push_back({p, r, s, b});
            tets.push_back({p, s, r, a});
            todo.push_back({i, k});
            todo.push_back({k, j});
        }
        offer(best, before, after, std::move(cells), std::move(tets), open ? id : 0);
    }

    // Whether the four nodes lie in one plane, to rounding.
    bool flat_quad(int a, int b, int p, int r) const
    {
        dpoint3 normal = geom::cross(geom::sub(at(b), at(a)), geom::sub(at(p), at(a)));
        if (geom::normalize(normal) == 0) return false;
        const double size = std::max({gap(at(a), at(b)), gap(at(a), at(p)), gap(at(a), at(r))});
        return std::fabs(geom::dot(geom::sub(at(r), at(a)), normal)) <= flat * size;
    }

    // The smallest score of node v's cells with v at x; once it is at or
    // below `below`, any value at or below that.
    double star(int v, const std::vector<int>& cells, const dpoint3& x, double below)
    {
        const dpoint3 keep = m.xyz[v];
        m.xyz[v] = x;
        double least = 1;
        for (int c : cells) {
            least = std::min(least, q(c, below));
            if (least < 0 || !(least > below)) break;
        }
        m.xyz[v] = keep;
        return least;
    }

    // The smallest dihedral angle of node v's cells with v at x (radians).
    double smallest_dihedral(int v, const std::vector<int>& cells, const dpoint3& x)
    {
        const dpoint3 keep = m.xyz[v];
        m.xyz[v] = x;
        double most = -1;
        for (int c : cells) {
            tetra t{{at(m.cellnodes(c, 1)), at(m.cellnodes(c, 2)), at(m.cellnodes(c, 3)),
                     at(m.cellnodes(c, 4))},
                    {}};
            measure_faces(t);
            most = std::max(most, flattest_of(t));
        }
        m.xyz[v] = keep;
        return fpmath::acos(std::min(1.0, most));
    }

    // The live cells of node v, when v is an interior node whose cells all
    // belong to the region (false otherwise).
    bool interior_star(int v, std::vector<int>& cells)
    {
        if (m.nodekind[v] != coremesh::kind_interior) return false;
        for (int c : m.nodecells[v]) {
            if (!m.cell_live(c)) continue;
            if (!ours(c)) return false;
            cells.push_back(c);
        }
        return !cells.empty();
    }

    // Whether face j of cell c lies in the plane through x with the unit
    // normal, flat to rounding: its corners' heights over the plane against
    // the face's size. A zero normal is first set from the face.
    bool face_in_plane(int c, int j, const dpoint3& x, dpoint3& normal) const
    {
        const dpoint3 &p = at(m.cellnodes(c, tetra_faces[j][0])),
                      &r = at(m.cellnodes(c, tetra_faces[j][1])),
                      &t = at(m.cellnodes(c, tetra_faces[j][2]));
        if (normal.x == 0 && normal.y == 0 && normal.z == 0) {
            normal = geom::cross(geom::sub(r, p), geom::sub(t, p));
            if (geom::normalize(normal) == 0) return false;
        }
        const double size = std::max({gap(p, r), gap(r, t), gap(t, p)});
        for (const dpoint3* y : {&p, &r, &t})
            if (std::fabs(geom::dot(geom::sub(*y, x), normal)) > flat * size) return false;
        return true;
    }

    // How a node on the boundary may move and keep the boundary as it is:
    // inside one flat face, in its plane (normal); where two flat faces
    // meet (a crease of a sheet that bends, or the line where two faces
    // meet), along the line they share (line).
    struct slide
    {
        dpoint3 normal{0, 0, 0}, line{0, 0, 0};
        bool any() const { return in_plane() || on_line(); }
        bool in_plane() const { return normal.x != 0 || normal.y != 0 || normal.z != 0; }
        bool on_line() const { return line.x != 0 || line.y != 0 || line.z != 0; }
        // The point z brought back onto the plane or line through x.
        dpoint3 onto(const dpoint3& x, const dpoint3& z) const
        {
            if (on_line()) return geom::add_scaled(x, geom::dot(geom::sub(z, x), line), line);
            return geom::add_scaled(z, -geom::dot(geom::sub(z, x), normal), normal);
        }
    };

    // The live cells of node v, when v lies on the region's outer boundary
    // (ids of `outer`), all its cells belong to the region, and its faces
    // there lie in one plane or in two: v may slide in that plane, or along
    // the line where the two meet, which leaves the boundary and so the
    // volume as they are. A node of a flat face slides in its plane; a node
    // on a crease of a face along the crease; in the pass that lifts
    // slivers (split_below set), a node on the line between two faces along
    // that line. A node where more planes meet stays.
    bool flat_star(int v, std::vector<int>& cells, slide& way)
    {
        const int kind = m.nodekind[v];
        if (kind != coremesh::kind_face && !(kind == coremesh::kind_edge && split_below > 0))
            return false;
        const dpoint3 x = m.xyz[v];
        dpoint3 planes[2] = {{0, 0, 0}, {0, 0, 0}};
        int count = 0, id = 0;
        for (int c : m.nodecells[v]) {
            if (!m.cell_live(c)) continue;
            if (!ours(c)) return false;
            cells.push_back(c);
            const int s = m.cell_node_slot(c, v);
            for (int j = 1; j <= 4; ++j) {
                const int f = m.faceids(c, j);
                if (j == s || f == 0) continue;
                if (std::find(outer.begin(), outer.end(), f) == outer.end()) return false;
                // A node inside a face keeps to its one id.
                if (kind == coremesh::kind_face && id != 0 && f != id) return false;
                id = f;
                int k = 0;
                while (k < count && !face_in_plane(c, j, x, planes[k]))
                    ++k;
                if (k < count) continue;
                if (count == 2) return false;
                if (!face_in_plane(c, j, x, planes[count++])) return false;
            }
        }
        way = {};
        if (count == 1 && kind == coremesh::kind_face) way.normal = planes[0];
        if (count == 2) {
            way.line = geom::cross(planes[0], planes[1]);
            if (geom::normalize(way.line) == 0) return false;
        }
        return way.any();
    }

    // The cells around v where v may move: an interior node's, or a node's
    // on the outer boundary where it may slide (way says how; none inside).
    bool movable_star(int v, std::vector<int>& cells, slide& way)
    {
        way = {};
        if (interior_star(v, cells)) return true;
        cells.clear();
        return flat_star(v, cells, way);
    }

    // An interior node of the region, or a node inside a flat outer face in
    // its plane, moves towards the places that would make its cells
    // regular, when that raises their smallest ratio.
    bool move_node(int v)
    {
        std::vector<int> cells;
        slide way;
        if (!movable_star(v, cells, way)) return false;
        const dpoint3 x = m.xyz[v];
        // Per cell the apex over its face opposite v that makes it regular
        // (height sqrt(2/3) of the face's mean side); their mean, the worst
        // cell's own, and the mean of v's neighbours.
        dpoint3 mean{0, 0, 0}, worst{0, 0, 0}, centre{0, 0, 0};
        double least = 2;
        int around = 0;
        for (int c : cells) {
            int f[3], n = 0;
            for (int s = 1; s <= 4; ++s)
                if (m.cellnodes(c, s) != v) f[n++] = m.cellnodes(c, s);
            const dpoint3 &p = at(f[0]), &r = at(f[1]), &s = at(f[2]);
            dpoint3 normal = geom::cross(geom::sub(r, p), geom::sub(s, p));
            if (geom::dot(normal, geom::sub(x, p)) < 0) normal = {-normal.x, -normal.y, -normal.z};
            if (geom::normalize(normal) == 0) return false;
            const double side = (gap(p, r) + gap(r, s) + gap(s, p)) / 3;
            const dpoint3 g{(p.x + r.x + s.x) / 3, (p.y + r.y + s.y) / 3, (p.z + r.z + s.z) / 3};
            const dpoint3 apex = geom::add_scaled(g, side * 0.816496580927726, normal);
            mean = geom::add_scaled(mean, 1.0 / static_cast<double>(cells.size()), apex);
            const double r0 = q(c);
            if (r0 < least) least = r0, worst = apex;
            for (int i = 0; i < 3; ++i)
                centre = geom::add_scaled(centre, 1.0, at(f[i])), ++around;
        }
        centre = {centre.x / around, centre.y / around, centre.z / around};
        double top = least;
        dpoint3 chosen = x;
        // A node on the boundary slides only where its cells keep most of
        // their smallest dihedral angle: the cells of a thin layer or a
        // narrow corner lift their radius ratio at the cost of that angle.
        const bool sliding = way.any();
        const double sharp = sliding ? kept_angle * smallest_dihedral(v, cells, x) : 0;
        for (const dpoint3& y : {mean, worst, centre})
            for (const double step : {1.0, 0.5, 0.25, 0.1}) {
                const dpoint3 z = way.onto(x, geom::add_scaled(x, step, geom::sub(y, x)));
                const double r = star(v, cells, z, top);
                if (r > top && (!sliding || smallest_dihedral(v, cells, z) >= sharp))
                    top = r, chosen = z;
            }
        if (!(top > least + gain)) return false;
        m.xyz[v] = chosen;
        return true;
    }

    // A node of a cell that no aimed move lifts (in a layer far thinner
    // than its spacing the regular apexes lie far outside it, and a tenth
    // of the way to them is already too far) steps
    // along the axes, or along two lines in its plane when it slides, to
    // where its cells' smallest score is highest: a pattern search whose
    // step starts at a tenth of the node's mean edge and halves where no
    // step gains, down to a thousandth of that edge.
    bool search_node(int v)
    {
        std::vector<int> cells;
        slide way;
        if (!movable_star(v, cells, way)) return false;
        const bool sliding = way.any();
        dpoint3 dirs[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        int nd = 3;
        if (way.on_line()) {
            dirs[0] = way.line;
            nd = 1;
        } else if (sliding) {
            const dpoint3& plane = way.normal;
            const dpoint3 across = std::fabs(plane.x) < 0.9 ? dpoint3{1, 0, 0} : dpoint3{0, 1, 0};
            dirs[0] = geom::cross(plane, across);
            if (geom::normalize(dirs[0]) == 0) return false;
            dirs[1] = geom::cross(plane, dirs[0]);
            if (geom::normalize(dirs[1]) == 0) return false;
            nd = 2;
        }
        const dpoint3 x = m.xyz[v];
        double length = 0;
        int edges = 0;
        for (int c : cells)
            for (int s = 1; s <= 4; ++s)
                if (m.cellnodes(c, s) != v) length += gap(x, at(m.cellnodes(c, s))), ++edges;
        if (edges == 0) return false;
        length /= edges;
        const double least = star(v, cells, x, -2);
        const double sharp = sliding ? kept_angle * smallest_dihedral(v, cells, x) : 0;
        double top = least;
        dpoint3 chosen = x;
        double step = 0.1 * length;
        for (int tries = 0; tries < 60 && step > 1e-3 * length;) {
            bool better = false;
            const dpoint3 from = chosen;
            for (int d = 0; d < nd; ++d)
                for (const double sign : {1.0, -1.0}) {
                    const dpoint3 z = geom::add_scaled(from, sign * step, dirs[d]);
                    ++tries;
                    const double r = star(v, cells, z, top);
                    if (r > top && (!sliding || smallest_dihedral(v, cells, z) >= sharp))
                        top = r, chosen = z, better = true;
                }
            if (!better) step /= 2;
        }
        if (!(top > least + gain)) return false;
        m.xyz[v] = chosen;
        return true;
    }

    // An interior node of the region whose cells are slivers however it
    // moves (one left inside a thin layer) goes: it joins the neighbour
    // that leaves the best cells, the cells on their edge die and the
    // others take the neighbour in its place.
    bool collapse_node(int v)
    {
        std::vector<int> cells;
        if (!interior_star(v, cells)) return false;
        double before = 1;
        std::vector<int> around;
        for (int c : cells) {
            before = std::min(before, q(c));
            for (int s = 1; s <= 4; ++s) {
                const int w = m.cellnodes(c, s);
                if (w != v && std::find(around.begin(), around.end(), w) == around.end())
                    around.push_back(w);
            }
        }
        int best = 0;
        double top = before + gain;
        for (int w : around) {
            double least = 1;
            for (int c : cells) {
                if (m.cell_node_slot(c, w) != 0) continue;
                const std::array<int, 4> k = joined(c, v, w);
                least = std::min(least, q(k[0], k[1], k[2], k[3]));
                if (!(least > top)) break;
            }
            if (least > top) top = least, best = w;
        }
        if (best == 0 || !collapse_keeps_faces(v, best, cells)) return false;
        lvector changed;
        for (int c : cells)
            changed.append(c);
        lmatrix ids;
        coremesh2::save_face_ids(m, ids, changed);
        lvector kept;
        for (int c : cells) {
            if (m.cell_node_slot(c, best) != 0) {
                for (int s = 1; s <= 4; ++s)
                    m.remove_nodecell(m.cellnodes(c, s), c);
                m.kill_cell_core(c);
                continue;
            }
            const int s = m.cell_node_slot(c, v);
            m.remove_nodecell(v, c);
            m.cellnodes(c, s) = best;
            m.add_nodecell(best, c);
            for (int j = 1; j <= 4; ++j)
                if (j != s) {
                    const int w = m.nabors(c, j);
                    if (w > 0) {
                        const int k = m.cell_nabor_slot(w, c);
                        if (k > 0) m.nabors(w, k) = 0;
                    }
                    m.nabors(c, j) = 0;
                }
            kept.append(c);
        }
        coremesh3::cells_nabors3(m, kept);
        // A face of a dead cell on the boundary passes its id to the cell
        // that now holds it.
        if (ids.rows() > 0) coremesh2::restore_face_ids(m, ids, kept);
        return true;
    }

    // The cells around edge a b, when all are the region's and every
    // boundary face at the edge lies in a flat face of the region's outer
    // boundary (its middle then lies on the boundary, which keeps its
    // place), and the boundary ids of those faces (none: an inner edge).
    bool split_ring(int a, int b, std::vector<int>& cells, std::vector<int>& ids) const
    {
        for (int c : m.nodecells[a]) {
            if (!m.cell_live(c) || m.cell_node_slot(c, b) == 0) continue;
            if (!ours(c)) return false;
            cells.push_back(c);
            for (int s = 1; s <= 4; ++s) {
                const int v = m.cellnodes(c, s);
                if (v == a || v == b || m.nabors(c, s) != 0) continue;
                const int f = m.faceids(c, s);
                if (f == 0 || std::find(outer.begin(), outer.end(), f) == outer.end()) return false;
                if (std::find(ids.begin(), ids.end(), f) == ids.end()) ids.push_back(f);
            }
        }
        // On two faces the edge lies on the line where they meet.
        if (cells.empty() || ids.size() > 2 || (ids.size() == 2 && m.shared_edge(a, b) <= 0))
            return false;
        for (int f : ids)
            if (!flat_around(a, b, f)) return false;
        return true;
    }

    // Whether the boundary faces of id f at nodes a and b lie in one plane,
    // or in two (a face creased along a line through them): the middle of
    // the edge then lies on the boundary as it is.
    bool flat_around(int a, int b, int f) const
    {
        dpoint3 planes[2] = {{0, 0, 0}, {0, 0, 0}}, origins[2];
        int count = 0;
        for (int v : {a, b})
            for (int c : m.nodecells[v]) {
                if (!m.cell_live(c)) continue;
                for (int j = 1; j <= 4; ++j) {
                    if (m.nabors(c, j) != 0 || m.faceids(c, j) != f || m.cellnodes(c, j) == v)
                        continue;
                    int k = 0;
                    while (k < count && !face_in_plane(c, j, origins[k], planes[k]))
                        ++k;
                    if (k < count) continue;
                    if (count == 2) return false;
                    origins[count] = at(m.cellnodes(c, tetra_faces[j][0]));
                    if (!face_in_plane(c, j, origins[count], planes[count])) return false;
                    ++count;
                }
            }
        return true;
    }

    // Splits the edge of cell c whose halves score best, when they score
    // above the cells of its ring: a sliver between two walls of a narrow
    // gap whose nodes stand much farther apart along the walls than across
    // the gap is lifted only by nodes between them.
    bool split_edge(int c)
    {
        double top = -1;
        int pick = 0;
        std::vector<int> cells;
        std::vector<int> ids;
        for (int e = 1; e <= 6; ++e) {
            const int a = m.cellnodes(c, tetra_edges[e][0]), b = m.cellnodes(c, tetra_edges[e][1]);
            cells.clear();
            ids.clear();
            if (!split_ring(a, b, cells, ids)) continue;
            const dpoint3 mid =
                geom::add_scaled(geom::add_scaled({0, 0, 0}, 0.5, at(a)), 0.5, at(b));
            double before = 1, after = 1;
            for (int d : cells) {
                before = std::min(before, q(d));
                dpoint3 x[4];
                for (int k = 0; k < 4; ++k)
                    x[k] = at(m.cellnodes(d, k + 1));
                for (int end : {a, b}) {
                    dpoint3 y[4];
                    for (int k = 0; k < 4; ++k)
                        y[k] = m.cellnodes(d, k + 1) == end ? mid : x[k];
                    after = std::min(after, q_of(y[0], y[1], y[2], y[3]));
                }
            }
            if (after > before + gain && after > top) top = after, pick = e;
        }
        if (pick == 0) return false;
        const int a = m.cellnodes(c, tetra_edges[pick][0]),
                  b = m.cellnodes(c, tetra_edges[pick][1]);
        cells.clear();
        ids.clear();
        split_ring(a, b, cells, ids);
        // One fan of cells, closed round an inner edge or open between two
        // boundary faces.
        lvector ring, codes;
        const int kind = corerefine::edge_ring(m, ring, codes, a, b);
        if (kind != (ids.empty() ? 1 : 0)) return false;
        const int edge = ids.size() == 2 ? m.shared_edge(a, b) : 0;
        const int v = corerefine::split_ring_tet4(m, a, b, ring, codes, kind, true);
        if (v == 0) return false;
        // The new node lies inside the region, on the face or on the line
        // where the two faces meet.
        if (ids.empty()) {
            m.nodekind[v] = coremesh::kind_interior;
            m.nodeentity[v] = region;
        } else if (edge == 0) {
            m.nodekind[v] = coremesh::kind_face;
            m.nodeentity[v] = ids[0];
        } else {
            m.nodekind[v] = coremesh::kind_edge;
            m.nodeentity[v] = edge;
            if (edge <= m.blist.length()) m.blist[edge].enlist(v);
        }
        return true;
    }

    // Whether node v's cells, v joined to w, lay no face at w onto one of
    // w's own (those then would have three cells).
    bool collapse_keeps_faces(int v, int w, const std::vector<int>& cells) const
    {
        std::vector<std::array<int, 3>> faces;
        const auto add = [&](const std::array<int, 4>& k) {
            for (int j = 0; j < 4; ++j) {
                std::array<int, 3> f{k[(j + 1) % 4], k[(j + 2) % 4], k[(j + 3) % 4]};
                if (f[0] != w && f[1] != w && f[2] != w) continue;
                std::sort(f.begin(), f.end());
                faces.push_back(f);
            }
        };
        for (int c : m.nodecells[w]) {
            if (!m.cell_live(c) || m.cell_node_slot(c, v) != 0) continue;
            add(joined(c, v, v)); // its own nodes
        }
        for (int c : cells)
            if (m.cell_node_slot(c, w) == 0) add(joined(c, v, w));
        std::sort(faces.begin(), faces.end());
        for (size_t i = 2; i < faces.size(); ++i)
            if (faces[i] == faces[i - 2]) return false;
        return true;
    }

    compmesh& m;
    int region;
    const std::vector<int>& outer;
    double angle_scale, cos_scale;
};

} // namespace

double sliverrepair::ratio(const compmesh& m, int a, int b, int c, int d)
{
    return ratio_of(m.xyz[a], m.xyz[b], m.xyz[c], m.xyz[d]);
}

double sliverrepair::cell_ratio(const compmesh& m, int cell)
{
    return ratio(m, m.cellnodes(cell, 1), m.cellnodes(cell, 2), m.cellnodes(cell, 3),
                 m.cellnodes(cell, 4));
}

int sliverrepair::repair(compmesh& m, int region, double goal, const std::vector<int>& outer,
                         double floor_angle, double split_below)
{
    TraceGuard tg("sliverrepair::repair");
    if (m.npc != 4) return 0;
    repairer work(m, region, outer, floor_angle > 0 && goal > 0 ? floor_angle / goal : 0);
    work.split_below = split_below;
    // Every change replaces or moves cells of the stars of the cell's four
    // nodes, and its new cells join only nodes of those stars: after the
    // first pass, the cells of the nodes of the stars changed are the only
    // ones whose scores or surroundings changed, and the only ones scored.
    std::vector<int> near, star;
    std::vector<char> marked(static_cast<size_t>(m.nnodes) + 1, 0);
    std::vector<int> scored;
    // With a floor angle, a cell that a pass could not lift, no sliver,
    // whose nodes all lie on the boundary is left by the later passes: its
    // shape is held by nodes that at most slide in their faces (the cells in
    // a sharp spike, which keep its angle whatever is done). A sliver is
    // tried again, as the changes around it may open a way. Kept by cell
    // number with the cell's sorted nodes.
    std::vector<std::array<int, 4>> left;
    const auto nodes_of = [&m](int c) {
        std::array<int, 4> k{m.cellnodes(c, 1), m.cellnodes(c, 2), m.cellnodes(c, 3),
                             m.cellnodes(c, 4)};
        std::sort(k.begin(), k.end());
        return k;
    };
    int made = 0;
    for (int pass = 0; pass < 8; ++pass) {
        std::vector<std::pair<double, int>> bad;
        const auto score = [&](int c) {
            if (!m.cell_live(c) || m.region[c] != region) return;
            const double r = work.q(c);
            if (r < goal) bad.push_back({r, c});
        };
        if (pass == 0) {
            for (int c = 1; c <= m.ncells; ++c)
                score(c);
        } else {
            scored.resize(static_cast<size_t>(m.ncells) + 1, -1);
            for (const int v : near)
                for (const int c : m.nodecells[v])
                    if (c > 0 && c <= m.ncells && scored[static_cast<size_t>(c)] != pass) {
                        scored[static_cast<size_t>(c)] = pass;
                        score(c);
                    }
        }
        for (const int v : near)
            marked[static_cast<size_t>(v)] = 0;
        near.clear();
        std::sort(bad.begin(), bad.end());
        int changes = 0;
        for (const auto& [r, c] : bad) {
            if (!m.cell_live(c) || !(work.q(c) < goal)) continue;
            const auto slot = static_cast<size_t>(c);
            if (slot < left.size() && left[slot] == nodes_of(c)) continue;
            star.clear();
            for (int k = 1; k <= 4; ++k)
                for (const int d : m.nodecells[m.cellnodes(c, k)])
                    if (d > 0 && m.cell_live(d))
                        for (int j = 1; j <= 4; ++j)
                            star.push_back(m.cellnodes(d, j));
            const int nodes = m.nnodes;
            if (!work.fix(c)) {
                if (floor_angle > 0 && !(work.q(c) < angle_from) && work.on_boundary(c)) {
                    if (slot >= left.size()) left.resize(static_cast<size_t>(m.ncells) + 1);
                    left[slot] = nodes_of(c);
                }
                continue;
            }
            ++changes;
            // A split makes a node.
            marked.resize(static_cast<size_t>(m.nnodes) + 1, 0);
            for (int v = nodes + 1; v <= m.nnodes; ++v)
                star.push_back(v);
            for (const int v : star)
                if (!marked[static_cast<size_t>(v)])
                    marked[static_cast<size_t>(v)] = 1, near.push_back(v);
        }
        made += changes;
        if (changes == 0) break;
        m.test_interrupt();
    }
    return made;
}
