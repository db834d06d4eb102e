// Periodic maps: affine transforms from the map formulas, image joints, the
// pairing of carrying edges (2D) and points (1D), and their refusals.
#include "domaintest.h"

#include "domain/domainspec.h"

#include "baselib/textfile.h"
#include "problem/pdedat.h"
#include "testproblem.h"
#include "trees/trees.h"

#include <functional>

using namespace domaintest;

namespace {

// Each call makes a new node, so no two formulas share one.
tree* X()
{
    return trees::coord_node(new tree, 1);
}
tree* Y()
{
    return trees::coord_node(new tree, 2);
}
tree* num(double v)
{
    return trees::value_node(v);
}
tree* add(tree* a, tree* b)
{
    return trees::pair_node(ops::addop, a, b);
}
tree* mul(tree* a, tree* b)
{
    return trees::pair_node(ops::mulop, a, b);
}

// The map (x', y', z) as the reader writes it: a vector node of the three
// image formulas, the value-class byte holding the problem dimension.
tree* image(tree* x, tree* y, int dimension = 2)
{
    tree* v = trees::new_node(new tree, ops::vector, 0);
    v->child(1) = x;
    v->child(2) = y;
    v->child(3) = trees::coord_node(new tree, 3);
    v->valueclass = static_cast<std::uint8_t>(dimension);
    return v;
}

// Gives each test its own domain with an open map table. The problem is declared before the domain
// because members are built in that order and the domain is constructed from it.
struct periodic_problem
{
    testproblem problem;
    domain d{&problem, problem.formulation};
    quiet_logs logs;
    textfile script; // where the maps stand

    periodic_problem()
    {
        problem.batch_child = 1;
        d.dimension = 2;
        d.evaluation = problem.domain_def->evaluation; // as the run hands it down
    }
    // Appends a map record and returns its number, counted from 1. The edges listed are the
    // carrying ones, whose images the pairing has to find; a map used for its transform alone
    // needs none.
    int add_map(tree* map, std::initializer_list<int> to_edges = {})
    {
        const int m = d.periodics.one_more();
        periodicrec& p = d.periodics.map(m);
        p.sign = 1;
        p.map = map;
        map->pos = Thrower(&script, 9, m);
        for (int e : to_edges)
            p.to_edges.append(static_cast<std::uint16_t>(e));
        return m;
    }
    // Returns the joint number at a point, or 0 when no joint is there, so a misplaced expectation
    // shows up as joint 0.
    int at(double x, double y) { return d.joints.find_near2(x, y, 1e-9, 1e-9); }
};

// Tests for a part of the message, so text around the expected words does not matter.
bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// Each column comes from the change between the image of the origin and that of a unit point. For
// 2x + 1 the images of 0 and 1 are 1 and 3, giving the factor 2 and the shift 1; the inverse is
// then 0.5x - 0.5. The formula x*x gives 0 and 1 at those points and so passes as the identity,
// though it would send 2 to 4.
TEST(periodic, transforms_are_the_affine_maps_through_the_unit_points)
{
    struct row
    {
        const char* name;
        // A function rather than a tree, so that the formula is built inside the loop, when its
        // row is run.
        std::function<tree*()> map;
        double forward[2][3]; // rows x', y': a b tx / d e ty
        double inverse[2][3];
    };
    const row rows[] = {
        {"shift x + 10",
         [] { return image(add(X(), num(10)), Y()); },
         {{1, 0, 10}, {0, 1, 0}},
         {{1, 0, -10}, {0, 1, 0}}},
        {"shift y - 1",
         [] { return image(X(), add(Y(), num(-1))); },
         {{1, 0, 0}, {0, 1, -1}},
         {{1, 0, 0}, {0, 1, 1}}},
        {"quarter turn (y, -x)",
         [] { return image(Y(), mul(num(-1), X())); },
         {{0, 1, 0}, {-1, 0, 0}},
         {{0, -1, 0}, {1, 0, 0}}},
        {"scale and shift 2x + 1",
         [] { return image(add(mul(num(2), X()), num(1)), Y()); },
         {{2, 0, 1}, {0, 1, 0}},
         {{0.5, 0, -0.5}, {0, 1, 0}}},
        {"not affine: x*x through its unit values",
         [] { return image(mul(X(), X()), Y()); },
         {{1, 0, 0}, {0, 1, 0}},
         {{1, 0, 0}, {0, 1, 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        periodic_problem b;
        const int m = b.add_map(r.map());
        b.d.get_transforms(2);
        const periodicrec& p = b.d.periodics.map(m);
        for (int i = 0; i < 2; ++i) {
            EXPECT_DOUBLE_EQ(p.forward.m[i][0], r.forward[i][0]);
            EXPECT_DOUBLE_EQ(p.forward.m[i][1], r.forward[i][1]);
            // The shift stands in column 3 of the matrix, after the x, y and z factors, but in
            // column 2 of the table, which leaves z out.
            EXPECT_DOUBLE_EQ(p.forward.m[i][3], r.forward[i][2]);
            EXPECT_NEAR(p.inverse.m[i][0], r.inverse[i][0], 1e-15);
            EXPECT_NEAR(p.inverse.m[i][1], r.inverse[i][1], 1e-15);
            EXPECT_NEAR(p.inverse.m[i][3], r.inverse[i][2], 1e-15);
        }
    }
}

TEST(periodic, one_dimensional_maps_keep_y_and_z)
{
    periodic_problem b;
    // The shift of 5 in y is a marker: if the formula were read, m[1][3] would be 5 instead of 0.
    const int m = b.add_map(image(add(X(), num(2)), add(Y(), num(5)), 1));
    b.d.get_transforms(1);
    const dtransform& f = b.d.periodics.map(m).forward;
    EXPECT_DOUBLE_EQ(f.m[0][3], 2);
    EXPECT_DOUBLE_EQ(f.m[1][3], 0); // y' is not read in one dimension
    EXPECT_DOUBLE_EQ(f.m[1][1], 1);
}

// Both image formulas are constant, so all points fall onto the origin, the factors are all zero
// and no inverse exists.
TEST(periodic, singular_maps_are_refused)
{
    periodic_problem b;
    b.add_map(image(num(0), num(0)));
    const rt_exception e = raised([&] { b.d.get_transforms(2); });
    EXPECT_EQ(e.code, rt_exception::script_error);
    EXPECT_TRUE(contains(e.errmsg, "Periodic Boundary Transformation is Singular\n"
                                   "Transformations must be invertible"))
        << e.errmsg;
}

TEST(periodic, maps_that_read_the_solution_are_not_computable)
{
    periodic_problem b;
    // A node for the first solution variable. It has no value that could be computed from
    // coordinates alone, so the transform cannot be formed.
    tree* u = trees::new_node(new tree, ops::varble, 1);
    b.add_map(image(add(X(), u), Y()));
    const rt_exception e = raised([&] { b.d.get_transforms(2); });
    EXPECT_EQ(e.code, rt_exception::script_error);
    EXPECT_TRUE(contains(e.errmsg, "Periodic map is not computable\n"
                                   "Maps must be formulas of the coordinates"))
        << e.errmsg;
}

TEST(periodic, a_quarter_turn_pairs_the_bottom_side_with_the_left_side)
{
    // (x, y) -> (-y, x) on the unit square: the bottom side (edge 1, from
    // (0,0) to (1,0)) lands on the left side (edge 4).
    periodic_problem b;
    region(b.d, regionrec::includereg, rect(0, 0, 1, 1));
    // The map multiplies y by -1 for the new x and takes the old x as the new y, so (1,0) goes to
    // (0,1) and the origin stays where it is.
    const int m = b.add_map(image(mul(num(-1), Y()), X()), {1});
    EXPECT_TRUE(b.d.build_2d_domain());
    const periodicrec& p = b.d.periodics.map(m);
    ASSERT_EQ(p.image_edges.length(), 1);
    const edgerec& t = b.d.edges.edge(p.image_edges[1]);
    // The sum of the two joint numbers is the same whichever way the edge runs; the image may well
    // run opposite to the carrying edge.
    EXPECT_EQ(t.start + t.end, b.at(0, 0) + b.at(0, 1));
    EXPECT_EQ(b.d.joints.joint(b.at(1, 0)).pimage, b.at(0, 1));
    // The centre of the turn is its own image, and the pairing has to accept a joint linked to
    // itself.
    EXPECT_EQ(b.d.joints.joint(b.at(0, 0)).pimage, b.at(0, 0));
    dpoint3 back;
    // Going back, x is the old y' and y is minus the old x', so (0, 0.25) returns to (0.25, 0) on
    // the bottom side.
    p.inverse.apply(back, {0.0, 0.25, 0.0});
    EXPECT_NEAR(back.x, 0.25, 1e-15);
    EXPECT_NEAR(back.y, 0.0, 1e-15);
}

namespace {

// The strip [0,10] x [0,1]; its left side (edge 4, from (0,1) to (0,0)) maps
// onto its right side (edge 2) by the given shift.
struct strip : periodic_problem
{
    int map = 0;
    // The region comes first because edge 4 and its joints must exist before a map can name them.
    // The default shift equals the width of the strip; any other value moves the image off the
    // right side.
    explicit strip(double shift = 10)
    {
        region(d, regionrec::includereg, rect(0, 0, 10, 1));
        map = add_map(image(add(X(), num(shift)), Y()), {4});
    }
};

} // namespace

// The links run both ways: the carrying edge and its joints hold the map number and the image in
// pimage, and the image side points back through rimage. Code that changes one direction must keep
// the other in step.
TEST(periodic, carrying_edges_pair_with_their_images)
{
    strip b;
    EXPECT_TRUE(b.d.build_2d_domain());
    const periodicrec& p = b.d.periodics.map(b.map);
    ASSERT_EQ(p.image_edges.length(), 1);
    const int to = p.to_edges[1], from = p.image_edges[1];
    const edgerec& s = b.d.edges.edge(to);
    const edgerec& t = b.d.edges.edge(from);
    EXPECT_EQ(t.start + t.end, b.at(10, 0) + b.at(10, 1));
    EXPECT_EQ(s.periodic, b.map);
    EXPECT_EQ(s.pimage, from);
    EXPECT_EQ(t.rimage, to);
    for (double y : {0.0, 1.0}) {
        const jointrec& J = b.d.joints.joint(b.at(0, y));
        EXPECT_EQ(J.periodic, b.map);
        EXPECT_EQ(J.pimage, b.at(10, y));
        EXPECT_EQ(b.d.joints.joint(J.pimage).rimage, b.at(0, y));
        // The lookup by joint and map number must give the same partner as the stored link.
        EXPECT_EQ(b.d.periodic_joint(b.at(0, y), b.map), b.at(10, y));
    }
}

TEST(periodic, pairing_refusals_name_the_point)
{
    {
        SCOPED_TRACE("image off the far side");
        // The left side starts at (0,1), which this shift sends to (10.5, 1), half a unit past the
        // nearest joint. The message names the original point, not the missing image.
        strip b(10.5);
        const rt_exception e = raised([&] { b.d.build_2d_domain(); });
        EXPECT_EQ(e.code, rt_exception::script_error);
        EXPECT_TRUE(contains(e.errmsg, "Periodic Boundaries Don't Match\nNo Image of Point(0,1)"
                                       "\nClick 'Domain'"))
            << e.errmsg;
    }
    {
        SCOPED_TRACE("a second image edge");
        strip b;
        // A second straight edge between the image joints.
        const int twin = edges::new_edge(b.d.edges, b.at(10, 0), b.at(10, 1));
        b.d.edges.edge(twin).flags |= edgerec::feature;
        // The transforms have to be computed before the pairing, which uses them to map the ends
        // of each carrying edge. Calling the two steps directly leaves out the rest of the domain
        // build.
        b.d.get_transforms(2);
        const rt_exception e = raised([&] { b.d.periodic_edges(); });
        EXPECT_TRUE(contains(e.errmsg, "Multiple Periodic Images of Segment")) << e.errmsg;
    }
    {
        SCOPED_TRACE("a point with two different images");
        strip b;
        // The bottom side maps up by 1 onto the top side; (0,0) then has the
        // image (0,1) under that map and (10,0) under the first.
        b.add_map(image(X(), add(Y(), num(1))), {1});
        b.d.get_transforms(2);
        const rt_exception e = raised([&] { b.d.periodic_edges(); });
        EXPECT_TRUE(contains(e.errmsg, "Multiple Periodic Images of Point(0,0)\n")) << e.errmsg;
    }
}

// The end points match in both runs, so the centre alone decides. The centre (10.5, 0.5) is
// equally far from (10, 0) and (10, 1), which makes the second arc a valid one that merely has a
// different curvature.
TEST(periodic, arc_images_need_matching_centres)
{
    for (double centre : {10.0, 10.5}) {
        SCOPED_TRACE(centre);
        periodic_problem b;
        // A bulge on the left about (0, 0.5), and on the right about (centre, 0.5).
        const int a = b.d.joints.find_or_add2(0, 0, b.d.bnds);
        const int c = b.d.joints.find_or_add2(0, 1, b.d.bnds);
        const int a2 = b.d.joints.find_or_add2(10, 0, b.d.bnds);
        const int c2 = b.d.joints.find_or_add2(10, 1, b.d.bnds);
        const int left = edges::make_arc_edge(b.d.edges, b.d.joints, a, c, 0, 1, {0, 0.5}, 0, 0,
                                              b.d.bnds, Thrower());
        const int right = edges::make_arc_edge(b.d.edges, b.d.joints, a2, c2, 0, 1, {centre, 0.5},
                                               0, 0, b.d.bnds, Thrower());
        ASSERT_NE(left, 0);
        ASSERT_NE(right, 0);
        // The edge makers return a signed number and the map stores unsigned ones, hence the
        // absolute value.
        const int m = b.add_map(image(add(X(), num(10)), Y()), {std::abs(left)});
        b.d.get_transforms(2);
        if (centre == 10.0) {
            b.d.periodic_edges();
            EXPECT_EQ(b.d.periodics.map(m).image_edges[1], std::abs(right));
        } else {
            const rt_exception e = raised([&] { b.d.periodic_edges(); });
            EXPECT_TRUE(contains(e.errmsg, "Periodic Arc Centers Don't Match\nClick 'Domain'"))
                << e.errmsg;
            // The refusal itself is general; the coordinates that explain it go to the log.
            EXPECT_TRUE(contains(b.logs.text(), "ARC CENTER (0,0.5) MAPS TO (10,0.5) IMAGE "
                                                "CENTER IS (10.5,0.5)"));
        }
    }
}

namespace {

// Two regions in a row, [0,1] and [1,2], each with a loop of a single edge. In one dimension the
// periodic boundary is a point, so a map carries a joint instead of a list of edges.
struct line1d : periodic_problem
{
    line1d()
    {
        d.dimension = 1;
        for (double a : {0.0, 1.0}) {
            const int r = d.regions.new_region(regionrec::includereg, 0, 1);
            const int l = d.loops.new_loop();
            d.loops.add_edge(l, line(d, a, 0, a + 1, 0));
            d.regions.region(r).loops.append(l);
        }
    }
    // Marks the joint at 0 as the source in both places, in the map record and on the joint. The
    // joints must already exist, which the constructor sees to.
    int point_map(double shift)
    {
        const int m = add_map(image(add(X(), num(shift)), Y(), 1));
        d.periodics.map(m).point_map = 1;
        d.periodics.map(m).source_joint = at(0, 0);
        d.joints.joint(at(0, 0)).periodic = m;
        return m;
    }
};

} // namespace

TEST(periodic, one_dimensional_points_pair_with_their_image)
{
    {
        SCOPED_TRACE("image on the far end");
        line1d b;
        // The shift of 2 takes the point 0 to the far end of the second region. Besides the link
        // back, the image joint receives the map number too.
        const int m = b.point_map(2);
        b.d.build_1d_domain();
        EXPECT_EQ(b.d.periodics.map(m).image_joint, b.at(2, 0));
        EXPECT_EQ(b.d.joints.joint(b.at(0, 0)).pimage, b.at(2, 0));
        EXPECT_EQ(b.d.joints.joint(b.at(2, 0)).rimage, b.at(0, 0));
        EXPECT_EQ(b.d.joints.joint(b.at(2, 0)).periodic, m);
    }
    {
        // Regression: a point map without an image paired the point with joint 0.
        SCOPED_TRACE("no joint at the image");
        line1d b;
        // The image 2.5 lies beyond the last joint at 2, so the lookup finds nothing and the build
        // must stop instead of storing 0 as a partner.
        b.point_map(2.5);
        const rt_exception e = raised([&] { b.d.build_1d_domain(); });
        EXPECT_TRUE(contains(e.errmsg, "Periodic Boundaries Don't Match\nNo Image of Point(0)"))
            << e.errmsg;
    }
}
