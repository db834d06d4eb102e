// Splitting lines and triangles: conformity under random refinement of the
// test domains in every triangle basis, the edge choice, boundary and interior
// bisections, the split of one interior edge and node insertion.
#include "meshbuild.h"
#include "shapemesh.h"

#include "fem/basistable.h"
#include "mesh/coremesh2.h"
#include "mesh/corerefine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using meshtest::recmesh;
using meshtest::shape;

namespace {
constexpr int full_check = 1 | 4 | 8 | 0x20 | 0x80 | 0x100;

// A mesh that counts the cells each bisection adds.
class countmesh : public recmesh
{
public:
    using recmesh::recmesh;
    void bisect2_hook(int a, int b, int f, int d, int e, int h, locrec& eva, locrec& evb) override
    {
        ++bisections;
        added += 1 + (h > 0 ? 1 : 0);
        if ((f > 0) != (h > 0)) ++mismatched;
        recmesh::bisect2_hook(a, b, f, d, e, h, eva, evb);
    }
    int bisections = 0, added = 0, mismatched = 0;
};

double field(const dpoint3& p)
{
    return 3.0 * p.x - 2.0 * p.y + 0.5;
}
} // namespace

// 10^4 random splits per domain and basis keep the mesh conforming and
// checked, the area unchanged, the angles at least half the initial least,
// the edge nodes at their fractions, and a linear field exact at new nodes.
class RandomSplit : public testing::TestWithParam<std::uint8_t>
{
};

TEST_P(RandomSplit, KeepsTheMeshConforming)
{
    const std::uint8_t b = GetParam();
    {
        for (shape s : {shape::square, shape::lshape, shape::annulus, shape::holed, shape::strip}) {
            SCOPED_TRACE(std::string(meshtest::shape_name(s)) + " " + basis_name[b]);
            countmesh m(basis::tri3, true, true);
            meshtest::shape_mesh(m, s, 4, b);
            const double area = meshtest::total_area(m), angle = meshtest::min_angle(m);
            const int initial = m.ncells;
            dvector u;
            u.resize(m.nnodes, m.nnodes);
            for (int n = 1; n <= m.nnodes; ++n)
                u[n] = field(m.xyz[n]);
            m.ulist.append(&u);
            std::mt19937 gen(17);
            int splits = 0;
            for (int k = 0; k < 10000; ++k) {
                const int c = std::uniform_int_distribution<int>(1, m.ncells)(gen);
                const int before = m.ncells;
                if (corerefine::split2(m, c, true) > 0) ++splits;
                ASSERT_GE(m.ncells, before);
            }
            EXPECT_GT(splits, 9000);
            EXPECT_EQ(m.added, m.ncells - initial);
            EXPECT_EQ(m.mismatched, 0);
            EXPECT_EQ(meshtest::conformity(m), "");
            m.find_bounds();
            m.check_mesh(b, full_check);
            m.check_periodics();
            EXPECT_TRUE(m.messages.empty()) << m.messages.front();
            EXPECT_NEAR(meshtest::total_area(m), area, 1e-13 * std::abs(area) * 10);
            EXPECT_GE(meshtest::min_angle(m), 0.5 * angle - 1e-12);
            if (b != basis::tri3) {
                EXPECT_LT(meshtest::edge_node_error(m), 1e-10);
            }
            double worst = 0.0;
            for (int n = 1; n <= m.nnodes; ++n)
                if (m.node_live(n)) worst = std::max(worst, std::abs(u[n] - field(m.xyz[n])));
            // The evaluator locates points to single precision: thirds and
            // sixths of cubic cells are exact to that grid.
            EXPECT_LT(worst, b == basis::tri9 ? 1e-6 : 1e-12);
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Bases, RandomSplit, testing::Values(basis::tri3, basis::tri6, basis::tri9),
                         [](const testing::TestParamInfo<std::uint8_t>& info) {
                             return std::string(basis_name[info.param]);
                         });

namespace {
// Two triangles on the unit square sharing the diagonal (1,1)-(0,0); every
// boundary face carries id 1.
void two_triangles(coremesh& m)
{
    meshtest::square_mesh(m, 1);
    for (int c = 1; c <= m.ncells; ++c)
        for (int k = 1; k <= 3; ++k)
            if (m.nabors(c, k) == 0) m.faceids(c, k) = 1;
}
} // namespace

TEST(Split, ABoundaryEdgeAddsOneCellAndAnInteriorEdgeTwo)
{
    recmesh m(basis::tri3);
    two_triangles(m);
    // Cell 1 is (1,2,4): its side 3 (nodes 1-2) lies on the bottom.
    m.faceids(1, 3) = 7;
    const int M = corerefine::bisect_tri3(m, 1, 3, 0, 0);
    EXPECT_EQ(m.ncells, 3);
    EXPECT_EQ(m.nnodes, 5);
    EXPECT_EQ(m.xyz[M].x, 0.5);
    EXPECT_EQ(m.xyz[M].y, 0.0);
    EXPECT_EQ(m.nodekind[M], coremesh::kind_edge);
    EXPECT_EQ(m.nodeentity[M], 7);
    // Now the diagonal: both cells across it split.
    const int c = m.cellnodes(2, 1) == 1 ? 2 : 2;
    const int before = m.ncells;
    const int d = m.tri_edge(c, 1, 4);
    const int f = m.nabors(c, d);
    ASSERT_GT(f, 0);
    corerefine::bisect_tri3(m, c, d, f, m.cell_nabor_slot(f, c));
    EXPECT_EQ(m.ncells, before + 2);
    EXPECT_EQ(meshtest::conformity(m), "");
    m.find_bounds();
    m.check_mesh(basis::tri3, full_check);
    EXPECT_TRUE(m.messages.empty());
}

TEST(Split, TheEdgeChoiceTakesTheLongestAndPrefersASharedEdgeWithinPointEight)
{
    struct row
    {
        const char* name;
        double x2, x3, y3; // the triangle (0,0), (x2,0), (x3,y3)
        int expected;
    };
    // Side 1 runs (x2,0)-(x3,y3), side 2 (x3,y3)-(0,0), side 3 (0,0)-(x2,0).
    const row rows[] = {
        {"sides 1 and 2 equal and longest: the lower wins", 2, 1, 2, 1},
        {"sides 2 and 3 equal and longest: the lower wins", 5, 4, 3, 2},
        {"longest side 2", 1, 2, 1, 2},
        {"longest side 1", 2, 0, 2, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh m(basis::tri3);
        m.new_node_xy(0, 0, 0);
        m.new_node_xy(r.x2, 0, 0);
        m.new_node_xy(r.x3, r.y3, 0);
        coremesh2::new_tri(m, 1, 2, 3, 1);
        EXPECT_EQ(corerefine::choose_edge2(m, 1, 0), r.expected);
    }
    // A neighbour accepts a shared side as long as its longest (within
    // rounding) and refuses one of 0.85 of it: bisecting shorter sides let
    // the smallest angle fall level after level.
    for (double ratio : {1 - 1e-12, 0.85}) {
        SCOPED_TRACE(ratio);
        recmesh m(basis::tri3);
        // Cell 1: (0,0), (1,0), X with side 3 of length 1 the longest and
        // side 1 from (1,0) to X of length ratio, shared with cell 2.
        const double x = 1 - ratio * std::cos(M_PI / 6), y = ratio * std::sin(M_PI / 6);
        m.new_node_xy(0, 0, 0);
        m.new_node_xy(1, 0, 0);
        m.new_node_xy(x, y, 0);
        m.new_node_xy(1, 0.5, 0);
        coremesh2::new_tri(m, 1, 2, 3, 1);
        coremesh2::new_tri(m, 2, 4, 3, 1);
        coremesh2::resolve_nabors2(m);
        ASSERT_EQ(m.nabors(1, 1), 2);
        EXPECT_EQ(corerefine::choose_edge2(m, 1, 0), 3);
        EXPECT_EQ(corerefine::choose_edge2(m, 1, 2), ratio == 0.85 ? 3 : 1);
    }
}

TEST(Split, ANeighbourWhoseLongestEdgeIsElsewhereSplitsFirst)
{
    recmesh m(basis::tri3);
    // Cell 1 (0,0),(1,0),(0.5,0.3): its longest side 3 is shared with cell 2
    // (1,0),(0,0),(0.2,-1.5), whose own longest side is (0,0)-(0.2,-1.5)...
    m.new_node_xy(0, 0, 0);
    m.new_node_xy(1, 0, 0);
    m.new_node_xy(0.5, 0.3, 0);
    m.new_node_xy(0.2, -1.5, 0);
    coremesh2::new_tri(m, 1, 2, 3, 1);
    coremesh2::new_tri(m, 2, 1, 4, 1);
    coremesh2::resolve_nabors2(m);
    for (int c = 1; c <= 2; ++c)
        for (int k = 1; k <= 3; ++k)
            if (m.nabors(c, k) == 0) m.faceids(c, k) = 1;
    ASSERT_EQ(corerefine::choose_edge2(m, 1, 0), 3);
    ASSERT_NE(m.nabors(2, corerefine::choose_edge2(m, 2, 1)), 1);
    EXPECT_GT(corerefine::split2(m, 1, true), 0);
    // Cell 2 split on its own edge, then the pair on the shared one.
    EXPECT_EQ(m.ncells, 5);
    EXPECT_EQ(meshtest::conformity(m), "");
    m.find_bounds();
    m.check_mesh(basis::tri3, full_check);
    EXPECT_TRUE(m.messages.empty());
}

TEST(Split, ALongChainOfNeighboursNeverOverflowsTheStack)
{
    // A fan of thin triangles around the origin, each longest edge shared
    // with the next, whose own longest edge is 1.26 times longer: splitting
    // the first walks the whole fan.
    recmesh m(basis::tri3);
    const int n = 1400;
    m.new_node_xy(0, 0, 0);
    for (int i = 0; i <= n; ++i) {
        const double r = std::pow(1.26, i), t = 1e-3 * i;
        m.new_node_xy(r * std::cos(t), r * std::sin(t), 0);
    }
    for (int i = 1; i <= n; ++i)
        coremesh2::new_tri(m, 1, i + 1, i + 2, 1);
    coremesh2::resolve_nabors2(m);
    for (int c = 1; c <= m.ncells; ++c)
        for (int k = 1; k <= 3; ++k)
            if (m.nabors(c, k) == 0) m.faceids(c, k) = 1;
    EXPECT_GT(corerefine::split2(m, 1, true), 0);
    EXPECT_GE(m.ncells, 2 * n);
    EXPECT_EQ(meshtest::conformity(m), "");
}

TEST(Split, LinesBisectWithTheirHigherOrderNodes)
{
    for (std::uint8_t b : {basis::lin2, basis::lin3, basis::lin4}) {
        SCOPED_TRACE(basis_name[b]);
        recmesh m(basis::lin2);
        meshtest::line_mesh(m, 2);
        // Widen to the basis: nodes at the fractions of each cell.
        m.set_basis(b);
        for (int c = 1; c <= 2; ++c) {
            const double x0 = m.xyz[m.cellnodes(c, 1)].x, x1 = m.xyz[m.cellnodes(c, 2)].x;
            for (int k = 3; k <= basis_nodes[b]; ++k) {
                const double f = b == basis::lin3 ? 0.5 : (k - 2) / 3.0;
                const int v = m.new_node_x(x0 + f * (x1 - x0), 1);
                m.cellnodes(c, k) = v;
                m.add_nodecell(v, c);
            }
        }
        EXPECT_EQ(corerefine::split_cell(m, 1), 1);
        ASSERT_EQ(m.ncells, 3);
        // Cell 1 keeps [0, 1/4], the new cell 3 takes [1/4, 1/2].
        EXPECT_EQ(m.nabors(1, 1), 3);
        EXPECT_EQ(m.nabors(3, 2), 1);
        EXPECT_EQ(m.nabors(3, 1), 2);
        EXPECT_EQ(m.nabors(2, 2), 3);
        for (int c : {1, 3}) {
            const double x0 = m.xyz[m.cellnodes(c, 1)].x, x1 = m.xyz[m.cellnodes(c, 2)].x;
            EXPECT_DOUBLE_EQ(x1 - x0, 0.25);
            for (int k = 3; k <= basis_nodes[b]; ++k) {
                const double f = b == basis::lin3 ? 0.5 : (k - 2) / 3.0;
                EXPECT_NEAR(m.xyz[m.cellnodes(c, k)].x, x0 + f * 0.25, 1e-15);
            }
        }
        m.find_bounds();
        m.check_mesh(b, 1 | 0x20);
        EXPECT_TRUE(m.messages.empty());
    }
}

TEST(Split, AnInteriorEdgeSplitsAndABoundaryEdgeDoesNot)
{
    recmesh m(basis::tri3);
    two_triangles(m);
    EXPECT_EQ(corerefine::split_edge2(m, 1, 2), 0); // the bottom side
    const int M = corerefine::split_edge2(m, 1, 4);
    ASSERT_GT(M, 0);
    EXPECT_EQ(m.ncells, 4);
    EXPECT_EQ(m.nodecells[M].length(), 4);
    EXPECT_EQ(meshtest::conformity(m), "");
}

TEST(Split, ANodeInsideATriangleCutsItIntoThree)
{
    recmesh m(basis::tri3);
    two_triangles(m);
    const int n = m.new_node_xy(0.7, 0.2, 0);
    corerefine::split_tri_at_node(m, 1, n);
    EXPECT_EQ(m.ncells, 4);
    EXPECT_EQ(m.nodecells[n].length(), 3);
    for (int c : {3, 4})
        for (int k = 1; k <= 3; ++k)
            if (m.nabors(c, k) == 0) m.faceids(c, k) = 1;
    EXPECT_EQ(meshtest::conformity(m), "");
    m.find_bounds();
    m.check_mesh(basis::tri3, full_check);
    EXPECT_TRUE(m.messages.empty());
}

TEST(Split, RefusedSplitsChangeNothing)
{
    {
        SCOPED_TRACE("a cell that is its own periodic partner across its longest side");
        recmesh m(basis::tri3);
        two_triangles(m);
        const int d = corerefine::choose_edge2(m, 1, 0);
        m.nabors(1, d) = -1;
        EXPECT_EQ(corerefine::split2(m, 1, true), 0);
        EXPECT_EQ(m.ncells, 2);
        EXPECT_EQ(m.nnodes, 4);
    }
    {
        SCOPED_TRACE("a boundary side when boundary sides are not allowed");
        recmesh m(basis::tri3);
        m.new_node_xy(0, 0, 0);
        m.new_node_xy(1, 0, 0);
        m.new_node_xy(0, 1, 0);
        coremesh2::new_tri(m, 1, 2, 3, 1);
        for (int k = 1; k <= 3; ++k)
            m.faceids(1, k) = 1;
        EXPECT_EQ(corerefine::split2(m, 1, false), 0);
        EXPECT_EQ(m.ncells, 1);
        EXPECT_GT(corerefine::split2(m, 1, true), 0);
        EXPECT_EQ(m.ncells, 2);
    }
}
