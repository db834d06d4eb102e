// Removal of an interior tetrahedron edge: the ring of cells around it is
// replaced by two cells over every triangle of the ring polygon, or left as
// it is when the ring is open, too large, of two regions, or the new cells
// would break a boundary face or remake an edge just removed.
#include "baselib/lvector.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh3.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/ringtriangulation.h"
#include "meshbuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using meshtest::recmesh;

constexpr int ring_check = 1 | 4 | 8 | 0x20 | 0x80 | 0x100;
constexpr double ring_pi = 3.141592653589793;

double ring_volume(const coremesh& m, int c)
{
    return coremesh2::node_tet_volume(m, m.cellnodes(c, 1), m.cellnodes(c, 2), m.cellnodes(c, 3),
                                      m.cellnodes(c, 4));
}

struct totals
{
    int cells = 0, inverted = 0;
    double volume = 0;
};

totals ring_sum(const coremesh& m)
{
    totals t;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        ++t.cells;
        const double v = ring_volume(m, c);
        t.volume += v;
        if (!(v > 0)) ++t.inverted;
    }
    return t;
}

void ring_tet(coremesh& m, int a, int b, int c, int d, int region = 1)
{
    if (coremesh2::node_tet_volume(m, a, b, c, d) < 0) std::swap(c, d);
    coremesh3::new_tet(m, a, b, c, d, region);
}

// The edge a = node 1 at (0,0,-1), b = node 2 at (0,0,1), and the ring nodes
// 3.. at the points given; the listed cells (a, b, p_i, p_i+1) of region 1
// (regions by cell where given), made in ring order or in the order given;
// spacing 1 at every node.
void ring_mesh(recmesh& m, const std::vector<dpoint3>& points, int skip = -1,
               const std::vector<int>& regions = {}, const std::vector<int>& order = {})
{
    m.new_node_xyz(0, 0, -1, 0);
    m.new_node_xyz(0, 0, 1, 0);
    for (const dpoint3& p : points)
        m.new_node_xyz(p.x, p.y, p.z, 0);
    const int n = static_cast<int>(points.size());
    for (int k = 0; k < n; ++k) {
        const int i = order.empty() ? k : order[k];
        if (i != skip) ring_tet(m, 1, 2, 3 + i, 3 + (i + 1) % n, regions.empty() ? 1 : regions[i]);
    }
    coremesh3::resolve_nabors3(m, 0);
    for (int k = 1; k <= m.nnodes; ++k)
        m.scale[k] = 1;
    // Outer faces away from node 2 lie on boundary 7, those away from node 1 on 8.
    for (int c = 1; c <= m.ncells; ++c) {
        m.faceids(c, m.cell_node_slot(c, 2)) = 7;
        m.faceids(c, m.cell_node_slot(c, 1)) = 8;
    }
}

std::vector<dpoint3> circle(int n, double radius = 1)
{
    std::vector<dpoint3> p;
    for (int i = 0; i < n; ++i)
        p.push_back(
            {radius * std::cos(2 * ring_pi * i / n), radius * std::sin(2 * ring_pi * i / n), 0});
    return p;
}

void expect_sound(recmesh& m)
{
    m.find_bounds();
    m.check_mesh(m.basis, ring_check);
    EXPECT_TRUE(m.messages.empty()) << m.messages.front();
}

} // namespace

TEST(EdgeRemoval, ARingOfNCellsBecomesTwiceNMinusTwoCellsOfTheSameVolume)
{
    for (int n = 3; n <= 9; ++n) {
        SCOPED_TRACE("ring of " + std::to_string(n));
        recmesh m(basis::tet4, true);
        ring_mesh(m, circle(n));
        const totals before = ring_sum(m);
        const int faces = meshtest::boundary_faces(m);
        ASSERT_EQ(compmesh3::remove_edge3(m, 1, 2, 2.5), 1);
        const totals after = ring_sum(m);
        EXPECT_EQ(after.cells, 2 * (n - 2));
        EXPECT_EQ(after.inverted, 0);
        EXPECT_NEAR(after.volume, before.volume, 1e-12);
        EXPECT_EQ(meshtest::boundary_faces(m), faces);
        lvector shared;
        EXPECT_EQ(m.common_cells(shared, 1, 2), 0);
        EXPECT_EQ(m.pair_first.length(), 1);
        expect_sound(m);
    }
}

TEST(EdgeRemoval, ARingThatCannotBeRetriangulatedIsLeftAsItIs)
{
    struct row
    {
        const char* name;
        int n, skip;
        std::vector<int> regions;
        double factor;
    };
    const std::vector<row> rows = {
        {"ring of ten", 10, -1, {}, 4.0},
        {"open fan at the boundary", 6, 2, {}, 2.0},
        {"ring over two regions", 6, -1, {1, 1, 1, 2, 2, 2}, 2.0},
        {"diagonals long against the spacing", 6, -1, {}, 0.5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh m(basis::tet4, true);
        ring_mesh(m, circle(r.n), r.skip, r.regions);
        const totals before = ring_sum(m);
        EXPECT_EQ(compmesh3::remove_edge3(m, 1, 2, r.factor), 0);
        EXPECT_EQ(ring_sum(m).cells, before.cells);
        lvector shared;
        EXPECT_EQ(m.common_cells(shared, 1, 2), before.cells);
        EXPECT_EQ(m.pair_first.length(), 0);
    }
}

TEST(EdgeRemoval, TheShortDiagonalIsCutUnlessItsEndsShareABoundaryFace)
{
    // A rhombus: ring nodes 3 and 5 are 1.2 apart, 4 and 6 are 2 apart.
    const std::vector<dpoint3> rhombus = {{-0.6, 0, 0}, {0, 1, 0}, {0.6, 0, 0}, {0, -1, 0}};
    for (const bool on_face : {false, true}) {
        SCOPED_TRACE(on_face ? "ends on one face" : "interior ends");
        recmesh m(basis::tet4, true);
        domain d{nullptr};
        m.dom = &d;
        ring_mesh(m, rhombus);
        if (on_face)
            for (const int k : {3, 5}) {
                m.nodekind[k] = coremesh::kind_face;
                m.nodeentity[k] = 1;
            }
        ASSERT_EQ(compmesh3::remove_edge3(m, 1, 2, 2.5), 1);
        lvector shared;
        EXPECT_EQ(m.common_cells(shared, 3, 5) > 0, !on_face);
        EXPECT_EQ(m.common_cells(shared, 4, 6) > 0, on_face);
        expect_sound(m);
        m.dom = nullptr;
    }
}

TEST(EdgeRemoval, AnEdgeRemovedInThisPassIsNotMadeAgain)
{
    // Read from the pair lists, or from the set a scan keeps beside them.
    for (const bool with_set : {false, true}) {
        SCOPED_TRACE(with_set ? "set" : "pair lists");
        const std::vector<dpoint3> rhombus = {{-0.6, 0, 0}, {0, 1, 0}, {0.6, 0, 0}, {0, -1, 0}};
        recmesh m(basis::tet4, true);
        ring_mesh(m, rhombus);
        m.pair_first.append(5);
        m.pair_second.append(3);
        compmesh3::removed_edges removed(m);
        const auto remove = [&] {
            return with_set ? compmesh3::remove_edge3(m, 1, 2, 2.5, removed)
                            : compmesh3::remove_edge3(m, 1, 2, 2.5);
        };
        EXPECT_EQ(remove(), 0);
        EXPECT_EQ(ring_sum(m).cells, 4);
        m.pair_first.resize(0, 4);
        m.pair_second.resize(0, 4);
        removed = compmesh3::removed_edges(m);
        EXPECT_EQ(remove(), 1);
        EXPECT_EQ(m.pair_first.length(), 1);
        // The set learns the removed edge as the lists do; either order finds it.
        const compmesh3::removed_edges now = with_set ? removed : compmesh3::removed_edges(m);
        EXPECT_TRUE(now.contains(1, 2));
        EXPECT_TRUE(now.contains(2, 1));
        EXPECT_FALSE(now.contains(3, 5));
    }
}

TEST(EdgeRemoval, BoundaryIdsOfTheRingsOuterFacesSurvive)
{
    recmesh m(basis::tet4, true);
    ring_mesh(m, circle(5));
    ASSERT_EQ(compmesh3::remove_edge3(m, 1, 2, 2.5), 1);
    int outer = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        const bool has_a = m.cell_node_slot(c, 1) > 0;
        for (int j = 1; j <= 4; ++j) {
            SCOPED_TRACE("cell " + std::to_string(c) + " face " + std::to_string(j));
            if (m.nabors(c, j) == 0) {
                ++outer;
                EXPECT_EQ(m.faceids(c, j), has_a ? 7 : 8);
            } else {
                EXPECT_EQ(m.faceids(c, j), 0);
            }
        }
    }
    EXPECT_EQ(outer, 10);
}

TEST(EdgeRemoval, AnUnevenRingIsTakenExactlyWhenItsBestDiagonalsAreShortEnough)
{
    // The factor runs across the measure of the ring's best triangulation,
    // with the cells made in ring order and in a scrambled one: the edge is
    // removed exactly when that measure lies below the factor (spacing 1).
    struct row
    {
        const char* name;
        std::vector<dpoint3> points;
        std::vector<int> order;
    };
    const std::vector<row> rows = {
        // Its one diagonal is the shorter one, so the lower bound on the
        // diagonals meets the measure.
        {"rhombus", {{-0.5, 0, 0}, {0, 1, 0}, {0.5, 0, 0}, {0, -1, 0}}, {2, 0, 3, 1}},
        {"five",
         {{1, 0, 0}, {0.4, 1.1, 0}, {-0.9, 0.5, 0.1}, {-0.7, -0.8, 0}, {0.5, -0.9, -0.1}},
         {3, 0, 4, 2, 1}},
        {"seven",
         {{1.2, 0, 0},
          {0.7, 0.8, 0.1},
          {-0.1, 1.1, 0},
          {-0.9, 0.6, -0.1},
          {-1.1, -0.3, 0},
          {-0.4, -1.0, 0.1},
          {0.6, -0.8, 0}},
         {6, 2, 4, 0, 5, 1, 3}},
        {"nine", circle(9, 1.3), {8, 1, 6, 3, 0, 7, 2, 5, 4}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh plain(basis::tet4, true);
        ring_mesh(plain, r.points);
        lvector ring, blocked;
        for (int k = 1; k <= static_cast<int>(r.points.size()); ++k)
            ring.append(2 + k);
        const int apex = coremesh2::node_tet_volume(plain, 3, 4, 1, 2) > 0 ? 1 : 2;
        ringtriangulation t;
        ASSERT_GT(t.best(plain, apex, ring, blocked, 0), 0);
        for (const bool scrambled : {false, true})
            for (double factor = 0.5 * t.measure; factor < 1.5 * t.measure;
                 factor += 0.03 * t.measure) {
                SCOPED_TRACE((scrambled ? "scrambled, factor " : "in order, factor ") +
                             std::to_string(factor / t.measure));
                recmesh m(basis::tet4, true);
                ring_mesh(m, r.points, -1, {}, scrambled ? r.order : std::vector<int>{});
                EXPECT_EQ(compmesh3::remove_edge3(m, 1, 2, factor), t.measure < factor ? 1 : 0);
            }
    }
}
