// plotbase3: the section of linear tetrahedra by the cut plane as a mesh of
// triangles, the triangles added to a flat mesh, the merging of coincident
// section points and the finish that every flat mesh shares.
#include "plots/plotbase3.h"

#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"
#include "numerics/plane.h"
#include "plots/plotbase2.h"
#include "plots/plotbase3_parts.h"
#include "plots/plotbases.h"
#include "plots/plotmesh.h"
#include "problem/pdedat.h"
#include "trees/plotbase.h"

#include <algorithm>
#include <cmath>

namespace {

// The face of a domain that two boundary nodes share (kind, entity), 0 none.
int shared_face(const domain* d, const coremesh& m, int p, int q)
{
    const int kp = m.nodekind[p], kq = m.nodekind[q];
    const int ep = m.nodeentity[p], eq = m.nodeentity[q];
    if (!d || kp < 1 || kp > 3 || kq < 1 || kq > 3 || ep <= 0 || eq <= 0) return 0;
    return d->common_face(kp, ep, kq, eq);
}

// The edge of a domain that two boundary nodes share, 0 none.
int shared_edge(const domain* d, const coremesh& m, int p, int q)
{
    const int kp = m.nodekind[p], kq = m.nodekind[q];
    const int ep = m.nodeentity[p], eq = m.nodeentity[q];
    if (!d || kp < 1 || kp > 2 || kq < 1 || kq > 2 || ep <= 0 || eq <= 0) return 0;
    return d->common_edge(kp, ep, kq, eq);
}

// The section of one tetrahedron of the source (the copied plot mesh) into
// the flat mesh. Local nodes are 1..4; a face is named by the local node it
// lies opposite.
struct tet_section
{
    const plotbase& b;
    plotmesh& src;
    plotmesh& out;
    plotbase3_parts::node_merger& merge;
    const domain* dom;
    double tol = 0;
    int cell = 0;

    int node(int j) const { return src.cellnodes(cell, j); }
    double dist(int j) const { return b.hit_distances[node(j)]; }
    int face(int j) const { return src.faceids(cell, j); }

    // The flat node of a local node lying on the plane.
    int on_point(int j)
    {
        bool made = false;
        const int n = node(j);
        const int k = merge.find_or_add(src.xyz[n], src.nodeentity[n], made);
        if (made) out.nodekind[k] = src.nodekind[n];
        return k;
    }

    // The flat node where the edge p-q crosses the plane; an on-plane end
    // gives its own node.
    int crossing(int p, int q)
    {
        if (std::fabs(dist(q)) <= tol) return on_point(q);
        const double dp = dist(p), dq = dist(q);
        const double f = std::fabs(dp / (dp - dq));
        const dpoint3 &P = src.xyz[node(p)], &Q = src.xyz[node(q)];
        const dpoint3 x{P.x + f * (Q.x - P.x), P.y + f * (Q.y - P.y), P.z + f * (Q.z - P.z)};
        bool made = false;
        return merge.find_or_add(x, src.region[cell], made);
    }

    // The triangle with the face ids of its sides (side k opposite node k).
    void add(int a, int bb, int c, int fa, int fb, int fc)
    {
        const int t = plotbase3::flat_cell(b, out, a, bb, c, src.region[cell]);
        if (t == 0) return;
        const int k = std::abs(t);
        if (t < 0) std::swap(fb, fc);
        out.faceids(k, 1) = fa;
        out.faceids(k, 2) = fb;
        out.faceids(k, 3) = fc;
        out.material[k] = src.material[cell];
        out.source_cells[k] = src.source_cells[cell];
    }

    // A side of three on-plane nodes: the other face through it, else the
    // domain's edge or face that its ends share (not the on-plane face).
    int on_side(int p, int q, int other_face, int plane_face)
    {
        if (face(other_face) != 0) return face(other_face);
        if (const int e = shared_edge(dom, src, node(p), node(q))) return e;
        const int f = shared_face(dom, src, node(p), node(q));
        return f == face(plane_face) ? 0 : f;
    }

    void cut(const int above[], int na, const int below[], int nb, const int on[], int no);
    void fan(int single, const int others[3]);
    void quad(const int above[2], const int below[2]);
};

// The triangle of the points on the edges from the single node on its side
// to the three others; side k lies in the face through the single node and
// the two others that are not other k.
void tet_section::fan(int single, const int others[3])
{
    const int p1 = crossing(single, others[0]), p2 = crossing(single, others[1]),
              p3 = crossing(single, others[2]);
    add(p1, p2, p3, face(others[0]), face(others[1]), face(others[2]));
}

// The quadrilateral of the four crossings, split along its shorter diagonal
// (on a tie, the one from the crossing on A1-B2 to that on A2-B1).
void tet_section::quad(const int above[2], const int below[2])
{
    const int a1 = above[0], a2 = above[1], b1 = below[0], b2 = below[1];
    const int x11 = crossing(a1, b1), x12 = crossing(a1, b2), x21 = crossing(a2, b1),
              x22 = crossing(a2, b2);
    const auto length2 = [&](int p, int q) {
        const dpoint3 &P = out.xyz[p], &Q = out.xyz[q];
        return (P.x - Q.x) * (P.x - Q.x) + (P.y - Q.y) * (P.y - Q.y) + (P.z - Q.z) * (P.z - Q.z);
    };
    if (length2(x11, x22) < length2(x12, x21)) {
        add(x11, x12, x22, face(b1), 0, face(a2));
        add(x11, x22, x21, face(a1), face(b2), 0);
    } else {
        add(x11, x12, x21, 0, face(b2), face(a2));
        add(x12, x22, x21, face(a1), 0, face(b1));
    }
}

void tet_section::cut(const int above[], int na, const int below[], int nb, const int on[], int no)
{
    if (no >= 3) {
        const int o1 = on[0], o2 = on[1], o3 = on[2];
        const int rest = 10 - o1 - o2 - o3; // the fourth local node (1 + 2 + 3 + 4 = 10)
        add(on_point(o1), on_point(o2), on_point(o3), on_side(o2, o3, o1, rest),
            on_side(o3, o1, o2, rest), on_side(o1, o2, o3, rest));
        return;
    }
    if (no == 2) {
        if (na != 1 || nb != 1) return; // the plane only touches an edge
        const int x = crossing(above[0], below[0]);
        const int o1 = on[0], o2 = on[1];
        add(x, on_point(o1), on_point(o2), shared_face(dom, src, node(o1), node(o2)), face(o1),
            face(o2));
        return;
    }
    int others[3], k = 0;
    if (na == 1 && nb >= 2) {
        for (int j = 0; j < nb; ++j)
            others[k++] = below[j];
        for (int j = 0; j < no; ++j)
            others[k++] = on[j];
        std::sort(others, others + 3);
        fan(above[0], others);
    } else if (nb == 1 && na >= 2) {
        for (int j = 0; j < na; ++j)
            others[k++] = above[j];
        for (int j = 0; j < no; ++j)
            others[k++] = on[j];
        std::sort(others, others + 3);
        fan(below[0], others);
    } else if (no == 0 && na == 2 && nb == 2) {
        quad(above, below);
    }
}

} // namespace

// ---------------------------------------------------------------- node merging

plotbase3_parts::node_merger::node_merger(plotmesh& m, double t) : mesh(m), tol(t > 0 ? t : 1e-300)
{
}

std::int64_t plotbase3_parts::node_merger::cell_of(double v) const
{
    const double c = std::floor(v / tol);
    constexpr double limit = 4e18;
    return static_cast<std::int64_t>(c < -limit ? -limit : c > limit ? limit : c);
}

std::uint64_t plotbase3_parts::node_merger::key(std::int64_t i, std::int64_t j, std::int64_t k)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const std::int64_t v : {i, j, k}) {
        h ^= static_cast<std::uint64_t>(v);
        h *= 1099511628211ull;
        h ^= h >> 29;
    }
    return h;
}

int plotbase3_parts::node_merger::find_or_add(const dpoint3& p, int entity, bool& made)
{
    const std::int64_t ci = cell_of(p.x), cj = cell_of(p.y), ck = cell_of(p.z);
    int best = 0;
    for (std::int64_t i = ci - 1; i <= ci + 1; ++i)
        for (std::int64_t j = cj - 1; j <= cj + 1; ++j)
            for (std::int64_t k = ck - 1; k <= ck + 1; ++k) {
                const auto it = buckets.find(key(i, j, k));
                if (it == buckets.end()) continue;
                for (const int n : it->second) {
                    const dpoint3& q = mesh.xyz[n];
                    if (std::fabs(q.x - p.x) < tol && std::fabs(q.y - p.y) < tol &&
                        std::fabs(q.z - p.z) < tol && (best == 0 || n < best))
                        best = n;
                }
            }
    made = best == 0;
    if (best > 0) return best;
    const dpoint3 at = p;
    const int n = mesh.new_plot_node(at, at, entity);
    buckets[key(ci, cj, ck)].push_back(n);
    return n;
}

// ---------------------------------------------------------------- finish

void plotbase3_parts::finish_flat(plotbase& b, plotmesh* m, bool cut)
{
    TraceGuard tg("plotbase3::finish_flat");
    for (int n = 1; n <= m->nnodes; ++n) {
        const dpoint3 p = m->xyz[n];
        m->world[n] = p;
        const dpoint s = cut ? plotbase3::project(b, p) : dpoint{p.x, p.y};
        m->xyz[n] = dpoint3{s.x, s.y, 0.0};
    }
    coremesh2::resolve_nabors2(*m);
    plotbase2::normalise_faceids(*m, b.problem ? b.problem->ctl.featureplot : 255);
    if (b.resample) m->replicate2();
    plotbases::set_mesh(b, b.second_mesh.take());
}

// ---------------------------------------------------------------- triangles

int plotbase3::flat_cell(const plotbase& b, plotmesh& m, int a, int bb, int c, int region)
{
    if (a == bb || bb == c || c == a) return 0;
    plane pl;
    pl.from_points(m.xyz[a], m.xyz[bb], m.xyz[c]);
    // Facing the side of the plot frame's normal: counter-clockwise in plot
    // coordinates.
    const double* f = b.surface > 0 ? nullptr : b.first_plane;
    const double facing = f ? pl.nx * f[0] + pl.ny * f[1] + pl.nz * f[2]
                            : (m.xyz[bb].x - m.xyz[a].x) * (m.xyz[c].y - m.xyz[a].y) -
                                  (m.xyz[bb].y - m.xyz[a].y) * (m.xyz[c].x - m.xyz[a].x);
    const bool swapped = facing < 0;
    if (swapped) std::swap(bb, c);
    m.nodecells.ensure();
    for (const int k : m.nodecells[a]) {
        const int s = m.cell_node_slot(k, a);
        if (s < 1) continue;
        const int n2 = m.cellnodes(k, s % 3 + 1), n3 = m.cellnodes(k, (s + 1) % 3 + 1);
        if (n2 == bb && n3 == c) return 0;
    }
    const int cell = coremesh2::new_tri(m, a, bb, c, region);
    return swapped ? -cell : cell;
}

// ---------------------------------------------------------------- the section

void plotbase3::flatten_3dcut(plotbase& b)
{
    TraceGuard tg("plotbase3::flatten_3dcut");
    plotmesh& src = *b.mesh;
    const double tol = plotbases::fuzz(b), snap = 0.01 * b.length_scale;
    const int nn = src.nnodes;
    b.hit_distances.resize(nn, nn);
    for (int n = 1; n <= nn; ++n) {
        plotbase3_parts::poll(b, n);
        double d = plotbase3_parts::distance(b, src.xyz[n]);
        if (std::fabs(d) < snap) {
            dpoint3& p = src.xyz[n];
            p.x -= b.cut_plane[0] * d, p.y -= b.cut_plane[1] * d, p.z -= b.cut_plane[2] * d;
            d = 0;
        }
        b.hit_distances[n] = d;
    }
    auto* out = new plotmesh(basis::tri3, src.dom);
    plotbases::set_second_mesh(b, out);
    out->problem = src.problem;
    out->world_dim = 3;
    out->region_count = src.region_count;
    out->material_count = src.material_count;
    out->nodecell_limit = src.nodecell_limit;
    plotbase3_parts::node_merger merge(*out, tol);
    tet_section section{b, src, *out, merge, plotbases::domain_of(b), tol};
    for (int c = 1; c <= src.ncells; ++c) {
        plotbase3_parts::poll(b, c);
        if (!src.cell_live(c)) continue;
        section.cell = c;
        int above[4], below[4], on[4], na = 0, nb = 0, no = 0;
        for (int j = 1; j <= 4; ++j) {
            const double d = section.dist(j);
            if (d > tol)
                above[na++] = j;
            else if (d < -tol)
                below[nb++] = j;
            else
                on[no++] = j;
        }
        section.cut(above, na, below, nb, on, no);
    }
    plotbase3_parts::finish_flat(b, out, true);
}
