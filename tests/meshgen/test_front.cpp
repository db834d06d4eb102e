// The 2D node front: regions of plane domains meshed into checked triangle
// meshes, the size field and its index, the pick queue.
#include "meshbuild.h"
#include "meshcheck.h"
#include "testdomain.h"

#include "baselib/threadinfo.h"
#include "mesh/basistable.h"
#include "mesh/compmesh2.h"
#include "meshgen/compmesh2_newmesh.h"
#include "meshgen/nodefront2.h"
#include "meshinput.h"
#include "problem/pdedat.h"
#include "testproblem.h"

#include <gtest/gtest.h>

#include <cmath>

using meshtest::recmesh;
using meshtest::testdomain;

namespace {
// A rectangle [0,w] x [0,h] as region 1 with boundary spacing s.
void rectangle(testdomain& t, double w, double h, double s)
{
    // This is the first region of a new domain, hence number 1. The four edges then run
    // counterclockwise from the origin and close at joint a, and finish comes after the last of
    // them.
    t.d.regions.new_region(regionrec::includereg, 0, 0);
    const int a = t.joint(0, 0), b = t.joint(w, 0), c = t.joint(w, h), d = t.joint(0, h);
    t.edge(a, b, 1, 0, s);
    t.edge(b, c, 1, 0, s);
    t.edge(c, d, 1, 0, s);
    t.edge(d, a, 1, 0, s);
    t.finish();
}

// Lays out the boundary and runs the front over every region.
bool run_front(recmesh& m, testdomain& t, double default_size)
{
    // The default size and has_scale are set before the boundary is laid out, and the front starts
    // from the laid-out nodes. A true return of meshgen is not enough here: a region given up as
    // defective counts as a failure too.
    t.d.default_size = default_size;
    m.has_scale = 1;
    meshtest::lay_out(m, t.d);
    nodefront2 f(nullptr, m, &t.d, 1e36, 4.0);
    return f.meshgen("test", 0) && f.defects == 0;
}
} // namespace

TEST(Front, MeshesTheUnitSquareIntoACheckedMesh)
{
    // The spacings lie on both sides of the default size 1/15: a coarse boundary, one that equals
    // it and a fine one.
    for (const double s : {1.0 / 4, 1.0 / 15, 1.0 / 40}) {
        SCOPED_TRACE(s);
        testdomain t;
        rectangle(t, 1, 1, s);
        recmesh m(basis::tri3, true, false);
        t.d.default_size = 1.0 / 15;
        meshtest::lay_out(m, t.d);
        meshtest::meshinput in(m.problem);
        ASSERT_TRUE(compmesh2::newmesh(m, in.get(), 0, false, "square", 3, 1, 0));
        m.check_mesh(basis::tri3, 127);
        EXPECT_TRUE(m.messages.empty()) << (m.messages.empty() ? "" : m.messages[0]);
        const meshtest::quality q = meshtest::measure(m);
        // The area and the smallest cell are read together: cells that all have positive area and
        // add up to 1 leave no room for a hole hidden by an overlap.
        EXPECT_NEAR(q.area, 1.0, 1e-12);
        EXPECT_GT(q.min_area, 0);
        EXPECT_EQ(meshtest::link_faults(m), 0);
        EXPECT_GE(q.min_angle, 15) << q.text();
        EXPECT_GE(q.mean_ratio, 0.85) << q.text();
        std::printf("square s=%g: %s\n", s, q.text().c_str());
    }
}

namespace {
// The first message holding the text, "" when none.
std::string message_with(const recmesh& m, const char* text)
{
    for (const std::string& s : m.messages)
        if (s.find(text) != std::string::npos) return s;
    return "";
}
} // namespace

TEST(Front, SmallLoopsCloseWithoutNewNodes)
{
    {
        SCOPED_TRACE("a triangle with one segment per side: one cell");
        testdomain t;
        t.d.regions.new_region(regionrec::includereg, 0, 0);
        const int a = t.joint(0, 0), b = t.joint(1, 0), c = t.joint(0.5, 0.8);
        // A spacing of 5 is longer than any side, so no side is divided and the front starts with
        // just three nodes. The single cell has the area 1 * 0.8 / 2 = 0.4.
        t.edge(a, b, 1, 0, 5), t.edge(b, c, 1, 0, 5), t.edge(c, a, 1, 0, 5);
        t.finish();
        recmesh m(basis::tri3, true, false);
        ASSERT_TRUE(run_front(m, t, 1.0));
        EXPECT_EQ(meshtest::measure(m).cells, 1);
        EXPECT_EQ(m.nnodes, 3);
        EXPECT_NEAR(meshtest::measure(m).area, 0.4, 1e-15);
    }
    {
        SCOPED_TRACE("four nodes: two cells split along the shorter diagonal");
        testdomain t;
        t.d.regions.new_region(regionrec::includereg, 0, 0);
        // A leaning parallelogram, so that its diagonals differ: b to d is sqrt(1.7^2 + 1), about
        // 1.97, and a to c is sqrt(2.3^2 + 1), about 2.51. The cut must run from b to d.
        const int a = t.joint(0, 0), b = t.joint(2, 0), c = t.joint(2.3, 1), d = t.joint(0.3, 1);
        t.edge(a, b, 1, 0, 5), t.edge(b, c, 1, 0, 5), t.edge(c, d, 1, 0, 5), t.edge(d, a, 1, 0, 5);
        t.finish();
        recmesh m(basis::tri3, true, false);
        ASSERT_TRUE(run_front(m, t, 5.0));
        ASSERT_EQ(meshtest::measure(m).cells, 2);
        EXPECT_EQ(m.nnodes, 4);
        const int nb = m.jointnode[b], nd = m.jointnode[d];
        // Two nodes share a cell when an edge of the mesh joins them, so b and d must have a
        // common cell, while a and c, on opposite sides of the cut, must have none.
        EXPECT_GT(m.common_cell(nb, nd), 0);
        EXPECT_EQ(m.common_cell(m.jointnode[a], m.jointnode[c]), 0);
    }
}

TEST(Front, ABrokenBoundaryLeavesTheRegionUnmeshed)
{
    // The left side is cut at (0, 0.5), where a dangling edge of the region
    // starts: three segments meet there.
    testdomain t;
    t.d.regions.new_region(regionrec::includereg, 0, 0);
    const int a = t.joint(0, 0), b = t.joint(1, 0), c = t.joint(1, 1), d = t.joint(0, 1);
    // Joint e divides the left side into d-e and e-a, and the third segment e-f ends at f inside
    // the square, where nothing continues it.
    const int e = t.joint(0, 0.5), f = t.joint(0.5, 0.5);
    t.edge(a, b, 1, 0, 0.25), t.edge(b, c, 1, 0, 0.25), t.edge(c, d, 1, 0, 0.25);
    t.edge(d, e, 1, 0, 0.25), t.edge(e, a, 1, 0, 0.25), t.edge(e, f, 1, 0, 0.25);
    t.finish();
    recmesh m(basis::tri3, true, false);
    t.d.default_size = 0.25;
    m.has_scale = 1;
    meshtest::lay_out(m, t.d);
    testproblem problem;
    problem.batch_child = 1;
    FILE* sink = std::tmpfile();
    FILE* old = threadinfo::current()->log;
    // The log belongs to the thread and not to this front, so it is pointed at a scratch file for
    // the one call and put back before that file is closed.
    threadinfo::current()->log = sink;
    meshtest::meshinput in(&problem);
    nodefront2 front(in.get(), m, &t.d, 1e36, 4.0);
    front.meshgen("broken", 0);
    threadinfo::current()->log = old;
    std::fclose(sink);
    EXPECT_EQ(message_with(m, "Region 1 Boundary is broken at"),
              "Region 1 Boundary is broken at (0,0.5,0)");
    EXPECT_EQ(meshtest::measure(m).cells, 0);
    EXPECT_GE(front.defects, 1);
    // The run is marked: no solve runs on this mesh.
    EXPECT_TRUE(problem.defect & pdedat::mesh_defect);
}

TEST(Front, ABoundaryTouchingItselfSplitsIntoTwinLoops)
{
    // Two squares of one region meeting at the point (1, 1).
    testdomain t;
    t.d.regions.new_region(regionrec::includereg, 0, 0);
    // Joint p is the corner of both squares and ends four edges: b-p, p-d, p-f and h-p. Both
    // squares are listed counterclockwise, the lower left one first.
    const int a = t.joint(0, 0), b = t.joint(1, 0), p = t.joint(1, 1), d = t.joint(0, 1);
    const int f = t.joint(2, 1), g = t.joint(2, 2), h = t.joint(1, 2);
    for (auto [u, v] : {std::pair{a, b}, {b, p}, {p, d}, {d, a}, {p, f}, {f, g}, {g, h}, {h, p}})
        t.edge(u, v, 1, 0, 0.2);
    t.finish();
    recmesh m(basis::tri3, true, false);
    ASSERT_TRUE(run_front(m, t, 0.2));
    EXPECT_TRUE(message_with(m, "Frontal Mesh not Closed!").empty());
    const meshtest::quality q = meshtest::measure(m);
    EXPECT_NEAR(q.area, 2.0, 1e-12);
    EXPECT_GT(q.min_area, 0);
    // The pinch stays one node of the mesh, in cells of both squares.
    const int n = m.jointnode[p];
    // x sums up to the centroid of a cell. The squares lie on either side of x = 1, so a centroid
    // below 1 belongs to the lower left square and any other to the upper right one.
    bool left = false, right = false;
    for (int k = 1; k <= m.nodecells[n].length(); ++k) {
        const int c = m.nodecells[n][k];
        double x = 0;
        for (int j = 1; j <= 3; ++j)
            x += m.xyz[m.cellnodes(c, j)].x / 3;
        (x < 1 ? left : right) = true;
    }
    EXPECT_TRUE(left && right);
}

TEST(Front, TheIndexedSizeFieldIsTheScannedOne)
{
    for (const double grow : {0.3, 0.0, 1.0}) {
        SCOPED_TRACE(grow);
        testdomain t;
        t.d.regions.new_region(regionrec::includereg, 0, 0);
        // Graded boundary: spacing from 0.01 to 0.2 along the bottom.
        const int a = t.joint(0, 0), b = t.joint(2, 0), c = t.joint(2, 1), d = t.joint(0, 1);
        const int e = t.edge(a, b, 1, 0, 0.01);
        t.spacing(e, 0.01, 0.2, 21);
        t.edge(b, c, 1, 0, 0.2), t.edge(c, d, 1, 0, 0.1), t.edge(d, a, 1, 0, 0.05);
        t.finish();
        recmesh m(basis::tri3, true, false);
        t.d.default_size = 0.25;
        m.has_scale = 1;
        meshtest::lay_out(m, t.d);
        nodefront2 front(nullptr, m, &t.d, 1e36, 4.0);
        front.grow = grow;
        front.max_passes = 0; // the tables only: no link is made
        front.meshgen("sizes", 0);
        // The size field is asked directly below, outside a run of meshgen, so the region it works
        // for is set by hand.
        front.region = 1;
        // A small congruential generator with a fixed seed, so every growth value is tried at the
        // same points. Unsigned overflow wraps by definition. The lowest eight bits are dropped
        // because they repeat after short periods, and the result runs from 0 to 1 with both ends
        // included.
        unsigned s = 12345;
        auto next = [&] {
            s = s * 1103515245u + 12345u;
            return ((s >> 8) & 0xffff) / 65535.0;
        };
        // The smallest size held by a node that is not interior, needed for the check without
        // growth.
        double smallest = 1e300;
        for (int i = 1; i <= m.nnodes; ++i)
            if (m.nodekind[i] != coremesh::kind_interior) smallest = std::min(smallest, m.scale[i]);
        for (int k = 0; k < 2000; ++k) {
            // The points reach half a unit past the 2 by 1 rectangle on each side: x from -0.5 to
            // 2.5 and y from -0.5 to 1.5. The field must agree outside the region as well.
            const dpoint3 x{-0.5 + 3 * next(), -0.5 + 2 * next(), 0};
            // The plain scan gives the reference value, and the flag is cleared again before the
            // indexed call. The two are compared for exact equality, so the index may not even
            // change the rounding.
            front.plain_scans = true;
            const double want = front.bspace_feature(x);
            front.plain_scans = false;
            ASSERT_EQ(front.bspace_feature(x), want) << x.x << " " << x.y;
            if (grow == 0) {
                // Without growth the distance to a boundary node no longer counts: every point
                // gets the smallest boundary size, capped by the default size 0.25.
                ASSERT_EQ(want, std::min(0.25, smallest));
            }
        }
    }
}
