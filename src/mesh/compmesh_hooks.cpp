// compmesh: the refinement hooks. Every split and merge of the core mesh ends
// here, so that the attached solutions are interpolated at new nodes, new
// boundary nodes learn their domain edge or face, errors are shared between
// children, split and merged cells are flagged, the history that coarsening
// reads is written, and splits on periodic boundaries are paired.
#include "mesh/compmesh.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/compmesh2.h"
#include "mesh/corerefine.h"

#include <cmath>

namespace {
int cyc(int k)
{
    return (k - 1) % 3 + 1;
}

double dist2(const dpoint3& p, double x, double y, double z)
{
    const double dx = p.x - x, dy = p.y - y, dz = p.z - z;
    return dx * dx + dy * dy + dz * dz;
}
} // namespace

void compmesh::push_history(int cell, int child, int position)
{
    if (!keep_history) return;
    if (history.items() < ncells) history.resize(ncells);
    history.append(cell, child * 16 + position);
}

void compmesh::set_cellerr(int cell, double error)
{
    if (!has_cellerr()) {
        cellerr.resize(ncells, std::max(ncells, cell_capacity));
        cellerr.fill(0.0);
    }
    cellerr[cell] = error;
}

namespace {
// A child takes its parent's basis byte and the share of its error; both are
// flagged as split in this pass.
void share_split(compmesh& m, int parent, int child)
{
    m.cellbasis[child] = m.cellbasis[parent];
    if (m.has_cellerr()) {
        m.cellerr[parent] *= m.child_factor;
        m.cellerr[child] = m.cellerr[parent];
    }
    m.cellflags[parent] |= coremesh::cell_split;
    m.cellflags[child] |= coremesh::cell_split;
}

void pair_nodes(compmesh& m, int a, int b)
{
    if (a <= 0 || b <= 0) return;
    m.image[a] = b;
    m.image[b] = a;
}
} // namespace

void compmesh::split1_hook(int a, int e, locrec& ev)
{
    TraceGuard tg("compmesh::split1_hook");
    switch (basis) {
    case basis::lin2: {
        const int M = cellnodes(a, 2);
        const int p = cellnodes(a, 1), q = cellnodes(e, 2);
        interp_new_node(M, ev);
        // A node between two interior nodes keeps its region.
        if (const int s = shared_edge(p, q); s > 0) nodeentity[M] = s;
        if (has_scale) scale[M] = 0.5 * (scale[p] + scale[q]);
        break;
    }
    case basis::lin3:
        interp_new_node(cellnodes(a, 3), ev);
        interp_new_node(cellnodes(e, 3), ev);
        break;
    case basis::lin4:
        interp_new_node(cellnodes(a, 2), ev);
        interp_new_node(cellnodes(a, 3), ev);
        interp_new_node(cellnodes(e, 4), ev);
        break;
    default:
        break;
    }
    share_split(*this, a, e);
    push_history(a, 1, 2);
    push_history(e, 2, 1);
}

void compmesh::merge1_hook(int survivor, int removed)
{
    TraceGuard tg("compmesh::merge1_hook");
    if (has_cellerr()) cellerr[survivor] += cellerr[removed];
    if (survivor <= history.items()) history.pop(survivor);
    cellflags[survivor] |= cell_merged;
}

void compmesh::merge2_hook(int survivor1, int survivor2, int removed1, int removed2)
{
    TraceGuard tg("compmesh::merge2_hook");
    merge1_hook(survivor1, removed2);
    if (survivor2 > 0) merge1_hook(survivor2, removed1);
}

void compmesh::bisect2_hook(int a, int b, int f, int d, int e, int h, locrec& eva, locrec& evb)
{
    TraceGuard tg("compmesh::bisect2_hook");
    const int b1 = cyc(b + 1), b2 = cyc(b + 2);
    const int d1 = cyc(d + 1), d2 = cyc(d + 2);
    const int P = cellnodes(a, b1), M = cellnodes(a, b2), Q = cellnodes(e, b2);
    switch (basis) {
    case basis::tri3:
        // A vertex halving an edge of the domain goes onto the edge's curve,
        // in the mesher's clean-up and in refinement alike: a linear cell
        // carries no other trace of the curve, and a refinement that left
        // its new vertices on the chords would never come closer to the
        // domain than the first grid.
        if (bisect_on_boundary || nodekind[M] == kind_edge) {
            if (const int s = shared_edge(P, Q); s > 0) {
                nodekind[M] = kind_edge;
                nodeentity[M] = s;
                if (dom && curvegrid) {
                    const edgerec& edge = dom->edges.edge(s);
                    if (edge.kind != edgekind::line && edge.kind != edgekind::vline) {
                        dpoint p{xyz[M].x, xyz[M].y};
                        edges::push_to_bdry(edge, dom->joints, p);
                        xyz[M].x = p.x, xyz[M].y = p.y;
                    }
                }
            }
        }
        interp_new_node(M, eva);
        if (has_scale) scale[M] = 0.5 * (scale[P] + scale[Q]);
        break;
    case basis::tri6:
        interp_new_node(cellnodes(a, 3 + b), eva);
        interp_new_node(cellnodes(a, 3 + b1), eva);
        interp_new_node(cellnodes(e, 3 + b), eva);
        if (f > 0) interp_new_node(cellnodes(f, 3 + d2), evb);
        break;
    case basis::tri9:
        interp_new_node(M, eva);
        interp_new_node(cellnodes(a, 3 + b), eva);
        interp_new_node(cellnodes(a, 3 + b1), eva);
        interp_new_node(cellnodes(a, 6 + b1), eva);
        interp_new_node(cellnodes(e, 6 + b), eva);
        if (f > 0) {
            interp_new_node(cellnodes(f, 3 + d2), evb);
            interp_new_node(cellnodes(f, 6 + d2), evb);
        }
        // The new vertex takes the spacing of the edge it halves.
        if (has_scale) scale[M] = 0.5 * (scale[P] + scale[Q]);
        break;
    default:
        break;
    }
    if (faceids(a, b) > 0 && has_images && P <= image.length() && image[P] > 0)
        corerefine::set_periodic_split2(*this, a, b, e, b);
    share_split(*this, a, e);
    if (f > 0) {
        share_split(*this, f, h);
        push_history(a, 1, b2);
        push_history(f, 2, d1);
        push_history(h, 3, d2);
        push_history(e, 4, b1);
    } else {
        push_history(e, 1, b1);
        push_history(a, 2, b2);
    }
}

void compmesh::periodic_split2_hook()
{
    TraceGuard tg("compmesh::periodic_split2_hook");
    const periodic_split& s = psplit;
    if (!has_images || s.left_count != 1 || s.right_count != 1)
        corerefine::periodic_mismatch(*this);
    // Left: the image side, split second; right: the first side.
    const int a = s.left[0][1], f = s.left[1][1], c = s.left[2][1], i = s.left[3][1];
    const int b = s.right[0][1], e = s.right[1][1], d = s.right[2][1], j = s.right[3][1];
    if (image[cellnodes(a, cyc(f + 1))] != cellnodes(d, cyc(e + 2)))
        corerefine::periodic_mismatch(*this);
    // The halves pair crosswise: the image edge runs the other way.
    nabors(a, f) = -d;
    nabors(c, i) = -b;
    nabors(b, e) = -c;
    nabors(d, j) = -a;
    switch (basis) {
    case basis::tri3:
        pair_nodes(*this, cellnodes(a, cyc(f + 2)), cellnodes(b, cyc(e + 2)));
        break;
    case basis::tri6:
        pair_nodes(*this, cellnodes(a, 3 + f), cellnodes(d, 3 + j));
        pair_nodes(*this, cellnodes(c, 3 + i), cellnodes(b, 3 + e));
        break;
    case basis::tri9:
        pair_nodes(*this, cellnodes(a, cyc(f + 2)), cellnodes(b, cyc(e + 2)));
        pair_nodes(*this, cellnodes(a, 3 + f), cellnodes(d, 6 + j));
        pair_nodes(*this, cellnodes(a, 6 + f), cellnodes(d, 3 + j));
        pair_nodes(*this, cellnodes(c, 3 + i), cellnodes(b, 6 + e));
        pair_nodes(*this, cellnodes(c, 6 + i), cellnodes(b, 3 + e));
        break;
    default:
        break;
    }
}

void compmesh::edge_node_added(int a, int b, int n, locrec& ev)
{
    TraceGuard tg("compmesh::edge_node_added");
    if (has_scale) scale[n] = 0.5 * (scale[a] + scale[b]);
    if (nodekind[a] != kind_interior || nodekind[b] != kind_interior) {
        if (const int s = shared_edge(a, b); s > 0) {
            nodekind[n] = kind_edge;
            nodeentity[n] = s;
        } else if (const int f = compmesh2::shared_face(*this, a, b); f > 0) {
            nodekind[n] = kind_face;
            nodeentity[n] = f;
        }
    }
    if (ulist.length() > 0) interp_new_node(n, ev);
}

void compmesh::split3_hook(int cell, const int row[4], int newcell, int nabor_o, int nabor_t)
{
    TraceGuard tg("compmesh::split3_hook");
    share_split(*this, cell, newcell);
    if (periodic_refine && has_images) {
        bool added = false;
        if (nabor_o < 0) {
            corerefine::add_periodic_split(*this, cell, row[2], newcell, 4);
            added = true;
        }
        if (nabor_t < 0) {
            corerefine::add_periodic_split(*this, cell, row[3], newcell, 3);
            added = true;
        }
        if (added)
            corerefine::set_periodic_leg(*this, cellnodes(cell, row[0]), cellnodes(newcell, 1));
    }
    push_history(cell, row[0], row[1]);
    push_history(newcell, 1, 2);
}

int compmesh::new_node_at(int cell, locrec& ev, double x, double y, double z, const int row[4],
                          int face)
{
    TraceGuard tg("compmesh::new_node_at");
    const int n = coremesh::new_node_at(cell, ev, x, y, z, row, face);
    // A node on a boundary face of the cell lies on the domain face of its id.
    if (const int id = face > 0 ? faceids(cell, face) : 0; id > 0) {
        nodeentity[n] = id;
        nodekind[n] = kind_face;
        if (curvegrid && has_scale) {
            barypoint L;
            L.L[row[0] - 1] = x;
            L.L[row[1] - 1] = y;
            L.L[row[2] - 1] = z;
            L.L[row[3] - 1] = 1.0 - x - y - z;
            ev.set_bpoint(L);
            scale[n] = fpmath::pow(std::fabs(ev.det), 1.0 / 3.0);
        }
    }
    if (ulist.length() > 0) interp_new_node(n, ev);
    return n;
}

void compmesh::edge_bend(double values[3], int cell, int)
{
    if (basis != basis::tri6 && basis != basis::tri9) return;
    for (int j = 1; j <= 3; ++j) {
        const dpoint3& A = xyz[cellnodes(cell, cyc(j + 1))];
        const dpoint3& B = xyz[cellnodes(cell, cyc(j + 2))];
        if (basis == basis::tri6) {
            values[j - 1] += 2.0 * dist2(xyz[cellnodes(cell, 3 + j)], 0.5 * (A.x + B.x),
                                         0.5 * (A.y + B.y), 0.5 * (A.z + B.z));
        } else {
            const dpoint3& T = xyz[cellnodes(cell, 3 + j)];
            const dpoint3& U = xyz[cellnodes(cell, 6 + j)];
            values[j - 1] +=
                2.0 * (dist2(T, (2 * A.x + B.x) / 3, (2 * A.y + B.y) / 3, (2 * A.z + B.z) / 3) +
                       dist2(U, (A.x + 2 * B.x) / 3, (A.y + 2 * B.y) / 3, (A.z + 2 * B.z) / 3));
        }
    }
}
