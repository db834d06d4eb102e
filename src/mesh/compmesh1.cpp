#include "mesh/compmesh1.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "domain/domain.h"
#include "fem/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh1.h"
#include "mesh/meshlog.h"
#include "numerics/tableinterp.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
int partner_joint(const domain& d, int j)
{
    const jointrec& r = d.joints.joint(j);
    return r.pimage > 0 ? r.pimage : r.rimage;
}

// The sheets of an extruded domain and tabulated surfaces are laid out with
// their surface functions; a plane domain's sheet is z = 0.
void plane_domain_only(const domain& d)
{
    if (d.surface_number > 0 || d.regular)
        Thrower::internal_error("Sheet layouts need the surface evaluator");
}

void require_region(const edgerec& e, int edge)
{
    if (e.regions.length() == 0 || e.regions[1] == 0) {
        meshlog::line("EDGE %d LREGION=%d (%d,%d)\n", edge, 0, e.left, e.right);
        Thrower::internal_error("No Region Attached to Edge");
    }
}

// The spacing of the grid lines of one axis at line i (the last line takes the
// gap before it), and the least over the axis.
double line_gap(const dvector& a, int i)
{
    const int n = a.length();
    return i < n ? a[i + 1] - a[i] : a[n] - a[n - 1];
}

double least_gap(const dvector& a)
{
    double g = line_gap(a, 1);
    for (int i = 2; i <= a.length(); ++i)
        g = std::min(g, line_gap(a, i));
    return g;
}

// A position along an edge where a node goes.
struct station
{
    double dist;
    dpoint p;
};

// The crossings of the edge with the segment p -> q, at their distances.
void add_crossings(const edgerec& e, const jointvec& joints, const dpoint& p, const dpoint& q,
                   std::vector<station>& out)
{
    dpointvector x;
    const int n = edges::cross_edge(e, joints, x, p, q, 1e-6);
    for (int k = 1; k <= n; ++k)
        out.push_back({edges::get_dist(e, joints, x[k]), x[k]});
}

// Takes a joint's node off the domain's list of unplaced joint nodes and
// makes it the joint's node again, with the given spacing.
int place_joint_node(compmesh& m, int joint, double spacing)
{
    const int v = m.jointnode[joint];
    m.dom->boundary_nodes.remove_value(v);
    if (m.has_scale) m.scale[v] = spacing;
    m.nodekind[v] = coremesh::kind_joint;
    m.nodeentity[v] = joint;
    return v;
}
} // namespace

void compmesh1::joint_nodes(compmesh& m)
{
    TraceGuard tg("compmesh1::joint_nodes");
    domain& d = *m.dom;
    const int nj = d.joints.count();
    m.jointnode.resize(nj, nj);
    m.jointnode.fill(0);
    d.boundary_nodes.resize(0, 0);
    for (int i = 1; i <= nj; ++i) {
        const jointrec& j = d.joints.joint(i);
        if (!j.live) continue;
        const int n = m.new_node(j.xyz(), i);
        m.jointnode[i] = n;
        m.nodekind[n] = coremesh::kind_joint;
        if (m.has_scale) m.scale[n] = j.size;
        d.boundary_nodes.insert_sorted(n);
    }
    if (d.periodics.count() == 0 || !m.has_images) return;
    for (int i = 1; i <= nj; ++i) {
        const int p = partner_joint(d, i);
        if (p <= 0 || m.jointnode[i] <= 0 || m.jointnode[p] <= 0) continue;
        m.image[m.jointnode[i]] = m.jointnode[p];
        m.image[m.jointnode[p]] = m.jointnode[i];
    }
}

void compmesh1::grid_edges(compmesh& m, int sheet)
{
    TraceGuard tg("compmesh1::grid_edges");
    domain& d = *m.dom;
    const int ne = d.edges.count();
    m.blist.Resize(ne, -1);
    m.blist.clear_all();
    for (int i = 1; i <= ne; ++i) {
        const edgerec& e = d.edges.edge(i);
        if (!e.is_alive()) continue;
        if (e.lower_edge > 0) {
            if (sheet <= 1) Thrower::internal_error("Illegal Sheet Unification");
            plane_domain_only(d);
        } else if (e.rimage == 0) {
            if (d.regular)
                edge_table(m, i);
            else
                edge_layout(m, i);
        }
    }
    copy_periodics(m);
}

void compmesh1::edge_layout(compmesh& m, int edge)
{
    TraceGuard tg("compmesh1::edge_layout");
    domain& d = *m.dom;
    plane_domain_only(d);
    const edgerec& e = d.edges.edge(edge);
    require_region(e, edge);
    const int n = e.station_dist.length();
    if (n < 2 || e.station_values.length() < n || e.station_points.length() < n)
        Thrower::internal_error("Edge Without Spacing Samples");
    const dvector& t = e.station_dist;
    const dvector& h = e.station_values;
    // The cumulative cell count along the samples; on a plane sheet the
    // length along the surface is the length along the edge.
    std::vector<double> S(n + 1);
    S[1] = 0.0;
    for (int j = 2; j <= n; ++j)
        S[j] = S[j - 1] + (t[j] - t[j - 1]) / (0.5 * (h[j - 1] + h[j]));
    lvector& list = m.blist[edge];
    if (!(S[n] < 1e9))
        Thrower::run_halted("The mesh spacing asks for more than 10^9 nodes on one boundary edge");
    const int g = static_cast<int>(std::floor(S[n] + 0.5));
    // Room for the edge's nodes at once, the node arrays growing by doubling
    // (the core mesh's fixed step made a fine layout copy them thousands of
    // times).
    list.resize(0, std::max(g, 1) + 1);
    if (g >= 2 && m.nnodes + g - 1 > m.node_capacity)
        m.resize_nodes(m.nnodes, std::max(2 * m.node_capacity, m.nnodes + g - 1));
    list.append(place_joint_node(m, e.start, h[1]));
    if (g >= 2) {
        const double step = S[n] / g;
        int k = 1;
        for (int i = 1; i <= g - 1; ++i) {
            const double target = i * step;
            while (S[k + 1] <= target && k < n - 1)
                ++k;
            const double a = (target - S[k]) / (S[k + 1] - S[k]);
            dpoint p;
            edges::move_dist(e, d.joints, t[k] + a * (t[k + 1] - t[k]), p);
            const int node = m.new_node(dpoint3{p.x, p.y, 0.0}, edge);
            m.nodekind[node] = coremesh::kind_edge;
            if (m.has_scale) m.scale[node] = h[k] + a * (h[k + 1] - h[k]);
            list.append(node);
        }
    }
    list.append(place_joint_node(m, e.end, h[n]));
}

// The edge is cut where it crosses the x and y lines of the table grid (each
// line drawn a tenth of a gap beyond the grid). Crossings closer than a
// twentieth of the least gap to the one kept before them are passed over, so
// that a crossing of two lines, or one at a joint, gives one node.
void compmesh1::edge_table(compmesh& m, int edge)
{
    TraceGuard tg("compmesh1::edge_table");
    domain& d = *m.dom;
    const edgerec& e = d.edges.edge(edge);
    require_region(e, edge);
    tableinterp& grid = d.table_grid;
    const dvector& X = grid.xaxis;
    const dvector& Y = grid.yaxis;
    const int nx = X.length(), ny = Y.length();
    if (grid.dimensionality != 2 || nx < 2 || ny < 2)
        Thrower::internal_error("Table Grid of a Regular Mesh Needs Two Axes of Two Lines");
    const double H = 0.05 * std::min(least_gap(X), least_gap(Y));
    const double length = e.length;

    std::vector<station> cut;
    const dpoint a = d.joints.joint(e.start).xy(), b = d.joints.joint(e.end).xy();
    const double ylo = 1.1 * Y[1] - 0.1 * Y[2], yhi = 1.1 * Y[ny] - 0.1 * Y[ny - 1];
    const double xlo = 1.1 * X[1] - 0.1 * X[2], xhi = 1.1 * X[nx] - 0.1 * X[nx - 1];
    for (int i = 1; i <= nx; ++i)
        add_crossings(e, d.joints, dpoint{X[i], ylo}, dpoint{X[i], yhi}, cut);
    for (int j = 1; j <= ny; ++j)
        add_crossings(e, d.joints, dpoint{xlo, Y[j]}, dpoint{xhi, Y[j]}, cut);
    std::stable_sort(cut.begin(), cut.end(),
                     [](const station& s, const station& t) { return s.dist < t.dist; });

    lvector& list = m.blist[edge];
    list.resize(0, 0);
    const double at_start[2] = {a.x, a.y};
    grid.value(at_start);
    list.append(place_joint_node(m, e.start, grid.spacing()));
    double last = 0.0;
    for (const station& s : cut) {
        if (s.dist - last < H || length - s.dist < H) continue;
        const double xy[2] = {s.p.x, s.p.y};
        const double z = grid.value(xy);
        const int node = m.new_node(dpoint3{s.p.x, s.p.y, z}, edge);
        m.nodekind[node] = coremesh::kind_edge;
        if (m.has_scale) m.scale[node] = 1.4 * grid.spacing();
        list.append(node);
        last = s.dist;
    }
    const double at_end[2] = {b.x, b.y};
    grid.value(at_end);
    list.append(place_joint_node(m, e.end, grid.spacing()));
}

void compmesh1::copy_periodics(compmesh& m)
{
    TraceGuard tg("compmesh1::copy_periodics");
    domain& d = *m.dom;
    for (int k = 1; k <= d.periodics.count(); ++k) {
        const periodicrec& rec = d.periodics.map(k);
        if (rec.cls != 0) continue;
        for (int j = 1; j <= rec.to_edges.length() && j <= rec.image_edges.length(); ++j) {
            const int s = rec.to_edges[j], t = rec.image_edges[j];
            if (s <= 0 || t <= 0) continue;
            const edgerec& se = d.edges.edge(s);
            const edgerec& te = d.edges.edge(t);
            // Positions along both edges correspond: an image edge running the
            // other way takes the source's nodes in reverse.
            const bool reverse = partner_joint(d, te.end) == se.start;
            const lvector& from = m.blist[s];
            lvector& to = m.blist[t];
            to.resize(0, 0);
            to.append(m.jointnode[te.start]);
            const int c = from.length();
            for (int i = 2; i <= c - 1; ++i) {
                const int q = reverse ? from[c + 1 - i] : from[i];
                dpoint3 p;
                rec.forward.apply(p, m.xyz[q]);
                const int node = m.new_node(p, t);
                m.nodekind[node] = coremesh::kind_edge;
                if (m.has_scale) m.scale[node] = m.scale[q];
                if (m.has_images) m.image[node] = q;
                to.append(node);
            }
            to.append(m.jointnode[te.end]);
        }
    }
}

void compmesh1::oned_cells(compmesh& m)
{
    TraceGuard tg("compmesh1::oned_cells");
    const domain& d = *m.dom;
    const int b = m.problem_basis;
    if (b != basis::lin2 && b != basis::lin3 && b != basis::lin4) {
        meshlog::line("ILLEGAL BASIS=%d\n", b);
        Thrower::internal_error("ILLEGAL BASIS");
    }
    m.set_basis(static_cast<std::uint8_t>(b));
    for (int e = 1; e <= d.edges.count() && e <= m.blist.length(); ++e) {
        const edgerec& rec = d.edges.edge(e);
        if (!rec.is_alive()) continue;
        const int region = rec.regions.length() > 0 ? rec.regions[1] : rec.left;
        const lvector& list = m.blist[e];
        for (int k = 1; k < list.length(); ++k) {
            const int p = list[k], q = list[k + 1];
            const int c = m.new_cell(region);
            if (m.nodekind[p] == coremesh::kind_joint) m.faceids(c, 2) = m.nodeentity[p];
            if (m.nodekind[q] == coremesh::kind_joint) m.faceids(c, 1) = m.nodeentity[q];
            m.add_nodecell(p, c);
            m.add_nodecell(q, c);
            // New nodes at fractions of the cell, on its edge.
            auto at = [&m, p, q, e, c](double f) {
                const dpoint3& P = m.xyz[p];
                const dpoint3& Q = m.xyz[q];
                const dpoint3 x{(1 - f) * P.x + f * Q.x, (1 - f) * P.y + f * Q.y,
                                (1 - f) * P.z + f * Q.z};
                const int n = m.new_node(x, e);
                m.nodekind[n] = coremesh::kind_edge;
                m.add_nodecell(n, c);
                return n;
            };
            if (b == basis::lin2) {
                m.set_cell_nodes2(c, p, q);
            } else if (b == basis::lin3) {
                const int mid = at(0.5);
                m.set_cell_nodes3(c, p, q, mid);
            } else {
                const int first = at(1.0 / 3.0);
                const int second = at(2.0 / 3.0);
                m.set_cell_nodes4(c, p, q, first, second);
            }
        }
    }
    coremesh1::resolve_nabors1(m);
    m.split_jumps();
}
