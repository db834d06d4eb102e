// The mesher drivers: a built domain of a problem into the problem's mesh.
#include "frontdomains.h"

#include "baselib/rt_exception.h"
#include "mesh/basistable.h"
#include "mesh/gridinput.h"
#include "meshgen/mesher1.h"
#include "meshgen/mesher2.h"
#include "testproblem.h"

#include <gtest/gtest.h>

using namespace meshtest;

// Each row gets a fresh frontcase, so nothing carries over from one shape or basis to the next.
TEST(Drivers, TheTwoDimensionalDriverMeshesInTheProblemsBasis)
{
    struct row
    {
        shape s;
        int basis;
        // The answer expected of has_images: the strip and contact rows must come out with image
        // nodes, the square and the L-shape without.
        bool images;
    };
    const row rows[] = {
        {shape::square, basis::tri3, false},
        {shape::lshape, basis::tri6, false},
        {shape::strip, basis::tri6, true},
        {shape::contact, basis::tri9, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(shape_name(r.s)) + " basis " + std::to_string(r.basis));
        frontcase c(r.s, r.basis);
        c.problem.ctl.ngrid = 15;
        c.problem.ctl.relax2 = 3;
        c.problem.active_domain = &c.d;
        c.problem.mesh = &c.mesh;
        c.d.build_2d_domain();
        // gridinput::of is handed nothing but the problem, so the controls, the domain and the
        // mesh must hang on it, and the domain must be built, before this line.
        gridinput in = gridinput::of(&c.problem);
        EXPECT_TRUE(mesher2::grid2d(in));
        EXPECT_TRUE(c.mesh.messages.empty()) << (c.mesh.messages.empty() ? "" : c.mesh.messages[0]);
        EXPECT_EQ(c.mesh.basis, r.basis);
        EXPECT_EQ(c.mesh.has_images != 0, r.images);
        EXPECT_EQ(c.problem.defect, 0);
        EXPECT_NEAR(measure(c.mesh).area, c.area, 1e-12 * c.area);
        // Meshing must leave the joint table numbered by position: joint j still carries the
        // number j.
        for (int j = 1; j <= c.d.joints.count(); ++j)
            EXPECT_EQ(c.d.joints.joint(j).number, j);
        EXPECT_EQ(c.mesh.blist.length(), 0);
    }
}

TEST(Drivers, TheOneDimensionalDriverLaysLinesAlongTheIntervals)
{
    // Two intervals of a line domain, [0,1] and [1,3].
    testproblem problem;
    problem.batch_child = 1;
    problem.dimension = 1;
    problem.basis = basis::lin3;
    domain d{&problem, problem.formulation};
    d.dimension = 1;
    // Each interval becomes a region of its own, with one loop of a single edge. The loop has to
    // be appended to its region before build_1d_domain runs.
    for (auto [a, b] : {std::pair{0.0, 1.0}, {1.0, 3.0}}) {
        const int r = d.regions.new_region(regionrec::includereg, 0, 1);
        const int l = d.loops.new_loop();
        d.loops.add_edge(l, domaintest::line(d, a, 0, b, 0));
        d.regions.region(r).loops.append(l);
    }
    ASSERT_TRUE(d.build_1d_domain());
    msgmesh m(&problem, basis::lin3);
    m.problem_basis = basis::lin3;
    problem.active_domain = &d;
    problem.mesh = &m;
    problem.ctl.ngrid = 10;
    EXPECT_TRUE(mesher1::grid1d(gridinput::of(&problem)));
    double length = 0;
    int cells = 0;
    for (int c2 = 1; c2 <= m.ncells; ++c2) {
        if (!m.cell_live(c2)) continue;
        ++cells;
        // The difference is signed, so a line laid from right to left would lower the sum. Correct
        // lines add up to 1 + 2 = 3.
        length += m.xyz[m.cellnodes(c2, 2)].x - m.xyz[m.cellnodes(c2, 1)].x;
    }
    EXPECT_NEAR(length, 3.0, 1e-12);
    EXPECT_GE(cells, 8);
    EXPECT_TRUE(m.messages.empty());
}
