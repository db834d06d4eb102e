// Node-cell lists, cell entries, shared cells, killing, compressing and merging.
#include "meshbuild.h"

#include "baselib/rt_exception.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using meshtest::recmesh;

namespace {
// A mesh that records the maps its compression hooks receive.
class hookmesh : public recmesh
{
public:
    using recmesh::recmesh;
    void nodes_compressed(const lvector& map) override
    {
        node_map.assign(map);
        ++node_calls;
    }
    lvector node_map;
    int node_calls = 0;
};
} // namespace

TEST(CoreMeshTopology, NodeCellListsAreSets)
{
    recmesh m(basis::tri3);
    m.new_node_xy(0, 0, 0);
    m.add_nodecell(1, 4);
    m.add_nodecell(1, 4);
    m.add_nodecell(1, 0); // nothing
    m.add_nodecells3(1, 2, 4, 3);
    ASSERT_EQ(m.nodecells[1].length(), 3);
    EXPECT_EQ(m.nodecells[1][1], 4);
    EXPECT_EQ(m.nodecells[1][2], 2);
    EXPECT_EQ(m.nodecells[1][3], 3);
    m.remove_nodecell(1, 2);
    EXPECT_EQ(m.nodecells[1][2], 3);
    EXPECT_TRUE(meshtest::holds(meshtest::raised([&] { m.add_nodecell(2, 1); }), "BAD NODECELL"));
}

TEST(CoreMeshTopology, EdgeAndFaceLookups)
{
    recmesh t(basis::tri3);
    meshtest::square_mesh(t, 1);
    // Cell 1 is (1, 2, 4): P = 1, Q = 2, R = 4.
    EXPECT_EQ(t.tri_edge_dir(1, 2, 4), 1);
    EXPECT_EQ(t.tri_edge_dir(1, 4, 1), 2);
    EXPECT_EQ(t.tri_edge_dir(1, 1, 2), 3);
    EXPECT_EQ(t.tri_edge_dir(1, 4, 2), 0);
    EXPECT_EQ(t.tri_edge(1, 4, 2), 1);
    EXPECT_EQ(t.tri_edge(0, 2, 4), 0);
    EXPECT_EQ(t.cell_node_slot(1, 4), 3);
    EXPECT_EQ(t.cell_nabor_slot(1, 2), 2);
    EXPECT_EQ(t.common_cell(1, 4), 1);
    EXPECT_EQ(t.common_cell_last(1, 4), 2);
    EXPECT_EQ(t.common_cell3(1, 2, 4), 1);
    lvector list;
    EXPECT_EQ(t.common_cells(list, 1, 4), 2);
    t.node_nabors(list, 1);
    lvector expect;
    expect.append(2), expect.append(4), expect.append(3);
    EXPECT_TRUE(list.same_members(expect));

    recmesh k(basis::tet4);
    for (int i = 0; i < 4; ++i)
        k.new_node_xyz(i == 1, i == 2, i == 3, 0);
    const int c = k.new_cell(1);
    k.set_cell_nodes4(c, 1, 2, 3, 4);
    EXPECT_EQ(k.tet_face_dir(c, 1, 2, 3), 4);
    EXPECT_EQ(k.tet_face_dir(c, 3, 1, 2), 4);
    EXPECT_EQ(k.tet_face_dir(c, 1, 3, 2), 0);
    EXPECT_EQ(k.tet_face_slot(c, 1, 3, 2), 4);
    EXPECT_EQ(k.tet_face_dir(c, 2, 4, 3), 1);
}

TEST(CoreMeshTopology, FixNaborPatchesPlainAndPeriodicLinksAndRefusesAMissingOne)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 1);
    m.nabors(1, 1) = -7;
    m.fix_nabor(-1, 7, 9); // in cell 1, -7 becomes -9
    EXPECT_EQ(m.nabors(1, 1), -9);
    m.fix_nabor(1, 2, 5);
    EXPECT_EQ(m.nabors(1, 2), 5);
    m.fix_nabor(0, 2, 5); // nothing
    EXPECT_TRUE(
        meshtest::holds(meshtest::raised([&] { m.fix_nabor(1, 42, 1); }), "BAD NEIGHBOR PATCH"));
}

TEST(CoreMeshTopology, KillCellClearsLinksOfItsNeighboursAndPeriodicPartners)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 2);
    // A periodic link between cells 1 and 8 across their boundary sides.
    const int f1 = m.cell_nabor_slot(1, 0), f8 = m.cell_nabor_slot(8, 0);
    ASSERT_GT(f1, 0);
    ASSERT_GT(f8, 0);
    m.nabors(1, f1) = -8;
    m.nabors(8, f8) = -1;
    const int inner = m.nabors(1, 2);
    ASSERT_GT(inner, 0);
    m.kill_cell(1);
    EXPECT_EQ(m.dead_cells, 1);
    EXPECT_EQ(m.cellflags[1], 0);
    EXPECT_EQ(m.cellnodes(1, 1), 0);
    EXPECT_EQ(m.cell_nabor_slot(inner, 1), 0);
    EXPECT_EQ(m.nabors(8, f8), 0);
    EXPECT_EQ(m.nodecells[1].find(1), 0);
    EXPECT_TRUE(m.node_live(1));
    m.kill_cell(1); // a dead cell is not counted again
    EXPECT_EQ(m.dead_cells, 1);
    m.kill_cell(3); // the only cell of node 3
    EXPECT_FALSE(m.node_live(3));
}

TEST(CoreMeshTopology, CellCompressionRenumbersLinksAndDropsDeadOnes)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 2); // cells 1..8
    // Cell 6 links periodically to cell 8 (which moves to 7 once cell 3 is gone).
    const int f6 = m.cell_nabor_slot(6, 0), f8 = m.cell_nabor_slot(8, 0);
    m.nabors(6, f6) = -8;
    m.nabors(8, f8) = -6;
    // Cell 3 dies without clearing its neighbours: cell 4 still names it on face 3.
    ASSERT_EQ(m.nabors(4, 3), 3);
    m.cellflags[3] = 0;
    lvector map;
    m.compress_cells(map);
    EXPECT_EQ(m.ncells, 7);
    EXPECT_EQ(map[3], 0);
    EXPECT_EQ(map[8], 7);
    EXPECT_EQ(m.nabors(5, f6), -7); // old cell 6 is now cell 5
    EXPECT_EQ(m.nabors(7, f8), -5);
    EXPECT_EQ(m.nabors(3, 3), 0); // old cell 4: the link to the dead cell is gone
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 3; ++j)
            EXPECT_TRUE(m.nodecells[m.cellnodes(c, j)].find(c) > 0);
    EXPECT_EQ(m.dead_cells, 0);
}

TEST(CoreMeshTopology, CellCompressionKeepsEachNodesCellsInTheirOrder)
{
    // Killed by kill_cell, or marked dead with the lists still naming them.
    struct deaths
    {
        std::vector<int> killed, marked;
    };
    const deaths table[] = {
        {{}, {}},  {{1}, {}},      {{18}, {}},        {{2, 9, 17}, {}},
        {{}, {3}}, {{5}, {6, 11}}, {{1, 2, 3}, {18}}, {{4, 8, 12, 16}, {7}},
    };
    for (const deaths& d : table) {
        recmesh m(basis::tri3);
        meshtest::square_mesh(m, 3); // cells 1..18
        // Lists in an order of their own, not the ascending one of a fresh build.
        for (int n = 1; n <= m.nnodes; n += 2) {
            std::int32_t* e = m.nodecells.elements(n);
            std::reverse(e, e + m.nodecells[n].length());
        }
        for (const int c : d.killed)
            m.kill_cell(c);
        for (const int c : d.marked)
            m.cellflags[c] = 0;
        std::vector<std::vector<int>> before(static_cast<size_t>(m.nnodes) + 1);
        for (int n = 1; n <= m.nnodes; ++n)
            before[static_cast<size_t>(n)].assign(m.nodecells[n].begin(), m.nodecells[n].end());
        lvector map;
        m.compress_cells(map);
        ASSERT_EQ(m.ncells, 18 - static_cast<int>(d.killed.size() + d.marked.size()));
        for (int n = 1; n <= m.nnodes; ++n) {
            std::vector<int> want;
            for (const int c : before[static_cast<size_t>(n)])
                if (map[c] > 0) want.push_back(map[c]);
            const std::vector<int> got(m.nodecells[n].begin(), m.nodecells[n].end());
            EXPECT_EQ(got, want) << "node " << n << " after " << d.killed.size() << " killed and "
                                 << d.marked.size() << " marked";
        }
        // The same members as lists built afresh from the compressed cells.
        std::vector<std::vector<int>> kept(static_cast<size_t>(m.nnodes) + 1);
        for (int n = 1; n <= m.nnodes; ++n)
            kept[static_cast<size_t>(n)].assign(m.nodecells[n].begin(), m.nodecells[n].end());
        m.nodecells.drop();
        for (int n = 1; n <= m.nnodes; ++n) {
            std::vector<int> fresh(m.nodecells[n].begin(), m.nodecells[n].end());
            std::vector<int> mine = kept[static_cast<size_t>(n)];
            std::sort(mine.begin(), mine.end());
            EXPECT_EQ(mine, fresh) << "node " << n;
        }
    }
}

TEST(CoreMeshTopology, NodeCompressionWithoutDeadNodesStillCallsTheHook)
{
    hookmesh m(basis::tri3);
    meshtest::square_mesh(m, 1);
    m.compress_nodes_nomap();
    EXPECT_EQ(m.node_calls, 1);
    ASSERT_EQ(m.node_map.length(), 4);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(m.node_map[i], i);
    // A dead node is dropped and the cells follow.
    m.kill_cell(2);
    m.compress_cells_nomap();
    EXPECT_FALSE(m.node_live(4) && m.nodecells[4].length() == 0);
    m.compress_nodes_nomap();
    EXPECT_EQ(m.nnodes, 3);
    EXPECT_EQ(m.node_map[3], 0);
    EXPECT_EQ(m.cellnodes(1, 3), 3);
}

TEST(CoreMeshTopology, MergeNodesKillsTheCollapsedCellsAndRelinks)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 4);
    m.find_bounds();
    // Collapse the interior edge from node 7 to node 13 (the diagonal of a square).
    const int a = 7, b = 13;
    lvector cells, shared;
    m.merge_nodes(a, b, cells, shared);
    EXPECT_EQ(shared.length(), 2);
    EXPECT_EQ(m.dead_cells, 2);
    EXPECT_FALSE(m.node_live(b));
    for (int i = 1; i <= shared.length(); ++i)
        EXPECT_FALSE(m.cell_live(shared[i]));
    m.check_mesh(m.basis, 0x1 | 0x20);
    EXPECT_TRUE(m.messages.empty()) << m.messages.front();
    m.compress_cells_nomap();
    m.compress_nodes_nomap();
    m.check_mesh(m.basis, 0x1 | 0x20);
    EXPECT_TRUE(m.messages.empty());
    EXPECT_EQ(m.ncells, 30);
}

TEST(CoreMeshTopology, CloseHolesFillsATriangularGap)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 3);
    // Take out an interior triangle; its three neighbours border the hole.
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 3; ++j)
            if (m.nabors(c, j) == 0) m.faceids(c, j) = 1;
    const int hole = 9;
    const int nodes[3] = {m.cellnodes(hole, 1), m.cellnodes(hole, 2), m.cellnodes(hole, 3)};
    m.kill_cell(hole);
    m.close_holes2();
    const int t = m.ncells;
    EXPECT_EQ(t, 19);
    EXPECT_GT(m.common_cell3(nodes[0], nodes[1], nodes[2]), 0);
    m.compress_cells_nomap();
    m.check_mesh(m.basis, 0x1 | 0x20);
    EXPECT_TRUE(m.messages.empty());
    EXPECT_EQ(meshtest::boundary_faces(m), 12);
}
