// Interior points that must be mesh nodes (NODE POINT): the front links them
// as it passes; the mesh stays checked, covered and of sound quality.
#include "frontdomains.h"

#include "mesh/basistable.h"
#include "meshgen/nodefront2.h"
#include "meshinput.h"

#include <gtest/gtest.h>

#include <vector>

using namespace meshtest;

namespace {
struct fixedcase
{
    const char* name;
    shape s;
    std::vector<dpoint> points;
    bool all_by_front; // every point is reached by the front, none by a split
};

const fixedcase cases[] = {
    {"square, one point off the centre", shape::square, {{0.3, 0.6}}, true},
    {"square, three points, one a third of a cell from a side",
     shape::square,
     {{0.21, 0.23}, {0.5, 0.5}, {0.8, 0.98}},
     true},
    {"square, two points half a cell apart", shape::square, {{0.5, 0.5}, {0.53, 0.5}}, false},
    {"L-shape, a point beside the inner corner", shape::lshape, {{0.9, 0.9}}, true},
    {"two regions, a point in each", shape::tworegions, {{0.5, 0.5}, {1.4, 0.3}}, true},
    {"annulus, a point between the circles", shape::annulus, {{0.0, 0.75}}, true},
};
} // namespace

TEST(FixedPoints, TheFrontLinksThemAndTheMeshStaysSound)
{
    for (const fixedcase& k : cases) {
        SCOPED_TRACE(k.name);
        {
            // The front alone: the points become nodes by its links.
            frontcase c(k.s, basis::tri3);
            for (const dpoint& p : k.points)
                c.fixed_point(p.x, p.y);
            c.lay_out(15);
            c.mesh.has_scale = 1;
            c.mesh.nodes_resized();
            meshtest::meshinput in(&c.problem);
            nodefront2 f(in.get(), c.mesh, &c.d, 1e36, 4.0);
            ASSERT_TRUE(f.meshgen("fixed", 0));
            EXPECT_EQ(f.defects, 0);
            EXPECT_EQ(f.fixed_linked + f.fixed_split, static_cast<int>(k.points.size()));
            if (k.all_by_front) {
                EXPECT_EQ(f.fixed_split, 0);
            }
            EXPECT_EQ(link_faults(c.mesh), 0);
        }
        frontcase c(k.s, basis::tri3);
        std::vector<int> joints;
        for (const dpoint& p : k.points)
            joints.push_back(c.fixed_point(p.x, p.y));
        ASSERT_TRUE(c.mesh_at(15));
        msgmesh& m = c.mesh;
        m.check_mesh(basis::tri3, 127);
        EXPECT_TRUE(m.messages.empty()) << (m.messages.empty() ? "" : m.messages[0]);
        EXPECT_EQ(c.problem.defect, 0);
        for (int j : joints) {
            const int h = m.jointnode[j];
            ASSERT_GT(h, 0);
            EXPECT_TRUE(m.node_live(h));
            EXPECT_GE(m.nodecells[h].length(), 3);
            EXPECT_EQ(m.xyz[h].x, c.d.joints.joint(j).x);
            EXPECT_EQ(m.xyz[h].y, c.d.joints.joint(j).y);
        }
        const quality q = measure(m);
        const double area = k.s == shape::annulus ? boundary_polygon_area(m) : c.area;
        EXPECT_NEAR(q.area, area, 1e-12 * c.area);
        EXPECT_GT(q.min_area, 0);
        EXPECT_EQ(link_faults(m), 0);
        EXPECT_GE(q.min_angle, 20) << q.text();
        EXPECT_GE(q.mean_ratio, 0.85) << q.text();
        std::printf("%-58s %s\n", k.name, q.text().c_str());
    }
}

TEST(FixedPoints, ThePlainScansLinkThemAlike)
{
    // The search of the fixed point and the clearance of its two triangles
    // by the index must give the links of the plain scans.
    frontcase a(shape::square, basis::tri3), b(shape::square, basis::tri3);
    for (frontcase* c : {&a, &b}) {
        c->problem.ctl.relax = 0;
        c->fixed_point(0.21, 0.23);
        c->fixed_point(0.8, 0.98);
    }
    ASSERT_TRUE(a.mesh_at(15));
    meshtest::plain_front = true;
    const bool ok = b.mesh_at(15);
    meshtest::plain_front = false;
    ASSERT_TRUE(ok);
    ASSERT_EQ(a.mesh.ncells, b.mesh.ncells);
    int differ = 0;
    for (int c = 1; c <= a.mesh.ncells; ++c)
        for (int k = 1; k <= 3; ++k)
            differ += a.mesh.cellnodes(c, k) != b.mesh.cellnodes(c, k);
    EXPECT_EQ(differ, 0);
}
