// Relaxation: the barrier relaxer's constants and node moves, its passes,
// and the smoothers of plane triangle meshes.
#include "meshbuild.h"

#include "baselib/dvector.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"
#include "meshgen/relaxer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using meshtest::recmesh;

namespace {
// A hexagon of six triangles around node 1 (interior) with the ring nodes
// 2..7 on the boundary, centred at (cx, cy); spacing 1 at every node.
void hexagon(recmesh& m, dvector& s, double cx = 0, double cy = 0)
{
    m.new_node(dpoint3{cx, cy, 0}, 1);
    for (int k = 0; k < 6; ++k) {
        const double a = k * M_PI / 3;
        const int n = m.new_node(dpoint3{cx + std::cos(a), cy + std::sin(a), 0}, 1);
        m.nodekind[n] = coremesh::kind_edge;
    }
    for (int k = 0; k < 6; ++k)
        coremesh2::new_tri(m, 1, 2 + k, 2 + (k + 1) % 6, 1);
    coremesh2::resolve_nabors2(m);
    s.resize(m.nnodes, m.nnodes);
    for (int i = 1; i <= m.nnodes; ++i)
        s[i] = 1.0;
}
} // namespace

TEST(Relax, BarrierConstantsForRatioFour)
{
    relaxer r(4);
    EXPECT_NEAR(r.rate, 3.2530809179474236, 1e-12);
    EXPECT_NEAR(r.weight, 0.062873810045629, 1e-14);
    EXPECT_NEAR(r.rest, r.weight + std::exp(-r.rate), 1e-15);
}

TEST(Relax, ANodeGoesBackToTheCentreOfItsRing)
{
    struct row
    {
        const char* name;
        double dx, dy, far_from_origin;
    };
    const row rows[] = {
        {"centred: stays", 0, 0, 0},
        {"displaced towards a side", 0.3, 0.1, 0},
        {"displaced the other way", -0.25, -0.2, 0},
        {"far from the origin", 0.3, -0.2, 1e6},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh m(basis::tri3, true, false);
        dvector s;
        hexagon(m, s, r.far_from_origin, r.far_from_origin);
        const std::vector<dpoint3> ring(&m.xyz[2], &m.xyz[2] + 6);
        m.xyz[1].x += r.dx, m.xyz[1].y += r.dy;
        relaxer x(4);
        x.mesh = &m;
        x.meshmin2(1, s);
        EXPECT_NEAR(m.xyz[1].x, r.far_from_origin, 1e-6);
        EXPECT_NEAR(m.xyz[1].y, r.far_from_origin, 1e-6);
        EXPECT_LT(x.steps, relaxer::max_steps);
        for (int k = 2; k <= 7; ++k)
            EXPECT_TRUE(m.xyz[k].x == ring[k - 2].x && m.xyz[k].y == ring[k - 2].y);
    }
}

TEST(Relax, PassesMoveOnlyInteriorNodesOfTheRegion)
{
    // Two hexagons side by side, their centres in regions 1 and 2.
    recmesh m(basis::tri3, true, false);
    dvector s;
    hexagon(m, s);
    const int second = m.nnodes + 1;
    m.new_node(dpoint3{5.2, 0.1, 0}, 2);
    for (int k = 0; k < 6; ++k) {
        const double a = k * M_PI / 3;
        const int v = m.new_node(dpoint3{5 + std::cos(a), std::sin(a), 0}, 2);
        m.nodekind[v] = coremesh::kind_edge;
    }
    for (int k = 0; k < 6; ++k)
        coremesh2::new_tri(m, second, second + 1 + k, second + 1 + (k + 1) % 6, 2);
    coremesh2::resolve_nabors2(m);
    s.resize(m.nnodes, m.nnodes);
    for (int i = 1; i <= m.nnodes; ++i)
        s[i] = 1.0;
    m.xyz[1].x = 0.2;
    std::vector<double> before_x(m.nnodes + 1);
    for (int i = 1; i <= m.nnodes; ++i)
        before_x[i] = m.xyz[i].x + 10 * m.xyz[i].y;
    const int passes = relaxer::relax2(m, 0.01, 1, s);
    EXPECT_GE(passes, 1);
    EXPECT_NEAR(m.xyz[1].x, 0.0, 1e-6);
    for (int i = 2; i <= m.nnodes; ++i)
        EXPECT_EQ(m.xyz[i].x + 10 * m.xyz[i].y, before_x[i]) << i; // region 2 and boundaries stay
    // A second run finds nothing to move: one pass.
    EXPECT_EQ(relaxer::relax2(m, 0.01, 0, s), 2); // region 2's centre moves in the first pass
    EXPECT_EQ(relaxer::relax2(m, 0.01, 0, s), 1);
}

TEST(Relax, SmoothersKeepBoundaryNodesAndCentreTheRing)
{
    // The far rows guard the stopping box of the apex relaxation: a box that
    // starts at the origin stopped a mesh far from it after a pass or two.
    for (int method : {1, 2}) {
        for (double far : {0.0, 1e5}) {
            SCOPED_TRACE((method == 1 ? std::string("stretch") : std::string("apex")) +
                         (far > 0 ? " far" : " near"));
            recmesh m(basis::tri3, true, false);
            dvector s;
            hexagon(m, s, far, far);
            const std::vector<dpoint3> ring(&m.xyz[2], &m.xyz[2] + 6);
            m.xyz[1].x += 0.3;
            lvector none;
            const int passes = method == 1 ? coremesh2::stretch_mesh(m, 1e-6, s, none)
                                           : coremesh2::relax_mesh(m, 1e-6, s);
            EXPECT_GT(passes, 1);
            // The apexes blend at random and settle within 1 %.
            const double tol = method == 1 ? 1e-4 : 0.01;
            EXPECT_NEAR(m.xyz[1].x, far, tol);
            EXPECT_NEAR(m.xyz[1].y, far, tol);
            for (int k = 2; k <= 7; ++k)
                EXPECT_TRUE(m.xyz[k].x == ring[k - 2].x && m.xyz[k].y == ring[k - 2].y);
        }
    }
    {
        SCOPED_TRACE("an excluded region does not pull");
        recmesh m(basis::tri3, true, false);
        dvector s;
        hexagon(m, s);
        m.xyz[1].x += 0.3;
        lvector excluded;
        excluded.append(1);
        EXPECT_EQ(coremesh2::stretch_mesh(m, 1e-6, s, excluded), 1);
        EXPECT_EQ(m.xyz[1].x, 0.3);
    }
    {
        SCOPED_TRACE("a side of zero length adds no apex");
        dpoint3 acc{0, 0, 0};
        EXPECT_EQ(coremesh2::ortho2(acc, {1, 1, 0}, {1, 1, 0}, 1.0), 0.0);
        EXPECT_EQ(acc.x, 0.0);
    }
}
