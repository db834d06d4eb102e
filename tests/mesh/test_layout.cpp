// The boundary node layout: joint nodes, graded nodes along edges, copies of
// periodic source edges, line spreading, and 1D meshes built along a line
// domain.
#include "meshbuild.h"
#include "testdomain.h"

#include "baselib/dvector.h"
#include "mesh/basistable.h"
#include "mesh/compmesh1.h"
#include "mesh/coremesh1.h"
#include "numerics/tableinterp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using meshtest::recmesh;
using meshtest::testdomain;

namespace {
// The x coordinates in the order of the list, which shows the direction an edge is walked as well
// as its positions.
std::vector<double> xs(const compmesh& m, const lvector& list)
{
    std::vector<double> v;
    for (int i = 1; i <= list.length(); ++i)
        v.push_back(m.xyz[list[i]].x);
    return v;
}
} // namespace

// The number of intervals is the integral of 1 / spacing along the edge, rounded, and the interior
// nodes are one fewer. A count of 2.5 gives 3 intervals and 2 nodes; 2.49 gives 2 and 1. A count
// below one still leaves the single interval between the joints.
TEST(Layout, TheIntegratedCountSetsTheInteriorNodes)
{
    struct row
    {
        const char* name;
        double length, h, k; // spacing h at the start, k at the end
        int interior;
    };
    const row rows[] = {
        {"uniform h over 10 h", 1.0, 0.1, 0.1, 9},
        {"count 2.5 rounds up", 1.0, 0.4, 0.4, 2},
        {"count 2.49 rounds down", 1.0, 1.0 / 2.49, 1.0 / 2.49, 1},
        {"count 1.4: ends only", 1.0, 1 / 1.4, 1 / 1.4, 0},
        {"count 0.4: ends only", 1.0, 2.5, 2.5, 0},
        {"graded from 0.05 to 0.2", 1.0, 0.05, 0.2, 8},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        testdomain t;
        const int a = t.joint(0, 0), b = t.joint(r.length, 0);
        const int e = t.edge(a, b, 1, 0, r.h);
        t.spacing(e, r.h, r.k, r.h == r.k ? 2 : 41);
        t.finish();
        recmesh m(basis::tri3, true, true);
        meshtest::lay_out(m, t.d);
        const lvector& list = m.blist[e];
        // The list includes the joint nodes at both ends, hence the 2 added to the interior count.
        ASSERT_EQ(list.length(), r.interior + 2);
        EXPECT_EQ(list[1], m.jointnode[a]);
        EXPECT_EQ(list[list.length()], m.jointnode[b]);
        EXPECT_EQ(t.d.boundary_nodes.length(), 0); // both joints placed
        for (int i = 2; i < list.length(); ++i) {
            EXPECT_EQ(m.nodekind[list[i]], coremesh::kind_edge);
            EXPECT_EQ(m.nodeentity[list[i]], e);
            EXPECT_GT(m.xyz[list[i]].x, m.xyz[list[i - 1]].x);
        }
        if (r.h == r.k && r.interior == 9) {
            for (int i = 1; i <= list.length(); ++i)
                EXPECT_NEAR(m.xyz[list[i]].x, 0.1 * (i - 1), 1e-12);
        }
        if (r.h != r.k) {
            // Denser at the start: the first gap is the smallest.
            EXPECT_LT(m.xyz[list[2]].x - m.xyz[list[1]].x,
                      m.xyz[list[list.length()]].x - m.xyz[list[list.length() - 1]].x);
        }
    }
}

TEST(Layout, AnImageEdgeRunningBackwardsTakesItsSourceInReverse)
{
    // The bottom edge carried up by (0, 1) onto the top edge, drawn right to left.
    testdomain t;
    const int j1 = t.joint(0, 0), j2 = t.joint(1, 0), j3 = t.joint(1, 1), j4 = t.joint(0, 1);
    const int bottom = t.edge(j1, j2, 1, 0, 0.25);
    t.edge(j2, j3, 1, 0, 0.25);
    const int top = t.edge(j3, j4, 1, 0, 0.25);
    t.edge(j4, j1, 1, 0, 0.25);
    t.translation({bottom}, {top}, 0, 1);
    t.finish();
    recmesh m(basis::tri3, true, true);
    meshtest::lay_out(m, t.d);
    EXPECT_EQ(xs(m, m.blist[bottom]), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    // The top edge runs from (1, 1) to (0, 1), so its list starts at x = 1 although the source
    // list starts at x = 0.
    EXPECT_EQ(xs(m, m.blist[top]), (std::vector<double>{1, 0.75, 0.5, 0.25, 0}));
    const lvector& b = m.blist[bottom];
    const lvector& u = m.blist[top];
    // Both lists have five entries and run in opposite directions, so entry i on top matches entry
    // 6 - i at the bottom: 2 with 4, 3 with 3. The ends are left out because they are joints,
    // whose nodes name each other.
    for (int i = 2; i <= 4; ++i) {
        EXPECT_EQ(m.image[u[i]], b[6 - i]); // only the copy names its source
        EXPECT_EQ(m.image[b[6 - i]], 0);
        EXPECT_EQ(m.nodeentity[u[i]], top);
        EXPECT_EQ(m.scale[u[i]], 0.25);
    }
    // Partner joints give partner nodes at once.
    EXPECT_EQ(m.image[m.jointnode[j1]], m.jointnode[j4]);
    EXPECT_EQ(m.image[m.jointnode[j4]], m.jointnode[j1]);
}

TEST(Layout, EdgesWithoutRegionOrClaimingALowerSheetFail)
{
    {
        testdomain t;
        // Both region arguments are 0, so the edge borders no region at all.
        const int e = t.edge(t.joint(0, 0), t.joint(1, 0), 0, 0, 0.1);
        t.finish();
        recmesh m(basis::tri3, true, true);
        EXPECT_TRUE(meshtest::holds(meshtest::raised([&] { meshtest::lay_out(m, t.d); }),
                                    "No Region Attached to Edge"));
        (void)e;
    }
    {
        testdomain t;
        const int e = t.edge(t.joint(0, 0), t.joint(1, 0), 1, 0, 0.1);
        // The domain has a single edge, and it names edge 3 as its lower one.
        t.d.edges.edge(e).lower_edge = 3;
        t.finish();
        recmesh m(basis::tri3, true, true);
        EXPECT_TRUE(meshtest::holds(meshtest::raised([&] { meshtest::lay_out(m, t.d); }),
                                    "Illegal Sheet Unification"));
    }
}

TEST(Layout, ADomainMeshedOnItsTableGridCutsEdgesAtTheGridLines)
{
    // Lines x = 0, 1, 2, 3 and y = 0, 1, 2 with heights z = x + 2 y.
    testdomain t;
    const int a = t.joint(0, 0), b = t.joint(3, 2), c = t.joint(3, 0);
    const int diagonal = t.edge(a, b, 1, 0, 0.5);
    const int bottom = t.edge(a, c, 1, 0, 0.5);
    t.finish();
    tableinterp& g = t.d.table_grid;
    g.dimensionality = 2;
    g.xaxis.resize(4, 0);
    g.yaxis.resize(3, 0);
    for (int i = 1; i <= 4; ++i)
        g.xaxis[i] = i - 1;
    for (int j = 1; j <= 3; ++j)
        g.yaxis[j] = j - 1;
    g.allocate(4, 3, 0);
    // Rows follow y and columns follow x, both counted from 1, so data2[j][i] is the height at (i
    // - 1, j - 1).
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 4; ++i)
            g.data2[j][i] = (i - 1) + 2.0 * (j - 1);
    // With this set, the grid lines decide the nodes and not the spacing of 0.5 given to the
    // edges. By spacing, the bottom edge of length 3 would get five interior nodes instead of two.
    t.d.regular = 1;
    recmesh m(basis::tri3, true, true);
    meshtest::lay_out(m, t.d);

    // The diagonal crosses x = 1, y = 1 and x = 2, in that order along it; the
    // crossings at its joints give no extra node.
    const lvector& d = m.blist[diagonal];
    ASSERT_EQ(d.length(), 5);
    EXPECT_EQ(d[1], m.jointnode[a]);
    EXPECT_EQ(d[5], m.jointnode[b]);
    // On the diagonal y = 2x / 3: x = 1 gives y = 2/3, y = 1 gives x = 1.5, and x = 2 gives y =
    // 4/3. The nodes must be sorted along the edge, so the y crossing falls between the two x
    // crossings.
    const double want[3][2] = {{1.0, 2.0 / 3}, {1.5, 1.0}, {2.0, 4.0 / 3}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const dpoint3& p = m.xyz[d[k + 2]];
        EXPECT_NEAR(p.x, want[k][0], 1e-12);
        EXPECT_NEAR(p.y, want[k][1], 1e-12);
        // The height comes from the table. As z = x + 2y is linear, interpolation gives it exactly
        // up to rounding, for example 1 + 4/3 at the first crossing.
        EXPECT_NEAR(p.z, p.x + 2 * p.y, 1e-12);
        EXPECT_EQ(m.nodekind[d[k + 2]], coremesh::kind_edge);
        EXPECT_NEAR(m.scale[d[k + 2]], 1.4, 1e-12); // 1.4 x the unit grid spacing
    }
    EXPECT_NEAR(m.scale[m.jointnode[a]], 1.0, 1e-12);

    // An edge lying on a y line is cut by the x lines only, once each.
    const lvector& s = m.blist[bottom];
    ASSERT_EQ(s.length(), 4);
    EXPECT_NEAR(m.xyz[s[2]].x, 1.0, 1e-12);
    EXPECT_NEAR(m.xyz[s[3]].x, 2.0, 1e-12);
    EXPECT_NEAR(m.xyz[s[3]].z, 2.0, 1e-12);
}

TEST(Layout, SpreadoutPlacesPointsAtTheSpacing)
{
    dvector X, W;
    // A length of 2 at spacing 0.5 gives four intervals and so five points. X holds the positions
    // and W the spacing at each point.
    coremesh1::spreadout(X, W, 0.5, 0.5, 0.5, 2.0, 0.0, 1);
    ASSERT_EQ(X.length(), 5);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_NEAR(X[i], 0.5 * (i - 1), 1e-15);
        EXPECT_NEAR(W[i], 0.5, 1e-15);
    }
    // A length of 0 must still give one point, at 0, and not an empty list.
    coremesh1::spreadout(X, W, 0.5, 0.5, 0.5, 0.0, 0.0, 1);
    ASSERT_EQ(X.length(), 1);
    EXPECT_EQ(X[1], 0.0);
    // A minimum count above the natural one, and growth from a fine start.
    coremesh1::spreadout(X, W, 0.5, 0.5, 0.5, 2.0, 0.0, 8);
    // The last argument asks for at least 8 intervals where 4 would do, which makes 9 points; the
    // last one still lands on the full length.
    EXPECT_EQ(X.length(), 9);
    EXPECT_NEAR(X[9], 2.0, 1e-15);
    coremesh1::spreadout(X, W, 0.01, 1.0, 1.0, 1.0, 0.5, 1);
    // Each gap may not be larger than the next. The loop ends one short of the last point because
    // it reads X[i + 1].
    for (int i = 2; i < X.length(); ++i)
        EXPECT_LE(X[i] - X[i - 1], X[i + 1] - X[i] + 1e-12);
}

namespace {
// The line [0, 3] in two segments joined at x = 1, regions 1 and 2.
void line_domain(testdomain& t, double h, bool jump)
{
    t.d.dimension = 1;
    const int a = t.joint(0, 0), b = t.joint(1, 0), c = t.joint(3, 0);
    t.edge(a, b, 1, 0, h);
    t.edge(b, c, 2, 0, h);
    // Kind 7 turns the joint at x = 1 into a jump point, where the two regions do not share a
    // node.
    if (jump) t.d.joints.joint(b).kind = 7;
    t.finish();
}
} // namespace

TEST(Layout, LineCellsFollowTheEdgesAtTheSpacingAsked)
{
    for (std::uint8_t b : {basis::lin2, basis::lin3, basis::lin4}) {
        SCOPED_TRACE(basis_name[b]);
        testdomain t;
        line_domain(t, 0.25, false);
        recmesh m(basis::lin2, true, true);
        // The mesh starts with two-node cells and oned_cells raises them to this basis.
        m.problem_basis = b;
        meshtest::lay_out(m, t.d);
        compmesh1::oned_cells(m);
        EXPECT_EQ(m.basis, b);
        EXPECT_EQ(m.ncells, 12);
        // Length 3 at spacing 0.25 makes 12 cells and 13 end nodes, and each cell adds its inner
        // nodes: 13 in total for lin2, 25 for lin3 and 37 for lin4.
        EXPECT_EQ(m.nnodes, 13 + 12 * (basis_nodes[b] - 2));
        // Ends carry their joints; the cells run one way and are linked.
        EXPECT_EQ(m.faceids(1, 2), 1);
        int last = 0;
        for (int c = 1; c <= m.ncells; ++c) {
            EXPECT_NEAR(m.xyz[m.cellnodes(c, 2)].x - m.xyz[m.cellnodes(c, 1)].x, 0.25, 1e-12);
            EXPECT_EQ(m.region[c], m.xyz[m.cellnodes(c, 1)].x < 1 ? 1 : 2);
            if (m.faceids(c, 1) == 3) last = c;
        }
        EXPECT_GT(last, 0);
        m.find_bounds();
        m.check_mesh(b, 1 | 0x20 | 0x80);
        EXPECT_TRUE(m.messages.empty());
    }
}

TEST(Layout, AFourNodeLineOnZeroToThreeHasItsNodesAtOneAndTwo)
{
    testdomain t;
    t.d.dimension = 1;
    // Spacing equal to the length gives one interval, so a single cell spans the line and its
    // inner nodes fall on the thirds.
    t.edge(t.joint(0, 0), t.joint(3, 0), 1, 0, 3.0);
    t.finish();
    recmesh m(basis::lin2, true, true);
    m.problem_basis = basis::lin4;
    meshtest::lay_out(m, t.d);
    compmesh1::oned_cells(m);
    ASSERT_EQ(m.ncells, 1);
    EXPECT_EQ(m.xyz[m.cellnodes(1, 3)].x, 1.0);
    EXPECT_EQ(m.xyz[m.cellnodes(1, 4)].x, 2.0);
}

TEST(Layout, AJumpPointDoublesItsNodeAndLinksTheCellsAcrossIt)
{
    testdomain t;
    line_domain(t, 0.5, true);
    recmesh m(basis::lin2, true, true);
    m.problem_basis = basis::lin2;
    meshtest::lay_out(m, t.d);
    compmesh1::oned_cells(m);
    // The joint's own node stays with the cell on the left; its image h is the second node at the
    // same place, used by the cell on the right.
    const int j = m.jointnode[2];
    const int h = m.image[j];
    ASSERT_GT(h, 0);
    EXPECT_EQ(m.image[h], j);
    EXPECT_EQ(m.xyz[h].x, 1.0);
    EXPECT_TRUE(m.nodeflags[j] & compmesh::node_jump);
    EXPECT_TRUE(m.nodeflags[h] & compmesh::node_jump);
    EXPECT_EQ(m.nodekind[h], coremesh::kind_joint);
    ASSERT_EQ(m.nodecells[j].length(), 1);
    ASSERT_EQ(m.nodecells[h].length(), 1);
    const int left = m.nodecells[j][1], right = m.nodecells[h][1];
    EXPECT_EQ(m.region[left], 1);
    EXPECT_EQ(m.region[right], 2);
    // The cells have no common node, so the link is stored as a negative cell number, as on a
    // periodic boundary. It must be set from both sides: side 1 of the left cell and side 2 of the
    // right one.
    EXPECT_EQ(m.nabors(left, 1), -right);
    EXPECT_EQ(m.nabors(right, 2), -left);
    m.find_bounds();
    m.check_mesh(basis::lin2, 1 | 0x20 | 0x80);
    m.check_periodics();
    EXPECT_TRUE(m.messages.empty());
}
