// Region queries: the region holding a point (against a brute-force polygon
// test on random points), region boxes, the regions beside each edge, names,
// user numbers, labels, materials, joint region lists and shared entities.
#include "domaintest.h"

#include "baselib/bvector2.h"
#include "domain/regionindex.h"
#include "numerics/mathfun.h"
#include "numerics/ranfstate.h"
#include "problem/pdedat.h"
#include "testproblem.h"
#include "trees/formulas.h"
#include "trees/paramtable.h"
#include "trees/trees.h"

#include <algorithm>
#include <cmath>

using namespace domaintest;

namespace {
constexpr double pi = 3.14159265358979323846;

// The layout: R1 = [0,2]x[0,1], R2 = [0.5,1.5]x[0.25,0.75] over it and
// an excluded hole [0.9,1.1]x[0.4,0.6].
struct nested
{
    domain d{nullptr};
    int r1, r2, hole;
    nested()
    {
        // The order matters to the tests that use numbers: the first region has edges and joints 1
        // to 4, the second 5 to 8 and the hole 9 to 12.
        r1 = region(d, regionrec::includereg, rect(0, 0, 2, 1));
        r2 = region(d, regionrec::includereg, rect(0.5, 0.25, 1.5, 0.75));
        hole = region(d, regionrec::excludereg, rect(0.9, 0.4, 1.1, 0.6));
        // The boxes can only be set once the regions have their loops, and the lookups depend on
        // them.
        d.bound_regions();
    }
};
} // namespace

TEST(regions, find_region_in_nested_regions_and_a_hole)
{
    nested n;
    struct row
    {
        const char* name;
        dpoint p;
        int region;
    };
    const row rows[] = {
        {"inside the first", {0.1, 0.1}, n.r1},
        {"inside the later region over it", {0.7, 0.5}, n.r2},
        {"on the later region's boundary", {0.5, 0.5}, n.r2},
        {"on the outer boundary", {2.0, 0.3}, n.r1},
        {"at an outer corner", {0.0, 0.0}, n.r1},
        {"in the hole", {1.0, 0.5}, 0},
        {"on the hole's edge", {1.1, 0.5}, n.r2},
        {"outside everything", {3.0, 3.0}, 0},
        {"beside the domain within its box margin", {2.001, 0.5}, 0},
    };
    // The index is built from the finished layout, and each row must give the same answer through
    // it as through the plain lookup.
    const regionindex index(n.d);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(n.d.find_region(r.p), r.region);
        EXPECT_EQ(index.find_region(r.p), r.region);
    }
    // Three answers: 1 strictly inside a hole, 0 on its boundary, -1 away from it. That fits
    // find_region, which gives the hole's edge to the region around it.
    EXPECT_EQ(n.d.exclude_point({1.0, 0.5}), 1);
    EXPECT_EQ(n.d.exclude_point({1.1, 0.5}), 0);
    EXPECT_EQ(n.d.exclude_point({0.1, 0.1}), -1);
    // Shifted tries: a point just outside finds the region through a shift.
    EXPECT_EQ(n.d.find_region({2.01, 0.5}), 0);
    // Moving x by 0.02 turns 2.01 into 1.99, which lies in the first region.
    EXPECT_EQ(n.d.find_region({2.01, 0.5}, 0.02, 0.02), n.r1);
}

TEST(regions, boxes_take_in_the_edges_with_a_margin)
{
    nested n;
    const box3& b = n.d.regions.region(n.r1).box;
    // The margin is a thousandth of the extent in each direction: 0.002 for the width of 2 and
    // 0.001 for the height of 1.
    EXPECT_DOUBLE_EQ(b.xmin, -0.002);
    EXPECT_DOUBLE_EQ(b.xmax, 2.002);
    EXPECT_DOUBLE_EQ(b.ymax, 1.001);
    const int empty = n.d.regions.new_region(regionrec::includereg, 0, 1);
    n.d.bound_regions();
    // Without loops the box stays inside out, with its minimum above its maximum, so no point can
    // fall into it.
    EXPECT_GT(n.d.regions.region(empty).box.xmin, n.d.regions.region(empty).box.xmax);
    EXPECT_EQ(n.d.find_region({1.8, 0.9}), n.r1); // a region without loops holds nothing
}

namespace {
// An independent test on polygons: every edge as a chain of points (arcs in
// 256 chords, within 2e-5 of the curve here), inside by the crossing count.
using chain = std::vector<dpoint>;

// The sign of the edge number is dropped, since the crossing count does not depend on direction.
// The ends come from the joints themselves and only the 255 points between them from the arc, so
// neighbouring chains meet without a gap.
chain edge_chain(const domain& d, int signed_edge)
{
    const edgerec& e = d.edges.edge(std::abs(signed_edge));
    chain pts{d.joints.joint(e.start).xy()};
    if (e.is_arc())
        for (int s = 1; s < 256; ++s)
            pts.push_back(e.arc.point_at(e.arc.start + e.arc.sweep * s / 256));
    pts.push_back(d.joints.joint(e.end).xy());
    return pts;
}

struct polygons
{
    std::vector<std::vector<chain>> by_region; // [region][loop edge]
    std::vector<chain> all;

    // Regions are numbered from 1, so entry 0 of by_region stays empty.
    explicit polygons(const domain& d) : by_region(d.regions.count() + 1)
    {
        for (int r = 1; r <= d.regions.count(); ++r) {
            const regionrec& g = d.regions.region(r);
            for (int i = 1; i <= g.loops.length(); ++i) {
                const lvector& list = d.loops.loop(g.loops[i]).edges;
                for (int k = 1; k <= list.length(); ++k)
                    by_region[r].push_back(edge_chain(d, list[k]));
            }
        }
        // Takes the edges from the domain's own list rather than from the loops, so clearance also
        // sees edges that no loop holds.
        for (int k = 1; k <= d.edges.count(); ++k)
            all.push_back(edge_chain(d, k));
    }

    // Counts the crossings to the left of p over all loops of the region together, so a loop
    // inside another one cuts a hole. In a box from x = 0 to 2, the point (1, 0.5) has only the
    // side x = 0 to its left: one crossing, inside.
    bool inside(int r, const dpoint& p) const
    {
        bool odd = false;
        for (const chain& c : by_region[r])
            for (std::size_t i = 1; i < c.size(); ++i) {
                const dpoint& a = c[i - 1];
                const dpoint& b = c[i];
                // An end level with p counts as below it, so a ray through a shared corner is not
                // counted twice. A level chord fails this first test, which also keeps the
                // division from meeting b.y == a.y.
                if ((a.y > p.y) != (b.y > p.y) &&
                    a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y) < p.x)
                    odd = !odd;
            }
        return odd;
    }

    // Distance from p to the nearest chord.
    double clearance(const dpoint& p) const
    {
        double best = 1e300;
        for (const chain& c : all)
            for (std::size_t i = 1; i < c.size(); ++i) {
                const dpoint& a = c[i - 1];
                const dpoint& b = c[i];
                const double lx = b.x - a.x, ly = b.y - a.y, l2 = lx * lx + ly * ly;
                // f is the foot of p along the chord, from 0 at a to 1 at b, and is clamped so
                // that the nearer end counts beyond them. A chord of no length is treated as its
                // point a.
                double f = l2 > 0 ? ((p.x - a.x) * lx + (p.y - a.y) * ly) / l2 : 0.0;
                f = std::clamp(f, 0.0, 1.0);
                best = std::min(best, std::hypot(p.x - a.x - f * lx, p.y - a.y - f * ly));
            }
        return best;
    }

    // The rule being checked: a hole beats every region, and among the include regions the highest
    // number, the one drawn last, wins.
    int find_region(const domain& d, const dpoint& p) const
    {
        for (int i = 1; i <= d.exclude_list.length(); ++i)
            if (inside(d.exclude_list[i], p)) return 0;
        for (int r = d.regions.count(); r >= 1; --r)
            if (d.regions.region(r).kind == regionrec::includereg && inside(r, p)) return r;
        return 0;
    }
};

// Draws an arc from joint s about the centre c. The angle is a turn in radians, counterclockwise
// when positive, and the end follows from it: from (3,0) about (3,1), pi/2 leads to (4,1).
int arc_to(domain& d, int s, dpoint c, double angle)
{
    return edges::make_arc_edge(d.edges, d.joints, s, 0, 0, 3, c, 0, angle, d.bnds, Thrower());
}

// A rounded rectangle with a circular hole of its own, a later region with a
// bulging arc over part of it, an excluded circle, a half ellipse, and two
// excluded shapes drawn clockwise: a tilted ellipse in three arcs and a circle
// in arcs of three quarters and one quarter of a turn.
void curved_layout(domain& d)
{
    // Makes one loop of the edges in the order given and adds it to the region; called twice for a
    // region, it gives that region two loops.
    auto add_loop = [&](int region, std::initializer_list<int> list) {
        const int l = d.loops.new_loop();
        for (int e : list)
            d.loops.add_edge(l, e);
        d.regions.region(region).loops.append(l);
    };
    const int r1 = d.regions.new_region(regionrec::includereg, 0, 1);
    {
        // The outline runs counterclockwise around [0,4] x [0,3], with corner arcs of radius 1
        // between the straight sides.
        const int a = line(d, 1, 0, 3, 0);
        const int b = arc_to(d, joint(d, 3, 0), {3, 1}, pi / 2);
        const int c = line(d, 4, 1, 4, 2);
        const int e = arc_to(d, joint(d, 4, 2), {3, 2}, pi / 2);
        const int f = line(d, 3, 3, 1, 3);
        const int g = arc_to(d, joint(d, 1, 3), {1, 2}, pi / 2);
        const int h = line(d, 0, 2, 0, 1);
        const int i = arc_to(d, joint(d, 0, 1), {1, 1}, pi / 2);
        add_loop(r1, {a, b, c, e, f, g, h, i});
        // Two half turns of radius 0.4 form the circular hole. It is a second loop of the same
        // region and not an excluded region, so a later region may still cover it.
        const int top = arc_to(d, joint(d, 1.6, 1.5), {1.2, 1.5}, pi);
        const int bottom = arc_to(d, joint(d, 0.8, 1.5), {1.2, 1.5}, pi);
        add_loop(r1, {top, bottom});
    }
    const int r2 = d.regions.new_region(regionrec::includereg, 0, 1);
    {
        const int a = line(d, 2, 2.5, 2, 0.5);
        const int b = line(d, 2, 0.5, 3.5, 1.5);
        // Here the arc is given by its two ends and a third joint instead of a centre. The joints
        // are made among the arguments, whose order of evaluation is unspecified, so nothing
        // should rely on their numbers.
        const int c = edges::make_arc_edge(d.edges, d.joints, joint(d, 3.5, 1.5), joint(d, 2, 2.5),
                                           joint(d, 3.2, 2.4), 0, {}, 0, 0, d.bnds, Thrower());
        add_loop(r2, {a, b, c});
    }
    const int r3 = d.regions.new_region(regionrec::excludereg, 0, 1);
    // The kind alone is not enough for the polygon test: it finds the holes through this list.
    d.exclude_list.append(r3);
    add_loop(r3, {arc_to(d, joint(d, 3.1, 1.5), {2.8, 1.5}, pi),
                  arc_to(d, joint(d, 2.5, 1.5), {2.8, 1.5}, pi)});
    const int r4 = d.regions.new_region(regionrec::includereg, 0, 1);
    {
        const double c = std::cos(0.5), s = std::sin(0.5);
        // Point at parameter t of an ellipse with half axes 0.6 and 0.3, turned by 0.5 radians
        // about (1.5, 0.7).
        auto on = [&](double t) {
            return dpoint{1.5 + c * 0.6 * std::cos(t) - s * 0.3 * std::sin(t),
                          0.7 + s * 0.6 * std::cos(t) + c * 0.3 * std::sin(t)};
        };
        const dpoint p = on(0.2), q = on(2.9);
        const int jp = joint(d, p.x, p.y), jq = joint(d, q.x, q.y);
        // The tilt is passed in degrees, 0.5 * 180 / pi or about 28.6, whereas arc_to passes its
        // turn in radians.
        const int e = edges::make_arc_edge(d.edges, d.joints, jp, jq, 0, 1, {1.5, 0.7}, 0,
                                           0.5 * 180 / pi, d.bnds, Thrower());
        // The straight line from the arc's end back to its start closes the half ellipse.
        add_loop(r4, {e, edges::make_line_edge(d.edges, d.joints, jq, jp, d.bnds)});
    }
    const int r5 = d.regions.new_region(regionrec::excludereg, 0, 1);
    d.exclude_list.append(r5);
    {
        const double c = std::cos(-0.4), s = std::sin(-0.4);
        auto at = [&](double t) {
            const dpoint p{1.0 + c * 0.45 * std::cos(t) - s * 0.2 * std::sin(t),
                           2.45 + s * 0.45 * std::cos(t) + c * 0.2 * std::sin(t)};
            return joint(d, p.x, p.y);
        };
        // Falling parameters make the arcs clockwise. The steps are -2.1, -2.1 and, from -3.9
        // round to 0.3 - 2 pi, about -2.08, so each arc is shorter than half a turn.
        const int j[3] = {at(0.3), at(-1.8), at(-3.9)};
        auto part = [&](int a, int b) {
            return edges::make_arc_edge(d.edges, d.joints, a, b, 0, 1, {1.0, 2.45}, 0,
                                        -0.4 * 180 / pi, d.bnds, Thrower());
        };
        add_loop(r5, {part(j[0], j[1]), part(j[1], j[2]), part(j[2], j[0])});
    }
    const int r6 = d.regions.new_region(regionrec::excludereg, 0, 1);
    d.exclude_list.append(r6);
    // Three quarters of a turn clockwise lead from (0.65, 1.45) to (0.45, 1.65), where the second
    // arc starts; its quarter turn closes the circle of radius 0.2.
    add_loop(r6, {arc_to(d, joint(d, 0.65, 1.45), {0.45, 1.45}, -1.5 * pi),
                  arc_to(d, joint(d, 0.45, 1.65), {0.45, 1.45}, -0.5 * pi)});
    d.bound_regions();
}
} // namespace

TEST(regions, find_region_agrees_with_a_polygon_test_on_random_points)
{
    domain d(nullptr);
    curved_layout(d);
    int ellipses = 0, clockwise = 0;
    for (int i = 1; i <= d.edges.count(); ++i) {
        const edgerec& e = d.edges.edge(i);
        ellipses += e.kind == edgekind::erc;
        clockwise += e.is_arc() && e.arc.sweep < 0.0;
    }
    // Makes sure that the layout still holds the hard cases: one arc of the half ellipse and three
    // of the tilted one are elliptic, and those three and the two of the last circle run
    // clockwise.
    ASSERT_EQ(ellipses, 4);
    ASSERT_EQ(clockwise, 5);
    const polygons brute(d);
    const regionindex index(d);
    ranfstate state;
    // The fixed seed gives the same points on each run, so a failure can be repeated.
    mathfun::seed_ranf(state, 12345);
    int tested = 0, inside = 0;
    for (int i = 0; i < 10000; ++i) {
        // The points cover the layout and a border of 0.2 around it, so some lie outside every
        // region.
        const dpoint p{-0.2 + 4.4 * mathfun::ranf(state), -0.2 + 3.4 * mathfun::ranf(state)};
        // Close to an edge the chords and the true curve may disagree, by up to about 2e-5, and
        // the rules for boundary points differ. Such points say nothing about the lookup.
        if (brute.clearance(p) < 1e-3) continue;
        const int want = brute.find_region(d, p);
        ASSERT_EQ(d.find_region(p), want) << "at (" << p.x << ", " << p.y << ")";
        ASSERT_EQ(index.find_region(p), want) << "at (" << p.x << ", " << p.y << ")";
        ++tested;
        inside += want > 0;
    }
    // Guards against a test that passes because nearly all points were skipped or fell outside.
    EXPECT_GT(tested, 9800);
    EXPECT_GT(inside, 5000);
}

TEST(regions, find_region_on_joint_levels)
{
    // Points level with joints, where the ray runs through them.
    domain d(nullptr);
    curved_layout(d);
    const polygons brute(d);
    const regionindex index(d);
    int tested = 0;
    for (int j = 1; j <= d.joints.count(); ++j) {
        // The odd step gives about 60 points on the level of each joint, spread across the layout
        // and beyond both of its sides.
        for (double x = -0.15; x < 4.2; x += 0.0731) {
            const dpoint p{x, d.joints.joint(j).y};
            if (brute.clearance(p) < 1e-3) continue;
            ASSERT_EQ(d.find_region(p), brute.find_region(d, p))
                << "at (" << p.x << ", " << p.y << ")";
            // The plain lookup has just been checked against the polygons, so it can serve as the
            // reference for the index.
            ASSERT_EQ(index.find_region(p), d.find_region(p));
            ++tested;
        }
    }
    EXPECT_GT(tested, 800);
}

// Regression: every lookup tried every region (a build of 4000 regions took
// minutes). The index tries only the regions filed in the point's cell: on a
// board of squares with an outer region under them, later regions over
// several squares and holes across them, it must agree with the plain test.
TEST(regions, the_index_of_many_regions_agrees_with_the_plain_lookup)
{
    domain d(nullptr);
    const int n = 20;
    // This outer board is region 1 and the 400 squares follow as 2 to 401. Each square is 0.8
    // wide, which leaves gaps of 0.2 where the board shows.
    region(d, regionrec::includereg, rect(-1, -1, n + 1, n + 1));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            region(d, regionrec::includereg, rect(i + 0.1, j + 0.1, i + 0.9, j + 0.9));
    region(d, regionrec::includereg, rect(2.5, 2.5, 7.5, 4.5));
    region(d, regionrec::excludereg, rect(3.2, 3.2, 5.8, 3.8));
    // A strip across the whole board, cutting through a full row of squares and ending between
    // them and the board's rim.
    region(d, regionrec::excludereg, rect(-0.5, 10.3, n + 0.5, 10.7));
    d.bound_regions();
    const regionindex index(d);
    ranfstate state;
    mathfun::seed_ranf(state, 4321);
    int inside = 0;
    for (int i = 0; i < 20000; ++i) {
        // Runs from -2 to 22 in both directions, one unit past the board on each side, so points
        // outside the index's regions are tried too.
        const dpoint p{-2 + (n + 4) * mathfun::ranf(state), -2 + (n + 4) * mathfun::ranf(state)};
        const int want = d.find_region(p);
        ASSERT_EQ(index.find_region(p), want) << "at (" << p.x << ", " << p.y << ")";
        // Only regions above 1 count: a hit on the outer board alone would not show that the
        // squares are found.
        inside += want > 1;
    }
    EXPECT_GT(inside, 5000);
    // On the boundaries: the corners and sides of squares, holes and the board.
    for (double x = -1.0; x <= n + 1.0; x += 0.1)
        for (double y : {-1.0, 0.1, 2.5, 3.2, 3.8, 10.3, 19.9, n + 1.0}) {
            // Adding 0.1 repeatedly rounds, so a point may fall on a side or just beside it.
            // Either way both lookups have to give the same answer.
            const dpoint p{x, y};
            ASSERT_EQ(index.find_region(p), d.find_region(p)) << "at (" << x << ", " << y << ")";
        }
}

TEST(regions, sides_of_edges)
{
    nested n;
    // Finds the regions on both sides of each edge from the boxes and loops, so it has to follow
    // bound_regions.
    n.d.tag_edges();
    const edgerec& bottom = n.d.edges.edge(1); // (0,0) -> (2,0): R1 on the left
    EXPECT_EQ(bottom.left, n.r1);
    EXPECT_EQ(bottom.right, 0);
    EXPECT_TRUE(bottom.is_alive());
    ASSERT_EQ(bottom.regions.length(), 1);
    const edgerec& inner = n.d.edges.edge(5); // R2's bottom, inside R1
    EXPECT_EQ(inner.left, n.r2);
    EXPECT_EQ(inner.right, n.r1);
    // The list holds the regions on both sides: two here, but one for the outer bottom edge, which
    // has nothing on its right.
    EXPECT_EQ(inner.regions.length(), 2);
    const edgerec& hole = n.d.edges.edge(9); // the hole's bottom, inside R2
    EXPECT_EQ(hole.left, 0);
    EXPECT_EQ(hole.right, n.r2);
    EXPECT_TRUE(hole.is_alive());

    // A line drawn inside a region has it on both sides.
    domain d(nullptr);
    const int r = region(d, regionrec::includereg, rect(0, 0, 2, 2));
    const int l = d.loops.new_loop();
    const int inside = line(d, 0.5, 1, 1.5, 1);
    d.loops.add_edge(l, inside);
    // A single open line as a loop of its own: it bounds nothing, but makes the line part of the
    // region.
    d.regions.region(r).loops.append(l);
    const int stray = line(d, 5, 5, 6, 5); // in no region
    d.bound_regions();
    d.tag_edges();
    EXPECT_EQ(d.edges.edge(inside).left, r);
    EXPECT_EQ(d.edges.edge(inside).right, r);
    // With the same region on both sides the edge separates nothing and is not kept, unless it is
    // marked as a feature, as is done below.
    EXPECT_FALSE(d.edges.edge(inside).is_alive());
    EXPECT_FALSE(d.edges.edge(stray).is_alive());
    d.edges.edge(inside).flags |= edgerec::feature;
    // The sides are worked out again, and this time the flag keeps the line alive.
    d.tag_edges();
    EXPECT_TRUE(d.edges.edge(inside).is_alive());
}

TEST(regions, names_and_user_numbers)
{
    domain d(nullptr);
    for (const char* s : {"Core", "", "Shell"})
        d.region_names.append_cstr(s);
    for (const char* s : {"", "Base", "base"})
        d.layer_names.append_cstr(s);
    d.sheet_names.append_cstr("Top");
    // The result is the position in the list, counted from 1, and case is ignored.
    EXPECT_EQ(d.find_region_name(bstring("SHELL")), 3);
    EXPECT_EQ(d.find_region_name(bstring("")), 2); // empty entries compare too
    // "Base" and "base" are equal without case, and the first of them is found.
    EXPECT_EQ(d.find_layer_name(bstring("BASE")), 2);
    // Unlike the region names, an empty layer name is not found, although entry 1 is empty.
    EXPECT_EQ(d.find_layer_name(bstring("")), 0);
    EXPECT_EQ(d.find_sheet_name(bstring("top")), 1);
    EXPECT_EQ(d.find_sheet_name(bstring("Bottom")), 0);

    const int a = d.regions.new_region(regionrec::includereg, 0, 1);
    const int b = d.regions.new_region(regionrec::includereg, 0, 1);
    const int c = d.regions.new_region(regionrec::excludereg, 8, 1);
    d.regions.region(a).base = 2; // the base of one region ...
    d.regions.region(b).tag = 2;  // ... and the tag of another: the tag wins
    EXPECT_EQ(d.find_region_tag(2), b);
    d.regions.region(b).tag = 0;
    // Region b also has base 2, its own number, so two regions match and the lower one is taken.
    EXPECT_EQ(d.find_region_tag(2), a);
    EXPECT_EQ(d.find_region_tag(3), 0); // region 3 is no include region
    // No tag or base is 1 any more, as region a was given base 2, so the region's own number
    // decides. That last step accepts only include regions, hence the 0 for region 3 above.
    EXPECT_EQ(d.find_region_tag(1), 1);
    EXPECT_EQ(d.find_region_tag(9), 0);
    (void)c;
}

TEST(regions, labels)
{
    domain d(nullptr);
    d.dimension = 2;
    const int a = d.regions.new_region(regionrec::includereg, 0, 1);
    const int b = d.regions.new_region(regionrec::includereg, 0, 1);
    d.regions.region(b).tag = 7;
    d.regions.region(b).name = "Core";
    bstring s;
    d.region_label(s, a);
    EXPECT_STREQ(s.c_str(), " Region 1");
    d.region_label(s, b);
    // A tag replaces the region's number in the label, and a name follows in quotes. Region a has
    // neither and shows its number.
    EXPECT_STREQ(s.c_str(), " Region 7('Core')");
    d.dimension = 3;
    d.layer_names.append_cstr("Bottom");
    d.layer_names.append_cstr("");
    d.layer_region_label(s, b, 1);
    EXPECT_STREQ(s.c_str(), "Layer 1('Bottom') Region 7('Core')");
    d.layer_region_label(s, a, 2);
    // An empty layer name leaves two blanks in its place; the third comes from the region label,
    // which begins with one.
    EXPECT_STREQ(s.c_str(), "Layer 2   Region 1");
}

TEST(regions, materials_follow_parameters_and_active_variables)
{
    testproblem problem;
    paramtable& table = problem.formulation->params;
    const int k = table.add(new paramrec(nullptr, trees::value_node(1.0)));
    domain d(nullptr);
    for (int i = 0; i < 4; ++i)
        d.regions.new_region(regionrec::includereg, 0, 1);
    d.regions.new_region(regionrec::excludereg, 0, 1);
    bvector2 activity;
    // One row for each of two variables and one column for each of five regions.
    activity.resize_all(2, 5);
    activity[1].fill(1);
    activity[2][2] = 1; // variable 2 active in region 2 only
    // Region 4 has a definition of its own.
    table[k]->regiondefs.put(4, trees::value_node(5.0));
    table[k]->compartmental = 1;
    // Regions with the same parameter definitions and active variables share a material, numbered
    // in order of first appearance: regions 1 and 3 get 1, region 2 gets 2 and region 4 gets 3.
    d.sort_materials(problem.formulation, activity);
    EXPECT_EQ(d.material_table[1], 1);
    EXPECT_EQ(d.material_table[2], 2); // same parameters, other active variables
    EXPECT_EQ(d.material_table[3], 1);
    EXPECT_EQ(d.material_table[4], 3);
    EXPECT_EQ(d.material_table[5], 0); // not an include region
    EXPECT_EQ(d.material_count, 3);
    EXPECT_EQ(d.regions.region(4).material, 3);
    // A parameter the formulation marked is passed over.
    table[k]->used = 1;
    d.sort_materials(problem.formulation, activity);
    // Without that parameter nothing sets region 4 apart from region 1. The table is worked out
    // anew on each call, so the old material 3 is gone.
    EXPECT_EQ(d.material_table[4], 1);
    EXPECT_EQ(d.material_count, 2);
}

TEST(regions, joint_region_lists_and_shared_entities)
{
    nested n;
    n.d.tag_edges();
    edges::joinings(n.d.edges, n.d.joints);
    // These two joints lie on no edge, so their regions can only come from their positions. They
    // must exist before find_reglist runs.
    const int fixed = n.d.joints.new_joint(0.2, 0.2, 0);
    n.d.joints.joint(fixed).kind = jointrec::fixpoint;
    const int lost = n.d.joints.new_joint(9, 9, 0);
    n.d.joints.joint(lost).kind = jointrec::fixpoint;
    n.d.find_reglist();
    const lvector& corner = n.d.joints.joint(5).regions; // R2's first corner
    ASSERT_EQ(corner.length(), 2);
    EXPECT_EQ(corner[1], n.r2);
    EXPECT_EQ(corner[2], n.r1);
    EXPECT_EQ(n.d.joints.joint(fixed).regions[1], n.r1);
    // A joint outside every region gets a list with the single entry 0, not an empty list.
    ASSERT_EQ(n.d.joints.joint(lost).regions.length(), 1);
    EXPECT_EQ(n.d.joints.joint(lost).regions[1], 0);

    // The arguments are two pairs of kind and number, with 1 for a joint, 2 for an edge and 3 for
    // a face. Joints 1 and 2 share edge 1, joints 1 and 3 are opposite corners and share none, and
    // two faces give 0.
    EXPECT_EQ(n.d.common_edge(1, 1, 1, 2), 1);
    EXPECT_EQ(n.d.common_edge(1, 1, 1, 3), 0);
    EXPECT_EQ(n.d.common_edge(1, 2, 2, 1), 1);
    EXPECT_EQ(n.d.common_edge(2, 2, 1, 2), 2);
    EXPECT_EQ(n.d.common_edge(2, 3, 2, 3), 3);
    EXPECT_EQ(n.d.common_edge(3, 1, 3, 1), 0);

    n.d.faces.new_face(facerec::sidewall_face);
    n.d.faces.new_face(facerec::sidewall_face);
    // The face lists are filled by hand: joint 1 and edge 1 lie on face 2, joint 2 on both faces,
    // joint 3 on none. Face 2 is therefore the only common answer, and face 1 with joint 1 gives
    // 0.
    n.d.joints.joint(1).faces.append(2);
    n.d.joints.joint(2).faces.append(1), n.d.joints.joint(2).faces.append(2);
    n.d.edges.edge(1).faces.append(2);
    EXPECT_EQ(n.d.common_face(1, 1, 1, 2), 2);
    EXPECT_EQ(n.d.common_face(1, 2, 2, 1), 2);
    EXPECT_EQ(n.d.common_face(2, 1, 1, 1), 2);
    EXPECT_EQ(n.d.common_face(1, 1, 3, 2), 2);
    EXPECT_EQ(n.d.common_face(3, 1, 1, 1), 0);
    EXPECT_EQ(n.d.common_face(2, 1, 3, 2), 2);
    EXPECT_EQ(n.d.common_face(3, 2, 3, 2), 2);
    EXPECT_EQ(n.d.common_face(1, 3, 1, 1), 0);
}

TEST(regions, sides_of_curved_edges_agree_with_the_polygon_test)
{
    domain d(nullptr);
    curved_layout(d);
    const polygons brute(d);
    d.tag_edges();
    for (int i = 1; i <= d.edges.count(); ++i) {
        SCOPED_TRACE(i);
        const edgerec& e = d.edges.edge(i);
        // m lies a little before the middle of the edge and q 1e-3 further along it, so their
        // difference gives the direction of travel there.
        dpoint m, q;
        edges::move_dist(e, d.joints, 0.4971 * e.length, m);
        edges::move_dist(e, d.joints, 0.4971 * e.length + 1e-3, q);
        // Scales the direction to a length of about 2e-3, well above the error of the chords.
        // Turned by a quarter it gives the test points: for an edge running along +x, left is
        // 0.002 above and right 0.002 below.
        const double dx = (q.x - m.x) / 1e-3 * 2e-3, dy = (q.y - m.y) / 1e-3 * 2e-3;
        EXPECT_EQ(e.left, brute.find_region(d, {m.x - dy, m.y + dx}));
        EXPECT_EQ(e.right, brute.find_region(d, {m.x + dy, m.y - dx}));
    }
}

TEST(regions, ghost_boundaries_keep_lines_inside_a_region_as_features)
{
    testproblem problem;
    // Set before the edges are tagged, since it changes what tag_edges does with a line inside a
    // region.
    problem.ctl.ghost_boundaries = 1;
    domain d(&problem, problem.formulation);
    const int r = region(d, regionrec::includereg, rect(0, 0, 2, 2));
    const int l = d.loops.new_loop();
    const int inside = line(d, 0.5, 1, 1.5, 1);
    d.loops.add_edge(l, inside);
    d.regions.region(r).loops.append(l);
    d.bound_regions();
    d.tag_edges();
    EXPECT_TRUE(d.edges.edge(inside).is_alive());
    // In the same layout without the switch the line is dropped; here tag_edges sets the feature
    // flag itself. The outer edge below separates the region from the outside and needs no flag.
    EXPECT_TRUE(d.edges.edge(inside).flags & edgerec::feature);
    EXPECT_FALSE(d.edges.edge(1).flags & edgerec::feature);
}
