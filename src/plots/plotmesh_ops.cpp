// plotmesh: the operations on a finished plot mesh: nodes split at material
// interfaces, the trimming of a 2D mesh to a box, and the integral of nodal
// values.
#include "plots/plotmesh.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/tracestack.h"
#include "mesh/coremesh2.h"
#include "numerics/boxes.h"
#include "numerics/geom.h"

#include <climits>
#include <cmath>

// ---------------------------------------------------------------- interfaces

void plotmesh::replicate2()
{
    TraceGuard tg("plotmesh::replicate2");
    if (dim != 2) return;
    int first = 0, other = 0;
    for (int c = 1; c <= ncells && other == 0; ++c)
        if (cell_live(c)) {
            if (first == 0) first = c;
            if (material[c] != material[first]) other = c;
        }
    if (other == 0) return; // one material: no interface
    nodecells.ensure();
    lvector made, ring;
    const int count = nnodes; // nodes made here are not visited
    for (int n = 1; n <= count; ++n) {
        if (!node_live(n)) continue;
        copy_nodecells(ring, n);
        bool mixed = false;
        for (int i = 2; i <= ring.length() && !mixed; ++i)
            mixed = material[ring[i]] != material[ring[1]];
        if (!mixed) continue;
        // Around the ring of edge-adjacent cells (a closed ring from where
        // the material changes); an order that cannot be found keeps the list.
        if (coremesh2::order_nodecells(*this, n) > 0)
            coremesh2::rotate_nodecells(*this, n, material);
        copy_nodecells(ring, n);
        const int c = material[ring[1]];
        int d = INT_MIN, copy = 0;
        for (int i = 2; i <= ring.length(); ++i) {
            const int cell = ring[i], e = material[cell];
            if (e == c) continue;
            if (e != d) {
                const dpoint3 at = xyz[n], w = world[n]; // the arrays may move
                copy = new_plot_node(at, w, nodeentity[n]);
                nodekind[copy] = nodekind[n];
                made.append(copy);
                d = e;
            }
            add_nodecell(copy, cell);
            remove_nodecell(n, cell);
            replace_cell_node(cell, n, copy);
        }
    }
    // The cells on the two sides of an interface no longer share the edge's
    // nodes: they stay linked through negative entries.
    lvector around;
    for (int i = 1; i <= made.length(); ++i) {
        const int m = made[i];
        node_nabors(around, m);
        for (int k = 1; k <= around.length(); ++k) {
            const int a = around[k];
            const int cell = common_cell(m, a);
            const int side = tri_edge(cell, m, a);
            if (cell <= 0 || side == 0) continue;
            const int w = nabors(cell, side);
            if (w <= 0 || tri_edge(w, m, a) != 0) continue;
            const int back = cell_nabor_slot(w, cell);
            nabors(cell, side) = -w;
            if (back > 0) nabors(w, back) = -cell;
        }
    }
}

// ---------------------------------------------------------------- trimming

namespace {

struct clipped_edge
{
    int result = 0; // 0 inside, 4 outside, else bit 1 start moved, bit 2 end moved
    dpoint start, end;
    dpoint3 wstart, wend; // their world points
};

double distance(const dpoint& a, const dpoint& b)
{
    return fpmath::hypot(a.x - b.x, a.y - b.y);
}

// The world point of q on the edge P -> Q, by its distance from P.
dpoint3 world_along(const dpoint& q, const dpoint& p, const dpoint& r, const dpoint3& wp,
                    const dpoint3& wr)
{
    const double len = distance(p, r);
    const double t = len > 0 ? distance(q, p) / len : 0.0;
    return {wp.x + t * (wr.x - wp.x), wp.y + t * (wr.y - wp.y), wp.z + t * (wr.z - wp.z)};
}

dpoint3 mean(const dpoint3& a, const dpoint3& b)
{
    return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
}

} // namespace

void plotmesh::trimbox(const double box[4])
{
    TraceGuard tg("plotmesh::trimbox");
    if (dim != 2 || npc > 3) return;
    const box2 bx{box[0], box[1], box[2], box[3]};
    const auto move = [this](int node, const dpoint& p, const dpoint3& w) {
        xyz[node].x = p.x;
        xyz[node].y = p.y;
        world[node] = w;
    };
    for (int c = 1; c <= ncells; ++c) {
        if (!cell_live(c)) continue;
        const int v[3] = {cellnodes(c, 1), cellnodes(c, 2), cellnodes(c, 3)};
        dpoint P[3];
        dpoint3 W[3];
        bool in[3];
        int nin = 0;
        for (int i = 0; i < 3; ++i) {
            P[i] = {xyz[v[i]].x, xyz[v[i]].y};
            W[i] = world[v[i]];
            in[i] = bx.contains(P[i]);
            nin += in[i] ? 1 : 0;
        }
        if (nin == 3) continue;
        // Edge e runs from vertex e to vertex e + 1.
        clipped_edge E[3];
        int outside = 0;
        for (int e = 0; e < 3; ++e) {
            const int f = (e + 1) % 3;
            E[e].result = bx.clip_segment(E[e].start, E[e].end, P[e], P[f]);
            E[e].wstart = world_along(E[e].start, P[e], P[f], W[e], W[f]);
            E[e].wend = world_along(E[e].end, P[e], P[f], W[e], W[f]);
            outside += E[e].result == 4 ? 1 : 0;
        }
        if (outside == 3) {
            kill_cell(c);
            continue;
        }
        const double h = 0.5 * std::fabs(geom::tri_area(P[0], P[1], P[2]));
        if (nin == 2) {
            // One vertex o outside: the crossings on its two edges.
            int o = 0;
            while (in[o])
                ++o;
            const int prev = (o + 2) % 3, next = (o + 1) % 3;
            const dpoint q1 = E[prev].end, q2 = E[o].start; // toward o
            const dpoint3 w1 = E[prev].wend, w2 = E[o].wstart;
            if (std::fabs(geom::tri_area(P[o], q1, q2)) < h) {
                move(v[o], {0.5 * (q1.x + q2.x), 0.5 * (q1.y + q2.y)}, mean(w1, w2));
            } else {
                move(v[prev], q1, w1);
                move(v[next], q2, w2);
                kill_cell(c);
            }
        } else if (nin == 1) {
            // One vertex i inside: the crossings on its two edges, when the
            // edge of the two others lies wholly outside.
            int i = 0;
            while (!in[i])
                ++i;
            const int j = (i + 1) % 3, k = (i + 2) % 3;
            if (E[j].result != 4) continue;
            const dpoint qj = E[i].end, qk = E[k].start; // toward j and toward k
            const dpoint3 wj = E[i].wend, wk = E[k].wstart;
            if (std::fabs(geom::tri_area(P[i], qj, qk)) < h) {
                move(v[i], {0.5 * (qj.x + qk.x), 0.5 * (qj.y + qk.y)}, mean(wj, wk));
                kill_cell(c);
            } else {
                move(v[j], qj, wj);
                move(v[k], qk, wk);
            }
        } else if (outside == 2) {
            // Every vertex outside, one edge crossing the box: the vertex
            // opposite it goes to a box corner inside the cell.
            int e = 0;
            while (E[e].result == 4)
                ++e;
            trimbox_corner(v[(e + 2) % 3], c, box);
            move(v[e], E[e].start, E[e].wstart);
            move(v[(e + 1) % 3], E[e].end, E[e].wend);
        }
    }
}

bool plotmesh::trimbox_corner(int node, int cell, const double box[4])
{
    TraceGuard tg("plotmesh::trimbox_corner");
    const dpoint3 corners[4] = {
        {box[0], box[1], 0}, {box[2], box[1], 0}, {box[0], box[3], 0}, {box[2], box[3], 0}};
    for (const dpoint3& q : corners) {
        double L[3];
        if (!(coremesh2::tri_coords(*this, cell, q, L) < 0)) continue;
        dpoint3 w{};
        for (int k = 0; k < 3; ++k) {
            const dpoint3& p = world[cellnodes(cell, k + 1)];
            w.x += L[k] * p.x, w.y += L[k] * p.y, w.z += L[k] * p.z;
        }
        xyz[node].x = q.x;
        xyz[node].y = q.y;
        world[node] = w;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- integrals

double plotmesh::plot_integrate(const plotmesh& m, const dvector& v)
{
    TraceGuard tg("plotmesh::plot_integrate");
    double sum = 0.0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        const int a = m.cellnodes(c, 1), b = m.cellnodes(c, 2);
        if (m.dim == 1) {
            const dpoint3 d = geom::sub(m.world[b], m.world[a]);
            sum += fpmath::sqrt(geom::dot(d, d)) * 0.5 * (v[a] + v[b]);
        } else if (m.dim == 2) {
            const int e = m.cellnodes(c, 3);
            sum += geom::tri_area(m.world[a], m.world[b], m.world[e]) * (v[a] + v[b] + v[e]) / 3;
        }
    }
    return sum;
}
