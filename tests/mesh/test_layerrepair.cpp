// The repair of a tetrahedron mesh: flat cells lose an edge or have their
// two closest opposite edges collapsed, long interior edges are removed, and
// the repair loop relaxes after every pass that changed something and
// compresses the mesh when it repaired anything.
#include "baselib/lvector.h"
#include "mesh/basistable.h"
#include "mesh/compmesh3.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/mesh3.h"
#include "meshbuild.h"
#include "numerics/geom.h"
#include "testproblem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using meshtest::recmesh;

constexpr int repair_check = 1 | 4 | 8 | 0x20 | 0x80 | 0x100;

double repair_volume(const coremesh& m, int c)
{
    return coremesh2::node_tet_volume(m, m.cellnodes(c, 1), m.cellnodes(c, 2), m.cellnodes(c, 3),
                                      m.cellnodes(c, 4));
}

void repair_tet(coremesh& m, int a, int b, int c, int d, int region)
{
    if (coremesh2::node_tet_volume(m, a, b, c, d) < 0) std::swap(c, d);
    coremesh3::new_tet(m, a, b, c, d, region);
}

// Boundary faces get id 1, every node spacing s.
void finish_fixture(recmesh& m, double s)
{
    coremesh3::resolve_nabors3(m, 0);
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 4; ++j)
            if (m.nabors(c, j) == 0) m.faceids(c, j) = 1;
    for (int k = 1; k <= m.nnodes; ++k)
        m.scale[k] = s;
}

// A sliver between the edges P1 P2 = (+-1, 0, 0) and Q1 Q2 = (0, +-1, h),
// under a cap of two cells to T = (0, 0, 2) (region top) and over one of two
// cells to (0, 0, -2) (region bottom).
void sliver_fixture(recmesh& m, double h, int top, int bottom)
{
    const int P1 = m.new_node_xyz(1, 0, 0, 0), P2 = m.new_node_xyz(-1, 0, 0, 0);
    const int Q1 = m.new_node_xyz(0, 1, h, 0), Q2 = m.new_node_xyz(0, -1, h, 0);
    const int T = m.new_node_xyz(0, 0, 2, 0), B = m.new_node_xyz(0, 0, -2, 0);
    repair_tet(m, P1, P2, Q1, Q2, 1);
    repair_tet(m, T, Q1, Q2, P1, top);
    repair_tet(m, T, Q1, Q2, P2, top);
    repair_tet(m, B, P1, P2, Q1, bottom);
    repair_tet(m, B, P1, P2, Q2, bottom);
    finish_fixture(m, 1);
}

double repair_distance(const dpoint3& p, const dpoint3& q)
{
    return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) +
                     (p.z - q.z) * (p.z - q.z));
}

struct quality
{
    int cells = 0, inverted = 0;
    double volume = 0, flattest = 1e300; // least opposite-edge distance / shortest edge
};

quality measure_cells(const coremesh& m)
{
    quality q;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        ++q.cells;
        const double v = repair_volume(m, c);
        q.volume += v;
        if (!(v > 0)) ++q.inverted;
        const auto at = [&](int e, int k) { return m.xyz[m.cellnodes(c, tetra_edges[e][k])]; };
        double shortest = 1e300;
        for (int e = 1; e <= 6; ++e)
            shortest = std::min(shortest, repair_distance(at(e, 0), at(e, 1)));
        for (int j = 1; j <= 3; ++j)
            q.flattest = std::min(
                q.flattest,
                geom::segment_distance(at(j, 0), at(j, 1), at(j + 3, 0), at(j + 3, 1)) / shortest);
    }
    return q;
}

void expect_repaired(recmesh& m)
{
    m.find_bounds();
    m.check_mesh(m.basis, repair_check);
    EXPECT_TRUE(m.messages.empty()) << m.messages.front();
}

} // namespace

TEST(FlatCells, ASliverIsRemovedWithOneOfItsEdges)
{
    recmesh m(basis::tet4, true);
    sliver_fixture(m, 0.05, 1, 1);
    const quality before = measure_cells(m);
    ASSERT_LT(before.flattest, 0.4);
    EXPECT_EQ(compmesh3::scan_flat_cells(m, 0), 1);
    const quality after = measure_cells(m);
    EXPECT_EQ(after.cells, 4);
    EXPECT_EQ(after.inverted, 0);
    EXPECT_GT(after.flattest, 0.4);
    EXPECT_NEAR(after.volume, before.volume, 1e-12);
    expect_repaired(m);
}

TEST(FlatCells, ASliverWhoseEdgesCannotGoIsCollapsedOntoOneMidpoint)
{
    // The caps are other regions, so no edge of the sliver has a ring of one
    // region around it.
    recmesh m(basis::tet4, true);
    sliver_fixture(m, 0.01, 2, 3);
    const quality before = measure_cells(m);
    EXPECT_GE(compmesh3::scan_flat_cells(m, 0), 1);
    const quality after = measure_cells(m);
    EXPECT_EQ(after.inverted, 0);
    EXPECT_GT(after.flattest, 0.05);
    EXPECT_NEAR(after.volume, before.volume, 1e-12);
    expect_repaired(m);
}

TEST(FlatCells, ASoundMeshIsLeftAlone)
{
    recmesh m(basis::tet4, true);
    meshtest::cube_mesh(m, 3);
    finish_fixture(m, 1.0 / 3);
    EXPECT_EQ(compmesh3::scan_flat_cells(m, 0), 0);
    EXPECT_EQ(compmesh3::scan_legs3(m, 1.4, 0), 0);
    EXPECT_EQ(m.ncells, 162);
}

TEST(LongEdges, AnInteriorEdgeLongAgainstTheSpacingIsRemoved)
{
    // A ring of five cells around a vertical edge of length 2 whose nodes
    // ask for spacing 1: the edge is 2 spacings long.
    recmesh m(basis::tet4, true);
    const int a = m.new_node_xyz(0, 0, -1, 0), b = m.new_node_xyz(0, 0, 1, 0);
    int ring[5];
    for (int i = 0; i < 5; ++i)
        ring[i] = m.new_node_xyz(0.6 * std::cos(1.2566370614359172 * i),
                                 0.6 * std::sin(1.2566370614359172 * i), 0, 0);
    for (int i = 0; i < 5; ++i)
        repair_tet(m, a, b, ring[i], ring[(i + 1) % 5], 1);
    finish_fixture(m, 1);
    const quality before = measure_cells(m);
    EXPECT_EQ(compmesh3::scan_legs3(m, 1.4, 0), 1);
    lvector shared;
    EXPECT_EQ(m.common_cells(shared, a, b), 0);
    EXPECT_EQ(measure_cells(m).cells, 6);
    EXPECT_NEAR(measure_cells(m).volume, before.volume, 1e-12);
    // A limit above the edge's length leaves it.
    recmesh n(basis::tet4, true);
    const int c = n.new_node_xyz(0, 0, -1, 0), d = n.new_node_xyz(0, 0, 1, 0);
    for (int i = 0; i < 5; ++i)
        ring[i] = n.new_node_xyz(0.6 * std::cos(1.2566370614359172 * i),
                                 0.6 * std::sin(1.2566370614359172 * i), 0, 0);
    for (int i = 0; i < 5; ++i)
        repair_tet(n, c, d, ring[i], ring[(i + 1) % 5], 1);
    finish_fixture(n, 1);
    EXPECT_EQ(compmesh3::scan_legs3(n, 2.1, 0), 0);
}

TEST(RepairLoop, RepairsRelaxesAndCompressesOnlyWhenSomethingChanged)
{
    for (const bool sliver : {true, false}) {
        SCOPED_TRACE(sliver ? "a sliver" : "a sound cube");
        recmesh m(basis::tet4, true);
        const double size = sliver ? 1.0 : 0.5;
        if (sliver) {
            sliver_fixture(m, 0.05, 1, 1);
        } else {
            meshtest::cube_mesh(m, 3);
            finish_fixture(m, size);
        }
        int interior = 0;
        for (int k = 1; k <= m.nnodes; ++k) {
            // interior nodes of region 1 (the sliver has none)
            const dpoint3& x = m.xyz[k];
            if (!sliver && x.x > 0 && x.x < 1 && x.y > 0 && x.y < 1 && x.z > 0 && x.z < 1) {
                m.nodeentity[k] = 1;
                ++interior;
            } else if (!sliver) {
                m.nodekind[k] = coremesh::kind_face;
            }
        }
        int relaxations = 0, sizes = 0;
        mesh3::repair_hooks hooks;
        hooks.size = [&](const dpoint3&) {
            ++sizes;
            return size;
        };
        hooks.relax = [&](double tolerance, int region) {
            EXPECT_EQ(tolerance, 0.015);
            EXPECT_EQ(region, 1);
            ++relaxations;
        };
        const int cells = m.ncells;
        const int repairs = mesh3::relax_hooks3(m, 1, hooks);
        if (sliver) {
            EXPECT_GE(repairs, 1);
            EXPECT_GE(relaxations, 2);
            EXPECT_EQ(m.dead_cells, 0);
            for (int c = 1; c <= m.ncells; ++c)
                EXPECT_TRUE(m.cell_live(c));
            expect_repaired(m);
        } else {
            EXPECT_EQ(repairs, 0);
            EXPECT_EQ(relaxations, 1);
            EXPECT_EQ(sizes, interior);
            EXPECT_EQ(interior, 8);
            EXPECT_EQ(m.ncells, cells);
        }
    }
}

TEST(RepairLoop, AStoppedRunReturnsNothingAndLeavesTheMeshUncompressed)
{
    testproblem p;
    p.stop_level = 102;
    recmesh m(basis::tet4, true);
    m.problem = &p;
    sliver_fixture(m, 0.05, 1, 1);
    mesh3::repair_hooks hooks;
    hooks.size = [](const dpoint3&) { return 1.0; };
    EXPECT_EQ(mesh3::relax_hooks3(m, 1, hooks), 0);
    // The sliver's ring of three went to two cells; the third stays dead.
    EXPECT_EQ(m.ncells, 5);
    EXPECT_EQ(m.dead_cells, 1);
    m.problem = nullptr;
}
