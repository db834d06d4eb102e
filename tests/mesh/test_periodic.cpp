// Periodic images and jump boundaries: matching partner nodes and linking
// their cells, doubling nodes along a jump edge, sorting cells into the two
// sides of a jump node, and checking images.
#include "meshbuild.h"
#include "testdomain.h"

#include "mesh/basistable.h"
#include "mesh/coremesh3.h"

#include <gtest/gtest.h>

using meshtest::recmesh;
using meshtest::testdomain;

namespace {
constexpr int full_check = 1 | 4 | 8 | 0x20 | 0x80;

int one_region(double, double)
{
    return 1;
}

// The unit square whose left edge (4) is carried by (1, 0) onto its right
// edge (2), laid out at spacing 0.25 and meshed on the same grid.
struct periodic_square
{
    testdomain t;
    recmesh m{basis::tri3, true, true};
    int left = 0, right = 0;

    periodic_square()
    {
        const int j1 = t.joint(0, 0), j2 = t.joint(1, 0), j3 = t.joint(1, 1), j4 = t.joint(0, 1);
        t.edge(j1, j2, 1, 0, 0.25);
        right = t.edge(j2, j3, 1, 0, 0.25);
        t.edge(j3, j4, 1, 0, 0.25);
        left = t.edge(j4, j1, 1, 0, 0.25);
        t.translation({left}, {right}, 1, 0);
        t.finish();
        meshtest::lay_out(m, t.d);
    }
};
} // namespace

TEST(Periodic, MatchingPairsEveryImageNodeAndLinksTheCells)
{
    periodic_square s;
    recmesh& m = s.m;
    meshtest::grid_cells(m, 0, 0, 0.25, 4, 4, one_region);
    m.match_periodics();
    int pairs = 0;
    for (int i = 1; i <= m.nnodes; ++i) {
        if (m.image[i] == 0) continue;
        ++pairs;
        EXPECT_EQ(m.image[m.image[i]], i);
        EXPECT_EQ(std::abs(m.xyz[i].x - m.xyz[m.image[i]].x), 1.0);
        EXPECT_EQ(m.xyz[i].y, m.xyz[m.image[i]].y);
    }
    EXPECT_EQ(pairs, 10);
    // Every cell side on the left or right edge names its partner.
    int links = 0;
    for (int c = 1; c <= m.ncells; ++c)
        for (int k = 1; k <= 3; ++k) {
            const int id = m.faceids(c, k);
            if (id != s.left && id != s.right) continue;
            ASSERT_LT(m.nabors(c, k), 0);
            EXPECT_EQ(m.cell_nabor_slot(-m.nabors(c, k), -c) > 0, true);
            ++links;
        }
    EXPECT_EQ(links, 8);
    m.find_bounds();
    m.check_mesh(basis::tri3, full_check);
    m.check_periodics();
    EXPECT_TRUE(m.messages.empty());
}

TEST(Periodic, AnImageNodeWithoutPartnerFails)
{
    periodic_square s;
    // One node more on the image side.
    const int extra = s.m.new_node_xy(1.0, 0.6, s.right);
    s.m.nodekind[extra] = coremesh::kind_edge;
    meshtest::grid_cells(s.m, 0, 0, 0.25, 4, 4, one_region);
    EXPECT_TRUE(meshtest::holds(meshtest::raised([&] { s.m.match_periodics(); }),
                                "Unmatched Periodic Boundary Node"));
}

namespace {
int two_regions(double x, double)
{
    return x < 1 ? 1 : 2;
}
} // namespace

TEST(Periodic, AJumpEdgeDoublesItsNodesWithMutualImages)
{
    // [0,2] x [0,1] in two regions joined along the jump edge x = 1.
    testdomain t;
    const int j1 = t.joint(0, 0), j2 = t.joint(1, 0), j3 = t.joint(2, 0);
    const int j4 = t.joint(2, 1), j5 = t.joint(1, 1), j6 = t.joint(0, 1);
    t.edge(j1, j2, 1, 0, 0.25);
    t.edge(j2, j3, 2, 0, 0.25);
    t.edge(j3, j4, 2, 0, 0.25);
    t.edge(j4, j5, 2, 0, 0.25);
    t.edge(j5, j6, 1, 0, 0.25);
    t.edge(j6, j1, 1, 0, 0.25);
    const int jump = t.edge(j2, j5, 1, 2, 0.25);
    t.d.edges.edge(jump).flags |= edgerec::jump;
    t.finish();
    recmesh m(basis::tri3, true, true);
    meshtest::lay_out(m, t.d);
    meshtest::grid_cells(m, 0, 0, 0.25, 8, 4, two_regions);
    const int before = m.nnodes;
    m.split_jumps();
    EXPECT_EQ(m.nnodes, before + 5); // the jump edge's five nodes
    for (int i = 1; i <= before; ++i) {
        if (m.xyz[i].x != 1.0) {
            EXPECT_EQ(m.image[i], 0);
            continue;
        }
        const int h = m.image[i];
        ASSERT_GT(h, before);
        EXPECT_EQ(m.image[h], i);
        EXPECT_TRUE(m.nodeflags[i] & compmesh::node_jump);
        EXPECT_TRUE(m.nodeflags[h] & compmesh::node_jump);
        EXPECT_EQ(m.xyz[h].y, m.xyz[i].y);
        // The right side's cells use the duplicate.
        for (int k = 1; k <= m.nodecells[i].length(); ++k)
            EXPECT_EQ(m.region[m.nodecells[i][k]], 1);
        for (int k = 1; k <= m.nodecells[h].length(); ++k)
            EXPECT_EQ(m.region[m.nodecells[h][k]], 2);
    }
    int links = 0;
    for (int c = 1; c <= m.ncells; ++c)
        for (int k = 1; k <= 3; ++k)
            if (m.nabors(c, k) < 0) {
                ++links;
                EXPECT_EQ(m.faceids(c, k), jump);
            }
    EXPECT_EQ(links, 8);
    m.find_bounds();
    m.check_mesh(basis::tri3, full_check);
    m.check_periodics();
    EXPECT_TRUE(m.messages.empty());
}

TEST(Periodic, GroupingPutsOppositeEndsOnDifferentSides)
{
    // Pairs arriving in any order, each touching a placed region.
    const int pairs[][2] = {{1, 2}, {3, 2}, {3, 4}, {5, 1}};
    lvector A, B;
    for (const auto& p : pairs)
        compmesh::group(A, B, p[0], p[1], true);
    EXPECT_GT(A.find(1), 0);
    EXPECT_GT(B.find(2), 0);
    EXPECT_GT(A.find(3), 0);
    EXPECT_GT(B.find(4), 0);
    EXPECT_GT(B.find(5), 0);
    // The same side: both ends together, and nothing for a missing region.
    lvector C, D;
    compmesh::group(C, D, 1, 0, false);
    EXPECT_EQ(C.length(), 0);
    compmesh::group(C, D, 1, 2, false);
    compmesh::group(C, D, 3, 2, false);
    EXPECT_EQ(C.length(), 3);
    EXPECT_EQ(D.length(), 0);
}

TEST(Periodic, TheCheckAcceptsRotatedFacesAndReportsMirroredOnes)
{
    for (bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored);
        recmesh m(basis::tet4, true, true);
        m.new_node_xyz(0, 0, 0, 0);
        m.new_node_xyz(1, 0, 0, 0);
        m.new_node_xyz(0, 1, 0, 0);
        m.new_node_xyz(0, 0, 1, 0);
        for (int i = 1; i <= 4; ++i)
            m.new_node_xyz(m.xyz[i].x + 5, m.xyz[i].y, m.xyz[i].z, 0);
        coremesh3::new_tet(m, 1, 2, 3, 4, 1);
        coremesh3::new_tet(m, 5, 6, 7, 8, 1);
        // Face 4 of each: (1,2,3) and (5,6,7), declared partners.
        m.nabors(1, 4) = -2;
        m.nabors(2, 4) = -1;
        const int pairs[3][2] = {{1, 5}, {2, mirrored ? 6 : 7}, {3, mirrored ? 7 : 6}};
        for (const auto& p : pairs) {
            m.image[p[0]] = p[1];
            m.image[p[1]] = p[0];
        }
        m.check_periodics();
        if (mirrored) {
            ASSERT_EQ(m.messages.size(), 2u);
            EXPECT_TRUE(meshtest::holds(m.messages[0], "Garbled Periodic Image 2 at Cell 1"));
        } else {
            EXPECT_TRUE(m.messages.empty());
        }
    }
    // A one-sided image and a one-sided link are garbled too.
    recmesh m(basis::tri3, true, true);
    meshtest::square_mesh(m, 1);
    m.image[1] = 4;
    m.nabors(1, 3) = -2;
    m.check_periodics();
    ASSERT_EQ(m.messages.size(), 2u);
    EXPECT_TRUE(meshtest::holds(m.messages[0], "Garbled Periodic Image at Node 1\n(0,0,0)"));
    EXPECT_TRUE(meshtest::holds(m.messages[1], "Garbled Periodic Image 2 at Cell 1"));
}
