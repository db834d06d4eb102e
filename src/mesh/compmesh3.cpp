/*
 * Takes a tetrahedron mesh from linear cells to higher-order ones whose boundary nodes follow the
 * domain, and answers questions about holes and jump interfaces. midsides3 sets the basis, has
 * compmesh2 create the edge and face nodes, and for a curved grid hands over to push_nodes, which
 * places each boundary edge node by tracing the edge, interpolating at an arc length and
 * projecting once more. Projection uses an evaluator from the calling thread's workspace, so the
 * domain needs its evaluation before nodes move. Both cell classifications share one routine that
 * writes the basis and the boundary flag. The hole search reads the stored face ids, which must
 * therefore be current. Nodes, cells and local slots count from 1, and 0 means none.
 */
#include "mesh/compmesh3.h"

#include "baselib/StatusPlot.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/dpoint3vector.h"
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "baselib/lvector.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/evalservice.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/meshlog.h"
#include "problem/pdedat.h"

#include <cstdlib>
#include <vector>

namespace {

double gap(const dpoint3& p, const dpoint3& q)
{
    return fpmath::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) +
                        (p.z - q.z) * (p.z - q.z));
}

// The projecting evaluator of the thread's workspace, by the evaluation the
// domain was handed.
pointevaluator& boundary_evaluator(const domain& d)
{
    evalworkspace* ws = evalservice::thread_workspace();
    // Without a workspace or an evaluation no projection is possible, so this is reported as an
    // internal error instead of leaving nodes off the boundary.
    if (!ws || !d.evaluation) Thrower::internal_error("No evaluation workspace for the boundary");
    return d.evaluation->projector(*ws);
}

// Moves a point onto domain edge entity (kind 2) or face entity.
void onto_boundary(compmesh& m, dpoint3& p, int kind, int entity, double scale)
{
    // Any kind other than kind_edge takes the face branch, so entity must then be a face number.
    // scale matters to the face projection alone.
    pointevaluator& ev = boundary_evaluator(*m.dom);
    if (kind == coremesh::kind_edge)
        m.dom->lift_to_edge(entity, p, ev);
    else {
        // The projection stops once its step is a millionth of the scale;
        // a second one from there takes the point onto the face to rounding.
        m.dom->push_to_face(entity, p, scale, ev);
        m.dom->push_to_face(entity, p, scale, ev);
    }
}

// Fills lengths with the running arc length of the polyline and longest with its longest segment.
// Points at x = 0, 1, 3 give lengths 0, 1, 3 and longest 2. There must be at least one point,
// because lengths[1] is written unconditionally.
void cumulate(const dpoint3vector& points, dvector& lengths, double& longest)
{
    const int n = points.length();
    lengths.resize(n, 17);
    lengths[1] = 0;
    longest = 0;
    for (int i = 2; i <= n; ++i) {
        const double d = gap(points[i - 1], points[i]);
        lengths[i] = lengths[i - 1] + d;
        longest = d > longest ? d : longest;
    }
}

// Whether a domain face bends: a sidewall over an edge that is not a line,
// or a surface face that is not flat.
bool face_bends(const domain& d, int f)
{
    if (f < 1 || f > d.faces.count()) return false;
    const facerec& r = d.faces.face(f);
    if (r.kind == facerec::sidewall_face)
        return r.base >= 1 && r.base <= d.edges.count() &&
               d.edges.edge(r.base).kind != edgekind::line;
    return r.curved != 0;
}

// Reads the curved flag alone, unlike face_bends, which judges a sidewall by its base edge. A
// number outside the face table counts as not curved.
bool face_curved(const domain& d, int f)
{
    return f >= 1 && f <= d.faces.count() && d.faces.face(f).curved != 0;
}

// Looks at the four corners only; higher-order nodes in later slots do not count.
int boundary_vertices(const compmesh& m, int c)
{
    int n = 0;
    for (int j = 1; j <= 4; ++j)
        if (m.nodekind[m.cellnodes(c, j)] != coremesh::kind_interior) ++n;
    return n;
}

// The shared tail of the two classifications: the edges of a cell on a
// curved domain edge or face give it the mesh basis. fresh: the rules of a
// rebuilt cell (a common edge counts by its own kind alone).
void classify_edges(compmesh& m, int c, bool fresh)
{
    if (!m.curvegrid || m.basis == basis::tet4 || !m.dom) return;
    const domain& d = *m.dom;
    for (int e = 1; e <= 6; ++e) {
        const int a = m.cellnodes(c, tetra_edges[e][0]), b = m.cellnodes(c, tetra_edges[e][1]);
        const int k = m.shared_edge(a, b);
        if (k > 0 && k <= d.edges.count()) {
            const edgerec& edge = d.edges.edge(k);
            // An edge of this kind never asks for the mesh basis, and the continue also skips the
            // common-face test below.
            if (edge.kind == edgekind::vline) continue;
            if (edge.kind != edgekind::line) {
                m.cellbasis[c] = m.basis;
            } else if (!fresh) {
                // A straight domain edge can still border a curved face. The entries of edge.faces
                // carry a sign, so the absolute value is the face number.
                for (int i = 1; i <= edge.faces.length(); ++i)
                    if (face_curved(d, std::abs(edge.faces[i]))) m.cellbasis[c] = m.basis;
            }
            continue;
        }
        // The two ends share no domain edge but may share a face. A cell that touches a bending
        // face along one edge, with no side of its own on it, gets the mesh basis here.
        const int f = d.common_face(m.nodekind[a], m.nodeentity[a], m.nodekind[b], m.nodeentity[b]);
        if (f > 0 && face_bends(d, f)) m.cellbasis[c] = m.basis;
    }
}

// Starts from the linear basis (or the mesh basis under curveall) and only ever raises it to the
// mesh basis. With fresh false the stored face ids are taken as given; with fresh true they are
// cleared and looked up again from the corner nodes.
void classify(compmesh& m, int c, bool fresh)
{
    m.cellbasis[c] = m.curveall ? m.basis : std::uint8_t{basis::tet4};
    m.cellflags[c] &= static_cast<std::uint16_t>(~coremesh::cell_bdry);
    if (fresh)
        for (int j = 1; j <= 4; ++j)
            m.faceids(c, j) = 0;
    // An edge or face on the boundary needs at least two boundary corners, so nothing is left to
    // find. The flag, and for a fresh cell the face ids, have already been reset by now, so no
    // stale values survive this return.
    if (boundary_vertices(m, c) < 2) return;
    for (int j = 1; j <= 4; ++j) {
        if (fresh) {
            const int id = compmesh2::face_of_nodes3(m, m.cellnodes(c, tetra_faces[j][0]),
                                                     m.cellnodes(c, tetra_faces[j][1]),
                                                     m.cellnodes(c, tetra_faces[j][2]), c);
            // Results of zero or below are stored as 0, the value the hole search reads as no
            // domain face.
            m.faceids(c, j) = id > 0 ? id : 0;
        }
        const int f = m.faceids(c, j);
        if (f <= 0) continue;
        m.cellflags[c] |= coremesh::cell_bdry;
        // The first comparison skips the face lookup once the cell already has the mesh basis.
        if (m.basis != m.cellbasis[c] && m.curvegrid && m.basis != basis::tet4 && m.dom &&
            (fresh ? face_bends(*m.dom, f) : face_curved(*m.dom, f)))
            m.cellbasis[c] = m.basis;
    }
    classify_edges(m, c, fresh);
}

// The status plot of the mesh and the side panel's counts, when the problem
// shows them.
void show_counts(compmesh& m)
{
    // A mesh without a problem shows nothing, and the plot is optional even when there is a
    // problem.
    if (!m.problem) return;
    if (StatusPlot* plot = m.problem->status_plot(1)) plot->push_next(m.nnodes, m.ncells);
    m.problem->mesh_counts(m.nnodes, m.ncells);
}

} // namespace

// Samples the chord at t = 0, 1/4, 1/2, 3/4 and 1 and projects the three inner points; the ends
// keep the coordinates of a and b. Callers should take the total from the last entry of lengths,
// since the number of points can differ.
void compmesh3::trace_edge(compmesh& m, int a, int b, int kind, int entity, dvector& lengths,
                           dpoint3vector& points)
{
    TraceGuard tg("compmesh3::trace_edge");
    const dpoint3 &A = m.xyz[a], &B = m.xyz[b];
    const double s = m.has_scale ? m.scale[a] : gap(A, B);
    points.resize(5, 17);
    for (int i = 1; i <= 5; ++i) {
        const double t = (i - 1) / 4.0;
        points[i] = {A.x + t * (B.x - A.x), A.y + t * (B.y - A.y), A.z + t * (B.z - A.z)};
        if (i > 1 && i < 5) onto_boundary(m, points[i], kind, entity, s);
    }
    double longest = 0;
    cumulate(points, lengths, longest);
    const double chord = gap(A, B), total = lengths[5];
    if (!(total - chord > 0.01 * total || longest > 0.1 * chord)) return;
    points.resize(9, 17);
    // Spreads the five points over the odd places, 5 to 9, 4 to 7, 3 to 5, 2 to 3. It has to run
    // downwards: going up, point 2 would overwrite point 3 before that one had moved.
    for (int i = 5; i >= 1; --i)
        points[2 * i - 1] = points[i];
    // The new even points start midway between two neighbours that are already in place, then are
    // projected themselves.
    for (int i = 2; i <= 8; i += 2) {
        const dpoint3 &p = points[i - 1], &q = points[i + 1];
        points[i] = {(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2};
        onto_boundary(m, points[i], kind, entity, s);
    }
    // The lengths of the five-point trace no longer match the points, and interpolation needs one
    // length per point.
    cumulate(points, lengths, longest);
}

void compmesh3::place_edge_node(compmesh& m, int node, int a, int b, int kind, int entity)
{
    TraceGuard tg("compmesh3::place_edge_node");
    dvector lengths;
    dpoint3vector points;
    trace_edge(m, a, b, kind, entity, lengths, points);
    // Halving the arc length, not the index, keeps the node central when projection has spaced the
    // points unevenly: with lengths 0, 1, 3, 6, 8 the node goes to length 4, between the third and
    // fourth points.
    points.interpolate(m.xyz[node], lengths[lengths.length()] / 2, lengths);
    // The traced curve is a polyline: its point goes onto the boundary.
    const double s = m.has_scale ? m.scale[a] : gap(m.xyz[a], m.xyz[b]);
    onto_boundary(m, m.xyz[node], kind, entity, s);
}

// node1 is the one nearer a: with a total length of 6 the nodes go to 2 and 4. Swapping a and b
// without swapping the nodes would cross them over.
void compmesh3::place_edge_nodes2(compmesh& m, int node1, int node2, int a, int b, int kind,
                                  int entity)
{
    TraceGuard tg("compmesh3::place_edge_nodes2");
    dvector lengths;
    dpoint3vector points;
    trace_edge(m, a, b, kind, entity, lengths, points);
    const double total = lengths[lengths.length()];
    const double s = m.has_scale ? m.scale[a] : gap(m.xyz[a], m.xyz[b]);
    points.interpolate(m.xyz[node1], total / 3, lengths);
    onto_boundary(m, m.xyz[node1], kind, entity, s);
    // A node2 of 0 means there is no second node to place.
    if (node2 > 0) {
        points.interpolate(m.xyz[node2], 2 * total / 3, lengths);
        onto_boundary(m, m.xyz[node2], kind, entity, s);
    }
}

namespace {

// The face nodes of tet20 cell c on bending boundary faces, made at the
// centroid of the face's corners, go onto their face like the edge nodes:
// left at the centroid, a node that carries the face's conditions would lie
// off it, and the cubic cell would bend the face in at its middle.
void push_face_nodes(compmesh& m, int c, std::vector<char>& done)
{
    for (int j = 1; j <= 4; ++j) {
        const int f = m.cellnodes(c, face_node(basis::tet20, j));
        if (f <= 0 || done[f]) continue;
        // Marked before the tests, so a face shared by two cells is examined once whatever the
        // outcome.
        done[f] = 1;
        // On a face that does not bend, the centroid of the corners already lies on the face.
        if (m.nodekind[f] != coremesh::kind_face || !face_bends(*m.dom, m.nodeentity[f])) continue;
        const int a = m.cellnodes(c, tetra_faces[j][0]);
        const double s =
            m.has_scale ? m.scale[a] : gap(m.xyz[a], m.xyz[m.cellnodes(c, tetra_faces[j][1])]);
        onto_boundary(m, m.xyz[f], coremesh::kind_face, m.nodeentity[f], s);
    }
}

} // namespace

// Visits edges through the cells, so an edge shared by several cells turns up repeatedly; done
// makes the first visit place its nodes and later ones pass. Corner nodes are never moved. The
// kind and entity of the edge node itself choose the projection, so they must be set beforehand.
void compmesh3::push_nodes(compmesh& m)
{
    TraceGuard tg("compmesh3::push_nodes");
    if (!m.dom) return;
    std::vector<char> done(static_cast<std::size_t>(m.nnodes) + 1, 0);
    const bool cubic = m.basis == basis::tet20;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int j = 1; j <= 6; ++j) {
            const int e1 = m.cellnodes(c, 4 + j), e2 = cubic ? m.cellnodes(c, 10 + j) : 0;
            if (e1 <= 0 || done[e1]) continue;
            if (m.nodekind[e1] != coremesh::kind_interior) {
                const int a = m.cellnodes(c, tetra_edges[j][0]);
                const int b = m.cellnodes(c, tetra_edges[j][1]);
                if (cubic)
                    place_edge_nodes2(m, e1, e2, a, b, m.nodekind[e1], m.nodeentity[e1]);
                else
                    place_edge_node(m, e1, a, b, m.nodekind[e1], m.nodeentity[e1]);
            }
            done[e1] = 1;
            // The pair is placed together, so both are marked. Another cell may run along the edge
            // the other way and meet this node first.
            if (e2 > 0) done[e2] = 1;
        }
        if (cubic) push_face_nodes(m, c, done);
    }
}

// Creates the nodes at fixed fractions of each edge, 1/2 for tet10 or 1/3 and 2/3 for tet20, and
// moves them to the boundary only after every cell has its nodes.
void compmesh3::midsides3(compmesh& m, int s)
{
    TraceGuard tg("compmesh3::midsides3");
    if (s != basis::tet10 && s != basis::tet20) Thrower::internal_error("ILLEGAL ORDER");
    const bool cubic = s == basis::tet20;
    const double t1 = cubic ? 1.0 / 3.0 : 0.5, t2 = 2.0 / 3.0;
    const int kind = cubic ? 20 : 10;
    m.set_basis(static_cast<std::uint8_t>(s));
    for (int c = 1; c <= m.ncells; ++c) {
        // Every 4096 cells, dead ones included, the run can be interrupted and the display is
        // refreshed.
        if ((c & 4095) == 0) {
            m.test_interrupt();
            show_counts(m);
        }
        if (!m.cell_live(c)) continue;
        for (int e = 1; e <= 6; ++e) {
            const int a = m.cellnodes(c, tetra_edges[e][0]), b = m.cellnodes(c, tetra_edges[e][1]);
            compmesh2::edge_node3(m, a, b, c, edge_node(s, e, 1), t1, kind, a, b);
        }
        if (!cubic) continue;
        for (int e = 1; e <= 6; ++e) {
            const int a = m.cellnodes(c, tetra_edges[e][0]), b = m.cellnodes(c, tetra_edges[e][1]);
            compmesh2::edge_node3(m, a, b, c, edge_node(s, e, 2), t2, kind, a, b);
        }
        for (int j = 1; j <= 4; ++j)
            compmesh2::face_node3(m, m.cellnodes(c, tetra_faces[j][0]),
                                  m.cellnodes(c, tetra_faces[j][1]),
                                  m.cellnodes(c, tetra_faces[j][2]), c, face_node(s, j), j);
    }
    if (m.curvegrid) push_nodes(m);
    show_counts(m);
}

void compmesh3::classify_cell3(compmesh& m, int c)
{
    TraceGuard tg("compmesh3::classify_cell3");
    classify(m, c, false);
}

// For a cell whose corners have changed: stored face ids would describe the old faces, so they are
// derived again.
void compmesh3::classify_new_cell3(compmesh& m, int c)
{
    TraceGuard tg("compmesh3::classify_new_cell3");
    classify(m, c, true);
}

void compmesh3::stretch_scaled(compmesh& m, double factor, int region)
{
    TraceGuard tg("compmesh3::stretch_scaled");
    coremesh3::stretch_mesh3(m, factor, region, m.scale);
}

// The result counts faces, not cells: a cell with two open faces appears twice in cells, each time
// with its own slot in faces.
int compmesh3::open_faces(const compmesh& m, int region, lvector& cells, lvector& faces)
{
    TraceGuard tg("compmesh3::open_faces");
    cells.resize(0, cells.capacity());
    faces.resize(0, faces.capacity());
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c) || (region > 0 && m.region[c] != region)) continue;
        for (int j = 1; j <= 4; ++j)
            if (m.nabors(c, j) == 0 && m.faceids(c, j) <= 0) {
                cells.append(c);
                faces.append(j);
            }
    }
    return cells.length();
}

// region selects the cells to search, while tag appears only in the message. Every open face is
// logged before the halt, so the log holds the full list although the message gives one place.
void compmesh3::require_whole(const compmesh& m, int layer, int region, int tag)
{
    TraceGuard tg("compmesh3::require_whole");
    lvector cells, faces;
    if (open_faces(m, region, cells, faces) == 0) return;
    for (int i = 1; i <= cells.length(); ++i) {
        const int c = cells[i], j = faces[i];
        meshlog::line("OPEN FACE (%d,%d,%d) OF CELL %d (REGION %d)\n",
                      m.cellnodes(c, tetra_faces[j][0]), m.cellnodes(c, tetra_faces[j][1]),
                      m.cellnodes(c, tetra_faces[j][2]), c, m.region[c]);
    }
    // The place: the middle of the first open face.
    const int c = cells[1], j = faces[1];
    dpoint3 x{0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const dpoint3& p = m.xyz[m.cellnodes(c, tetra_faces[j][k])];
        x = {x.x + p.x / 3, x.y + p.y / 3, x.z + p.z / 3};
    }
    Thrower::run_halted(threadinfo::format(
        "Mesh Construction Has Failed\nin Layer %d Region %d!\n(this will leave holes in the "
        "mesh)\n%d faces are left open near (%g, %g, %g).",
        layer, tag, cells.length(), x.x, x.y, x.z));
}

// The four lists are emptied first, so an early return leaves S and L empty. A node on a face
// splits by the face's own two regions; a node on an edge or joint needs the regions around it
// sorted into A and B from all the faces that meet there.
void compmesh3::jump_side_cells(compmesh& m, int p, lvector& S, lvector& L, lvector& A, lvector& B)
{
    TraceGuard tg("compmesh3::jump_side_cells");
    S.resize(0, S.capacity());
    L.resize(0, L.capacity());
    A.resize(0, A.capacity());
    B.resize(0, B.capacity());
    if (!m.dom) return;
    const domain& d = *m.dom;
    const int kind = m.nodekind[p], entity = m.nodeentity[p];
    const auto take_cells = [&] {
        for (const int c : m.nodecells[p])
            L.append(c);
    };
    if (kind == coremesh::kind_face) {
        if (entity < 1 || entity > d.faces.count()) return;
        const facerec& f = d.faces.face(entity);
        if (!f.jump || f.region1 <= 0 || f.region2 <= 0) return;
        take_cells();
        // Cells in region2 form the side; A and B stay empty for a face node.
        for (int i = 1; i <= L.length(); ++i)
            if (m.region[L[i]] == f.region2) S.append(L[i]);
        return;
    }
    const lvector* faces = nullptr;
    if (kind == coremesh::kind_joint && entity >= 1 && entity <= d.joints.count())
        faces = &d.joints.joint(entity).faces;
    else if (kind == coremesh::kind_edge && entity >= 1 && entity <= d.edges.count())
        faces = &d.edges.edge(entity).faces;
    if (!faces) return;
    // A face may name regions that only a later face in the list assigns to a side, so the passes
    // repeat until one adds no region or no face with two regions jumps.
    for (bool again = true; again;) {
        const int before = A.length() + B.length();
        bool jumps = false;
        for (int i = 1; i <= faces->length(); ++i) {
            const int k = std::abs((*faces)[i]);
            if (k < 1 || k > d.faces.count()) continue;
            const facerec& f = d.faces.face(k);
            compmesh::group(A, B, f.region1, f.region2, f.jump != 0);
            if (f.jump && f.region1 > 0 && f.region2 > 0) jumps = true;
        }
        again = jumps && A.length() + B.length() != before;
    }
    if (B.length() == 0) return;
    // A region in both groups leaves no clear division at this node, so it gets no side cells.
    for (int i = 1; i <= B.length(); ++i)
        if (A.find(B[i]) > 0) return;
    take_cells();
    // Cells of a region in neither group follow a face neighbour around the
    // node that has been placed, until no cell changes.
    lvector undecided;
    for (int i = 1; i <= L.length(); ++i) {
        const int c = L[i];
        if (B.find(m.region[c]) > 0)
            S.append(c);
        else if (A.find(m.region[c]) == 0)
            undecided.append(c);
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 1; i <= undecided.length(); ++i) {
            const int c = undecided[i];
            if (c == 0) continue;
            for (int j = 1; j <= 4; ++j) {
                const int n = m.nabors(c, j);
                // Stays among the cells around p: the slot whose corner is p is skipped, as is a
                // neighbour that is not in L.
                if (n <= 0 || m.cellnodes(c, j) == p || L.find(n) == 0) continue;
                if (B.find(m.region[n]) > 0) {
                    S.append(c);
                    // Recording the region lets cells that border this one be decided in turn. The
                    // first neighbour in a known group settles it: with slot 1 undecided, slot 2
                    // in A and slot 3 in B, the cell goes to A.
                    B.enlist(m.region[c]);
                } else if (A.find(m.region[n]) > 0) {
                    A.enlist(m.region[c]);
                } else {
                    continue;
                }
                // Zero marks the entry as settled without shifting the list during the scan. Cells
                // that never reach a settled neighbour stay out of S.
                undecided[i] = 0;
                changed = true;
                break;
            }
        }
    }
}
