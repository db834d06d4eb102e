// compmesh2: the face and edge helpers of the tetrahedron mesh of an
// extruded domain: boundary ids by face rank, the domain face under a cell
// face, and the shared edge and face nodes of higher-order tetrahedra.
#include "mesh/compmesh2.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/lvector.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/meshlog.h"

#include <cstdlib>

namespace {

// Returns 0 without a domain or for an id outside the face table, so such ids can be passed in
// without a check.
int face_rank(const domain* dom, int id)
{
    if (!dom || id < 1 || id > dom->faces.count()) return 0;
    return dom->faces.face(id).rank;
}

// The domain faces a boundary node lies on (signs dropped): all faces of its
// joint or edge, or its own face.
void node_faces(lvector& out, const compmesh& m, int node)
{
    // The list stays empty for an interior node or an entity out of range, and intersecting with
    // it then leaves no candidates.
    out.resize(0, 0);
    const domain& d = *m.dom;
    const int e = m.nodeentity[node];
    const lvector* list = nullptr;
    switch (m.nodekind[node]) {
    case coremesh::kind_joint:
        if (e >= 1 && e <= d.joints.count()) list = &d.joints.joint(e).faces;
        break;
    case coremesh::kind_edge:
        if (e >= 1 && e <= d.edges.count()) list = &d.edges.edge(e).faces;
        break;
    case coremesh::kind_face:
        // The entity is taken without a range check here; face_of_nodes3 checks the number before
        // it looks up the face.
        out.enlist(e);
        return;
    default:
        return;
    }
    if (list)
        for (int i = 1; i <= list->length(); ++i)
            out.enlist(std::abs((*list)[i]));
}

// Keeps the entries of list that other also holds (signs ignored in other).
void intersect(lvector& list, const lvector& other)
{
    // Compacts in place: n does not overtake i, so no unread entry is overwritten. With 4, 7, 9
    // against -7, 9 the list becomes 7, 9. The entries of list itself must already be unsigned.
    int n = 0;
    for (int i = 1; i <= list.length(); ++i)
        for (int k = 1; k <= other.length(); ++k)
            if (std::abs(other[k]) == list[i]) {
                list[++n] = list[i];
                break;
            }
    list.resize(n, list.capacity());
}

} // namespace

void compmesh2::set_face_bdid(compmesh& m, int cell, int face, int id)
{
    TraceGuard tg("compmesh2::set_face_bdid");
    if (cell <= 0) return;
    int& old = m.faceids(cell, face);
    if (old == 0) {
        old = id;
        return;
    }
    // A tie keeps the id already there: rank 2 does not replace rank 2, but rank 3 does.
    if (id <= 0 || face_rank(m.dom, old) >= face_rank(m.dom, id)) return;
    old = id;
}

// Tries two routes. Between two regions, a single face named by both settles it. Otherwise the
// faces common to the three nodes are collected and narrowed to those that border the cell's
// region.
int compmesh2::face_of_nodes3(compmesh& m, int a, int b, int c, int cell)
{
    TraceGuard tg("compmesh2::face_of_nodes3");
    if (!m.dom) return 0;
    if (m.nodekind[a] == coremesh::kind_interior || m.nodekind[b] == coremesh::kind_interior ||
        m.nodekind[c] == coremesh::kind_interior)
        return 0;
    const domain& d = *m.dom;
    const int r = m.region[cell];
    // Across a region interface: the one face that both regions name.
    const int j = m.tet_face_slot(cell, a, b, c);
    const int nb = j > 0 ? m.nabors(cell, j) : 0;
    // Both region numbers are checked against the table because their records are read next.
    if (nb > 0 && m.region[nb] != r && r >= 1 && r <= d.regions.count() && m.region[nb] >= 1 &&
        m.region[nb] <= d.regions.count()) {
        lvector both;
        const lvector& fa = d.regions.region(r).faces;
        for (int i = 1; i <= fa.length(); ++i)
            both.enlist(std::abs(fa[i]));
        intersect(both, d.regions.region(m.region[nb]).faces);
        // With no common face, or several, the regions cannot decide and the search by nodes takes
        // over.
        if (both.length() == 1) return both[1];
    }
    lvector candidates, other;
    node_faces(candidates, m, a);
    node_faces(other, m, b);
    intersect(candidates, other);
    node_faces(other, m, c);
    intersect(candidates, other);
    // Only faces with the cell's region on one of their sides.
    lvector sided;
    for (int i = 1; i <= candidates.length(); ++i) {
        const int f = candidates[i];
        if (f < 1 || f > d.faces.count()) continue;
        const facerec& fr = d.faces.face(f);
        // Three nodes can share a face that does not border this cell's region, and such a face
        // must not be reported.
        if (fr.region1 == r || fr.region2 == r) sided.enlist(f);
    }
    if (sided.length() == 0) return 0;
    if (sided.length() == 1) return sided[1];
    meshlog::line("Ambiguous Common_Face (%d,%d,%d) K=%d\n", a, b, c, cell);
    meshlog::chain(10);
    // The negative result lets a caller tell ambiguity from no face; face_node3 accepts only
    // positive numbers.
    return -1;
}

// Searches the cells around the edge a-b before creating a node, so that they share one. The
// cell's face ids must be set before the call, because the classification at the end reads them.
int compmesh2::edge_node3(compmesh& m, int a, int b, int cell, int slot, double f, int kind, int p,
                          int q)
{
    TraceGuard tg("compmesh2::edge_node3");
    if (m.cellnodes(cell, slot) > 0) return m.cellnodes(cell, slot);
    const int bs = kind == 20 ? basis::tet20 : basis::tet10;
    // These refer into the position table, so X and the edge length are worked out before
    // new_node, which may move it.
    const dpoint3 &xa = m.xyz[a], &xb = m.xyz[b];
    const dpoint3 X{(1 - f) * xa.x + f * xb.x, (1 - f) * xa.y + f * xb.y,
                    (1 - f) * xa.z + f * xb.z};
    const double ex = xb.x - xa.x, ey = xb.y - xa.y, ez = xb.z - xa.z;
    const double length2 = ex * ex + ey * ey + ez * ez;
    // Compared with squared distances, so it stands for a hundredth of the edge length: for length
    // 2 it is 4e-4, a distance of 0.02.
    const double tol = 1e-4 * length2;
    int node = 0;
    lvector shared;
    m.common_cells(shared, a, b);
    for (int i = 1; i <= shared.length() && node == 0; ++i) {
        const int k = shared[i];
        for (int e = 1; e <= 6 && node == 0; ++e) {
            const int u = m.cellnodes(k, tetra_edges[e][0]), v = m.cellnodes(k, tetra_edges[e][1]);
            // Another cell may list the edge's ends the other way round, so both directions match.
            if (!((u == a && v == b) || (u == b && v == a))) continue;
            for (int pos = 1; pos <= (kind == 20 ? 2 : 1); ++pos) {
                const int n = m.cellnodes(k, edge_node(bs, e, pos));
                if (n <= 0) continue;
                // A tet10 edge has a single node, so no position test is needed. On a tet20 edge
                // the other cell's first node may be this cell's second, and only the position
                // tells them apart.
                if (kind != 20) {
                    node = n;
                    break;
                }
                const dpoint3& x = m.xyz[n];
                const double dx = x.x - X.x, dy = x.y - X.y, dz = x.z - X.z;
                if (dx * dx + dy * dy + dz * dz <= tol) {
                    node = n;
                    break;
                }
            }
        }
    }
    if (node == 0) {
        node = m.new_node(X, m.region[cell]);
        // The spacing is the full length of a-b, not the part cut off by the fraction.
        if (m.has_scale) m.scale[node] = fpmath::sqrt(length2);
    }
    m.cellnodes(cell, slot) = node;
    m.add_nodecell(node, cell);
    if (m.nodekind[p] == coremesh::kind_interior || m.nodekind[q] == coremesh::kind_interior)
        return node;
    // A domain edge takes precedence over a face, so the face ids are consulted only when the ends
    // share no edge.
    const int e = m.shared_edge(p, q);
    if (e > 0) {
        m.nodekind[node] = coremesh::kind_edge;
        m.nodeentity[node] = e;
        return node;
    }
    // The two faces of the cell that hold the slot's edge: those opposite
    // the edge's two other vertices.
    for (int le = 1; le <= 6; ++le)
        for (int pos = 1; pos <= 2; ++pos) {
            if (edge_node(bs, le, pos) != slot) continue;
            for (int j = 1; j <= 4; ++j) {
                // Face j lies opposite vertex j, so an edge between vertices 1 and 2 belongs to
                // faces 3 and 4. The first of them with a positive id gives the node its face.
                if (j == tetra_edges[le][0] || j == tetra_edges[le][1]) continue;
                if (m.faceids(cell, j) > 0) {
                    m.nodekind[node] = coremesh::kind_face;
                    m.nodeentity[node] = m.faceids(cell, j);
                    return node;
                }
            }
        }
    // Both ends are on the boundary but neither face has an id, so the node keeps the kind it was
    // created with.
    return node;
}

int compmesh2::face_node3(compmesh& m, int a, int b, int c, int cell, int slot, int face)
{
    TraceGuard tg("compmesh2::face_node3");
    if (m.cellnodes(cell, slot) > 0) return m.cellnodes(cell, slot);
    const int nb = face >= 1 && face <= 4 ? m.nabors(cell, face) : 0;
    if (nb > 0) {
        // The corners are passed in reverse because the neighbour sees the shared face from its
        // other side.
        const int j = m.tet_face_dir(nb, c, b, a);
        const int s = face_node(basis::tet20, j);
        if (s > 0 && m.cellnodes(nb, s) > 0) {
            const int n = m.cellnodes(nb, s);
            m.cellnodes(cell, slot) = n;
            m.add_nodecell(n, cell);
            // A shared node needs no classification here, since that was done when it was created.
            return n;
        }
    }
    // Copies: a new node may move the position table.
    const dpoint3 xa = m.xyz[a], xb = m.xyz[b], xc = m.xyz[c];
    const dpoint3 X{(xa.x + xb.x + xc.x) / 3, (xa.y + xb.y + xc.y) / 3, (xa.z + xb.z + xc.z) / 3};
    const int n = m.new_node(X, m.region[cell]);
    if (m.has_scale) {
        const double ex = xb.x - xa.x, ey = xb.y - xa.y, ez = xb.z - xa.z;
        // The spacing is the length of the side a-b alone, not a mean over the three sides.
        m.scale[n] = fpmath::sqrt(ex * ex + ey * ey + ez * ez);
    }
    m.cellnodes(cell, slot) = n;
    m.add_nodecell(n, cell);
    const int f = face_of_nodes3(m, a, b, c, cell);
    // Both 0 and the ambiguous -1 leave the node's kind and entity as new_node set them.
    if (f > 0) {
        m.nodekind[n] = coremesh::kind_face;
        m.nodeentity[n] = f;
    }
    return n;
}
