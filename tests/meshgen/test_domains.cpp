// Whole plane domains meshed by the 2D construction: checks, areas, curved
// boundaries, quality, periodic pairs, contact doubles, higher-order nodes.
#include "frontdomains.h"

#include "mesh/basistable.h"
#include "trees/trees.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace meshtest;

namespace {
const shape all_shapes[] = {shape::square,     shape::lshape, shape::annulus, shape::holed,
                            shape::tworegions, shape::strip,  shape::contact};

std::string first(const std::vector<std::string>& v)
{
    return v.empty() ? "" : v[0];
}
} // namespace

TEST(Domains, EveryTestDomainMeshesCheckedAndCovered)
{
    for (shape s : all_shapes) {
        SCOPED_TRACE(shape_name(s));
        frontcase c(s, basis::tri3);
        ASSERT_TRUE(c.mesh_at(15));
        msgmesh& m = c.mesh;
        EXPECT_TRUE(c.mesh.messages.empty()) << first(c.mesh.messages);
        m.check_mesh(basis::tri3, 127);
        EXPECT_TRUE(c.mesh.messages.empty()) << first(c.mesh.messages);
        EXPECT_EQ(c.problem.defect, 0);
        const quality q = measure(m);
        if (c.curved.empty()) {
            EXPECT_NEAR(q.area, c.area, 1e-12 * c.area);
        } else {
            EXPECT_NEAR(q.area, boundary_polygon_area(m), 1e-12 * c.area);
            EXPECT_NEAR(q.area, c.area, 0.01 * c.area);
            // Every node of an arc lies on its circle.
            for (int n = 1; n <= m.nnodes; ++n) {
                if (!m.node_live(n) || m.nodekind[n] == coremesh::kind_interior) continue;
                const double r = std::hypot(m.xyz[n].x, m.xyz[n].y);
                EXPECT_NEAR(r, r > 0.75 ? 1.0 : 0.5, 1e-12) << n;
            }
        }
        EXPECT_GT(q.min_area, 0);
        EXPECT_GE(q.min_angle, 15) << q.text();
        EXPECT_GE(q.mean_ratio, 0.85) << q.text();
        std::printf("%-20s NGRID 15: %s\n", shape_name(s), q.text().c_str());
    }
}

TEST(Domains, TheIndexGivesTheLinksOfThePlainScans)
{
    // The bucket grid, the pick queue and the indexed size field must make
    // the very mesh that the plain scans of the whole front make; the
    // walks of a size field that is the same everywhere sample it nowhere,
    // so the shapes are also meshed with spacing controls: a constant one
    // below the default size, and one that is fine only away from the
    // boundary (0.04 + (x - 0.5)^2 + (y - 0.5)^2), where the square's
    // boundary spacings are the default and the field is not.
    const auto centred = [] {
        using trees::pair_node;
        const auto off = [](int k) {
            return pair_node(ops::subop, trees::coord_node(new tree, k), trees::value_node(0.5));
        };
        const auto square = [](tree* a, tree* b) { return pair_node(ops::mulop, a, b); };
        return pair_node(ops::addop, trees::value_node(0.04),
                         pair_node(ops::addop, square(off(1), off(1)), square(off(2), off(2))));
    };
    for (const int control : {0, 1, 2}) {
        for (shape s : all_shapes) {
            SCOPED_TRACE(shape_name(s));
            SCOPED_TRACE(control);
            frontcase a(s, basis::tri3), b(s, basis::tri3);
            a.problem.ctl.relax = 0, b.problem.ctl.relax = 0;
            if (control == 1) a.control(0.04), b.control(0.04);
            if (control == 2) a.control(centred()), b.control(centred());
            ASSERT_TRUE(a.mesh_at(15));
            meshtest::plain_front = true;
            const bool ok = b.mesh_at(15);
            meshtest::plain_front = false;
            ASSERT_TRUE(ok);
            ASSERT_EQ(a.mesh.ncells, b.mesh.ncells);
            ASSERT_EQ(a.mesh.nnodes, b.mesh.nnodes);
            EXPECT_EQ(mesh_differences(a.mesh, b.mesh), 0);
        }
    }
}

TEST(Domains, NodeCountsGrowAsTheSquareOfNgrid)
{
    for (shape s : {shape::square, shape::annulus}) {
        SCOPED_TRACE(shape_name(s));
        // Interior nodes plus half the boundary nodes: each stands for one
        // node's share of the area, which goes as 1 / NGRID^2.
        double nodes[2];
        const int grids[2] = {24, 48};
        for (int k = 0; k < 2; ++k) {
            frontcase c(s, basis::tri3);
            ASSERT_TRUE(c.mesh_at(grids[k]));
            nodes[k] = 0;
            for (int n = 1; n <= c.mesh.nnodes; ++n)
                if (c.mesh.node_live(n))
                    nodes[k] += c.mesh.nodekind[n] == coremesh::kind_interior ? 1.0 : 0.5;
        }
        EXPECT_NEAR(nodes[1] / nodes[0], 4.0, 0.4) << nodes[0] << " " << nodes[1];
    }
}

TEST(Domains, EdgesFollowTheSizeFieldAndASpacingControlHalvesThem)
{
    for (shape s : {shape::square, shape::tworegions, shape::annulus}) {
        SCOPED_TRACE(shape_name(s));
        frontcase plain(s, basis::tri3);
        ASSERT_TRUE(plain.mesh_at(15));
        const double h = plain.d.default_size;
        const quality q = measure(plain.mesh);
        // Uniform boundary spacing h: the mean side is within 25 % of h.
        EXPECT_NEAR(q.mean_edge, h, 0.25 * h) << q.text();
        frontcase fine(s, basis::tri3);
        fine.control(0.5 * h);
        ASSERT_TRUE(fine.mesh_at(15));
        const quality f = measure(fine.mesh);
        EXPECT_TRUE(fine.mesh.messages.empty());
        EXPECT_NEAR(f.mean_edge / q.mean_edge, 0.5, 0.1) << f.text();
        EXPECT_NEAR(f.area, q.area, 0.01 * q.area);
    }
}

TEST(Domains, HigherOrderNeighboursShareTheirSideNodes)
{
    for (int b : {basis::tri6, basis::tri9}) {
        for (shape s : {shape::annulus, shape::tworegions}) {
            SCOPED_TRACE(std::string(shape_name(s)) + (b == basis::tri6 ? " tri6" : " tri9"));
            frontcase c(s, b);
            c.mesh.curvegrid = 1;
            ASSERT_TRUE(c.mesh_at(15));
            msgmesh& m = c.mesh;
            ASSERT_EQ(m.basis, b);
            m.check_mesh(m.basis, 127);
            EXPECT_TRUE(m.messages.empty()) << first(m.messages);
            const int per = b == basis::tri6 ? 1 : 2;
            for (int i = 1; i <= m.ncells; ++i) {
                if (!m.cell_live(i)) continue;
                for (int k = 1; k <= 3; ++k) {
                    const int nb = m.nabors(i, k);
                    const dpoint3 &p = m.xyz[m.cellnodes(i, k % 3 + 1)],
                                  &q = m.xyz[m.cellnodes(i, (k + 1) % 3 + 1)];
                    for (int j = 1; j <= per; ++j) {
                        const int n = m.cellnodes(i, 3 * j + k);
                        ASSERT_GT(n, 0);
                        const double f = per == 1 ? 0.5 : j / 3.0;
                        if (m.nodekind[n] == coremesh::kind_interior) {
                            EXPECT_NEAR(m.xyz[n].x, (1 - f) * p.x + f * q.x, 1e-12);
                            EXPECT_NEAR(m.xyz[n].y, (1 - f) * p.y + f * q.y, 1e-12);
                        } else if (s == shape::annulus) {
                            const double r = std::hypot(m.xyz[n].x, m.xyz[n].y);
                            EXPECT_NEAR(r, r > 0.75 ? 1.0 : 0.5, 1e-12);
                        }
                    }
                    if (nb <= 0) continue;
                    const int l = m.cell_nabor_slot(nb, i);
                    ASSERT_GT(l, 0);
                    // The neighbour holds the same nodes in the opposite order.
                    for (int j = 1; j <= per; ++j)
                        EXPECT_EQ(m.cellnodes(i, 3 * j + k),
                                  m.cellnodes(nb, 3 * (per + 1 - j) + l));
                }
            }
        }
    }
}

TEST(Domains, PeriodicStripPairsItsImageListsNodeForNode)
{
    frontcase c(shape::strip, basis::tri3);
    ASSERT_TRUE(c.mesh_at(15));
    msgmesh& m = c.mesh;
    ASSERT_TRUE(m.has_images);
    int pairs = 0, links = 0;
    for (int n = 1; n <= m.nnodes; ++n) {
        if (!m.node_live(n) || m.image[n] == 0) continue;
        const int v = m.image[n];
        EXPECT_EQ(m.image[v], n);
        EXPECT_NEAR(std::fabs(m.xyz[n].x - m.xyz[v].x), 2.0, 1e-12);
        EXPECT_NEAR(m.xyz[n].y, m.xyz[v].y, 1e-12);
        ++pairs;
    }
    for (int i = 1; i <= m.ncells; ++i)
        for (int k = 1; k <= 3; ++k)
            if (m.cell_live(i) && m.nabors(i, k) < 0) {
                const int p = -m.nabors(i, k);
                EXPECT_GT(m.cell_nabor_slot(p, -i), 0);
                ++links;
            }
    EXPECT_GT(pairs, 2 * 5);
    EXPECT_EQ(links, pairs - 2); // one link per side of the pair, both ways
    m.check_periodics();
    EXPECT_TRUE(m.messages.empty()) << first(m.messages);
}

TEST(Domains, ContactInterfaceDoublesItsNodesWithMutualImages)
{
    frontcase c(shape::contact, basis::tri3);
    ASSERT_TRUE(c.mesh_at(15));
    msgmesh& m = c.mesh;
    int doubled = 0;
    for (int n = 1; n <= m.nnodes; ++n) {
        if (!m.node_live(n) || !(m.nodeflags[n] & compmesh::node_jump)) continue;
        const int v = m.image[n];
        ASSERT_GT(v, 0);
        EXPECT_EQ(m.image[v], n);
        EXPECT_EQ(m.xyz[n].x, m.xyz[v].x);
        EXPECT_EQ(m.xyz[n].y, m.xyz[v].y);
        EXPECT_NEAR(m.xyz[n].x, 1.0, 1e-12);
        // The two sides of the interface keep their own cells.
        for (int k = 1; k <= m.nodecells[n].length(); ++k)
            EXPECT_EQ(m.nodecells[v].find(m.nodecells[n][k]), 0);
        ++doubled;
    }
    EXPECT_EQ(doubled % 2, 0);
    // Every node laid out on the contact edge has its double.
    int on_edge = 0;
    for (int n = 1; n <= m.nnodes; ++n)
        if (m.node_live(n) && m.nodekind[n] == coremesh::kind_edge &&
            m.nodeentity[n] == c.contact_edge) {
            EXPECT_TRUE(m.nodeflags[n] & compmesh::node_jump) << n;
            ++on_edge;
        }
    EXPECT_GE(on_edge, 2 * 6);
    EXPECT_GE(doubled, on_edge);
    m.check_periodics();
    m.check_mesh(basis::tri3, 127);
    EXPECT_TRUE(m.messages.empty()) << first(m.messages);
}
