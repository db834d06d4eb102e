// The mesh of a domain that carries a table grid: a node at every grid point
// inside a region, two triangles per grid square, boundary ids, heights.
#include "frontdomains.h"

#include "mesh/basistable.h"
#include "mesh/compmesh1.h"
#include "mesh/compmesh2.h"
#include "meshgen/compmesh2_newmesh.h"
#include "meshinput.h"
#include "testproblem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

using namespace domaintest;
using meshtest::msgmesh;

namespace {
// Region 1 the triangle below the diagonal of the unit square, region 2 the
// square [1,2] x [0,1]; the grid has steps of 1/4 over region 1 and of 1/2 in
// x over region 2, the height z = x + 10 y at every grid point.
struct tablecase
{
    testproblem problem;
    domain d{&problem, problem.formulation};
    quiet_logs logs;
    msgmesh mesh{&problem, basis::tri3};

    tablecase()
    {
        problem.batch_child = 1;
        problem.dimension = 2;
        problem.basis = basis::tri3;
        d.dimension = 2;
        region(d, regionrec::includereg, {{0, 0}, {1, 0}, {1, 1}});
        region(d, regionrec::includereg, rect(1, 0, 2, 1));
        problem.active_domain = &d;
        problem.mesh = &mesh;
        d.build_2d_domain();
        d.build_features(4);
        tableinterp& t = d.table_grid;
        d.regular = 1;
        t.dimensionality = 2;
        const double xs[] = {0, 0.25, 0.5, 0.75, 1, 1.5, 2}, ys[] = {0, 0.25, 0.5, 0.75, 1};
        t.xaxis.resize(0, -1);
        t.yaxis.resize(0, -1);
        for (double x : xs)
            t.xaxis.append(x);
        for (double y : ys)
            t.yaxis.append(y);
        t.allocate(t.xaxis.length(), t.yaxis.length(), 0);
        for (int k = 1; k <= t.yaxis.length(); ++k)
            for (int l = 1; l <= t.xaxis.length(); ++l)
                t.data2[k][l] = t.xaxis[l] + 10 * t.yaxis[k];
        mesh.dom = &d;
        mesh.set_basis(basis::tri3);
        mesh.problem_basis = basis::tri3;
        compmesh1::joint_nodes(mesh);
        compmesh1::grid_edges(mesh, 0);
    }
};
} // namespace

TEST(TableMesh, GridPointsInsideBecomeNodesAndSquaresTriangles)
{
    tablecase c;
    msgmesh& m = c.mesh;
    meshtest::meshinput in(m.problem);
    ASSERT_TRUE(compmesh2::newmesh(m, in.get(), 4, true, "table", 3, 1, 0));
    m.check_mesh(basis::tri3, 127);
    EXPECT_TRUE(m.messages.empty()) << (m.messages.empty() ? "" : m.messages[0]);

    // Nodes: the 15 grid points of the triangle and the 10 of x = 1.5 and 2,
    // boundary nodes taken over (no two nodes at one place); none above the
    // diagonal, where the grid points lie in no region.
    int nodes = 0;
    std::set<std::pair<double, double>> places;
    for (int n = 1; n <= m.nnodes; ++n) {
        if (!m.node_live(n)) continue;
        ++nodes;
        const dpoint3& p = m.xyz[n];
        places.insert({p.x, p.y});
        EXPECT_TRUE(p.x >= 1 || p.y <= p.x + 1e-12) << p.x << "," << p.y;
        // Grid and edge nodes have the height of the table; joint nodes stay
        // where the layout put them.
        if (m.nodekind[n] != coremesh::kind_joint) {
            EXPECT_NEAR(p.z, p.x + 10 * p.y, 1e-12);
        }
        EXPECT_GT(m.nodecells[n].length(), 0) << n;
    }
    EXPECT_EQ(nodes, 25);
    EXPECT_EQ(static_cast<int>(places.size()), nodes);

    // Cells: two per full square, one per square cut by the diagonal (4);
    // each in the region of its centroid; the plane areas add up.
    int cells[3] = {0, 0, 0};
    double area[3] = {0, 0, 0};
    int ids = 0;
    for (int i = 1; i <= m.ncells; ++i) {
        if (!m.cell_live(i)) continue;
        const dpoint3 &A = m.xyz[m.cellnodes(i, 1)], &B = m.xyz[m.cellnodes(i, 2)],
                      &C = m.xyz[m.cellnodes(i, 3)];
        const double a = 0.5 * ((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x));
        EXPECT_GT(a, 0) << i;
        const int r = m.region[i];
        ASSERT_TRUE(r == 1 || r == 2) << r;
        EXPECT_EQ(r, (A.x + B.x + C.x) / 3 < 1 ? 1 : 2);
        ++cells[r];
        area[r] += a;
        for (int j = 1; j <= 3; ++j) {
            if (m.faceids(i, j) > 0) ++ids;
            if (m.nabors(i, j) == 0) {
                EXPECT_GT(m.faceids(i, j), 0) << i << " side " << j;
            }
        }
    }
    EXPECT_EQ(cells[1], 16);
    EXPECT_EQ(cells[2], 16);
    EXPECT_NEAR(area[1], 0.5, 1e-12);
    EXPECT_NEAR(area[2], 1.0, 1e-12);
    // Boundary sides: 4 + 4 along the triangle's bottom and diagonal, 2 + 4 + 2
    // around the square, and the 4 sides of x = 1 seen from both regions.
    EXPECT_EQ(ids, 24);

    // A new interior node takes its region and the diagonal of its grid steps.
    for (int n = 1; n <= m.nnodes; ++n) {
        if (!m.node_live(n) || m.nodekind[n] != coremesh::kind_interior) continue;
        if (m.xyz[n].x == 1.5 && m.xyz[n].y == 0.5) {
            EXPECT_EQ(m.nodeentity[n], 2);
            EXPECT_NEAR(m.scale[n], std::hypot(0.5, 0.25), 1e-15);
        }
    }
}
