/*
 * Keeps the connectivity of a triangle mesh consistent, and works out local coordinates and
 * volumes for lines, triangles and tetrahedra. Cell rows, cell lists of nodes and neighbour links
 * all live in the mesh and describe one topology, so a change to one must be carried into the
 * others. The cell lists come first: links are found from them, rings are then walked along the
 * links, and a finished ring can be rotated. Face ids outlive a local rebuild in a table filled
 * before it and matched by vertices after it. The geometric functions only read the mesh.
 */
#include "mesh/coremesh2.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/lmatrix.h"
#include "baselib/lvector.h"
#include "baselib/tracestack.h"
#include "mesh/coremesh.h"
#include "numerics/geom.h"
#include "numerics/plane.h"

#include <algorithm>

namespace {
// Wraps a local index into 1..3, so 4 gives 1 and 5 gives 2. k must be at least 1: 0 would give 0.
int cyc(int k)
{
    return (k - 1) % 3 + 1;
}
} // namespace

// Compares each pair of cells in the node's list once and links both sides of a match. Nothing is
// cleared here, so an old link without a match stays; resolve_nabors2 zeroes them all first.
void coremesh2::naborize2(coremesh& mesh, int node)
{
    TraceGuard tg("coremesh2::naborize2");
    if (!mesh.node_live(node)) return;
    const listview list = mesh.nodecells[node];
    const int n = list.length();
    for (int i = 1; i < n; ++i) {
        const int a = list[i];
        const std::int32_t* ra = mesh.cellnodes.row(a);
        for (int k2 = i + 1; k2 <= n; ++k2) {
            const int b = list[k2];
            const std::int32_t* rb = mesh.cellnodes.row(b);
            // Side m of a runs from vertex m+1 to m+2; the same side of b runs the other way.
            for (int m = 1; m <= 3; ++m)
                for (int k = 1; k <= 3; ++k)
                    if (rb[cyc(k + 2)] == ra[cyc(m + 1)] && rb[cyc(k + 1)] == ra[cyc(m + 2)]) {
                        // With a = (1,2,3) and b = (2,1,4), side 3 of a runs 1 to 2 and side 3 of
                        // b runs 2 to 1, so m = k = 3 and each cell becomes the other's neighbour.
                        // If several cells match one side, the last pair wins.
                        mesh.nabors(a, m) = b;
                        mesh.nabors(b, k) = a;
                    }
        }
    }
}

void coremesh2::resolve_nabors2(coremesh& mesh)
{
    TraceGuard tg("coremesh2::resolve_nabors2");
    bool dropped = false;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        const int p = mesh.cellnodes(c, 1), q = mesh.cellnodes(c, 2), r = mesh.cellnodes(c, 3);
        if (p == q || q == r || r == p) {
            // Only the flag is cleared inside the loop; compressing waits until the scan is over,
            // so cell numbers hold still while c counts.
            mesh.cellflags[c] &= static_cast<std::uint16_t>(~coremesh::cell_active);
            dropped = true;
        }
    }
    if (dropped) mesh.compress_cells_nomap();
    // ncells is read afresh because compressing may have changed it. Zeroing must precede the node
    // loop, since naborize2 writes matches only and a side without one has to end at 0.
    for (int c = 1; c <= mesh.ncells; ++c)
        for (int j = 1; j <= 3; ++j)
            mesh.nabors(c, j) = 0;
    for (int n = 1; n <= mesh.nnodes; ++n)
        if (mesh.node_live(n) && mesh.nodecells[n].length() > 0) naborize2(mesh, n);
}

// The node lists are extended together with the cell row because naborize2 and order_nodecells
// find cells through them. Neighbour links are not worked out here.
int coremesh2::new_tri(coremesh& mesh, int a, int b, int c, int region)
{
    TraceGuard tg("coremesh2::new_tri");
    const int t = mesh.new_cell(region);
    mesh.set_cell_nodes3(t, a, b, c);
    mesh.add_nodecell(a, t);
    mesh.add_nodecell(b, t);
    mesh.add_nodecell(c, t);
    mesh.stat_total += geom::tri_area(mesh.xyz[a], mesh.xyz[b], mesh.xyz[c]);
    return t;
}

namespace {
// The side across which the ring around a node steps on from a cell where the
// node is local node k: counter-clockwise around the node.
constexpr int ring_step[10] = {0, 2, 3, 1, 1, 2, 3, 1, 2, 3};

// For a node at vertex 1 the step goes across side 2, which runs from vertex 3 to vertex 1 and so
// touches the node. A slot outside 1..9 gives 0, the same as having no neighbour.
int ring_next(const coremesh& mesh, int cell, int node)
{
    const int k = mesh.cell_node_slot(cell, node);
    if (k < 1 || k > 9) return 0;
    return mesh.nabors(cell, ring_step[k]);
}

// One walk from the list's cell at position first; true when every cell of
// the list was placed, with the ring and its closing neighbour.
bool walk_ring(const coremesh& mesh, int node, const listview& list, int first, lvector& ring,
               int& closing, int& start)
{
    const int n = list.length();
    ring.resize(0, n);
    start = list[first];
    ring.append(start);
    int cur = start;
    // Each round adds one new cell or fails, so the walk ends after at most n cells.
    while (ring.length() < n) {
        int next = ring_next(mesh, cur, node);
        if (next <= 0) return false;
        if (next == start) {
            // Back at the start early: go on from the cell at the same place
            // of the unordered list.
            next = list[ring.length() + 1];
            // The new start matters for the closing test in order_nodecells: the last loop has to
            // close on its own first cell, not on that of an earlier loop.
            start = next;
        }
        // The next cell must belong to the node's list and must not be placed already; otherwise
        // links and list disagree, or the walk has run into itself.
        if (list.find(next) == 0 || ring.find(next) > 0) return false;
        ring.append(next);
        cur = next;
    }
    closing = ring_next(mesh, cur, node);
    return true;
}
} // namespace

// Needs current neighbour links, as the ring is walked along them. The new order goes into a
// separate ring and is assigned only after a full walk.
int coremesh2::order_nodecells(coremesh& mesh, int node)
{
    TraceGuard tg("coremesh2::order_nodecells");
    const listview list = mesh.nodecells[node];
    if (list.length() == 0) return -1;
    lvector ring;
    int closing = 0, start = 0;
    if (mesh.nodekind[node] == coremesh::kind_interior) {
        // Any starting cell will do on a closed ring, so one walk from the first is enough, and it
        // must come back to its start.
        if (!walk_ring(mesh, node, list, 1, ring, closing, start) || closing != start) return -1;
    } else {
        // An open fan can be walked in full only from its clockwise end. With cells A, B, C in
        // counter-clockwise order listed as B, A, C, the walk from B stops after C, while the one
        // from A places all three and closes with 0.
        bool placed = false;
        for (int i = 1; i <= list.length() && !placed; ++i)
            placed = walk_ring(mesh, node, list, i, ring, closing, start);
        if (!placed) return -1;
    }
    mesh.nodecells.assign(node, ring);
    return closing;
}

// Shifts the list in place, keeping its cyclic order, so that a run of equal keys is not split
// between the end and the beginning. Keys 1,2,2,1 become 2,2,1,1 after one step.
void coremesh2::rotate_nodecells(coremesh& mesh, int node, const lvector& key)
{
    TraceGuard tg("coremesh2::rotate_nodecells");
    const int n = mesh.nodecells[node].length();
    std::int32_t* list = mesh.nodecells.elements(node) - 1; // 1-based
    if (n < 2 || key[list[1]] != key[list[n]]) return;
    // With one key throughout, the ends could never differ and the loop below would not stop.
    bool same = true;
    for (int i = 2; i <= n && same; ++i)
        same = key[list[i]] == key[list[1]];
    if (same) return;
    while (key[list[1]] == key[list[n]]) {
        const int first = list[1];
        for (int i = 1; i < n; ++i)
            list[i] = list[i + 1];
        list[n] = first;
    }
}

// Cell a holds (t,u,v) from local node b on, and c holds (o,v,u) from d on; afterwards they hold
// (t,u,o) and (o,v,t). For a = (1,2,3), b = 1 and c = (4,3,2), d = 1 the result is a = (1,2,4) and
// c = (4,3,1). Both sides must be the same edge, run in opposite directions.
void coremesh2::swap_edge(coremesh& mesh, int a, int b, int c, int d)
{
    TraceGuard tg("coremesh2::swap_edge");
    const int b1 = cyc(b + 1), b2 = cyc(b + 2), d1 = cyc(d + 1), d2 = cyc(d + 2);
    const int t = mesh.cellnodes(a, b), u = mesh.cellnodes(a, b1), v = mesh.cellnodes(a, b2);
    const int o = mesh.cellnodes(c, d);
    // The outer links and face ids are read before any write, because the two cells exchange them
    // and the slots are overwritten below.
    const int an = mesh.nabors(a, b1), cn = mesh.nabors(c, d1);
    const int af = mesh.faceids(a, b1), cf = mesh.faceids(c, d1);
    mesh.cellnodes(a, b2) = o;
    mesh.cellnodes(c, d2) = t;
    // Side b of a now runs u to o, formerly side d+1 of c, and side d of c runs v to t, formerly
    // side b+1 of a. Link and id move with their side; the new diagonal gets id 0.
    mesh.nabors(a, b) = cn;
    mesh.nabors(a, b1) = c;
    mesh.nabors(c, d) = an;
    mesh.nabors(c, d1) = a;
    mesh.faceids(a, b) = cf;
    mesh.faceids(a, b1) = 0;
    mesh.faceids(c, d) = af;
    mesh.faceids(c, d1) = 0;
    // The outer neighbours still point at the old owners of the exchanged sides and must be turned
    // to the new ones.
    mesh.fix_nabor(an, a, c);
    mesh.fix_nabor(cn, c, a);
    // Each end of the old diagonal loses one cell, and each end of the new one gains one.
    mesh.remove_nodecell(v, a);
    mesh.remove_nodecell(u, c);
    mesh.add_nodecell(t, c);
    mesh.add_nodecell(o, a);
}

void coremesh2::save_face_ids(const coremesh& mesh, lmatrix& table, const lvector& cells)
{
    TraceGuard tg("coremesh2::save_face_ids");
    int rows = 0;
    // Four faces per cell is the upper limit, so the capacity asked for here covers every row that
    // can be added.
    table.Resize(0, 4, 4 * cells.length());
    for (int i = 1; i <= cells.length(); ++i) {
        const int c = cells[i];
        if (c <= 0) continue;
        for (int j = 1; j <= 4; ++j) {
            const int id = mesh.faceids(c, j);
            if (id <= 0) continue;
            ++rows;
            table.Resize(rows, 4, std::max(rows, table.row_capacity()));
            for (int k = 0; k < 3; ++k)
                table(rows, k + 1) = mesh.cellnodes(c, tetra_faces[j][k]);
            table(rows, 4) = id;
        }
    }
}

// Rows are matched by vertex numbers, so cells may be renumbered between save and restore, but
// nodes may not.
void coremesh2::restore_face_ids(coremesh& mesh, const lmatrix& table, const lvector& cells)
{
    TraceGuard tg("coremesh2::restore_face_ids");
    for (int i = 1; i <= cells.length(); ++i) {
        const int c = cells[i];
        if (c <= 0) continue;
        for (int j = 1; j <= 4; ++j) {
            const int u = mesh.cellnodes(c, tetra_faces[j][0]);
            const int v = mesh.cellnodes(c, tetra_faces[j][1]);
            const int w = mesh.cellnodes(c, tetra_faces[j][2]);
            // Cleared first, so a face with no row in the table ends without an id.
            mesh.faceids(c, j) = 0;
            for (int r = 1; r <= table.rows(); ++r) {
                const int a = table(r, 1), b = table(r, 2), e = table(r, 3);
                // Accepts the three rotations of the saved triple but not its mirror image: a row
                // 5,7,9 fits 7,9,5 and 9,5,7, not 5,9,7. A face seen from the opposite cell
                // therefore does not take the id.
                if ((a == u && b == v && e == w) || (a == w && b == u && e == v) ||
                    (a == v && b == w && e == u))
                    mesh.faceids(c, j) = table(r, 4);
            }
        }
    }
}

// ---------------------------------------------------------------- local coordinates

double coremesh2::inlin2(const coremesh& mesh, int cell, const dpoint3& p, double coords[2])
{
    const dpoint3& v1 = mesh.xyz[mesh.cellnodes(cell, 1)];
    const dpoint3& v2 = mesh.xyz[mesh.cellnodes(cell, 2)];
    const dpoint3 e = geom::sub(v2, v1);
    const double ee = geom::dot(e, e);
    if (ee == 0.0) return 1e300;
    const double s = geom::dot(geom::sub(p, v1), e) / ee;
    coords[0] = 1.0 - s;
    coords[1] = s;
    return -std::min(s, 1.0 - s);
}

namespace {
// Twice the signed area of (a, b, p) in the x-y plane.
double area2(const dpoint3& a, const dpoint3& b, const dpoint3& p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}
} // namespace

// Each coordinate is the area spanned by p and the side opposite its vertex, over the whole area.
// Dividing by the signed area makes either orientation work; z is ignored. In (0,0), (1,0), (0,1)
// the point (0.25,0.25) gets 0.5, 0.25, 0.25 and the result -0.25.
double coremesh2::tri_coords(const coremesh& mesh, int cell, const dpoint3& p, double coords[3])
{
    const dpoint3& v1 = mesh.xyz[mesh.cellnodes(cell, 1)];
    const dpoint3& v2 = mesh.xyz[mesh.cellnodes(cell, 2)];
    const dpoint3& v3 = mesh.xyz[mesh.cellnodes(cell, 3)];
    const double a = area2(v1, v2, v3);
    if (a == 0.0) return 1e300;
    coords[2] = area2(v1, v2, p) / a;
    coords[0] = area2(v2, v3, p) / a;
    coords[1] = area2(v3, v1, p) / a;
    return std::max({-coords[0], -coords[1], -coords[2]});
}

double coremesh2::point_tri_coords(const dpoint3& p1, const dpoint3& p2, const dpoint3& p3,
                                   const dpoint3& p)
{
    const double a = area2(p1, p2, p3);
    if (a == 0.0) return 1e300;
    return std::max({-area2(p2, p3, p) / a, -area2(p3, p1, p) / a, -area2(p1, p2, p) / a});
}

double coremesh2::tri_interpolate(const dpoint3& p1, double f1, const dpoint3& p2, double f2,
                                  const dpoint3& p3, double f3, const dpoint3& q)
{
    const double a = area2(p1, p2, p3);
    // A triangle without area has no usable weights, so the plain mean stands in. Otherwise the
    // formula is linear and extrapolates for q outside.
    if (a == 0.0) return (f1 + f2 + f3) / 3.0;
    return (area2(p2, p3, q) * f1 + area2(p3, p1, q) * f2 + area2(p1, p2, q) * f3) / a;
}

double coremesh2::tet_coords(const coremesh& mesh, int cell, const dpoint3& p, double coords[4])
{
    TraceGuard tg("coremesh2::tet_coords");
    const std::int32_t* row = mesh.cellnodes.row(cell);
    double scaled[5];
    for (int k = 1; k <= 4; ++k) {
        plane pl;
        pl.from_points(mesh.xyz[row[tetra_faces[k][0]]], mesh.xyz[row[tetra_faces[k][1]]],
                       mesh.xyz[row[tetra_faces[k][2]]]);
        // Distance times cross length is six times the signed volume over the face, so the ratios
        // below are volume ratios.
        const double dp = plane::distance(pl.nx, pl.ny, pl.nz, pl.d, p) * pl.cross;
        if (k == 4) {
            // Vertex 4 measured from its opposite face gives the same measure for the whole cell,
            // the common divisor. coords is filled only after this test, so a degenerate cell
            // leaves it untouched.
            const double dv =
                plane::distance(pl.nx, pl.ny, pl.nz, pl.d, mesh.xyz[row[4]]) * pl.cross;
            if (!pl.valid || dv == 0.0) return 1e300;
            scaled[0] = dv;
        }
        scaled[k] = dp;
    }
    double worst = -1e300;
    for (int k = 1; k <= 4; ++k) {
        coords[k - 1] = scaled[k] / scaled[0];
        worst = std::max(worst, -coords[k - 1]);
    }
    return worst;
}

// Takes planes made beforehand and does not divide by the cell's volume: the sign can be read as
// in tet_coords, but the size grows with the cell.
double coremesh2::min_plane_dist(const plane planes[4], const dpoint3& p)
{
    double least = 1e300;
    for (int k = 0; k < 4; ++k) {
        const plane& pl = planes[k];
        least = std::min(least, plane::distance(pl.nx, pl.ny, pl.nz, pl.d, p) * pl.cross);
    }
    return -least;
}

// Tests the apex against the three sides as seen along the normal; its height above the plane
// drops out. With a, b, c counter-clockwise about the normal, an apex inside makes all three
// products negative. The limit grows with pl.cross, so the tolerance follows the size of the face.
bool coremesh2::inside_planes3(const dpoint3& a, const dpoint3& b, const dpoint3& c,
                               const dpoint3& apex, const plane& pl, double tol)
{
    const dpoint3 n{pl.nx, pl.ny, pl.nz};
    const double limit = tol * tol * pl.cross;
    if (geom::dot(n, geom::cross(geom::sub(apex, a), geom::sub(b, a))) > limit) return false;
    if (geom::dot(n, geom::cross(geom::sub(apex, b), geom::sub(c, b))) > limit) return false;
    if (geom::dot(n, geom::cross(geom::sub(apex, c), geom::sub(a, c))) > limit) return false;
    return true;
}

double coremesh2::tet_volume(const dpoint3& p1, const dpoint3& p2, const dpoint3& p3,
                             const dpoint3& p4)
{
    // The plane through p1, p2, p3 as plane::from_points makes it, and p4's
    // distance from it as plane::distance takes it, times twice the area:
    // the same operations in the same order, without their calls.
    dpoint3 n = geom::cross(geom::sub(p2, p1), geom::sub(p3, p1));
    const double cross = fpmath::sqrt(geom::dot(n, n));
    // A face without area keeps its zero normal instead of dividing by zero, and the volume comes
    // out as 0.
    if (cross != 0.0) n.x /= cross, n.y /= cross, n.z /= cross;
    const double d = geom::dot(n, p1);
    // Positive when p4 lies on the side the normal points to; swapping two of the first three
    // points flips the sign. The corner (0,0,0), (1,0,0), (0,1,0), (0,0,1) gives 1/6.
    return (n.x * p4.x + n.y * p4.y + n.z * p4.z - d) * cross / 6.0;
}

double coremesh2::node_tet_volume(const coremesh& mesh, int a, int b, int c, int d)
{
    return tet_volume(mesh.xyz[a], mesh.xyz[b], mesh.xyz[c], mesh.xyz[d]);
}
