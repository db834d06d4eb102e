// compmesh: the links to the domain: shared boundary edges, periodic faces,
// the boundary node lists by edge and face, the boundary-condition lookup of
// boundary nodes, and the domain part of the grid report.
#include "mesh/compmesh.h"

#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh2.h"
#include "trees/bcs.h"
#include "trees/formulas.h"

#include <cstdio>

namespace {
// Words for the grid report, indexed by the node kind, so their order has to follow the numeric
// values of the kinds. A kind outside 0 to 5 gives "?" and does not index past the table.
const char* kind_word(int kind)
{
    static const char* const words[6] = {"Interior", "Joint",    "Edge",
                                         "Face",     "Exterior", "Pboundary"};
    return kind >= 0 && kind < 6 ? words[kind] : "?";
}

// Whether a joint, edge or face takes part in a periodic map, on either side.
template <class R> bool periodic_entity(const R& r)
{
    return r.periodic > 0 || r.pimage > 0 || r.rimage > 0;
}
} // namespace

// True when the face carries the id of a domain entity that takes part in a periodic map; an
// ordinary boundary face gives false, as does a mesh without a domain. What the id counts depends
// on the dimension: joints in 1D, edges in 2D, faces in 3D.
bool compmesh::face_on_boundary(int cell, int face)
{
    TraceGuard tg("compmesh::face_on_boundary");
    if (!dom) return false;
    const int id = faceids(cell, face);
    if (id <= 0) return false;
    switch (dim) {
    case 1:
        // The range test comes first, so an id beyond the domain's count gives false and is not
        // looked up.
        return id <= dom->joints.count() && periodic_entity(dom->joints.joint(id));
    case 2:
        return id <= dom->edges.count() && periodic_entity(dom->edges.edge(id));
    case 3:
        return id <= dom->faces.count() && periodic_entity(dom->faces.face(id));
    default:
        return false;
    }
}

// The domain edge on which both nodes lie, 0 if none is found.
int compmesh::shared_edge(int a, int b) const
{
    if (dom) return dom->common_edge(nodekind[a], nodeentity[a], nodekind[b], nodeentity[b]);
    // Without a domain it is not known which edges meet at a joint, so just two edge nodes of the
    // same entity match: two nodes on edge 3 give 3, while a joint at the end of edge 3 paired
    // with one of them gives 0.
    if (nodekind[a] == kind_edge && nodekind[b] == kind_edge && nodeentity[a] == nodeentity[b])
        return nodeentity[a];
    return 0;
}

// Needs a domain. Nodes are gathered by their own kind and entity, then the edge lists are put in
// order; the face lists stay in increasing node number.
void compmesh::build_blist(lvector2& edge_lists, lvector2& face_lists)
{
    TraceGuard tg("compmesh::build_blist");
    const int ne = dom->edges.count(), nf = dom->faces.count();
    edge_lists.Resize(ne, -1);
    face_lists.Resize(nf, -1);
    // The loop below appends, so nodes left from an earlier call would be listed twice.
    edge_lists.clear_all();
    face_lists.clear_all();
    for (int k = 1; k <= nnodes; ++k) {
        // A dead node lies on no boundary any more.
        if (!node_live(k)) continue;
        const int e = nodeentity[k];
        switch (nodekind[k]) {
        case kind_joint: {
            // A joint's node belongs to the list of each edge that meets there, and so can end
            // several lists.
            const lvector& edges = dom->joints.joint(e).edges;
            for (int i = 1; i <= edges.length(); ++i) {
                // The joint's edge numbers may be signed and the sign is dropped here: -5 puts the
                // node in list 5.
                const int g = edges[i] < 0 ? -edges[i] : edges[i];
                if (g >= 1 && g <= ne) edge_lists[g].append(k);
            }
            break;
        }
        case kind_edge:
            if (e >= 1 && e <= ne) edge_lists[e].append(k);
            break;
        // Nodes on the edges or joints that bound a face are not entered in its list.
        case kind_face:
            if (e >= 1 && e <= nf) face_lists[e].append(k);
            break;
        default:
            break;
        }
    }
    for (int i = 1; i <= ne; ++i)
        compmesh2::order_bnodes_edge(*this, i, edge_lists[i]);
}

void compmesh::make_blist(lvector2& edge_lists)
{
    TraceGuard tg("compmesh::make_blist");
    // Filled by build_blist and then dropped.
    lvector2 faces;
    build_blist(edge_lists, faces);
}

void compmesh::print_edge(FILE* f, int edge, const lvector& list, const char* title)
{
    TraceGuard tg("compmesh::print_edge");
    if (!f) return;
    std::fprintf(f, "\n%s Edge %d, %d Boundary Nodes\n", title, edge, list.length());
    bstring s;
    for (int i = 1; i <= list.length(); ++i) {
        const int n = list[i];
        std::fprintf(f, "%6d | %7d | ", i, n);
        const dpoint3& p = xyz[n];
        std::fprintf(f, "%10s ", s.set_real(p.x));
        if (coord_dim >= 2) std::fprintf(f, "%10s ", s.set_real(p.y));
        if (coord_dim >= 3) std::fprintf(f, "%10s ", s.set_real(p.z));
        const int kind = nodekind[n], entity = nodeentity[n];
        // Stays 0 without a domain or when the entity number is out of range.
        int tag = 0;
        if (dom) {
            // A node that is not a joint has its entity read as an edge number, so the list should
            // hold joint and edge nodes.
            if (kind == kind_joint) {
                if (entity >= 1 && entity <= dom->joints.count())
                    tag = dom->joints.joint(entity).bctag;
            } else if (entity >= 1 && entity <= dom->edges.count()) {
                tag = dom->edges.edge(entity).bctag;
            }
        }
        std::fprintf(f, " | %6s%4d | BCTAG%3d", kind_word(kind), entity, tag);
        // A node beyond the end of the scale list is printed with scale 0.
        if (has_scale) std::fprintf(f, " | Scale %g", n <= scale.length() ? scale[n] : 0.0);
        std::fprintf(f, "\n");
    }
}

// Prints blist as it stands, without building it; an edge past its end is printed with an empty
// list.
void compmesh::print_extra(FILE* f)
{
    TraceGuard tg("compmesh::print_extra");
    if (!dom || !f) return;
    dom->print(f, nullptr);
    lvector none;
    for (int i = 1; i <= dom->edges.count(); ++i)
        print_edge(f, i, i <= blist.length() ? blist[i] : none, "");
    if (dom->periodics.count() > 0) dom->periodics.print(f, "PERIODIC RECORDS");
    std::fflush(f);
}

namespace {
// An index of 0 or beyond the table gives false, so callers can pass the result of a lookup
// unchecked.
bool is_kind(const formulas* form, int index, int kind)
{
    const bcs& table = form->bctable;
    return index > 0 && index <= table.count() && table[index]->kind == kind;
}

// Whether local face j of a tetrahedron holds the node among its vertex and
// edge nodes (the face centres of tet20 are not looked at).
bool tet_face_holds(const compmesh& m, int cell, int j, int node, bool vertices_only)
{
    for (int k = 0; k < 3; ++k)
        if (m.cellnodes(cell, tetra_faces[j][k]) == node) return true;
    if (vertices_only) return false;
    const int order = basis_order[m.basis];
    for (int e = 1; e <= 6; ++e) {
        // Face j is taken as the one opposite vertex j: the three edges ending at j are not on it,
        // which leaves three of the six.
        if (tetra_edges[e][0] == j || tetra_edges[e][1] == j) continue;
        // An edge has order - 1 inner nodes: none for order 1, two for order 3.
        for (int k = 1; k < order; ++k)
            if (m.cellnodes(cell, edge_node(m.basis, e, k)) == node) return true;
    }
    return false;
}
} // namespace

// Gives an index into the form's condition table: the edge's own, unless that is a jump condition
// in 3D and a face through the node has a value condition.
int compmesh::edge_bc(int node, int edge, int variable, const formulas* form)
{
    TraceGuard tg("compmesh::edge_bc");
    const int index = dom->edge_bc_index(edge, variable, form);
    if (dim != 3 || !is_kind(form, index, bckind::JMP)) return index;
    // On a jump edge a value condition of a face through the node wins.
    const listview cells = nodecells[node];
    // The first match in the order of the node's cells is returned, so that order decides between
    // several faces with value conditions.
    for (int i = 1; i <= cells.length(); ++i) {
        const int c = cells[i];
        for (int j = 1; j <= 4; ++j) {
            if (faceids(c, j) <= 0 || !tet_face_holds(*this, c, j, node, false)) continue;
            const int f = dom->face_bc_index(faceids(c, j), variable, form);
            if (is_kind(form, f, bckind::VAL)) return f;
        }
    }
    // No face overrides it: the edge's jump condition stands.
    return index;
}

int compmesh::vertex_bc(int node, int vertex, int variable, const formulas* form)
{
    TraceGuard tg("compmesh::vertex_bc");
    const int index = dom->joint_bc_index(vertex, variable, form);
    // In 1D the joint's own condition is final, as there are no edges or faces to search.
    if (dim <= 1 || !is_kind(form, index, bckind::JMP)) return index;
    // On a jump vertex a value condition of a face or edge through the node wins.
    const listview cells = nodecells[node];
    for (int i = 1; i <= cells.length(); ++i) {
        const int c = cells[i];
        // Within a cell the faces are tried before the edges, but the search goes cell by cell: an
        // edge of an earlier cell wins over a face of a later one.
        if (dim == 3) {
            for (int j = 1; j <= 4; ++j) {
                if (faceids(c, j) <= 0 || !tet_face_holds(*this, c, j, node, true)) continue;
                const int f = dom->face_bc_index(faceids(c, j), variable, form);
                if (is_kind(form, f, bckind::VAL)) return f;
            }
            for (int e = 1; e <= 6; ++e) {
                const int a = cellnodes(c, tetra_edges[e][0]), b = cellnodes(c, tetra_edges[e][1]);
                if (a != node && b != node) continue;
                // A cell edge has no id of its own, so its domain edge is found from its two end
                // nodes.
                const int s = shared_edge(a, b);
                if (s <= 0) continue;
                const int k = dom->edge_bc_index(s, variable, form);
                if (is_kind(form, k, bckind::VAL)) return k;
            }
        } else {
            for (int j = 1; j <= 3; ++j) {
                const int a = cellnodes(c, triangle_edges[j][0]),
                          b = cellnodes(c, triangle_edges[j][1]);
                // In 2D the id of a triangle's side is a domain edge number, so it serves directly
                // for the lookup; sides without an id are passed over.
                if ((a != node && b != node) || faceids(c, j) <= 0) continue;
                const int k = dom->edge_bc_index(faceids(c, j), variable, form);
                if (is_kind(form, k, bckind::VAL)) return k;
            }
        }
    }
    return index;
}
