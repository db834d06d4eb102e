// Boundary features and target sizes: station tables, joint sizes, the
// near-miss warning, spacing controls, smoothing passes and periodic partners.
#include "domaintest.h"

#include "domain/domainspec.h"

#include "baselib/textfile.h"
#include "problem/pdedat.h"
#include "testproblem.h"
#include "trees/formulas.h"
#include "trees/trees.h"

#include <algorithm>

using namespace domaintest;

namespace {

struct sized
{
    testproblem problem;
    domain d{&problem, problem.formulation};
    quiet_logs logs;
    textfile script;

    sized()
    {
        problem.batch_child = 1;
        d.dimension = 2;
        d.evaluation = problem.domain_def->evaluation; // as the run hands it down
    }
    // A spacing control of constant value; returns its number.
    int control(double value)
    {
        tree* t = trees::value_node(value);
        t->pos = Thrower(&script, 1, 1);
        problem.formulation->mesh_controls.push(t);
        return problem.formulation->mesh_controls.count();
    }
    int at(double x, double y) { return d.joints.find_near2(x, y, 1e-9, 1e-9); }
    int edge(double x0, double y0, double x1, double y1)
    {
        const int a = at(x0, y0), b = at(x1, y1);
        int found = 0;
        for (int e = d.edges.count(); e >= 1; --e) {
            const edgerec& s = d.edges.edge(e);
            if ((s.start == a && s.end == b) || (s.start == b && s.end == a))
                if (!found || s.is_alive()) found = e;
        }
        return found;
    }
    double smallest(int e) const
    {
        const dvector& v = d.edges.edge(e).station_values;
        double m = 1e300;
        for (int k = 1; k <= v.length(); ++k)
            m = std::min(m, v[k]);
        return m;
    }
};

} // namespace

TEST(features, a_lone_straight_edge_gets_sixteen_stations)
{
    sized b;
    region(b.d, regionrec::includereg, rect(0, 0, 10, 10));
    b.d.build_2d_domain();
    b.d.build_features(1);
    EXPECT_DOUBLE_EQ(b.d.default_size, 10);
    for (int e = 1; e <= 4; ++e) {
        SCOPED_TRACE(e);
        const edgerec& s = b.d.edges.edge(e);
        ASSERT_EQ(s.station_dist.length(), 16);
        ASSERT_EQ(s.station_values.length(), 16);
        ASSERT_EQ(s.station_points.length(), 16);
        const double c = 10.0 / 15;
        for (int k = 1; k < 16; ++k)
            EXPECT_NEAR(s.station_dist[k], (k - 1) * c, 1e-12);
        EXPECT_NEAR(s.station_dist[16], 10 - 0.001 * c, 1e-12);
        for (int k = 1; k <= 16; ++k) {
            dpoint on;
            edges::move_dist(s, b.d.joints, s.station_dist[k], on);
            EXPECT_NEAR(s.station_points[k].x, on.x, 1e-12);
            EXPECT_NEAR(s.station_points[k].y, on.y, 1e-12);
            EXPECT_EQ(s.station_points[k].z, 0.0);
            // Grown from the joint sizes at the GROFAC rate, at most the default size.
            const double pos = s.station_dist[k];
            const double gS = b.d.joints.joint(s.start).size, gE = b.d.joints.joint(s.end).size;
            EXPECT_DOUBLE_EQ(s.station_values[k],
                             std::min({gS + 0.3 * pos, gE + 0.3 * (10 - pos), b.d.default_size}));
        }
    }
}

TEST(features, joints_close_to_a_boundary)
{
    struct row
    {
        const char* name;
        double gap;        // of the foreign joint above the bottom side, which is 10 long
        const char* error; // expected text, null for none
        bool near_miss;
        bool analysed; // the analysis would split the side at the tip
    };
    const row rows[] = {
        {"clear", 0.5, nullptr, false, true},
        {"within 1e-4 of the length", 5e-4, nullptr, true, true},
        {"on the side to the merge tolerance", 1e-9,
         "A Boundary Joint is too close to a Boundary(5, 1e-09, 0)\nClick 'Domain'", false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sized b;
        region(b.d, regionrec::includereg, rect(0, 0, 10, 10));
        // A feature edge hanging down from the top towards the bottom side.
        const int tip = b.d.joints.new_joint(5, r.gap, 0);
        const int top = b.d.joints.find_or_add2(5, 5, b.d.bnds);
        b.d.edges.edge(std::abs(edges::make_line_edge(b.d.edges, b.d.joints, top, tip, b.d.bnds)))
            .flags |= edgerec::feature;
        if (r.analysed) b.d.build_2d_domain();
        const rt_exception e = raised([&] { b.d.build_features(10); });
        if (r.error) {
            EXPECT_EQ(e.code, rt_exception::script_error);
            EXPECT_EQ(e.errmsg, r.error);
        } else if (r.near_miss) {
            // A silent run logs the warning and stops.
            EXPECT_EQ(e.code, rt_exception::error);
            EXPECT_NE(b.logs.text().find("A near-miss boundary proximity at (5, 0)\n"
                                         "Demands extremely dense meshing\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(e.code, rt_exception::none) << e.errmsg;
            // The tip's edge is its only edge: at most half its length.
            EXPECT_LE(b.d.joints.joint(tip).size, 0.5 * (5 - r.gap));
        }
    }
}

TEST(features, spacing_controls_and_the_minimum_feature)
{
    {
        SCOPED_TRACE("a region control limits every station");
        sized b;
        const int r = region(b.d, regionrec::includereg, rect(0, 0, 10, 10));
        b.d.regions.region(r).spaces.append(static_cast<std::uint16_t>(b.control(0.25)));
        b.d.build_2d_domain();
        b.d.build_features(1);
        for (int e = 1; e <= 4; ++e) {
            const edgerec& s = b.d.edges.edge(e);
            for (int k = 1; k <= s.station_values.length(); ++k)
                EXPECT_LE(s.station_values[k], 0.25);
        }
        for (int j = 1; j <= 4; ++j)
            EXPECT_LE(b.d.joints.joint(j).size, 0.25);
    }
    {
        SCOPED_TRACE("MIN_FEATURE floors joints and stations");
        sized b;
        const int r = region(b.d, regionrec::includereg, rect(0, 0, 10, 10));
        b.d.regions.region(r).spaces.append(static_cast<std::uint16_t>(b.control(0.25)));
        b.problem.ctl.min_feature = 3;
        b.d.build_2d_domain();
        b.d.build_features(1);
        for (int j = 1; j <= 4; ++j)
            EXPECT_EQ(b.d.joints.joint(j).size, 3);
        for (int e = 1; e <= 4; ++e)
            EXPECT_EQ(b.smallest(e), 3);
    }
    {
        SCOPED_TRACE("a control below 1e-6 of the default size is refused");
        sized b;
        const int r = region(b.d, regionrec::includereg, rect(0, 0, 10, 10));
        b.d.regions.region(r).spaces.append(static_cast<std::uint16_t>(b.control(1e-9)));
        b.d.build_2d_domain();
        const rt_exception e = raised([&] { b.d.build_features(1); });
        EXPECT_EQ(e.code, rt_exception::script_error);
        EXPECT_EQ(e.errmsg, "Mesh Control Size is too small!");
    }
}

TEST(features, spacing_formulas_are_taken_at_each_station)
{
    {
        SCOPED_TRACE("a formula of x grades the bottom side");
        sized b;
        const int r = region(b.d, regionrec::includereg, rect(0, 0, 10, 10));
        tree* h = trees::pair_node(
            ops::addop, trees::value_node(0.05),
            trees::pair_node(ops::mulop, trees::value_node(0.05), trees::coord_node(new tree, 1)));
        b.problem.formulation->mesh_controls.push(h);
        b.d.regions.region(r).spaces.append(
            static_cast<std::uint16_t>(b.problem.formulation->mesh_controls.count()));
        b.d.build_2d_domain();
        b.d.build_features(1);
        const edgerec& s = b.d.edges.edge(b.edge(0, 0, 10, 0));
        for (int k = 1; k <= s.station_values.length(); ++k) {
            const double x = s.station_points[k].x;
            EXPECT_NEAR(s.station_values[k], 0.05 + 0.05 * x, 1e-9) << "station at x = " << x;
        }
    }
    {
        SCOPED_TRACE("a control that reads the solution is passed over");
        sized b;
        const int r = region(b.d, regionrec::includereg, rect(0, 0, 10, 10));
        tree* u = trees::new_node(new tree, ops::varble, 1);
        b.problem.formulation->mesh_controls.push(u);
        b.d.regions.region(r).spaces.append(
            static_cast<std::uint16_t>(b.problem.formulation->mesh_controls.count()));
        b.d.build_2d_domain();
        b.d.build_features(1);
        EXPECT_DOUBLE_EQ(b.d.user_feature({1, 0, 0}, r, 0), 1e300);
        EXPECT_GT(b.smallest(b.edge(0, 0, 10, 0)), 1.0);
    }
    {
        SCOPED_TRACE("a surface slope that reads the solution stops with the point");
        sized b;
        const int r = region(b.d, regionrec::includereg, rect(0, 0, 10, 10));
        b.d.phoney_sheets();
        tree* g = trees::new_node(new tree, ops::vector, 0);
        g->child(1) = trees::new_node(new tree, ops::varble, 1);
        g->child(2) = trees::value_node(0);
        g->child(3) = trees::value_node(1);
        trees::delete_tree(b.d.surface_gradients[r]);
        b.d.surface_gradients[r] = g;
        b.d.surface_trees[r]->pos = Thrower(&b.script, 2, 1); // as a script's surface
        const rt_exception e = raised([&] { b.d.threed_feature({2, 3, 0}, {1, 0, 0}, r); });
        EXPECT_EQ(e.code, rt_exception::script_error);
        EXPECT_EQ(e.errmsg, "Surface function is not computable\nat (2,3)");
    }
}

namespace {

// The strip [0,4] x [0,1], periodic from its left side onto its right side,
// with two feature edges: F near the right side with a fine spacing control
// of its own, G near the left side. F's fineness reaches the right side in
// the first smoothing pass, the left side through the periodic partners after
// it, and G only in the second pass.
struct chain : sized
{
    int left = 0, right = 0, F = 0, G = 0;
    explicit chain(int induction)
    {
        region(d, regionrec::includereg, rect(0, 0, 4, 1));
        F = std::abs(line(d, 3.9, 0.2, 3.9, 0.8));
        G = std::abs(line(d, 0.1, 0.2, 0.1, 0.8));
        d.edges.edge(F).flags |= edgerec::feature;
        d.edges.edge(G).flags |= edgerec::feature;
        d.edges.edge(F).spaces.append(static_cast<std::uint16_t>(control(0.001)));
        const int m = d.periodics.one_more();
        periodicrec& p = d.periodics.map(m);
        p.map = trees::new_node(new tree, ops::vector, 0);
        p.map->child(1) =
            trees::pair_node(ops::addop, trees::coord_node(new tree, 1), trees::value_node(4));
        p.map->child(2) = trees::coord_node(new tree, 2);
        p.map->child(3) = trees::coord_node(new tree, 3);
        p.map->valueclass = 2;
        left = edge(0, 1, 0, 0);
        p.to_edges.append(static_cast<std::uint16_t>(left));
        d.build_2d_domain();
        right = edge(4, 0, 4, 1);
        d.feature_induction = induction;
        d.build_features(4);
    }
};

} // namespace

TEST(features, smoothing_passes_follow_the_feature_induction)
{
    const chain none(0), one(2), two(4);
    // No pass: the right side keeps its own sizes; one pass: F reaches it.
    EXPECT_GT(none.smallest(none.right), 0.1);
    EXPECT_LT(one.smallest(one.right), 0.05);
    // The left side follows its partner after the pass; G needs a second pass.
    EXPECT_LT(one.smallest(one.left), 0.05);
    EXPECT_GT(one.smallest(one.G), 0.1);
    EXPECT_LT(two.smallest(two.G), 0.08);
}

TEST(features, periodic_partners_agree_on_sizes)
{
    chain c(4);
    const periodicrec& p = c.d.periodics.map(1);
    ASSERT_EQ(p.image_edges[1], c.right);
    const edgerec& T = c.d.edges.edge(c.left);
    const edgerec& F = c.d.edges.edge(c.right);
    // At the stations; between them each side interpolates its own stations,
    // so the sizes agree to a small fraction.
    for (int k = 1; k <= T.station_dist.length(); ++k) {
        dpoint3 img;
        p.forward.apply(img, T.station_points[k]);
        EXPECT_LE(T.station_values[k],
                  edges::feature_at(F, c.d.joints, {img.x, img.y}) * (1 + 1e-3));
    }
    for (int k = 1; k <= F.station_dist.length(); ++k) {
        dpoint3 img;
        p.inverse.apply(img, F.station_points[k]);
        EXPECT_LE(F.station_values[k],
                  edges::feature_at(T, c.d.joints, {img.x, img.y}) * (1 + 1e-3));
    }
}

TEST(features, stations_at_the_corners_of_a_hole_keep_a_size)
{
    // Regression: a station on a neighbouring edge of an excluded region's
    // boundary failed the region test and took the size 0.
    sized b;
    region(b.d, regionrec::includereg, rect(0, 0, 4, 4));
    region(b.d, regionrec::excludereg, rect(1, 1, 3, 3));
    b.d.build_2d_domain();
    b.d.build_features(15);
    for (int e = 1; e <= b.d.edges.count(); ++e) {
        if (!b.d.edges.edge(e).is_alive()) continue;
        SCOPED_TRACE(e);
        EXPECT_GT(b.smallest(e), 0.0);
    }
}

TEST(features, stations_beside_a_shared_joint_keep_the_joints_size)
{
    // Regression: the last station of an edge, a thousandth of a step short
    // of its joint, measured to the adjacent edge at that joint and took a
    // size of about 1e-5 (square hole, L-shaped notch).
    struct row
    {
        const char* name;
        bool hole;
    };
    for (const row& r : {row{"square with a hole", true}, row{"L-shape", false}}) {
        SCOPED_TRACE(r.name);
        sized b;
        if (r.hole) {
            region(b.d, regionrec::includereg, rect(0, 0, 4, 4));
            region(b.d, regionrec::excludereg, rect(1, 1, 3, 3));
        } else {
            region(b.d, regionrec::includereg, {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
        }
        b.d.build_2d_domain();
        b.d.build_features(15);
        double joint = 1e300;
        for (int j = 1; j <= b.d.joints.count(); ++j)
            joint = std::min(joint, b.d.joints.joint(j).size);
        for (int e = 1; e <= b.d.edges.count(); ++e) {
            if (!b.d.edges.edge(e).is_alive()) continue;
            SCOPED_TRACE(e);
            EXPECT_GT(b.smallest(e), 0.5 * joint);
        }
    }
}
