// Neighbour builds in 1D, 2D and 3D, rings around nodes, diagonal swaps,
// face ids across a rebuild and local coordinates.
#include "meshbuild.h"

#include "baselib/rt_exception.h"
#include "mesh/basistable.h"
#include "mesh/coremesh1.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"

#include <gtest/gtest.h>

using meshtest::recmesh;

TEST(Neighbours, StructuredSquaresPassTheFullCheck)
{
    for (int n : {1, 2, 5, 12}) {
        SCOPED_TRACE(n);
        recmesh m(basis::tri3);
        meshtest::square_mesh(m, n);
        m.find_bounds();
        // A side whose neighbour slot is 0 lies on the boundary. All of these get the id 1 before
        // the check runs, while inner sides are left alone.
        for (int c = 1; c <= m.ncells; ++c)
            for (int j = 1; j <= 3; ++j)
                if (m.nabors(c, j) == 0) m.faceids(c, j) = 1;
        m.check_mesh(m.basis, 0x1 | 0x4 | 0x8 | 0x20 | 0x80);
        // The front message is read only when the expectation fails, so the call on an empty list
        // is never reached.
        EXPECT_TRUE(m.messages.empty()) << m.messages.front();
        // Each of the four sides of the square is cut into n pieces, so n = 5 gives 20.
        EXPECT_EQ(meshtest::boundary_faces(m), 4 * n);
    }
}

TEST(Neighbours, StructuredCubesPassTheFullCheck)
{
    for (int n : {1, 3}) {
        SCOPED_TRACE(n);
        recmesh m(basis::tet4);
        meshtest::cube_mesh(m, n);
        m.find_bounds();
        for (int c = 1; c <= m.ncells; ++c)
            for (int j = 1; j <= 4; ++j)
                if (m.nabors(c, j) == 0) m.faceids(c, j) = 1;
        m.check_mesh(m.basis, 0x1 | 0x4 | 0x8 | 0x20 | 0x80);
        EXPECT_TRUE(m.messages.empty()) << m.messages.front();
        // Two triangles on each square of the cube's surface.
        EXPECT_EQ(meshtest::boundary_faces(m), 12 * n * n);
        // Whatever n is, the cells must add up to the volume of the unit cube.
        EXPECT_NEAR(m.stat_total, 1.0, 1e-12);
    }
}

TEST(Neighbours, LinesLinkHeadToTailAndRefuseHeadToHead)
{
    recmesh m(basis::lin2);
    meshtest::line_mesh(m, 3);
    // A slot is numbered after the node opposite to it, so slot 1 is the end at node 2. Head to
    // tail, cell 1 therefore sees cell 2 through slot 1 and cell 2 sees cell 1 through slot 2.
    EXPECT_EQ(m.nabors(1, 1), 2); // node-2 end of cell 1
    EXPECT_EQ(m.nabors(1, 2), 0);
    EXPECT_EQ(m.nabors(2, 2), 1);
    EXPECT_EQ(m.nabors(3, 1), 0);
    m.check_mesh(m.basis, 0x1 | 0x8);
    EXPECT_TRUE(m.messages.empty());
    // Cell 2 turned round: both cells meet at their node 2.
    m.cellnodes(2, 1) = 3, m.cellnodes(2, 2) = 2;
    EXPECT_TRUE(
        meshtest::holds(meshtest::raised([&] { coremesh1::resolve_nabors1(m); }), "Bad 1D Nabors"));
}

TEST(Neighbours, TriangleWithARepeatedNodeDisappears)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 2);
    // Two equal corners collapse cell 5 to a line. The rebuild has to drop it, leaving 7 of the 2
    // * 2 * 2 = 8 cells.
    m.cellnodes(5, 3) = m.cellnodes(5, 1);
    coremesh2::resolve_nabors2(m);
    EXPECT_EQ(m.ncells, 7);
}

TEST(Neighbours, TooManyNeighboursIsReportedAndTheFaceKept)
{
    recmesh m(basis::tet4);
    meshtest::cube_mesh(m, 1);
    // A third cell on an inner face of cell 1.
    int f = 1;
    // The search has no upper limit of its own: it relies on cell 1 sharing at least one of its
    // four faces.
    while (m.nabors(1, f) <= 0)
        ++f;
    const int u = m.cellnodes(1, tetra_faces[f][0]), v = m.cellnodes(1, tetra_faces[f][1]);
    const int w = m.cellnodes(1, tetra_faces[f][2]);
    const int keep = m.nabors(1, f);
    // The new cell reuses the four nodes of cell 1 with v and w exchanged, so face f now has three
    // claimants.
    coremesh3::new_tet(m, u, w, v, m.cellnodes(1, f), 1);
    lvector work;
    coremesh3::cell_nabors3(m, 1, work);
    ASSERT_GE(m.messages.size(), 1u);
    EXPECT_NE(m.messages[0].find("Too Many Neighbors for ("), std::string::npos);
    // The excess is reported as a message, not raised, and the link made earlier survives.
    EXPECT_EQ(m.nabors(1, f), keep);
}

TEST(Rings, NodesOrderedAroundInteriorAndBoundaryNodes)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 2);
    // Node 5 is interior with six cells; node 2 lies on the bottom side with three.
    EXPECT_EQ(coremesh2::order_nodecells(m, 5), m.nodecells[5][1]);
    const listview ring = m.nodecells[5];
    ASSERT_EQ(ring.length(), 6);
    for (int i = 1; i <= 6; ++i) {
        // The index wraps: i = 5 gives 6 and i = 6 gives 1, so the last cell must also touch the
        // first.
        const int next = ring[i % 6 + 1];
        EXPECT_TRUE(m.cell_nabor_slot(ring[i], next) > 0) << i;
    }
    m.nodekind[2] = coremesh::kind_edge;
    // An open fan returns 0, where a closed ring returns its first cell.
    EXPECT_EQ(coremesh2::order_nodecells(m, 2), 0);
    const listview fan = m.nodecells[2];
    ASSERT_EQ(fan.length(), 3);
    // From the cell on one boundary side to the cell on the other.
    EXPECT_EQ(fan[1], 3); // holds the boundary side (2, 3)
    EXPECT_EQ(fan[2], 4);
    EXPECT_EQ(fan[3], 1); // holds the boundary side (1, 2)
    // An interior node whose cells do not close keeps its list.
    lvector before;
    m.nodecells[5].copy_to(before);
    // Only the link from the second cell to the third is cut; the one back stays. The walk round
    // the node can no longer close, which is answered with -1.
    m.nabors(ring[2], m.cell_nabor_slot(ring[2], ring[3])) = 0;
    EXPECT_EQ(coremesh2::order_nodecells(m, 5), -1);
    EXPECT_TRUE(m.nodecells[5].same_members(before));
}

TEST(Rings, RotateStartsTheRingAfterAKeyChange)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 2);
    coremesh2::order_nodecells(m, 5);
    lvector key;
    key.resize(m.ncells, m.ncells);
    // The view follows the stored list, so it shows the new order after the rotation. The two cell
    // numbers are copied out beforehand for that reason.
    const listview ring = m.nodecells[5];
    const int first = ring[1], second = ring[2];
    key[first] = key[ring[6]] = 1; // keys 1 at both ends of the list
    coremesh2::rotate_nodecells(m, 5, key);
    EXPECT_EQ(ring[1], second);
    EXPECT_EQ(ring[6], first);
}

TEST(Swap, TwoSwapsRestoreThePair)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 3);
    m.find_bounds();
    // Cells 9 and 10 share the diagonal of the middle square.
    const int a = 9, c = 10;
    // b is the slot of a that faces c, and d the slot of c that faces a.
    const int b = m.cell_nabor_slot(a, c), d = m.cell_nabor_slot(c, a);
    int before[2][3];
    for (int j = 1; j <= 3; ++j)
        before[0][j - 1] = m.cellnodes(a, j), before[1][j - 1] = m.cellnodes(c, j);
    // Slot b lies opposite node b, so t and o are the two corners off the shared side. They are
    // read now because the swap rewrites the nodes.
    const int t = m.cellnodes(a, b), o = m.cellnodes(c, d);
    coremesh2::swap_edge(m, a, b, c, d);
    // The shared side now joins the formerly opposite vertices.
    const int b2 = m.cell_nabor_slot(a, c), d2 = m.cell_nabor_slot(c, a);
    ASSERT_GT(b2, 0);
    EXPECT_EQ(m.tri_edge(a, t, o), b2);
    m.check_mesh(m.basis, 0x1 | 0x8 | 0x20);
    EXPECT_TRUE(m.messages.empty()) << m.messages.front();
    // The slots are looked up afresh after the first swap, since the shared side may have moved to
    // others.
    coremesh2::swap_edge(m, a, b2, c, d2);
    // Each cell now holds the other's former triangle.
    lvector x, y;
    for (int j = 1; j <= 3; ++j)
        x.append(m.cellnodes(a, j)), y.append(before[1][j - 1]);
    EXPECT_TRUE(x.same_members(y));
    m.check_mesh(m.basis, 0x1 | 0x8 | 0x20);
    EXPECT_TRUE(m.messages.empty()) << m.messages.front();
}

TEST(FaceIds, SavedAndRestoredAcrossARebuild)
{
    recmesh m(basis::tet4);
    meshtest::cube_mesh(m, 1);
    lvector cells;
    for (int c = 1; c <= m.ncells; ++c)
        cells.append(c);
    // Each boundary face gets an id of its own, for example 32 for face 2 of cell 3, so a mix-up
    // between faces would show.
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 4; ++j)
            m.faceids(c, j) = m.nabors(c, j) == 0 ? 10 * c + j : 0;
    lmatrix table;
    coremesh2::save_face_ids(m, table, cells);
    EXPECT_EQ(table.rows(), 12);
    lmatrix keep;
    keep.assign(m.faceids);
    // With -1 everywhere, the restore must also put the zeros back on inner faces, which have no
    // row in the table.
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 4; ++j)
            m.faceids(c, j) = -1;
    coremesh2::restore_face_ids(m, table, cells);
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 4; ++j)
            EXPECT_EQ(m.faceids(c, j), keep(c, j));
}

TEST(LocalCoords, VerticesAndCentresOfEachShape)
{
    recmesh t(basis::tri3);
    meshtest::square_mesh(t, 1);
    double L[4];
    // The result agrees with the smallest local coordinate negated: 0 on the border, negative
    // inside, positive outside.
    EXPECT_NEAR(coremesh2::tri_coords(t, 1, t.xyz[t.cellnodes(1, 1)], L), 0.0, 1e-15);
    EXPECT_NEAR(L[0], 1.0, 1e-15);
    EXPECT_NEAR(L[1], 0.0, 1e-15);
    EXPECT_NEAR(L[2], 0.0, 1e-15);
    EXPECT_GT(coremesh2::tri_coords(t, 1, dpoint3{2, 2, 0}, L), 0.0);
    // The coordinates here are 0.5, 0.25 and 0.25, hence -0.25.
    EXPECT_NEAR(coremesh2::point_tri_coords(t.xyz[1], t.xyz[2], t.xyz[4], dpoint3{0.5, 0.25, 0}),
                -0.25, 1e-15);
    // The point is the middle of the side between the second and third corner, so the value is (3
    // + 5) / 2 = 4.
    EXPECT_NEAR(coremesh2::tri_interpolate(t.xyz[1], 1.0, t.xyz[2], 3.0, t.xyz[4], 5.0,
                                           dpoint3{1.0, 0.5, 0}),
                4.0, 1e-14);

    recmesh k(basis::tet4);
    meshtest::cube_mesh(k, 1);
    dpoint3 centre;
    k.cell_center(centre, 1, basis::tet4);
    EXPECT_NEAR(coremesh2::tet_coords(k, 1, centre, L), -0.25, 1e-14);
    EXPECT_NEAR(L[0] + L[1] + L[2] + L[3], 1.0, 1e-14);

    recmesh l(basis::lin2);
    meshtest::line_mesh(l, 2);
    // Cell 2 spans 0.5 to 1, so 0.625 lies a quarter of the way along and its coordinates are 0.75
    // and 0.25.
    EXPECT_NEAR(coremesh2::inlin2(l, 2, dpoint3{0.625, 0, 0}, L), -0.25, 1e-15);
    EXPECT_NEAR(L[1], 0.25, 1e-15);

    EXPECT_NEAR(coremesh2::tet_volume(k.xyz[1], k.xyz[2], k.xyz[3], k.xyz[5]), 1.0 / 6.0, 1e-15);
}
