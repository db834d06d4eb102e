// Boundary edits: spline paths, fillets and bevels, splitting edges at joints
// and crossings, merging edges drawn twice with their tags, loops and
// periodic lists.
#include "domaintest.h"

#include "baselib/Progress.h"
#include "baselib/textfile.h"
#include "problem/pdedat.h"
#include "testproblem.h"
#include "trees/formulas.h"

#include <cmath>

using namespace domaintest;

namespace {
constexpr double pi = 3.14159265358979323846;

// Entries are signed edge numbers, negative where the loop runs the edge from its end to its
// start. They are copied into a vector so that a whole loop can be compared at once.
std::vector<int> loop_of(const domain& d, int l)
{
    const lvector& v = d.loops.loop(l).edges;
    return {v.begin(), v.end()};
}

// A fillet or bevel request at the corner (1, 1) of the path (0,1) (1,1) (1,0):
// the short edge between two joints at the corner, as the reader places it.
struct corner
{
    domain d{nullptr};
    // p arrives at the corner, f is the short edge inside it and n leaves it.
    int p, f, n;
    // The angle is the turn from p to n, not the angle enclosed between them: 90 sends n to (1,
    // 0), and 60 leaves an enclosed angle of 120 degrees.
    corner(std::uint32_t request, double size, double angle_degrees = 90)
    {
        const double a = angle_degrees * pi / 180;
        const int j0 = d.joints.new_joint(1 - std::cos(pi - a) * 0 - 1, 1, 0); // (0, 1)
        const int c1 = d.joints.new_joint(1, 1, 0);
        // Two separate joints at one position are made directly, so that f has its own start and
        // end although its length is still zero.
        const int c2 = d.joints.new_joint(1, 1, 0);
        const int j3 = d.joints.new_joint(1 + std::cos(a), 1 - std::sin(a), 0);
        p = edges::make_line_edge(d.edges, d.joints, j0, c1, d.bnds);
        f = edges::new_edge(d.edges, c1, c2);
        edgerec& fe = d.edges.edge(f);
        fe.flags |= request;
        // For both kinds of request the size travels in arc.rx: the radius of a fillet, or the
        // chord length of a bevel.
        fe.arc.rx = size;
        n = edges::make_line_edge(d.edges, d.joints, c2, j3, d.bnds);
    }
};
} // namespace

TEST(edits, spline_paths)
{
    quiet_logs q;
    domain d(nullptr);
    lvector js, es;
    const dpoint pts[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}};
    for (const dpoint& p : pts)
        js.append(joint(d, p.x, p.y));
    // The edges start as bare records that know only their joints, one fewer than the joints in
    // the path; make_spline_edges fills in kind, length and cubic data.
    for (int k = 1; k < 4; ++k)
        es.append(edges::new_edge(d.edges, js[k], js[k + 1]));
    d.make_spline_edges(js, es);
    // Only joints where two pieces meet become spline joints; the two ends of the path stay plain.
    EXPECT_EQ(d.joints.joint(js[1]).kind, jointrec::plain);
    EXPECT_EQ(d.joints.joint(js[2]).kind, jointrec::spline);
    EXPECT_EQ(d.joints.joint(js[3]).kind, jointrec::spline);
    EXPECT_EQ(d.joints.joint(js[4]).kind, jointrec::plain);
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const edgerec& e = d.edges.edge(es[k]);
        EXPECT_EQ(e.kind, edgekind::cubic);
        EXPECT_GT(e.length, std::sqrt(2.0)); // longer than the chord
        // The parameter interval of the piece equals its arc length, which is why point_at is
        // called below with distances from 0 to e.length.
        EXPECT_EQ(e.cubic.h, e.length);
        const dpoint a = e.cubic.point_at(0), b = e.cubic.point_at(e.length);
        // The lvector lists count from 1 and pts from 0, so piece k runs from pts[k - 1] to
        // pts[k].
        EXPECT_NEAR(a.x, pts[k - 1].x, 1e-12);
        EXPECT_NEAR(b.y, pts[k].y, 1e-12);
        // The parameter runs along the curve: the piece is as long as its parameter.
        double len = 0.0;
        // Adding up 1000 short chords measures the curve independently of the stored length.
        // Chords fall slightly short of the curve, so the tolerance is relative.
        for (int i = 1; i <= 1000; ++i) {
            const dpoint p = e.cubic.point_at(e.length * (i - 1) / 1000);
            const dpoint q = e.cubic.point_at(e.length * i / 1000);
            len += std::hypot(q.x - p.x, q.y - p.y);
        }
        EXPECT_NEAR(len, e.length, 1e-4 * e.length);
    }
    // Regression: the warning came after ten passes even when the last settled.
    EXPECT_EQ(q.text().find("Build_Spline"), std::string::npos);
}

TEST(edits, fillets_and_bevels_at_a_right_angle)
{
    {
        corner c(edgerec::fillet, 0.25);
        c.d.filletize();
        const edgerec& f = c.d.edges.edge(c.f);
        EXPECT_EQ(f.kind, edgekind::arc);
        EXPECT_NEAR(f.arc.rx, 0.25, 1e-12);
        // Each side is cut back by r * tan(45 degrees) = 0.25, and the centre lies the radius away
        // from both sides, at (1 - 0.25, 1 - 0.25).
        EXPECT_NEAR(f.arc.cx, 0.75, 1e-9); // inside the corner
        EXPECT_NEAR(f.arc.cy, 0.75, 1e-9);
        // The arc sweeps through the same angle as the path turns, here a quarter turn.
        EXPECT_NEAR(f.length, 0.25 * pi / 2, 1e-9);
        EXPECT_NEAR(c.d.edges.edge(c.p).length, 0.75, 1e-9); // cut back by r
        EXPECT_NEAR(c.d.edges.edge(c.n).length, 0.75, 1e-9);
        EXPECT_NEAR(c.d.joints.joint(f.start).x, 0.75, 1e-9);
        EXPECT_NEAR(c.d.joints.joint(f.end).y, 0.75, 1e-9);
    }
    {
        corner c(edgerec::bevel, 0.3);
        c.d.filletize();
        const edgerec& f = c.d.edges.edge(c.f);
        EXPECT_EQ(f.kind, edgekind::line);
        EXPECT_NEAR(f.length, 0.3, 1e-9); // a chord of the given size
        // At a right angle a chord of 0.3 takes 0.3 / sqrt(2), about 0.212, from each side.
        EXPECT_NEAR(c.d.edges.edge(c.p).length, 1 - 0.3 / std::sqrt(2.0), 1e-9);
    }
    {
        // At 120 degrees the fillet's tangent length is r tan(30 degrees).
        corner c(edgerec::fillet, 0.2, 60);
        c.d.filletize();
        // With a turn of 60 degrees the cut is 0.2 * tan(30 degrees), about 0.115, which leaves
        // about 0.885 of the side.
        EXPECT_NEAR(c.d.edges.edge(c.n).length, 1 - 0.2 * std::tan(pi / 6), 1e-9);
        EXPECT_NEAR(c.d.edges.edge(c.f).arc.rx, 0.2, 1e-12);
    }
}

TEST(edits, fillet_needs_a_corner_of_two_boundaries)
{
    quiet_logs q;
    textfile script;
    corner c(edgerec::fillet, 0.25);
    // The short edge is given a script position because the error has to point at the fillet
    // request; the last argument is the line reported below.
    c.d.edges.edge(c.f).source = Thrower(&script, 4, 9);
    line(c.d, 1, 1, 2, 2); // a third boundary at the corner (merged into joint 2)
    rt_exception e = raised([&] { c.d.filletize(); });
    EXPECT_EQ(e.code, rt_exception::script_error);
    EXPECT_EQ(e.errmsg, "fillet joint needs two boundaries");
    ASSERT_TRUE(e.location.has_value());
    EXPECT_EQ(e.location->line, 9);
}

TEST(edits, split_edge_keeps_loops_and_periodic_lists)
{
    domain d(nullptr);
    const int l1 = polygon(d, rect(0, 0, 2, 1));
    const int l2 = d.loops.new_loop();
    // The second loop runs edge 1 backwards and also holds 7, which is no edge of this domain, to
    // show that unrelated entries are left as they are.
    d.loops.add_edge(l2, -1);
    d.loops.add_edge(l2, 7);
    const int m = d.periodics.one_more();
    d.periodics.map(m).to_edges.append(1);
    d.edges.edge(1).periodic = m;
    d.edges.edge(1).bctag = 5;
    const int j = joint(d, 0.5, 0);
    const int n = d.split_edge(1, j);
    EXPECT_EQ(n, 5);
    // The new edge 5 covers the part before the joint, so it goes in front of edge 1 where the
    // loop runs forwards. Run backwards, the same split gives -1 first and then -5.
    EXPECT_EQ(loop_of(d, l1), (std::vector<int>{5, 1, 2, 3, 4}));
    EXPECT_EQ(loop_of(d, l2), (std::vector<int>{-1, -5, 7}));
    EXPECT_EQ(d.edges.edge(n).bctag, 5);
    EXPECT_EQ(d.edges.edge(n).periodic, m);
    ASSERT_EQ(d.periodics.map(m).to_edges.length(), 2);
    EXPECT_EQ(d.periodics.map(m).to_edges[2], n);
    // The new joint takes on the map of the edge it splits, which is what the next check depends
    // on.
    EXPECT_EQ(d.joints.joint(j).periodic, m);

    // A joint of another map where the two periodic boundaries meet.
    quiet_logs q;
    const int other = d.periodics.one_more();
    // Joint j already belongs to map m, so splitting an edge of another map at it would put the
    // joint in both; that is refused.
    d.edges.edge(3).periodic = other;
    rt_exception e = raised([&] { d.split_edge(3, j); });
    EXPECT_EQ(e.code, rt_exception::script_error);
    EXPECT_EQ(e.errmsg, "Intersecting Periodic Boundaries");
}

TEST(edits, crossing_lines_split_at_a_new_joint)
{
    domain d(nullptr);
    const int a = line(d, 0, 0, 2, 2);
    const int b = line(d, 0, 2, 2, 0);
    // The merge distance is worked out from the bounds gathered while drawing, so this call comes
    // after the last line or joint and before split_edges.
    d.joints.merge_tolerance(d.bnds);
    d.split_edges();
    // Four ends and one shared crossing joint make five: both lines are split at the same new
    // joint.
    ASSERT_EQ(d.joints.count(), 5);
    EXPECT_NEAR(d.joints.joint(5).x, 1.0, 1e-12);
    EXPECT_EQ(d.edges.count(), 4);
    // As with a single split, the old numbers keep the second halves, which now begin at the
    // crossing.
    EXPECT_EQ(d.edges.edge(a).start, 5);
    EXPECT_EQ(d.edges.edge(b).start, 5);
}

TEST(edits, lines_crossing_at_an_existing_joint_split_there)
{
    domain d(nullptr);
    line(d, 0, 0, 2, 2);
    line(d, 0, 2, 2, 0);
    const int c = joint(d, 1.0 + 1e-7, 1.0); // a fixed point near the crossing
    d.joints.merge_tolerance(d.bnds);
    // The tolerances are set to 1e-6, ten times the joint's offset of 1e-7, so the crossing
    // computed at (1, 1) counts as being at that joint.
    d.bnds.sx = d.bnds.sy = 1e-6;
    d.split_edges();
    // A second joint beside the first would leave the two lines joined at one point and the fixed
    // point at another.
    EXPECT_EQ(d.joints.count(), c); // no new joint
    EXPECT_EQ(d.edges.count(), 4);
    for (int e = 1; e <= 4; ++e) {
        SCOPED_TRACE(e);
        const edgerec& r = d.edges.edge(e);
        EXPECT_TRUE(r.start == c || r.end == c);
    }
}

TEST(edits, joints_on_edges_split_them_unless_near_an_end)
{
    domain d(nullptr);
    const int e = line(d, 0, 0, 4, 0);
    joint(d, 1, 0);        // on the edge
    joint(d, 4 - 1e-7, 0); // within the merge distance of its end
    d.joints.merge_tolerance(d.bnds);
    // The step is wider than the gap of 1e-7 at the end; splitting there as well would leave a
    // sliver of that length.
    d.bnds.step = 1e-6;
    d.split_edges();
    EXPECT_EQ(d.edges.count(), 2);
    // Joint 3 is the one at (1, 0), so the only split is there and the old number keeps the part
    // from 1 to 4.
    EXPECT_EQ(d.edges.edge(e).start, 3);
    // Arcs split at a joint on them; spline pieces are left alone.
    domain k(nullptr);
    const int a = edges::make_arc_edge(k.edges, k.joints, joint(k, 1, 0), 0, 0, 3, {0, 0}, 0, pi,
                                       k.bnds, Thrower());
    // The joint sits at the top of the half circle, so the arc falls into two quarter turns whose
    // sweeps still add up to pi.
    joint(k, 0, 1);
    k.joints.merge_tolerance(k.bnds);
    k.split_edges();
    ASSERT_EQ(k.edges.count(), 2);
    EXPECT_NEAR(k.edges.edge(a).arc.sweep + k.edges.edge(2).arc.sweep, pi, 1e-12);
}

TEST(edits, crossing_arcs_and_lines)
{
    domain d(nullptr);
    const int a = edges::make_arc_edge(d.edges, d.joints, joint(d, 1, -1), 0, 0, 3, {0, -1}, 0, pi,
                                       d.bnds, Thrower());
    line(d, -2, -0.5, 2, -0.5);
    d.joints.merge_tolerance(d.bnds);
    d.split_edges();
    // The line passes 0.5 above the centre of a half circle of radius 1 and meets it at x = -0.866
    // and x = 0.866. Two crossings cut each curve into three.
    EXPECT_EQ(d.edges.count(), 6); // the arc and the line in three each
    // Two ends of the arc, two of the line and the two crossings, each shared by both curves.
    EXPECT_EQ(d.joints.count(), 6);
    double sweep = 0;
    for (int e = 1; e <= d.edges.count(); ++e)
        if (d.edges.edge(e).is_arc()) sweep += d.edges.edge(e).arc.sweep;
    // Added over the pieces the sweep is unchanged, so no piece has been lost, doubled or turned
    // the wrong way.
    EXPECT_NEAR(sweep, pi, 1e-9);
    (void)a;
}

TEST(edits, rectangles_sharing_part_of_a_side_merge_it)
{
    testproblem problem;
    domain d(&problem, problem.formulation);
    const int l1 = polygon(d, rect(0, 0, 2, 1));
    const int l2 = polygon(d, rect(2, 0, 3, 0.5));
    d.joints.merge_tolerance(d.bnds);
    d.split_edges();
    // There are nine edges here: eight sides, one of them split in two. The merge removes the one
    // copy along the common part.
    const int before = d.edges.count();
    d.merge_edges(problem.formulation, 1);
    EXPECT_EQ(d.edges.count(), before - 1);
    // A's right side was split at (2, 0.5); its lower part is B's left side:
    // one edge, which one loop runs forwards and the other backwards.
    const std::vector<int> a = loop_of(d, l1), b = loop_of(d, l2);
    // Both loops must now name the same edge with opposite signs, which is how neighbours on
    // either side of an edge refer to it.
    int shared = 0;
    for (int e : b)
        for (int f : a)
            if (e == -f) shared = std::abs(f);
    ASSERT_GT(shared, 0);
    const edgerec& s = d.edges.edge(shared);
    EXPECT_EQ(d.joints.joint(s.start).x, 2.0);
    EXPECT_EQ(d.joints.joint(s.end).x, 2.0);
    // The ends lie at y = 0 and y = 0.5; testing the sum leaves open which of the two is the
    // start.
    EXPECT_EQ(d.joints.joint(s.start).y + d.joints.joint(s.end).y, 0.5);
    EXPECT_EQ(a.size(), 5u);
    EXPECT_EQ(b.size(), 4u);
    // Removing an edge closes the gap in the numbering, so every record has to carry its new
    // position.
    for (int e = 1; e <= d.edges.count(); ++e)
        EXPECT_EQ(d.edges.edge(e).number, e);
    for (int e : b)
        EXPECT_LE(std::abs(e), d.edges.count());
}

TEST(edits, arcs_merge_only_along_the_same_curve)
{
    testproblem problem;
    domain d(&problem, problem.formulation);
    const int a = joint(d, 0, 0), b = joint(d, 2, 0);
    // Same joints, centres on opposite sides: two curves.
    edges::make_arc_edge(d.edges, d.joints, a, b, 0, 2, {}, 1.5, 0, d.bnds, Thrower());
    edges::make_arc_edge(d.edges, d.joints, a, b, 0, 2, {}, -1.5, 0, d.bnds, Thrower());
    // Regression: the two halves of a circle about one centre were one edge.
    const int s = joint(d, 10, 0);
    const int h1 =
        edges::make_arc_edge(d.edges, d.joints, s, 0, 0, 3, {9, 0}, 0, pi, d.bnds, Thrower());
    // The second half starts where the first ends and returns to s. It shares both joints and the
    // centre with the first half, and only the side it passes on tells them apart.
    const int h2 = edges::make_arc_edge(d.edges, d.joints, d.edges.edge(h1).end, 0, 0, 3, {9, 0}, 0,
                                        pi, d.bnds, Thrower());
    EXPECT_NE(std::abs(h1), std::abs(h2));
    EXPECT_EQ(d.edges.count(), 4);
    // A copy of an arc drawn the other way is merged into it.
    const int c = edges::new_edge(d.edges, b, a);
    d.edges.edge(c).kind = edgekind::arc;
    d.edges.edge(c).arc = d.edges.edge(1).arc;
    // The arc data comes from edge 1, which runs the other way, so the angles are set again from
    // the copy's own start (2, 0) and end (0, 0).
    d.edges.edge(c).arc.set_angles({2, 0}, {0, 0});
    const int l = d.loops.new_loop();
    d.loops.add_edge(l, c);
    d.merge_edges(problem.formulation, 1);
    EXPECT_EQ(d.edges.count(), 4);
    // The copy was edge 5; its use becomes -1 because the kept edge runs in the opposite
    // direction.
    EXPECT_EQ(loop_of(d, l), std::vector<int>{-1});
}

// Copies go into the first edge of their joints, in one pass (a board of
// 16000 regions sharing their sides merged one copy at a time, renumbering
// every loop each time): later edges move down, a copy drawn the other way
// turns its uses round, and the kept edge takes over tags, lists and uses.
TEST(edits, merging_copies_renumbers_and_merges_tags)
{
    testproblem problem;
    bcs& table = problem.formulation->bctable;
    domain d(&problem, problem.formulation);
    for (int i = 0; i < 3; ++i)
        line(d, i, 0, i + 1, 0);
    // Edge 4 retraces edge 2 from end to start, edge 5 is an independent line, and edge 6 repeats
    // edge 1 in the same direction. The expected renumbering is therefore 4 to -2, 5 to 4 and 6 to
    // 1.
    const int back = edges::new_edge(d.edges, d.edges.edge(2).end, d.edges.edge(2).start);
    line(d, 3, 0, 4, 0);
    const int copy = edges::copy_edge(d.edges, 1);
    ASSERT_EQ(back, 4);
    ASSERT_EQ(copy, 6);
    const int l = d.loops.new_loop();
    // Both signs occur in the loop, so a turned copy and a merely renumbered edge can be told
    // apart: 4 becomes -2, while -5 becomes -4.
    for (int e : {1, -2, 3, 4, -5, 6})
        d.loops.add_edge(l, e);
    const int m = d.periodics.one_more();
    for (int e : {2, 4, 5, 6})
        d.periodics.map(m).to_edges.append(static_cast<std::uint16_t>(e));
    // Odd conditions belong to variable 1 and even ones to variable 2, so 3 and 4 can stand
    // together in one tag list.
    for (int i = 1; i <= 4; ++i)
        table.set_bc(table.new_bc(), nullptr, bckind::VAL, i % 2 ? 1 : 2, 0);
    nvector t1, t2;
    // A tag list has one slot for each variable, with 0 for no condition. The lists (3, 0) and (0,
    // 4) have no slot in common and combine to (3, 4).
    t1.append(3), t1.append(0);
    t2.append(0), t2.append(4);
    d.edges.edge(4).bctag = table.find_taglist(t1);
    d.edges.edge(2).bctag = table.find_taglist(t2);
    // Lists are filled on both the copy and the kept edge, so the merge has to join them and not
    // replace one with the other.
    d.edges.edge(4).base.append(9);
    d.edges.edge(2).spaces.append(6);
    d.edges.edge(4).periodic = 1;
    d.merge_edges(problem.formulation, 2);
    EXPECT_EQ(d.edges.count(), 4);
    EXPECT_EQ(loop_of(d, l), (std::vector<int>{1, -2, 3, -2, -4, 1}));
    const nvector& to = d.periodics.map(m).to_edges;
    // The periodic list holds unsigned numbers, so a turned copy is entered as plain 2, without
    // the sign it has in the loop.
    EXPECT_EQ(std::vector<int>(to.begin(), to.end()), (std::vector<int>{2, 2, 4, 1}));
    for (int e = 1; e <= d.edges.count(); ++e)
        EXPECT_EQ(d.edges.edge(e).number, e);
    const edgerec& kept = d.edges.edge(2);
    EXPECT_EQ(kept.periodic, 1);
    EXPECT_EQ(kept.spaces.length(), 1);
    EXPECT_NE(kept.base.find(9), 0);
    const nvector& merged = table.taglist(kept.bctag);
    EXPECT_EQ(merged[1], 3);
    EXPECT_EQ(merged[2], 4);
    EXPECT_EQ(d.joints.joint(d.edges.edge(4).start).x, 3.0); // the last line, moved down
}

TEST(edits, a_side_drawn_back_by_the_next_rectangle_is_the_same_edge)
{
    domain d(nullptr);
    const int l1 = polygon(d, rect(0, 0, 1, 1));
    const int l2 = polygon(d, rect(1, 0, 2, 1));
    // The left side of the second rectangle runs down from (1, 1) to (1, 0), which is edge 2
    // reversed. The line lookup already returns -2 while drawing, so no merge is needed and three
    // new edges are enough.
    EXPECT_EQ(loop_of(d, l2), (std::vector<int>{5, 6, 7, -2}));
    EXPECT_EQ(loop_of(d, l1)[1], 2);
    EXPECT_EQ(d.edges.count(), 7);
}

TEST(edits, merging_edges_with_conflicting_conditions_stops_at_the_removed_edge)
{
    quiet_logs q;
    textfile script;
    testproblem problem;
    bcs& table = problem.formulation->bctable;
    const int v1 = table.new_bc(), v2 = table.new_bc();
    // Both conditions are VAL conditions on variable 1 set with the same arguments, and having two
    // of them on one edge is still a conflict.
    table.set_bc(v1, nullptr, bckind::VAL, 1, 1);
    table.set_bc(v2, nullptr, bckind::VAL, 1, 1);
    domain d(&problem, problem.formulation);
    const int e = line(d, 0, 0, 1, 0);
    const int c = edges::copy_edge(d.edges, e);
    nvector t1, t2;
    t1.append(static_cast<std::uint16_t>(v1));
    t2.append(static_cast<std::uint16_t>(v2));
    d.edges.edge(e).bctag = table.find_taglist(t1);
    d.edges.edge(c).bctag = table.find_taglist(t2);
    d.edges.edge(c).source = Thrower(&script, 2, 14);
    rt_exception x = raised([&] { d.merge_edges(problem.formulation, 1); });
    EXPECT_EQ(x.code, rt_exception::script_error);
    EXPECT_EQ(x.errmsg, "Boundary Condition Conflict!\nMore than one definition of the BC\n"
                        "for a variable at a point or on a boundary.");
    ASSERT_TRUE(x.location.has_value());
    EXPECT_EQ(x.location->line, 14);
    // The log line names both edges and both tags, which the exception text does not.
    EXPECT_NE(q.text().find("BC Conflict Edges (1,2) bctag 1::2  Locator=("), std::string::npos);
}

TEST(edits, joints_and_edges_take_in_the_tags_around_them)
{
    testproblem problem;
    bcs& table = problem.formulation->bctable;
    const int nat = table.new_bc(), val = table.new_bc(), face = table.new_bc();
    // Variable 1 has a natural condition on edge a and a value on the face, while variable 2 has a
    // value on edge b; the checks below follow how these spread to their neighbours.
    table.set_bc(nat, nullptr, bckind::NAT, 1, 0);
    table.set_bc(val, nullptr, bckind::VAL, 2, 0);
    table.set_bc(face, nullptr, bckind::VAL, 1, 0);
    domain d(&problem, problem.formulation);
    d.dimension = 2;
    const int a = line(d, 0, 0, 1, 0), b = line(d, 1, 0, 1, 1);
    line(d, 1, 1, 0, 1);
    nvector t;
    t.append(static_cast<std::uint16_t>(nat)), t.append(0);
    d.edges.edge(a).bctag = table.find_taglist(t);
    // One list is reused for three tags by rewriting its slots: (nat, 0), then (0, val), then
    // (face, 0).
    t[1] = 0, t[2] = static_cast<std::uint16_t>(val);
    d.edges.edge(b).bctag = table.find_taglist(t);
    const int f = d.faces.new_face(facerec::sidewall_face);
    t[1] = static_cast<std::uint16_t>(face), t[2] = 0;
    d.faces.face(f).bctag = table.find_taglist(t);
    d.edges.edge(b).faces.append(f);
    // joinings has to run before joint_bcs, since a joint finds the edges around it through its
    // edge list.
    edges::joinings(d.edges, d.joints);
    // Edges are done before joints: edge b has the face's condition only through face f, and joint
    // 2 is expected to show it too.
    d.edge_bcs(problem.formulation, 2);
    d.joint_bcs(problem.formulation, 2);
    EXPECT_EQ(d.edge_bc_index(a, 1, problem.formulation), nat);
    EXPECT_EQ(d.edge_bc_index(b, 1, problem.formulation), face); // the face's value wins
    // Taking in the face's tag fills the slot for variable 1 and leaves the edge's own condition
    // for variable 2 in place.
    EXPECT_EQ(d.edge_bc_index(b, 2, problem.formulation), val);
    EXPECT_EQ(d.edge_bc_index(3, 1, problem.formulation), 0);
    // The corner between a and b: the value over the natural condition.
    EXPECT_EQ(d.joint_bc_index(2, 1, problem.formulation), face);
    EXPECT_EQ(d.joint_bc_index(2, 2, problem.formulation), val);
    EXPECT_EQ(d.joint_bc_index(1, 1, problem.formulation), nat);
    EXPECT_EQ(d.joints.joint(4).bctag, 0); // nothing around it
    EXPECT_EQ(d.bdry_bc_index(b, 2, problem.formulation), val);
    // The dimension decides what a boundary number refers to: a joint in 1D, an edge in 2D and a
    // face in 3D. With a dimension of 0 the answer is 0.
    d.dimension = 1;
    EXPECT_EQ(d.bdry_bc_index(2, 2, problem.formulation), val);
    d.dimension = 3;
    EXPECT_EQ(d.bdry_bc_index(f, 1, problem.formulation), face);
    d.dimension = 0;
    EXPECT_EQ(d.bdry_bc_index(1, 1, problem.formulation), 0);
}

TEST(edits, a_spline_whose_length_does_not_settle_is_reported)
{
    quiet_logs q;
    testproblem problem;
    problem.batch_child = 1; // the question goes to the run log
    domain d(&problem, problem.formulation);
    d.feature_induction = 0;
    lvector js, es;
    // A narrow spike 0.002 wide is followed by a flat run of about 10 and a steep rise of 5; the
    // abrupt change in spacing keeps the piece lengths from settling.
    for (const dpoint& p :
         {dpoint{0, 0}, dpoint{0.001, 1}, dpoint{0.002, 0}, dpoint{10, 0}, dpoint{10.001, 5}})
        js.append(joint(d, p.x, p.y));
    for (int k = 1; k < js.length(); ++k)
        es.append(edges::new_edge(d.edges, js[k], js[k + 1]));
    d.make_spline_edges(js, es);
    EXPECT_NE(q.text().find("Build_Spline Can't Converge on Length\n"), std::string::npos);
    // Not settling is a warning and not an error: the pieces are still built from the last lengths
    // found.
    for (int k = 1; k <= es.length(); ++k)
        EXPECT_EQ(d.edges.edge(es[k]).kind, edgekind::cubic);
}

TEST(edits, a_spline_through_one_point_twice_is_refused)
{
    quiet_logs q;
    domain d(nullptr);
    d.feature_induction = 0;
    lvector js, es;
    // The repeated point leaves no distance between the second and third joints, so that piece has
    // no length to serve as its parameter interval.
    for (const dpoint& p : {dpoint{0, 0}, dpoint{1, 1}, dpoint{1, 1}})
        js.append(joint(d, p.x, p.y));
    es.append(edges::new_edge(d.edges, js[1], js[2]));
    es.append(edges::new_edge(d.edges, js[2], js[3]));
    EXPECT_EQ(raised([&] { d.make_spline_edges(js, es); }).code, rt_exception::script_error);
}

TEST(edits, the_crossing_sweep_reports_its_progress)
{
    testreport run;
    testproblem problem;
    // The report is attached before the sweep, and the box is read after it, so the snapshot shows
    // the last progress written.
    problem.report = &run;
    domain d(&problem, problem.formulation);
    line(d, 0, 0, 2, 2);
    line(d, 0, 2, 2, 0);
    d.joints.merge_tolerance(d.bnds);
    d.split_edges();
    const Progress::status s = run.box.snapshot();
    EXPECT_EQ(s.title, "Edge Crosses");
    // The total matches the two lines drawn, while the splits raise the number of edges to four.
    // The value can therefore end up above the total.
    EXPECT_EQ(s.total, 2);
    EXPECT_EQ(s.value, 4); // the last sweep ran over the four edges
}
