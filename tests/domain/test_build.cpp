// The 1D and 2D builds before meshing: fixed points, jump boundaries, history
// points, crossings by feature induction, the activity table.
#include "domaintest.h"

#include "domain/domainspec.h"

#include "problem/pdedat.h"
#include "problem/runreport.h"
#include "testproblem.h"
#include "trees/bcs.h"
#include "trees/formulas.h"
#include "trees/plotrec.h"
#include "trees/trees.h"

#include <atomic>

using namespace domaintest;

namespace {

// A problem whose questions are log lines and a flat 2D domain it owns.
struct built
{
    // Member order matters: d is constructed from the address of problem and from its formulation,
    // so problem must come first. logs comes last and is destroyed first, which gives the thread
    // its old streams back before the domain and the problem go.
    testproblem problem;
    domain d{&problem, problem.formulation};
    quiet_logs logs;

    built()
    {
        problem.batch_child = 1;
        d.dimension = 2;
        d.evaluation = problem.domain_def->evaluation; // as the run hands it down
    }
    // A BC tag holding one condition of the given kind for variable 1.
    int tag(int kind, double value = 0.0)
    {
        // Conditions are looked up in two steps: find_bc gives the number of a single condition,
        // and find_taglist the number of the list that holds it. The list is indexed by variable
        // from 1, so slot 1 is variable 1. The result is what a test stores in the bctag of an
        // edge or a joint before the build.
        bcs& t = problem.formulation->bctable;
        nvector list;
        list.resize(1, -1);
        list[1] = static_cast<std::uint16_t>(t.find_bc(trees::value_node(value), kind, 1, 0));
        return t.find_taglist(list);
    }
    // Two unit squares side by side, [0,1]x[0,1] and [1,2]x[0,1].
    void two_squares()
    {
        // The squares share the side x = 1. The first polygon runs it from (1,0) up to (1,1), the
        // second closes along it from (1,1) down to (1,0), so both loops use one edge in opposite
        // directions.
        region(d, regionrec::includereg, rect(0, 0, 1, 1));
        region(d, regionrec::includereg, rect(1, 0, 2, 1));
    }
    int edge_between(double x0, double y0, double x1, double y1)
    {
        // Finds a side by requesting it again: a line that exists comes back as its own number,
        // negative when it runs the other way, hence the abs. Pass the ends of an existing side,
        // since other points would add a new edge to the domain.
        return std::abs(line(d, x0, y0, x1, y1));
    }
    // A history plot at (x, y).
    void history_at(double x, double y)
    {
        // The histories list holds the number of the plot record, not the point, so a build sees
        // the point only when it is given both the records and the list. Repeated calls add
        // further plots.
        const int r = problem.records->push();
        (*problem.records)[r]->at_points.push(trees::constant_vector(new tree, x, y, 0.0));
        problem.histories.append(r);
    }
    // The 2D build as the run calls it, with the problem's HISTORIES.
    bool build_with_histories() { return d.build_2d_domain(problem.records, &problem.histories); }
};

} // namespace

TEST(build2d, contact_edges_need_a_region_on_both_sides)
{
    {
        SCOPED_TRACE("between two regions: a jump edge");
        built b;
        b.two_squares();
        const int shared = b.edge_between(1, 0, 1, 1);
        b.d.edges.edge(shared).bctag = b.tag(bckind::JMP);
        EXPECT_TRUE(b.d.build_2d_domain());
        ASSERT_EQ(b.d.jump_edges.length(), 1);
        const int e = b.d.jump_edges[1];
        EXPECT_TRUE(b.d.edges.edge(e).flags & edgerec::jump);
        // The edge is identified by the places of its ends, so the test does not rely on it
        // keeping its number through the build. Comparing sums leaves the direction of the edge
        // out of it.
        EXPECT_EQ(b.d.edges.edge(e).start + b.d.edges.edge(e).end,
                  b.d.joints.find_near2(1, 0, 1e-9, 1e-9) +
                      b.d.joints.find_near2(1, 1, 1e-9, 1e-9));
        int flagged = 0;
        for (int k = 1; k <= b.d.edges.count(); ++k)
            flagged += (b.d.edges.edge(k).flags & edgerec::jump) != 0;
        EXPECT_EQ(flagged, 1);
    }
    {
        SCOPED_TRACE("on the outside: refused");
        built b;
        b.two_squares();
        // The bottom side of the first square has a region on one side only.
        b.d.edges.edge(b.edge_between(0, 0, 1, 0)).bctag = b.tag(bckind::JMP);
        const rt_exception e = raised([&] { b.d.build_2d_domain(); });
        EXPECT_EQ(e.code, rt_exception::script_error);
        EXPECT_EQ(e.errmsg, "JUMP condition on exterior boundary");
    }
    {
        SCOPED_TRACE("a value condition outside is no jump");
        built b;
        b.two_squares();
        b.d.edges.edge(b.edge_between(0, 0, 1, 0)).bctag = b.tag(bckind::VAL);
        EXPECT_TRUE(b.d.build_2d_domain());
        EXPECT_EQ(b.d.jump_edges.length(), 0);
    }
}

TEST(build2d, fixed_points_must_lie_in_a_region)
{
    struct row
    {
        const char* name;
        double x, y;
        bool inside;
    };
    const row rows[] = {
        {"inside", 0.5, 0.5, true},
        {"on the boundary", 1.0, 0.5, true},
        {"on a corner", 2.0, 1.0, true},
        {"outside", 2.5, 0.5, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        built b;
        b.two_squares();
        // Unlike the joint() helper, new_joint is not handed the bounds, so the point at x = 2.5
        // does not stretch them. The corner row uses coordinates that a corner joint of the second
        // square already has.
        const int j = b.d.joints.new_joint(r.x, r.y, 0.0);
        b.d.joints.joint(j).kind = jointrec::fixpoint;
        const int lone = b.d.joints.new_joint(0.25, 0.25, 0.0); // no edge, not fixed
        if (r.inside) {
            b.d.build_2d_domain();
            EXPECT_EQ(b.d.joints.joint(j).live, 1);
            // Lying inside a region is not enough to stay live: this joint is inside the first
            // square, but no edge uses it and it is not a fixed point.
            EXPECT_EQ(b.d.joints.joint(lone).live, 0);
            // Joint 1 is the corner (0,0), the first point two_squares() adds; its edges keep it
            // live.
            EXPECT_EQ(b.d.joints.joint(1).live, 1);
        } else {
            const rt_exception e = raised([&] { b.d.build_2d_domain(); });
            EXPECT_EQ(e.code, rt_exception::script_error);
            EXPECT_EQ(e.errmsg, "Fixed Point is Outside Domain!\nClick 'Domain'");
        }
    }
}

TEST(build2d, history_points_may_lie_a_hair_outside)
{
    // The domain is 2 wide: 1 % is 0.02.
    struct row
    {
        const char* name;
        double x, y;
        bool accepted;
    };
    // Percentages refer to the width of 2, also for the point below: -0.01 is 0.5 % of the width,
    // though 1 % of the height. The x of 2.04 is 0.04 outside, twice the allowance.
    const row rows[] = {
        {"inside", 0.5, 0.5, true},         {"on the edge", 2.0, 0.5, true},
        {"0.5 % outside", 2.01, 0.5, true}, {"0.5 % below", 0.5, -0.01, true},
        {"2 % outside", 2.04, 0.5, false},  {"far away", 5.0, 5.0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        built b;
        b.two_squares();
        // A good point goes first, so a refusal must come from checking the second history too.
        b.history_at(0.5, 0.5);
        b.history_at(r.x, r.y);
        if (r.accepted) {
            EXPECT_TRUE(b.build_with_histories());
        } else {
            const rt_exception e = raised([&] { b.build_with_histories(); });
            EXPECT_EQ(e.code, rt_exception::script_error);
            char expected[200];
            // The message reports y lowered by the quantum of the bounds, which is why the
            // expected text is put together after the build has raised.
            std::snprintf(expected, sizeof expected,
                          "History point is outside domain.\n(%g,%g)\nClick 'Domain'", r.x,
                          r.y - b.d.bnds.quantum);
            EXPECT_EQ(e.errmsg, expected);
        }
    }
}

TEST(build2d, crossings_are_split_only_with_feature_induction)
{
    for (int induction : {0, 2}) {
        SCOPED_TRACE(induction);
        built b;
        b.d.feature_induction = induction;
        region(b.d, regionrec::includereg, rect(0, 0, 2, 2));
        // A feature chord crossing the square's right side.
        const int chord = std::abs(line(b.d, 1, 1, 3, 1));
        b.d.edges.edge(chord).flags |= edgerec::feature;
        // Five edges here: four sides and the chord. The chord meets the side x = 2 at (2,1), and
        // splitting both there turns two edges into four, so seven remain with induction on.
        const int before = b.d.edges.count();
        b.d.build_2d_domain();
        if (induction == 0)
            EXPECT_EQ(b.d.edges.count(), before);
        else
            EXPECT_EQ(b.d.edges.count(), before + 2);
    }
}

TEST(build2d, activity_table_follows_the_regions_variables)
{
    built b;
    b.two_squares();
    b.problem.variables.new_variable(nullptr, bstring(), Thrower(), false);
    b.problem.variables.new_variable(nullptr, bstring(), Thrower(), false);
    for (int r = 1; r <= 2; ++r)
        b.d.regions.region(r).variables.resize(2, -1), b.d.regions.region(r).variables.fill(1);
    b.d.regions.region(2).variables[2] = 0;
    b.d.build_2d_domain();
    // The table is kept in the problem, not in the domain, and is indexed by region first, then by
    // variable; only variable 2 of region 2 was switched off.
    const bvector2& act = b.problem.activity;
    EXPECT_EQ(act[1][1], 1);
    EXPECT_EQ(act[1][2], 1);
    EXPECT_EQ(act[2][1], 1);
    EXPECT_EQ(act[2][2], 0);
}

// Regression: the build of many regions heard no stop request (10^4 regions:
// SIGINT unanswered after 80 s). A request waiting at the start ends both the
// analysis and the sizes of the boundaries, and is used up.
TEST(build2d, a_stop_request_ends_the_build_of_many_regions)
{
    for (const bool features : {false, true}) {
        SCOPED_TRACE(features ? "boundary sizes" : "analysis");
        built b;
        // Squares of side 0.8 at a spacing of 1 do not touch, so the 900 regions share no edges.
        for (int i = 0; i < 30; ++i)
            for (int j = 0; j < 30; ++j)
                region(b.d, regionrec::includereg, rect(i, j, i + 0.8, j + 0.8));
        std::atomic<int> word{runword::run};
        b.problem.control_word = &word;
        // The boundary sizes need a finished build, and it must run before the stop is stored, or
        // it would take the request itself.
        if (features) b.d.build_2d_domain();
        word.store(runword::stop);
        const rt_exception e = raised([&] {
            if (features)
                b.d.build_features(10);
            else
                b.d.build_2d_domain();
        });
        EXPECT_EQ(e.code, rt_exception::user_stop);
        // The word is back at run, so the same request cannot end a later step as well.
        EXPECT_EQ(word.load(), runword::run);
    }
}

TEST(build2d, flat_sheets_for_every_region)
{
    built b;
    b.two_squares();
    b.d.phoney_sheets();
    ASSERT_EQ(b.d.surface_trees.count(), 2);
    for (int r = 1; r <= 2; ++r) {
        EXPECT_EQ(b.d.surface_trees[r]->op, ops::zcoord);
        ASSERT_NE(b.d.surface_gradients[r], nullptr);
        EXPECT_EQ(b.d.surface_gradients[r]->op, ops::vector);
        EXPECT_NE(b.d.surface_hessians[r], nullptr);
    }
}

namespace {

// A 1D domain of intervals [0,1] and [1,2] as two regions of one edge each.
struct line1d : built
{
    int r1 = 0, r2 = 0;
    line1d()
    {
        // The constructor of built has already run and set 2, so the dimension is changed here,
        // before any edge is made.
        d.dimension = 1;
        r1 = interval(0, 1);
        r2 = interval(1, 2);
    }
    // An interval is a loop of a single open edge on y = 0. Intervals with a common end share its
    // joint, because line() merges joints.
    int interval(double a, double c)
    {
        const int r = d.regions.new_region(regionrec::includereg, 0, 1);
        const int l = d.loops.new_loop();
        d.loops.add_edge(l, line(d, a, 0, c, 0));
        d.regions.region(r).loops.append(l);
        return r;
    }
    int at(double x) { return d.joints.find_near2(x, 0, 1e-9, 1e-9); }
};

} // namespace

TEST(build1d, intervals_get_their_region_on_both_sides)
{
    line1d b;
    EXPECT_TRUE(b.d.build_1d_domain());
    for (int e = 1; e <= 2; ++e) {
        const edgerec& s = b.d.edges.edge(e);
        // Region and edge numbers agree because each interval adds one of both, in the same order.
        // With no left or right in 1D, both sides name the region that contains the edge.
        EXPECT_EQ(s.left, e);
        EXPECT_EQ(s.right, e);
        ASSERT_EQ(s.regions.length(), 1);
        EXPECT_EQ(s.regions[1], e);
    }
    const jointrec& middle = b.d.joints.joint(b.at(1));
    ASSERT_EQ(middle.edges.length(), 2);
    ASSERT_EQ(middle.regions.length(), 2);
    EXPECT_EQ(middle.regions[1], b.r1);
    EXPECT_EQ(middle.regions[2], b.r2);
    EXPECT_EQ(b.d.joints.joint(b.at(0)).regions.length(), 1);
}

TEST(build1d, contact_points_must_join_two_regions)
{
    {
        SCOPED_TRACE("between the intervals");
        line1d b;
        // In 1D the contact condition sits on a joint instead of an edge, and the build lists it
        // in jump_joints.
        b.d.joints.joint(b.at(1)).bctag = b.tag(bckind::JMP);
        b.d.build_1d_domain();
        ASSERT_EQ(b.d.jump_joints.length(), 1);
        EXPECT_EQ(b.d.jump_joints[1], b.at(1));
        EXPECT_EQ(b.d.joints.joint(b.at(1)).kind & 7, 7);
    }
    {
        SCOPED_TRACE("at the end");
        line1d b;
        // The joint at x = 2 ends only the second interval, so there is no region beyond it to be
        // in contact with.
        b.d.joints.joint(b.at(2)).bctag = b.tag(bckind::JMP);
        const rt_exception e = raised([&] { b.d.build_1d_domain(); });
        EXPECT_EQ(e.code, rt_exception::script_error);
        EXPECT_EQ(e.errmsg, "JUMP condition on exterior boundary");
    }
}

TEST(build1d, crossings_are_split_even_without_feature_induction)
{
    line1d b;
    b.d.feature_induction = 0;
    // An interval over both: [0.5, 1.5] crosses joint 1 of the others.
    b.interval(0.5, 1.5);
    b.d.build_1d_domain();
    // Three intervals went in, so more than three edges means that at least one was cut.
    EXPECT_GT(b.d.edges.count(), 3);
    EXPECT_NE(b.at(0.5), 0);
}
