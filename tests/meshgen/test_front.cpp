// The 2D node front: regions of plane domains meshed into checked triangle
// meshes, the size field and its index, the pick queue.
#include "meshbuild.h"
#include "meshcheck.h"
#include "testdomain.h"

#include "fem/basistable.h"
#include "mesh/compmesh2.h"
#include "meshgen/nodefront2.h"

#include <gtest/gtest.h>

#include <cmath>

using meshtest::recmesh;
using meshtest::testdomain;

namespace {
// A rectangle [0,w] x [0,h] as region 1 with boundary spacing s.
void rectangle(testdomain& t, double w, double h, double s)
{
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
    t.d.default_size = default_size;
    m.has_scale = 1;
    meshtest::lay_out(m, t.d);
    nodefront2 f(nullptr, m, &t.d, 1e36, 4.0);
    return f.meshgen("test", 0) && f.defects == 0;
}
} // namespace

TEST(Front, MeshesTheUnitSquareIntoACheckedMesh)
{
    for (const double s : {1.0 / 4, 1.0 / 15, 1.0 / 40}) {
        SCOPED_TRACE(s);
        testdomain t;
        rectangle(t, 1, 1, s);
        recmesh m(basis::tri3, true, false);
        t.d.default_size = 1.0 / 15;
        meshtest::lay_out(m, t.d);
        ASSERT_TRUE(compmesh2::newmesh(m, 0, false, "square", 3, 1, 0));
        m.check_mesh(basis::tri3, 127);
        EXPECT_TRUE(m.messages.empty()) << (m.messages.empty() ? "" : m.messages[0]);
        const meshtest::quality q = meshtest::measure(m);
        EXPECT_NEAR(q.area, 1.0, 1e-12);
        EXPECT_GT(q.min_area, 0);
        EXPECT_EQ(meshtest::link_faults(m), 0);
        EXPECT_GE(q.min_angle, 15) << q.text();
        EXPECT_GE(q.mean_ratio, 0.85) << q.text();
        std::printf("square s=%g: %s\n", s, q.text().c_str());
    }
}
