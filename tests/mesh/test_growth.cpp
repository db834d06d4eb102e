// Growth of the node and cell arrays, basis setting and copying.
#include "meshbuild.h"

#include "baselib/threadinfo.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"

#include <gtest/gtest.h>

using meshtest::recmesh;

// Capacity grows only when the next node does not fit. At 32768 nodes the arrays are exactly full
// with step 1024. Node 32769 still adds one old step, giving 33 * 1024, and only then does the
// step become 2048. The same happens again past 32 * 2048 = 65536.
TEST(CoreMeshGrowth, CapacityGrowsByStepAndTheStepDoublesPast32Steps)
{
    recmesh m(basis::tri3);
    EXPECT_EQ(m.node_step, 1024);
    for (int i = 1; i <= 1024; ++i)
        m.new_node_xy(i, 0, 0);
    EXPECT_EQ(m.node_capacity, 1024);
    m.new_node_xy(0, 0, 0); // node 1025
    EXPECT_EQ(m.node_capacity, 2048);
    EXPECT_EQ(m.node_step, 1024);
    while (m.nnodes < 32768)
        m.new_node_xy(0, 0, 0);
    EXPECT_EQ(m.node_capacity, 32 * 1024);
    EXPECT_EQ(m.node_step, 1024);
    m.new_node_xy(0, 0, 0); // node 32769
    EXPECT_EQ(m.node_capacity, 33 * 1024);
    EXPECT_EQ(m.node_step, 2048);
    while (m.nnodes < 65537)
        m.new_node_xy(0, 0, 0);
    // Whole steps of 2048 on top of 33 * 1024 cannot reach 33 * 2048, as the difference is 16.5
    // steps. The expected value needs the capacity to land on a multiple of the step in force.
    EXPECT_EQ(m.node_capacity, 33 * 2048);
    EXPECT_EQ(m.node_step, 4096);
    // Every node array follows the count.
    EXPECT_EQ(m.xyz.length(), m.nnodes);
    EXPECT_EQ(m.nodecells.length(), m.nnodes);
    EXPECT_GE(m.nodeflags.capacity(), m.node_capacity);
}

// A step set before the first node replaces 1024: node 4097 needs a second block, so capacity is 2
// * 4096, while a single cell already reserves a whole block.
TEST(CoreMeshGrowth, RunPresetStepIsFollowed)
{
    recmesh m(basis::tri3);
    m.node_step = m.cell_step = 4096;
    for (int i = 0; i < 4097; ++i)
        m.new_node_xy(0, 0, 0);
    EXPECT_EQ(m.node_capacity, 8192);
    m.new_cell(1);
    EXPECT_EQ(m.cell_capacity, 4096);
}

TEST(CoreMeshGrowth, NewCellStartsActiveWithTheShapeBasisAndNoLinks)
{
    recmesh m(basis::tri6);
    const int c = m.new_cell(7);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(m.cellflags[c], coremesh::cell_active);
    EXPECT_EQ(m.region[c], 7);
    // The row has room for six nodes, but the cell itself starts as the three-node shape of tri6.
    EXPECT_EQ(m.cellbasis[c], basis::tri3);
    EXPECT_EQ(m.cellnodes.cols(), 6);
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(m.nabors(c, j), 0);
        EXPECT_EQ(m.faceids(c, j), 0);
    }
}

TEST(CoreMeshGrowth, ConstructionWithoutBasisSetsNone)
{
    recmesh m(0);
    EXPECT_EQ(m.basis, 0);
    EXPECT_EQ(m.npc, 0);
    EXPECT_EQ(m.dim, 0);
    m.set_basis(basis::tet4);
    EXPECT_EQ(m.npc, 4);
    EXPECT_EQ(m.dim, 3);
    EXPECT_EQ(m.coord_dim, 3);
    EXPECT_EQ(m.shape_basis, basis::tet4);
    // Regression: a mesh made without a basis took a list limit of 0 and
    // flagged every node as overfull.
    EXPECT_EQ(m.nodecell_limit, 256);
}

TEST(CoreMeshGrowth, SetBasisReshapesTheCellNodesKeepingEntries)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 2);
    const int a = m.cellnodes(3, 1), b = m.cellnodes(3, 3);
    m.set_basis(basis::tri6);
    EXPECT_EQ(m.cellnodes.cols(), 6);
    EXPECT_EQ(m.cellnodes(3, 1), a);
    EXPECT_EQ(m.cellnodes(3, 3), b);
    // Columns 4 to 6 are new after the change from three to six nodes, and they must read 0 (no
    // node yet) rather than leftover memory.
    EXPECT_EQ(m.cellnodes(3, 4), 0);
    EXPECT_EQ(m.coord_dim, 2);
}

TEST(CoreMeshGrowth, OverfullNodeIsRecordedPastTheListLimit)
{
    recmesh m(basis::tri6);
    // The limit depends on the basis: 81 here, 256 for tet4. Reaching it is allowed; cell 82 is
    // the first to record the node's number.
    EXPECT_EQ(m.nodecell_limit, 81);
    m.new_node_xy(0, 0, 0);
    for (int c = 1; c <= 81; ++c) {
        m.new_cell(1);
        m.add_nodecell(1, c);
    }
    EXPECT_EQ(m.overfull_node, 0);
    m.new_cell(1);
    m.add_nodecell(1, 82);
    EXPECT_EQ(m.overfull_node, 1);
}

TEST(CoreMeshCopy, CopyCoreCopiesArraysAndTheShapeBasis)
{
    recmesh src(basis::tet10);
    meshtest::cube_mesh(src, 1);
    src.subsplits = 0;
    src.faceids(2, 3) = 9;
    recmesh dst(basis::tri3);
    dst.copy_core(src);
    EXPECT_EQ(dst.basis, basis::tet10);
    // A copy into a mesh built with another basis gives new cells the right shape.
    EXPECT_EQ(dst.shape_basis, basis::tet4);
    // This extra cell exists in dst only, which is why the loops below stop at the counts of src.
    EXPECT_EQ(dst.new_cell(1), src.ncells + 1);
    EXPECT_EQ(dst.cellbasis[dst.ncells], basis::tet4);
    EXPECT_EQ(dst.nnodes, src.nnodes);
    EXPECT_EQ(dst.faceids(2, 3), 9);
    EXPECT_EQ(dst.subsplits, 0);
    for (int n = 1; n <= src.nnodes; ++n)
        EXPECT_TRUE(dst.nodecells[n].same_members(src.nodecells[n]));
    for (int c = 1; c <= src.ncells; ++c)
        for (int j = 1; j <= 4; ++j)
            EXPECT_EQ(dst.nabors(c, j), src.nabors(c, j));
}

TEST(CoreMeshCopy, CopyCellBetweenMeshesTakesTheFaceIds)
{
    recmesh a(basis::tri3), b(basis::tri3);
    meshtest::square_mesh(a, 1);
    meshtest::square_mesh(b, 1);
    a.faceids(1, 2) = 5;
    a.material[1] = 3;
    b.copy_cell(2, a, 1);
    EXPECT_EQ(b.faceids(2, 2), 5);
    EXPECT_EQ(b.material[2], 3);
    // Node numbers are taken over unchanged, so they make sense in b only because both meshes were
    // built alike.
    EXPECT_EQ(b.cellnodes(2, 3), a.cellnodes(1, 3));
}

TEST(CoreMeshCopy, DestructionGivesBackEveryByte)
{
    // Read outside the inner block, so that both meshes, including the storage made by copy_mesh,
    // are destroyed before the second reading.
    const auto before = threadinfo::current()->bytes.load();
    {
        recmesh m(basis::tet4);
        meshtest::cube_mesh(m, 3);
        recmesh c(basis::tet4);
        c.copy_mesh(m, 0);
    }
    EXPECT_EQ(threadinfo::current()->bytes.load(), before);
}
