// The computational mesh: its per-node and per-cell arrays through growth,
// compression and copies, images, scaled measures and lookups by position.
#include "meshbuild.h"

#include "baselib/rt_exception.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"
#include "problem/pdedat.h"
#include "testproblem.h"

#include <gtest/gtest.h>

#include <cmath>

using meshtest::recmesh;

TEST(CompMesh, NewNodesGetNoImageAndAScaleEntry)
{
    recmesh m(basis::tri3, true, true);
    m.new_node_xy(0, 0, 0);
    m.image[1] = 7;
    const int n = m.new_node_xy(1, 0, 0);
    EXPECT_EQ(m.image.length(), n);
    EXPECT_EQ(m.image[n], 0);
    EXPECT_EQ(m.scale.length(), n);
    EXPECT_GE(m.scale.capacity(), m.node_capacity);
    dvector u;
    u.resize(n, n);
    m.ulist.append(&u);
    m.new_node_xy(2, 0, 0);
    EXPECT_EQ(u.length(), 3);
}

TEST(CompMesh, CompressionCarriesImagesAndJointNodes)
{
    recmesh m(basis::tri3, true, true);
    meshtest::square_mesh(m, 2);
    // Nodes 1 and 9 are partners; node 7 sits at a domain vertex.
    m.image[1] = 9, m.image[9] = 1;
    m.scale[9] = 0.25;
    m.jointnode.resize(2, 2);
    m.jointnode[1] = 7, m.jointnode[2] = 0;
    m.kill_cell(3); // its corner node 3 dies
    m.compress_cells_nomap();
    lvector map;
    m.node_compress(map, true);
    EXPECT_EQ(m.nnodes, 8);
    EXPECT_EQ(m.image[1], 8);
    EXPECT_EQ(m.image[8], 1);
    EXPECT_EQ(m.scale[8], 0.25);
    EXPECT_EQ(m.jointnode[1], 6);
    EXPECT_EQ(m.xyz[6].x, 0.0);
    EXPECT_EQ(m.xyz[6].y, 1.0);
}

TEST(CompMesh, ADeadPartnerIsAnErrorUnderCheckingAndClearedWithout)
{
    for (bool check : {true, false}) {
        SCOPED_TRACE(check);
        recmesh m(basis::tri3, true, true);
        meshtest::square_mesh(m, 2);
        m.image[3] = 9, m.image[9] = 3;
        m.kill_cell(3);
        m.compress_cells_nomap();
        lvector map;
        if (check) {
            EXPECT_TRUE(meshtest::holds(meshtest::raised([&] { m.node_compress(map, true); }),
                                        "Corrupt Periodic Image  Map"));
        } else {
            m.node_compress(map, false);
            EXPECT_EQ(m.image[8], 0);
        }
    }
}

TEST(CompMesh, TheRunsOwnMeshAlwaysChecksItsImages)
{
    testproblem problem;
    compmesh m(&problem, basis::tri3, true, true);
    problem.mesh = &m;
    meshtest::square_mesh(m, 2);
    m.image[3] = 9, m.image[9] = 3;
    m.kill_cell(3);
    m.compress_cells_nomap();
    lvector map;
    EXPECT_THROW(m.node_compress(map, false), rt_exception);
}

TEST(CompMesh, HistoryMovesWithItsCellAndDiesWithIt)
{
    recmesh m(basis::tri3, true, true);
    meshtest::square_mesh(m, 2);
    m.keep_history = 1;
    m.push_history(5, 1, 2);
    m.push_history(5, 0, 3);
    m.set_cellerr(5, 0.5);
    m.push_history(2, 0, 7);
    m.kill_cell(2);
    EXPECT_EQ(m.cell_history(2).length(), 0);
    m.compress_cells_nomap();
    ASSERT_EQ(m.cell_history(4).length(), 2);
    EXPECT_EQ(m.cell_history(4)[1], 0x12);
    EXPECT_EQ(m.cellerr[4], 0.5);
    EXPECT_EQ(m.history.items(), m.ncells);
    EXPECT_EQ(m.cellerr.length(), m.ncells);
}

TEST(CompMesh, ScaledMeasure)
{
    recmesh m(basis::tri3, true, false);
    meshtest::square_mesh(m, 1);
    for (int n = 1; n <= 4; ++n)
        m.scale[n] = 0.5;
    EXPECT_NEAR(m.scaled_measure(1, 0.5), 0.5 * 2.3094688221709005 / 0.25, 1e-15);
    for (int n = 1; n <= 4; ++n)
        m.scale[n] = 0.0;
    EXPECT_EQ(m.scaled_measure(1, 0.5), 0.5);
    recmesh plain(basis::tri3);
    meshtest::square_mesh(plain, 1);
    EXPECT_EQ(plain.scaled_measure(1, 0.5), 0.5);
}

// The scaled measure of a cell compares its measure with that of the regular
// cell whose side is the mean spacing at its vertices: a regular line,
// triangle or tetrahedron of side s scales to 1 in each dimension. (No run
// sets the spacing of a 1D or 3D mesh yet, so the meshes are built here.)
TEST(CompMesh, ARegularCellOfTheSpacingScalesToOne)
{
    const double s = 0.5;
    struct row
    {
        const char* name;
        std::uint8_t basis;
        void (*build)(coremesh&, int);
        double regular; // the measure of the regular cell of side s
    };
    const row rows[] = {
        {"line", basis::lin2, meshtest::line_mesh, s},
        {"triangle", basis::tri3, meshtest::square_mesh, std::sqrt(3.0) / 4 * s * s},
        {"tetrahedron", basis::tet4, meshtest::cube_mesh, s * s * s / (6 * std::sqrt(2.0))},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh m(r.basis, true, false);
        r.build(m, 1);
        for (int n = 1; n <= m.nnodes; ++n)
            m.scale[n] = s;
        // (The report's constants carry about five digits.)
        EXPECT_NEAR(m.scaled_measure(1, r.regular), 1.0, 1e-4);
        EXPECT_NEAR(m.scaled_measure(1, 2 * r.regular), 2.0, 2e-4);
    }
}

TEST(CompMesh, DuplicateCheckPassesOverPartners)
{
    recmesh m(basis::tri3, false, true);
    meshtest::square_mesh(m, 2);
    const int a = m.new_node_xy(0.5, 0.5, 0); // coincides with node 5
    m.image[a] = 5, m.image[5] = a;
    m.find_bounds();
    m.check_mesh(m.basis, 0x80);
    EXPECT_TRUE(m.messages.empty());
    m.image[a] = 0, m.image[5] = 0;
    m.check_mesh(m.basis, 0x80);
    ASSERT_EQ(m.messages.size(), 1u);
    EXPECT_EQ(m.messages[0], "Node 5 Duplicates Node 10!\nMesh is tangled near (0.5,0.5)!");
}

// Two nodes are one position when they lie closer than 1e-6 of the diagonal
// of the mesh's bounding box, whatever the mesh's size, and no farther.
TEST(CompMesh, DuplicateNodesLieWithinAMillionthOfTheDiagonal)
{
    struct row
    {
        double size, distance; // the square's side; the distance in diagonals
        bool reported;
    } rows[] = {
        {1, 0.9e-6, true},     {1, 1.1e-6, false},   {1000, 0.9e-6, true},
        {1000, 1.1e-6, false}, {1e-3, 0.9e-6, true}, {1e-3, 1.1e-6, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.size) + " " + std::to_string(r.distance));
        recmesh m(basis::tri3);
        meshtest::square_mesh(m, 2);
        for (int n = 1; n <= m.nnodes; ++n)
            m.xyz[n].x *= r.size, m.xyz[n].y *= r.size;
        const double step = r.distance * r.size; // along the diagonal
        m.new_node_xy(m.xyz[5].x + step, m.xyz[5].y + step, 0);
        m.find_bounds();
        m.check_mesh(m.basis, 0x80);
        EXPECT_EQ(m.messages.size(), r.reported ? 1u : 0u);
    }
}

TEST(CompMesh, MergeKeepsTheBoundaryNode)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 2);
    m.nodekind[2] = coremesh::kind_edge;
    m.nodekind[1] = coremesh::kind_joint;
    lvector cells, work;
    EXPECT_EQ(m.merge_nodes(1, 2, cells, work), 0);
    cells.resize(0, 0);
    EXPECT_EQ(m.merge_nodes(5, 2, cells, work), 2);
    EXPECT_FALSE(m.node_live(5));
    EXPECT_TRUE(m.node_live(2));
}

TEST(CompMesh, FindOrAddNodeByPosition)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 1);
    EXPECT_EQ(m.find_or_add_node(dpoint3{1.0, 1.0, 0.0}, 1e-6, 0), 4);
    EXPECT_EQ(m.find_or_add_node(dpoint3{1.0, 1.0, 0.0}, 1e-6, 3), 5); // not among 1..3
    // Exactly tol away is not a match.
    EXPECT_EQ(m.find_or_add_node2(dpoint3{0.25, 0.0, 7.0}, 0.25, 0), 6);
    EXPECT_EQ(m.find_or_add_node2(dpoint3{0.0, 0.0, 7.0}, 0.25, 0), 1);
}

TEST(CompMesh, CopyMeshCarriesTheAddedArrays)
{
    recmesh a(basis::tri3, true, true);
    meshtest::square_mesh(a, 2);
    a.scale[3] = 0.125;
    a.image[3] = 9, a.image[9] = 3;
    a.keep_history = 1;
    a.push_history(4, 2, 1);
    a.curvegrid = 1;
    recmesh b(basis::tri3, true, true);
    b.copy_mesh(a, 0x1 | 0x20);
    EXPECT_TRUE(b.messages.empty());
    EXPECT_EQ(b.scale[3], 0.125);
    EXPECT_EQ(b.image[9], 3);
    EXPECT_EQ(b.cell_history(4)[1], 0x21);
    EXPECT_EQ(b.curvegrid, 1);
    const int n = b.new_node_xy(3, 3, 0);
    EXPECT_EQ(b.image[n], 0);
}
