// compmesh2: the steps of the construction of a 2D mesh from its laid-out
// boundary (compmesh2::newmesh drives them from meshgen): boundary ids, edge
// nodes of higher-order bases, periodic pairing and contact splitting.
#include "mesh/compmesh2.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/lvector.h"
#include "baselib/lvector2.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"
#include "mesh/meshlog.h"
#include "problem/pdedat.h"

#include <algorithm>
#include <cmath>

// Reads only the three corner nodes, their kinds and the neighbour links, so it can run before any
// edge nodes exist. Old ids and the boundary flag are cleared first, which makes repeated calls on
// a cell start afresh.
void compmesh2::infer_bdid2(compmesh& m, int cell)
{
    m.cellflags[cell] &= static_cast<std::uint16_t>(~coremesh::cell_bdry);
    for (int j = 1; j <= 3; ++j)
        m.faceids(cell, j) = 0;
    const int v[4] = {0, m.cellnodes(cell, 1), m.cellnodes(cell, 2), m.cellnodes(cell, 3)};
    int boundary = 0;
    for (int j = 1; j <= 3; ++j)
        if (m.nodekind[v[j]] != coremesh::kind_interior) ++boundary;
    // A side needs both ends on the boundary, so with fewer than two such corners the ids stay 0.
    if (boundary >= 2)
        for (int j = 1; j <= 3; ++j) {
            // Side j lies opposite corner j: for j = 1 the ends are corners 2 and 3, for j = 2
            // corners 3 and 1, for j = 3 corners 1 and 2.
            const int id = m.shared_edge(v[j % 3 + 1], v[(j + 1) % 3 + 1]);
            m.faceids(cell, j) = id;
            if (id > 0) m.cellflags[cell] |= coremesh::cell_bdry;
        }
    if (m.curveall) m.cellbasis[cell] = m.basis;
    if (boundary >= 2 && m.curvegrid && m.dom)
        for (int j = 1; j <= 3; ++j) {
            const int id = m.faceids(cell, j);
            // An id outside the edge table must not reach the edge lookup below.
            if (id <= 0 || id > m.dom->edges.count()) continue;
            if (m.dom->edges.edge(id).kind == edgekind::line || m.cellbasis[cell] == m.basis)
                continue;
            m.cellbasis[cell] = m.basis;
            for (int k = 1; k <= 3; ++k) {
                const int w = m.nabors(cell, k);
                // A cell on a curved edge also raises the neighbours across its other two sides to
                // the mesh basis. The test w > 0 skips missing neighbours and the negative links
                // that link_image_cells stores.
                if (k != j && w > 0) m.cellbasis[w] = m.basis;
            }
        }
}

// Visits cells in ascending order. The first cell to reach a side creates its nodes, and the
// higher-numbered neighbour copies them, so both cells hold the same node numbers. Any basis but
// tri6 and tri9 is an internal error.
void compmesh2::midsides2(compmesh& m, int b)
{
    TraceGuard tg("compmesh2::midsides2");
    int count;
    if (b == basis::tri6)
        count = 1;
    else if (b == basis::tri9)
        count = 2;
    else
        Thrower::internal_error("ILLEGAL ORDER");
    const std::uint8_t old = m.shape_basis;
    m.set_basis(static_cast<std::uint8_t>(b));
    (void)old;
    // Entry 0 is a filler because the node loop counts from 1. With ends at x = 0 and 3, tri9 puts
    // its nodes at 1 and 2, and tri6 puts one at 1.5.
    const double frac[3] = {0, count == 1 ? 0.5 : 1.0 / 3, 2.0 / 3};
    // Room for the new nodes at once: about 3/2 sides per cell.
    int live = 0;
    for (int i = 1; i <= m.ncells; ++i)
        live += m.cell_live(i);
    // The eighth and the constant leave slack for boundary sides, which belong to one cell only.
    // For 1000 live cells this is 1500 + 125 + 64 = 1689 nodes per position, doubled for tri9.
    const int extra = count * (3 * live / 2 + live / 8 + 64);
    if (m.nnodes + extra > m.node_capacity) m.resize_nodes(m.nnodes, m.nnodes + extra);
    for (int i = 1; i <= m.ncells; ++i) {
        if (!m.cell_live(i)) continue;
        for (int s = 4; s <= m.npc; ++s)
            m.cellnodes(i, s) = 0;
    }
    for (int i = 1; i <= m.ncells; ++i) {
        if (!m.cell_live(i)) continue;
        infer_bdid2(m, i);
        for (int k = 1; k <= 3; ++k) {
            const int p = m.cellnodes(i, k % 3 + 1), q = m.cellnodes(i, (k + 1) % 3 + 1);
            const int nb = m.nabors(i, k);
            // A lower-numbered neighbour has already been through this loop, so its side nodes
            // exist and can be copied.
            if (nb > 0 && nb < i) {
                const int l = m.cell_nabor_slot(nb, i);
                if (l > 0) {
                    // The neighbour runs along the shared side in the opposite direction, so the
                    // order of the nodes is reversed. For tri9 with k = 1 and l = 3, slot 4 takes
                    // the neighbour's slot 9 and slot 7 takes its slot 6.
                    for (int mm = 0; mm < count; ++mm)
                        m.cellnodes(i, 3 + 3 * mm + k) =
                            m.cellnodes(nb, 3 + 3 * (count - 1 - mm) + l);
                    continue;
                }
            }
            const int e = (m.nodekind[p] != coremesh::kind_interior &&
                           m.nodekind[q] != coremesh::kind_interior)
                              ? m.shared_edge(p, q)
                              : 0;
            for (int mm = 1; mm <= count; ++mm) {
                const double c = frac[mm];
                // The references are bound afresh for each node and read only while the argument
                // of new_node is built, because adding a node may move the position table.
                const dpoint3 &xp = m.xyz[p], &xq = m.xyz[q];
                const int n =
                    m.new_node(dpoint3{(1 - c) * xp.x + c * xq.x, (1 - c) * xp.y + c * xq.y, 0.0},
                               m.region[i]);
                if (m.has_scale) m.scale[n] = (1 - c) * m.scale[p] + c * m.scale[q];
                m.cellnodes(i, 3 * mm + k) = n;
                m.add_nodecell(n, i);
                // The neighbour is registered now because the copying branch above fills its slots
                // without calling add_nodecell.
                if (nb > 0) m.add_nodecell(n, nb);
                if (e > 0) {
                    m.nodekind[n] = coremesh::kind_edge;
                    m.nodeentity[n] = e;
                    const edgerec& ed = m.dom->edges.edge(e);
                    // Interpolation puts the node on the chord. On a curved edge it is moved onto
                    // the curve only when curvegrid is set.
                    if (ed.kind != edgekind::line && m.curvegrid) {
                        dpoint q2{m.xyz[n].x, m.xyz[n].y};
                        edges::push_to_bdry(ed, m.dom->joints, q2);
                        m.xyz[n].x = q2.x, m.xyz[n].y = q2.y;
                    }
                }
            }
        }
    }
}

namespace {
int partner(const domain& d, int j)
{
    const jointrec& r = d.joints.joint(j);
    return r.pimage > 0 ? r.pimage : r.rimage;
}
} // namespace

// Pairs nodes by their position in the two edge lists, so the lists are rebuilt and sorted before
// the loop. Each pair is then checked by mapping the source node with the forward transform, and a
// mismatch stops the run instead of linking wrong nodes.
void compmesh2::map_periodics(compmesh& m)
{
    TraceGuard tg("compmesh2::map_periodics");
    domain& d = *m.dom;
    if (d.periodics.count() == 0 || !m.has_images) return;
    lvector2 faces;
    m.build_blist(m.blist, faces);
    order_bnodes(m, m.blist);
    const double extent = std::max({d.bnds.xmax - d.bnds.xmin, d.bnds.ymax - d.bnds.ymin, 1e-300});
    // The tolerance scales with the larger side of the domain: a 10 by 4 domain gives 1e-5. The
    // 1e-300 floor keeps the extent positive, and unbounded extents fall back to 1.
    const double fuzz = 1e-6 * (extent < 1e299 ? extent : 1.0);
    for (int k = 1; k <= d.periodics.count(); ++k) {
        const periodicrec& rec = d.periodics.map(k);
        if (rec.cls != 0 || rec.to_edges.length() == 0) continue;
        for (int j = 1; j <= rec.to_edges.length() && j <= rec.image_edges.length(); ++j) {
            const int S = rec.to_edges[j], T = rec.image_edges[j];
            const lvector &ls = m.blist[S], &lt = m.blist[T];
            const int n = ls.length();
            if (n != lt.length()) {
                meshlog::line("IMAGE EDGES %d AND %d HAVE DIFFERENT NODE COUNTS (%d,%d)\n", S, T, n,
                              lt.length());
                Thrower::internal_error("IMAGE LIST MISMATCH");
            }
            const edgerec &se = d.edges.edge(S), &te = d.edges.edge(T);
            // If the image of the source's end joint is where the target starts, the lists run in
            // opposite directions, and with n = 5 node 1 pairs with node 5.
            const bool reverse = partner(d, se.end) == te.start;
            for (int l = 1; l <= n; ++l) {
                const int u = ls[l], v = reverse ? lt[n - l + 1] : lt[l];
                dpoint3 q;
                rec.forward.apply(q, m.xyz[u]);
                const double dist = fpmath::hypot(q.x - m.xyz[v].x, q.y - m.xyz[v].y);
                // Written as a negated comparison so that a NaN distance fails as well.
                if (!(dist <= fuzz)) {
                    meshlog::line("NODES %d AND %d DON'T IMAGE: DISTANCE=%g FUZZ=%g\n", u, v, dist,
                                  fuzz);
                    Thrower::internal_error("IMAGE LIST MISMATCH");
                }
                m.image[u] = v;
                m.image[v] = u;
                link_image_cells(m, S, u, T, v);
            }
        }
    }
}

// Looks for the cell side on S whose first node is u and the cell side on T whose second node is
// v, since matching sides are traversed in opposite directions. A node at which no such side
// starts, such as the last one of an edge, leaves the links alone.
void compmesh2::link_image_cells(compmesh& m, int S, int u, int T, int v)
{
    int e = 0, j = 0, mc = 0, l = 0;
    const listview lu = m.nodecells[u], lv = m.nodecells[v];
    for (int k = 1; k <= lu.length() && e == 0; ++k) {
        const int c = lu[k];
        for (int s = 1; s <= 3; ++s)
            if (m.faceids(c, s) == S && m.cellnodes(c, s % 3 + 1) == u) {
                e = c, j = s;
                break;
            }
    }
    for (int k = 1; k <= lv.length() && mc == 0; ++k) {
        const int c = lv[k];
        for (int s = 1; s <= 3; ++s)
            if (m.faceids(c, s) == T && m.cellnodes(c, (s + 1) % 3 + 1) == v) {
                mc = c, l = s;
                break;
            }
    }
    if (e == 0 || mc == 0) return;
    // The minus sign tells an image link from a true neighbour, so loops that test for a positive
    // number do not walk across the period.
    m.nabors(e, j) = -mc;
    m.nabors(mc, l) = -e;
}

// Moves edge nodes whatever curvegrid says, unlike midsides2. Nodes up to and including first keep
// their positions.
void compmesh2::fix_boundaries(compmesh& m, int first)
{
    TraceGuard tg("compmesh2::fix_boundaries");
    if (!m.dom) return;
    const domain& d = *m.dom;
    for (int i = first + 1; i <= m.nnodes; ++i) {
        if (!m.node_live(i) || m.nodekind[i] != coremesh::kind_edge) continue;
        const int e = m.nodeentity[i];
        if (e < 1 || e > d.edges.count()) continue;
        const edgerec& ed = d.edges.edge(e);
        if (ed.kind == edgekind::line) continue; // a straight side's midpoint is on it
        dpoint q{m.xyz[i].x, m.xyz[i].y};
        edges::push_to_bdry(ed, d.joints, q);
        m.xyz[i].x = q.x, m.xyz[i].y = q.y;
        // A plane sheet: z stays 0.
    }
}
