/*
 * Builds small flat domains and meshes for the tests. Joints come first, then the straight edges
 * between them, then any translations, which look up existing edges and joints; finish() derives
 * the joinings from the edges and joints present. lay_out() attaches the domain to a mesh and
 * places nodes on joints and edges. grid_cells() then covers a rectangle with triangles, reusing
 * those nodes where grid points meet them.
 */
#include "testdomain.h"

#include "mesh/compmesh1.h"
#include "mesh/coremesh2.h"

#include <cmath>

int meshtest::testdomain::joint(double x, double y)
{
    return d.joints.new_joint(x, y, 0.0);
}

// A side number of zero or less means no region there: left = 1, right = 0 lists only region 1.
int meshtest::testdomain::edge(int a, int b, int left, int right, double h)
{
    const int e = edges::make_line_edge(d.edges, d.joints, a, b, d.bnds);
    edgerec& r = d.edges.edge(e);
    r.left = left;
    r.right = right;
    if (left > 0) r.regions.append(left);
    if (right > 0) r.regions.append(right);
    spacing(e, h, h);
    return e;
}

// Sizes run linearly from h at the start to k at the end: h = 0.1, k = 0.3, n = 3 gives 0.1, 0.2,
// 0.3. n must be at least 2, as the step divides by n - 1.
void meshtest::testdomain::spacing(int e, double h, double k, int n)
{
    edgerec& r = d.edges.edge(e);
    const jointrec &s = d.joints.joint(r.start), &t = d.joints.joint(r.end);
    r.length = std::hypot(t.x - s.x, t.y - s.y);
    r.station_dist.resize(n, n);
    r.station_values.resize(n, n);
    r.station_points.resize(n, n);
    for (int i = 1; i <= n; ++i) {
        const double f = double(i - 1) / (n - 1);
        r.station_dist[i] = f * r.length;
        r.station_values[i] = (1 - f) * h + f * k;
        r.station_points[i] = {(1 - f) * s.x + f * t.x, (1 - f) * s.y + f * t.y, 0.0};
    }
    // Edges meeting at a joint share its size, so the last call wins.
    d.joints.joint(r.start).size = h;
    d.joints.joint(r.end).size = k;
}

// sources[k] pairs with images[k], so images must be at least as long as sources.
int meshtest::testdomain::translation(const std::vector<int>& sources,
                                      const std::vector<int>& images, double dx, double dy)
{
    const int m = d.periodics.one_more();
    periodicrec& p = d.periodics.map(m);
    p.sign = 1;
    p.forward.m[0][3] = dx, p.forward.m[1][3] = dy;
    p.inverse.m[0][3] = -dx, p.inverse.m[1][3] = -dy;
    for (size_t k = 0; k < sources.size(); ++k) {
        const int s = sources[k], t = images[k];
        p.to_edges.append(static_cast<std::uint16_t>(s));
        p.image_edges.append(static_cast<std::uint16_t>(t));
        edgerec &se = d.edges.edge(s), &te = d.edges.edge(t);
        se.periodic = m, se.pimage = t, te.rimage = s;
        // The joints: each source joint's image is the joint at its shifted point.
        for (int j : {se.start, se.end}) {
            // A joint that is a source in two translations keeps the periodic link of the later
            // call.
            jointrec& r = d.joints.joint(j);
            for (int i = 1; i <= d.joints.count(); ++i) {
                jointrec& q = d.joints.joint(i);
                if (std::abs(q.x - r.x - dx) < 1e-12 && std::abs(q.y - r.y - dy) < 1e-12) {
                    r.periodic = m, r.pimage = i, q.rimage = j;
                }
            }
        }
    }
    return m;
}

void meshtest::testdomain::finish()
{
    edges::joinings(d.edges, d.joints);
}

void meshtest::lay_out(compmesh& m, domain& d)
{
    // The mesh keeps only the address of d, so d must outlive its use there.
    m.dom = &d;
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
}

void meshtest::grid_cells(compmesh& m, double x0, double y0, double h, int nx, int ny,
                          int (*region_of)(double x, double y))
{
    // Taken before any grid node is added, so each lookup gets the same limit while nnodes grows.
    const int placed = m.nnodes;
    auto node = [&](int i, int j) {
        return m.find_or_add_node2({x0 + i * h, y0 + j * h, 0.0}, 1e-9, placed);
    };
    std::vector<int> ids((nx + 1) * (ny + 1));
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            ids[j * (nx + 1) + i] = node(i, j);
    auto id = [&](int i, int j) { return ids[j * (nx + 1) + i]; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // Both triangles take the region at the square's centre, so region borders should
            // follow grid lines.
            const int r = region_of(x0 + (i + 0.5) * h, y0 + (j + 0.5) * h);
            coremesh2::new_tri(m, id(i, j), id(i + 1, j), id(i + 1, j + 1), r);
            coremesh2::new_tri(m, id(i, j), id(i + 1, j + 1), id(i, j + 1), r);
        }
    coremesh2::resolve_nabors2(m);
    // Boundary ids: the domain edge shared by the two ends of a side.
    for (int c = 1; c <= m.ncells; ++c)
        for (int k = 1; k <= 3; ++k) {
            // Side k is opposite node k: k = 1 gives nodes 2 and 3, k = 3 gives 1 and 2.
            const int p = m.cellnodes(c, k % 3 + 1), q = m.cellnodes(c, (k + 1) % 3 + 1);
            if (m.nodekind[p] != coremesh::kind_interior &&
                m.nodekind[q] != coremesh::kind_interior)
                m.faceids(c, k) = m.shared_edge(p, q);
        }
}
