// The grid report, byte for byte, and the reporters of the consistency check.
#include "meshbuild.h"

#include "baselib/threadinfo.h"
#include "common/streams.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using meshtest::recmesh;

namespace {

// The thread's debug stream captured in a temporary file.
class ReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old stream pointer is kept before it is overwritten, since the thread's record
        // outlives the test and TearDown has to put it back.
        saved = threadinfo::current()->dbf;
        sink = std::tmpfile();
        threadinfo::current()->dbf = sink;
    }
    void TearDown() override
    {
        // The thread gets its own stream back before the file is closed, so dbf never refers to a
        // closed FILE.
        threadinfo::current()->dbf = saved;
        std::fclose(sink);
    }
    // Reads the capture and then empties it, so each call returns only what was written since the
    // previous one. Calling it for its side effect discards earlier output.
    std::string taken()
    {
        std::string s = testutil::read_all(sink);
        testutil::clear_stream(sink);
        return s;
    }
    FILE* saved = nullptr;
    FILE* sink = nullptr;
};

// Two counter-clockwise triangles on the unit square.
void two_triangles(coremesh& m)
{
    // Cell 1 is (1, 2, 4) and cell 2 is (1, 4, 3), joined along the diagonal 1-4. Face j lies
    // opposite the cell's j-th node, so the diagonal is face 2 of cell 1 and face 3 of cell 2;
    // those two slots get no identifier.
    meshtest::square_mesh(m, 1);
    // Face 1 of cell 1 is the right side 2-4 and face 3 the bottom 1-2. In cell 2, face 1 is the
    // top 4-3 and face 2 the left side 3-1.
    m.faceids(1, 1) = 2, m.faceids(1, 3) = 1;
    m.faceids(2, 1) = 3, m.faceids(2, 2) = 4;
    // Differs from the basis the mesh is built with, so the report title has to show both, as in
    // "tri3 (tri6)".
    m.problem_basis = basis::tri6;
}

// Two tetrahedra sharing the face (1, 2, 3).
void two_tets(coremesh& m)
{
    m.new_node_xyz(0, 0, 0, 0);
    m.new_node_xyz(1, 0, 0, 0);
    m.new_node_xyz(0, 1, 0, 0);
    m.new_node_xyz(0, 0, 1, 0);
    m.new_node_xyz(0, 0, -1, 0);
    // Gives one node a kind and entity unlike the rest, so the bdry column shows "j  3" for node 1
    // against "i  0" elsewhere.
    m.nodekind[1] = coremesh::kind_joint;
    m.nodeentity[1] = 3;
    coremesh3::new_tet(m, 1, 2, 3, 4, 1);
    // Node 5 lies below the shared face, so the first two nodes are exchanged to keep the
    // orientation positive. In the order 1, 2, 3, 5 the signed volume would be -1/6.
    coremesh3::new_tet(m, 2, 1, 3, 5, 2);
    m.material[2] = 1;
    coremesh3::resolve_nabors3(m, 0);
    m.problem_basis = basis::tet4;
}

} // namespace

TEST_F(ReportTest, GridReportOfTwoTriangles)
{
    recmesh m(basis::tri3);
    two_triangles(m);
    m.print(sink, "TEST", 0);
    // The nodes on the diagonal, 1 and 4, list two cells and the others one. Each cell has area
    // 0.5, which gives the total of 1 and a root mean square of 0.5.
    EXPECT_EQ(
        taken(),
        " TEST  GRID REPORT   tri3 (tri6)\n"
        "\n"
        " 4 NODES   2 CELLS\n"
        "\n"
        " node  |                       | bdry |    scale   | image | ( #)  cells\n"
        "----------------------------------------------------------------------------------------\n"
        "     1 |   0.000000   0.000000 | i  0 | (null)    |     0 | ( 2)      1      2\n"
        "     2 |   1.000000   0.000000 | i  0 | (null)    |     0 | ( 1)      1\n"
        "     3 |   0.000000   1.000000 | i  0 | (null)    |     0 | ( 1)      2\n"
        "     4 |   1.000000   1.000000 | i  0 | (null)    |     0 | ( 2)      1      2\n"
        "----------------------------------------------------------------------------------------\n"
        "     0 DEAD NODES\n"
        "\n"
        " 2 tri3 CELLS\n"
        "\n"
        " cell  |      nodes           | reg mat |     bdy     | g  |       neighbors      | area\n"
        "------------------------------------------------------------------------------------------"
        "----------\n"
        "     1 |      1      2      4 |   1   0 |   2   0   1 | g1 |      0      2      0 |   "
        "0.500000 (0)\n"
        "     2 |      1      4      3 |   1   0 |   3   4   0 | g1 |      0      0      1 |   "
        "0.500000 (0)\n"
        "------------------------------------------------------------------------------------------"
        "----------\n"
        "     0 DEAD CELLS                                                                 |   "
        "1.000000\n"
        "AREA MIN(1)=0.5 MAX(1)=0.5 RMS(2)=0.5\n"
        "\n"
        "\n");
}

TEST_F(ReportTest, GridReportOfTwoTetrahedra)
{
    recmesh m(basis::tet4);
    two_tets(m);
    m.print(sink, "TETS", 0);
    // In three dimensions the area column holds volumes: 1/6 for each cell and 1/3 in total. The
    // shared face is opposite the fourth node of both cells, so the neighbours stand in the fourth
    // slot.
    EXPECT_EQ(
        taken(),
        " TETS  GRID REPORT   tet4 (tet4)\n"
        "\n"
        " 5 NODES   2 CELLS\n"
        "\n"
        " node  |                                  | bdry |    scale   | image | ( #)  cells\n"
        "------------------------------------------------------------------------------------------"
        "---------\n"
        "     1 |   0.000000   0.000000   0.000000 | j  3 | (null)    |     0 | ( 2)      1      "
        "2\n"
        "     2 |   1.000000   0.000000   0.000000 | i  0 | (null)    |     0 | ( 2)      1      "
        "2\n"
        "     3 |   0.000000   1.000000   0.000000 | i  0 | (null)    |     0 | ( 2)      1      "
        "2\n"
        "     4 |   0.000000   0.000000   1.000000 | i  0 | (null)    |     0 | ( 1)      1\n"
        "     5 |   0.000000   0.000000  -1.000000 | i  0 | (null)    |     0 | ( 1)      2\n"
        "------------------------------------------------------------------------------------------"
        "---------\n"
        "     0 DEAD NODES\n"
        "\n"
        " 2 tet4 CELLS\n"
        "\n"
        " cell  |      nodes                  | reg mat |     bdy         | g  |       neighbors   "
        "          | area\n"
        "------------------------------------------------------------------------------------------"
        "----------------------------\n"
        "     1 |      1      2      3      4 |   1   0 |   0   0   0   0 | g1 |      0      0     "
        " 0      2 |   0.166667 (0)\n"
        "     2 |      2      1      3      5 |   2   1 |   0   0   0   0 | g1 |      0      0     "
        " 0      1 |   0.166667 (0)\n"
        "------------------------------------------------------------------------------------------"
        "----------------------------\n"
        "     0 DEAD CELLS                                                                         "
        "          |   0.333333\n"
        "AREA MIN(1)=0.166667 MAX(1)=0.166667 RMS(2)=0.166667\n"
        "\n"
        "\n");
}

TEST_F(ReportTest, DeadEntriesAppearOnlyInTheCounts)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 2);
    m.kill_cell(3); // node 3 dies with it
    m.print(sink, "DEAD", 0);
    const std::string text = taken();
    EXPECT_TRUE(meshtest::holds(text, "     1 DEAD NODES"));
    EXPECT_TRUE(meshtest::holds(text, "     1 DEAD CELLS"));
    // A row for dead cell 3 would begin with a zero node, and a row for node 3 with its corner
    // coordinates. The leading newline ties the number to the start of a row, so it cannot match
    // inside another one.
    EXPECT_FALSE(meshtest::holds(text, "\n     3 |      0"));
    EXPECT_FALSE(meshtest::holds(text, "\n     3 |   1.000000   0.000000"));
    EXPECT_EQ(m.dead_nodes, 1);
    // The mesh has 2 x 2 squares of two triangles, 8 cells, and one was killed.
    EXPECT_EQ(m.report_live, 7);
}

TEST_F(ReportTest, NonreciprocalNeighbourIsReportedWithItsPlace)
{
    recmesh m(basis::tri3);
    two_triangles(m);
    // Only cell 1 forgets its neighbour; cell 2 still names cell 1 in its third slot, so the
    // defect is reported from cell 2.
    m.nabors(1, 2) = 0;
    m.check_mesh(m.basis, 0);
    ASSERT_EQ(m.messages.size(), 1u);
    // The place is the centroid of cell 2, with corners (0,0), (1,1) and (0,1): x = 1/3, y = 2/3.
    EXPECT_EQ(m.messages[0],
              "Cell 2 Nabor 1 Nonreciprocal!\nMesh is tangled near (0.333333,0.666667)!");
    const std::string log = taken();
    EXPECT_TRUE(meshtest::holds(log, "EEK! Cell 2 Nabor 1 Nonreciprocal!\n"));
    EXPECT_TRUE(meshtest::holds(log, " BAD NABOR  GRID REPORT   tri3 (tri6)\n"));
}

TEST_F(ReportTest, EveryDefectIsCountedAndTheStopSaysHowMany)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 2);
    m.nabors(1, 2) = 0;       // cell 2 names cell 1, not back
    m.nodecells.append(9, 1); // node 9 lists a cell without it
    m.check_mesh(m.basis, 0);
    ASSERT_EQ(m.messages.size(), 1u);
    EXPECT_TRUE(meshtest::holds(m.messages[0], "Cell 2 Nabor 1 Nonreciprocal!"));
    // Both defects go into a single message, which quotes the neighbour defect and gives the
    // total; the node defect is looked for in the debug stream below.
    EXPECT_TRUE(meshtest::holds(m.messages[0], "\n2 defects were found in the mesh."));
    const std::string log = taken();
    EXPECT_TRUE(meshtest::holds(log, "EEK! Node 9 Cell 1 Nonreciprocal!\n"));
    // One grid report serves the check.
    EXPECT_EQ(log.find("GRID REPORT"), log.rfind("GRID REPORT"));
    // The next check reports afresh.
    m.check_mesh(m.basis, 0);
    // Nothing was repaired in between, so the second check finds the same defects and adds its own
    // message to the first.
    EXPECT_EQ(m.messages.size(), 2u);
}

TEST_F(ReportTest, FaceSharingOneNodeIsReportedOnlyUnderBit1)
{
    recmesh m(basis::tri3);
    // Nodes 1 to 3 lie at x = 0, 1, 2 on y = 0; nodes 4 and 5 at x = 0.5 and 1.5 on y = 1.
    for (int i = 0; i < 5; ++i)
        m.new_node_xy(i < 3 ? i : i - 2.5, i < 3 ? 0 : 1, 0);
    // Triangles (1, 2, 4) and (2, 3, 5) touch at node 2 and name each other.
    coremesh2::new_tri(m, 1, 2, 4, 1);
    coremesh2::new_tri(m, 2, 3, 5, 1);
    // Face 1 of cell 1 is the edge 2-4 and face 2 of cell 2 the edge 5-2. The entries are mutual,
    // so the check without bits passes, although the edges have only node 2 in common.
    m.nabors(1, 1) = 2, m.nabors(2, 2) = 1;
    m.check_mesh(m.basis, 0);
    EXPECT_TRUE(m.messages.empty());
    m.check_mesh(m.basis, 1);
    ASSERT_FALSE(m.messages.empty());
    EXPECT_TRUE(meshtest::holds(m.messages[0], "Nonreciprocal!"));
}

TEST_F(ReportTest, BoundaryFaceWithoutIdentifierIsListed)
{
    recmesh m(basis::tri3);
    two_triangles(m);
    m.faceids(1, 1) = 0; // cell 1, face 1 lies on the boundary without an id
    FILE* saved_log = threadinfo::current()->log;
    // This warning is read from the log stream, not the debug stream, so the log is pointed at the
    // same file. It is restored right after the check, because TearDown resets only dbf and then
    // closes the file.
    threadinfo::current()->log = sink;
    m.check_mesh(m.basis, 4);
    threadinfo::current()->log = saved_log;
    // A missing identifier is a warning only: text is written, but no message is recorded.
    EXPECT_TRUE(m.messages.empty());
    const std::string log = taken();
    EXPECT_TRUE(meshtest::holds(log, "1 Cells have Inconsistent Boundary Identifiers!\n"
                                     "Boundary Conditions may be mis-applied.\n"));
}

TEST_F(ReportTest, InvertedCellAndSkewedEdgeNode)
{
    recmesh m(basis::tri3);
    two_triangles(m);
    // Turns cell 2 from (1, 4, 3) into the clockwise (1, 3, 4), with signed area -0.5. Its set of
    // nodes is unchanged, so the nodes' cell lists still agree and the inversion is the only
    // defect.
    std::swap(m.cellnodes(2, 2), m.cellnodes(2, 3));
    m.check_mesh(m.basis, 8);
    ASSERT_EQ(m.messages.size(), 1u);
    EXPECT_TRUE(meshtest::holds(m.messages[0], "Cell 2 Is Inverted!"));

    recmesh q(basis::tri6);
    // Corners first, then the edge nodes opposite corners 1, 2 and 3. Node 6 belongs at (0.5, 0)
    // but sits at 0.6.
    const double xy[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5, 0.5}, {0, 0.5}, {0.6, 0}};
    for (auto& p : xy)
        q.new_node_xy(p[0], p[1], 0);
    const int c = q.new_cell(1);
    // The cell is filled by hand, so each node must also be told of it; otherwise the check would
    // report disagreeing lists as well.
    for (int j = 1; j <= 6; ++j)
        q.cellnodes(c, j) = j, q.add_nodecell(j, c);
    q.check_mesh(q.basis, 0x100);
    ASSERT_EQ(q.messages.size(), 1u);
    EXPECT_TRUE(meshtest::holds(q.messages[0], "Cell 1 Node (1,6) Segment is Unbalanced!"));
    // Edge 3 runs from node 1 to node 2 with length 1. Its first part, up to node 6, is 0.6 long,
    // hence the fraction 0.6 instead of 0.5.
    EXPECT_TRUE(meshtest::holds(taken(), "CELL 1 EDGE 3 PART 1 NODES (1,6) DIST 0.6 FRAC 0.6\n"));
}

// Each interior face of a tetrahedron mesh is checked from both of its
// cells against the cells' own entries: when one cell names its neighbour
// across the face wrongly, both cells of the face are listed with their
// face slots (the first pass names the entries' values instead).
TEST_F(ReportTest, WrongNeighbourEntryIsListedFromBothSidesOfAFace)
{
    // The undamaged mesh only supplies the faces to visit. Each face is damaged in a fresh mesh
    // built the same way, so cell numbers and slots carry over and no damage accumulates.
    recmesh base(basis::tet4);
    meshtest::cube_mesh(base, 2);
    int faces = 0;
    for (int c = 1; c <= base.ncells; ++c) {
        for (int k = 1; k <= 4; ++k) {
            const int d = base.nabors(c, k);
            // Only faces with a neighbouring cell are tried; each comes up twice, once from either
            // side.
            if (d <= 0) continue;
            ++faces;
            SCOPED_TRACE(testing::Message() << "cell " << c << " face " << k);
            recmesh m(basis::tet4);
            meshtest::cube_mesh(m, 2);
            m.find_bounds();
            const int back = m.cell_nabor_slot(d, c);
            ASSERT_GT(back, 0);
            m.nabors(c, k) = -d; // c names d as a periodic partner, d names c
            // Drops whatever has been written so far, so the log holds the output of this check
            // alone.
            taken();
            m.check_mesh(m.basis, 0x20);
            const std::string log = taken();
            char wrong[64], other[64];
            std::snprintf(wrong, sizeof wrong, "Cell %d Nabor %d Nonreciprocal!\n", c, k);
            std::snprintf(other, sizeof other, "Cell %d Nabor %d Nonreciprocal!\n", d, back);
            // The first pass lists (c, -d) and (d, c), the second (c, k)
            // and (d, back); the latter is told apart unless back == c.
            EXPECT_TRUE(meshtest::holds(log, (std::string("EEK! ") + wrong).c_str()));
            // A tetrahedron's slot is at most 4, so the two passes can print the same line only
            // when c is 1 to 4.
            if (back != c) {
                EXPECT_TRUE(meshtest::holds(log, (std::string("EEK! ") + other).c_str()));
            }
        }
    }
    // Guards against a loop that tested nothing, as it would if the mesh came without neighbours.
    EXPECT_GT(faces, 40);
}

// A cell whose node does not list it, and a node that lists a cell without
// it, are named in that order (the cells first, then the nodes' lists),
// each once; a cell that holds a node twice is listed by it once.
TEST_F(ReportTest, CellsAndNodeListsThatDisagreeAreNamedOnce)
{
    // Collects the text after each "EEK! " up to the end of its line, skipping the marker's 5
    // characters. Repeated lines are dropped, so the result gives the distinct defects in order of
    // first appearance.
    auto eeks = [](const std::string& log) {
        std::vector<std::string> out;
        for (size_t at = log.find("EEK! "); at != std::string::npos;
             at = log.find("EEK! ", at + 1)) {
            const std::string line = log.substr(at + 5, log.find('\n', at) - at - 5);
            if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
        }
        return out;
    };
    auto text = [](const char* fmt, int a, int b) {
        char buf[96];
        std::snprintf(buf, sizeof buf, fmt, a, b);
        return std::string(buf);
    };
    struct row
    {
        const char* name;
        int change; // 0 a list loses the cell, 1 the cell's node replaced, 2 repeated
    };
    const row rows[] = {{"a node's list loses a cell", 0},
                        {"a cell names another node", 1},
                        {"a cell names one node twice", 2}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh m(basis::tet4);
        meshtest::cube_mesh(m, 2);
        m.find_bounds();
        const int c = 5;
        // Read before the change, since n2 is still needed in the expected text after the cell's
        // slot has been overwritten.
        const int n1 = m.cellnodes(c, 1), n2 = m.cellnodes(c, 2);
        // A node of the mesh that is not in c.
        int far = 1;
        // A tetrahedron has four nodes, so the search ends at node 5 at the latest.
        while (far == n1 || far == n2 || far == m.cellnodes(c, 3) || far == m.cellnodes(c, 4))
            ++far;
        std::vector<std::string> want;
        if (r.change == 0) {
            // The cell still names n2, so only the pass over the cells finds a disagreement.
            m.nodecells.remove_value(n2, c);
            want = {text("Cell %d Vertex %d Nonreciprocal!", c, n2)};
        } else if (r.change == 1) {
            m.cellnodes(c, 2) = far;
            // One replacement breaks both directions: the new node does not list the cell, and n2
            // still does.
            want = {text("Cell %d Vertex %d Nonreciprocal!", c, far),
                    text("Node %d Cell %d Nonreciprocal!", n2, c)};
        } else {
            // n1 already lists the cell, so the repeated entry passes; only n2, now absent from
            // the cell, is reported.
            m.cellnodes(c, 2) = n1;
            want = {text("Node %d Cell %d Nonreciprocal!", n2, c)};
        }
        taken();
        m.check_mesh(m.basis, 0);
        // The whole list is compared, so an extra defect line or a different order fails as well.
        EXPECT_EQ(eeks(taken()), want);
        EXPECT_EQ(m.messages.size(), 1u);
    }
}
