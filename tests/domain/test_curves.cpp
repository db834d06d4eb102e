// Curve geometry of edges: distances along and to an edge, points at a
// distance, projection, crossings with segments, the ray test and the crossing
// of two edges.
#include "domaintest.h"

#include <cmath>

using namespace domaintest;

namespace {
constexpr double pi = 3.14159265358979323846;

int arc_about(domain& d, dpoint s, dpoint c, double angle)
{
    return edges::make_arc_edge(d.edges, d.joints, joint(d, s.x, s.y), 0, 0, 3, c, 0, angle, d.bnds,
                                Thrower());
}

int arc_centre(domain& d, dpoint s, dpoint e, dpoint c, double tilt_degrees)
{
    return edges::make_arc_edge(d.edges, d.joints, joint(d, s.x, s.y), joint(d, e.x, e.y), 0, 1, c,
                                0, tilt_degrees, d.bnds, Thrower());
}
} // namespace

TEST(curves, distance_along_an_edge)
{
    domain d(nullptr);
    const edgerec& l = d.edges.edge(line(d, 0, 0, 3, 4));
    EXPECT_DOUBLE_EQ(edges::get_dist(l, d.joints, {3, 4}), 5.0);
    const edgerec& q = d.edges.edge(arc_about(d, {1, 0}, {0, 0}, 0.5));
    EXPECT_NEAR(edges::get_dist(q, d.joints, {std::cos(0.3), std::sin(0.3)}), 0.3, 1e-12);
    // An arc over more than a quarter turn measures the full angle.
    const edgerec& h = d.edges.edge(arc_about(d, {2, 0}, {0, 0}, pi));
    EXPECT_NEAR(edges::get_dist(h, d.joints, {2 * std::cos(2.4), 2 * std::sin(2.4)}), 4.8, 1e-12);
    const edgerec& cw = d.edges.edge(arc_about(d, {3, 0}, {0, 0}, -2.0));
    EXPECT_NEAR(edges::get_dist(cw, d.joints, {3 * std::cos(-1.9), 3 * std::sin(-1.9)}), 5.7,
                1e-12);
    // An erc gives its length at its end joint, negated when it runs clockwise.
    const edgerec& e = d.edges.edge(arc_centre(d, {5, 0}, {0, 2}, {0, 0}, 0));
    EXPECT_NEAR(edges::get_dist(e, d.joints, {0, 2}), e.length, 1e-12);
    const edgerec& r = d.edges.edge(arc_centre(d, {0, 2.5}, {6, 0}, {0, 0}, 0));
    EXPECT_NEAR(edges::get_dist(r, d.joints, {6, 0}), -r.length, 1e-12);
}

TEST(curves, point_at_a_distance)
{
    domain d(nullptr);
    dpoint p;
    const edgerec& l = d.edges.edge(line(d, 0, 0, 3, 4));
    edges::move_dist(l, d.joints, 2.5, p);
    EXPECT_DOUBLE_EQ(p.x, 1.5);
    EXPECT_DOUBLE_EQ(p.y, 2.0);
    edges::move_dist(l, d.joints, 9.0, p); // beyond the length: the end joint
    EXPECT_DOUBLE_EQ(p.x, 3.0);
    EXPECT_DOUBLE_EQ(p.y, 4.0);
    const edgerec& a = d.edges.edge(arc_about(d, {2, 0}, {0, 0}, -pi / 2));
    edges::move_dist(a, d.joints, 1.0, p);
    EXPECT_NEAR(p.x, 2 * std::cos(-0.5), 1e-12);
    EXPECT_NEAR(p.y, 2 * std::sin(-0.5), 1e-12);
    edges::move_dist(a, d.joints, 10.0, p);
    EXPECT_NEAR(p.x, 0.0, 1e-12);
    EXPECT_NEAR(p.y, -2.0, 1e-12);
    const edgerec& e = d.edges.edge(arc_centre(d, {5, 0}, {0, 2}, {0, 0}, 0));
    edges::move_dist(e, d.joints, 100.0, p);
    EXPECT_NEAR(p.x, 0.0, 1e-5);
    EXPECT_NEAR(p.y, 2.0, 1e-5);
}

TEST(curves, projection_onto_the_curve)
{
    domain d(nullptr);
    dpoint p{1, 3};
    edges::push_to_bdry(d.edges.edge(line(d, 0, 0, 4, 0)), d.joints, p);
    EXPECT_NEAR(p.x, 1.0, 1e-15);
    EXPECT_NEAR(p.y, 0.0, 1e-15);
    p = {3, 4};
    edges::push_to_bdry(d.edges.edge(arc_about(d, {1, 0}, {0, 0}, 1.0)), d.joints, p);
    EXPECT_NEAR(p.x, 0.6, 1e-15);
    EXPECT_NEAR(p.y, 0.8, 1e-15);
    // A tilted ellipse: the projected point satisfies the tilted equation.
    const double c = std::cos(0.4), s = std::sin(0.4);
    auto on = [&](double t) {
        return dpoint{c * 2 * std::cos(t) - s * std::sin(t), s * 2 * std::cos(t) + c * std::sin(t)};
    };
    const edgerec& e = d.edges.edge(arc_centre(d, on(0.2), on(1.5), {0, 0}, 0.4 * 180 / pi));
    ASSERT_EQ(e.kind, edgekind::erc);
    p = {0.3, 2.0};
    edges::push_to_bdry(e, d.joints, p);
    const double u = c * p.x + s * p.y, v = c * p.y - s * p.x;
    EXPECT_NEAR(u * u / 4 + v * v, 1.0, 1e-12);
}

TEST(curves, distance_to_an_edge)
{
    domain d(nullptr);
    dpoint foot;
    const edgerec& l = d.edges.edge(line(d, 0, 0, 4, 0));
    EXPECT_DOUBLE_EQ(edges::edge_distance(l, d.joints, {1, 2}, foot, 1e-6), 2.0);
    EXPECT_DOUBLE_EQ(foot.x, 1.0);
    // Beyond the end of a line: the end joint is the foot.
    EXPECT_DOUBLE_EQ(edges::edge_distance(l, d.joints, {7, 4}, foot, 1e-6), 5.0);
    EXPECT_DOUBLE_EQ(foot.x, 4.0);
    EXPECT_DOUBLE_EQ(foot.y, 0.0);
    const edgerec& a = d.edges.edge(arc_about(d, {1, 0}, {0, 0}, pi / 2));
    EXPECT_NEAR(edges::edge_distance(a, d.joints, {2, 2}, foot, 1e-6), std::sqrt(8.0) - 1, 1e-12);
    EXPECT_NEAR(foot.x, std::sqrt(0.5), 1e-12);
    // Outside the arc's angles: the nearer joint.
    EXPECT_NEAR(edges::edge_distance(a, d.joints, {1, -1}, foot, 1e-6), 1.0, 1e-12);
    EXPECT_NEAR(foot.x, 1.0, 1e-15);
}

TEST(curves, crossings_with_a_segment)
{
    domain d(nullptr);
    dpointvector out;
    const edgerec& l = d.edges.edge(line(d, 0, 0, 4, 0));
    EXPECT_EQ(edges::cross_edge(l, d.joints, out, {1, -1}, {3, 1}, 0.001), 1);
    EXPECT_NEAR(out[1].x, 2.0, 1e-15);
    // Touching only at the end joint is no crossing.
    EXPECT_EQ(edges::cross_edge(l, d.joints, out, {4, 0}, {5, 3}, 0.001), 0);
    EXPECT_EQ(edges::cross_edge(l, d.joints, out, {1, 1}, {1, 1}, 0.001), 0);
    // A segment across a half circle: two crossings, the one nearer the start first.
    const edgerec& a = d.edges.edge(arc_about(d, {1, 5}, {0, 5}, pi));
    EXPECT_EQ(edges::cross_edge(a, d.joints, out, {-2, 5.5}, {2, 5.5}, 0.001), 2);
    EXPECT_EQ(out.length(), 2);
    EXPECT_NEAR(out[1].x, std::sqrt(0.75), 1e-12);
    EXPECT_NEAR(out[2].x, -std::sqrt(0.75), 1e-12);
    EXPECT_EQ(edges::cross_edge(a, d.joints, out, {-2, 4.5}, {2, 4.5}, 0.001), 0); // below it
    // A tilted ellipse is crossed where the tilted curve lies.
    const double c = std::cos(0.7), s = std::sin(0.7);
    auto on = [&](double t) {
        return dpoint{10 + c * 3 * std::cos(t) - s * std::sin(t),
                      s * 3 * std::cos(t) + c * std::sin(t)};
    };
    const edgerec& e = d.edges.edge(arc_centre(d, on(-0.6), on(1.2), {10, 0}, 0.7 * 180 / pi));
    ASSERT_EQ(e.kind, edgekind::erc);
    const dpoint m = on(0.3);
    const dpoint in{10 + 0.5 * (m.x - 10), 0.5 * m.y}, beyond{10 + 1.5 * (m.x - 10), 1.5 * m.y};
    ASSERT_EQ(edges::cross_edge(e, d.joints, out, in, beyond, 0.001), 1);
    EXPECT_NEAR(out[1].x, m.x, 1e-12);
    EXPECT_NEAR(out[1].y, m.y, 1e-12);
}

TEST(curves, ray_test_counts_joints_once_where_the_boundary_passes)
{
    domain d(nullptr);
    // A ray through the shared joint (1, 1) of two lines that pass through it.
    const edgerec& a = d.edges.edge(line(d, 0, 0, 1, 1));
    const edgerec& b = d.edges.edge(line(d, 1, 1, 0, 2));
    const dpoint p{3, 1};
    EXPECT_EQ(edges::cross_yline(a, d.joints, p) + edges::cross_yline(b, d.joints, p), 0);
    // A point on a line edge, on a horizontal one and at a joint.
    EXPECT_EQ(edges::cross_yline(a, d.joints, {0.5, 0.5}), 0);
    const edgerec& h = d.edges.edge(line(d, 0, 3, 2, 3));
    EXPECT_EQ(edges::cross_yline(h, d.joints, {1, 3}), 0);
    EXPECT_EQ(edges::cross_yline(h, d.joints, {5, 3}), -1);
    EXPECT_EQ(edges::cross_yline(b, d.joints, {1, 1}), 0);
}

// Regression: a ray through a joint where the boundary only touches it (a
// notch pointing down) counted once and flipped inside and outside.
TEST(curves, ray_through_a_touching_joint)
{
    domain d(nullptr);
    const int r = region(d, regionrec::includereg, {{0, 0}, {4, 0}, {4, 2}, {2, 1}, {0, 2}});
    d.bound_regions();
    EXPECT_EQ(d.test_region({3, 1}, r), 1);
    EXPECT_EQ(d.test_region({1, 1}, r), 1);
    EXPECT_EQ(d.test_region({2, 1.5}, r), -1);
    EXPECT_EQ(d.test_region({2, 1}, r), 0);
    // A diamond: a ray past its top vertex is outside.
    domain k(nullptr);
    const int s = region(k, regionrec::includereg, {{0, -1}, {1, 0}, {0, 1}, {-1, 0}});
    k.bound_regions();
    EXPECT_EQ(k.test_region({0.5, 1}, s), -1);
    EXPECT_EQ(k.test_region({0.5, 0}, s), 1);
    EXPECT_EQ(k.test_region({-0.5, -1}, s), -1);
}

TEST(curves, ray_test_on_arcs)
{
    domain d(nullptr);
    // A full circle of two half arcs, and a point inside, outside and on it.
    const int a = arc_about(d, {1, 0}, {0, 0}, pi);
    const int b = arc_about(d, {-1, 0}, {0, 0}, pi);
    const auto count = [&](dpoint p) {
        int n = 0;
        for (int e : {a, b}) {
            const int r = edges::cross_yline(d.edges.edge(e), d.joints, p);
            if (r == 0) return -100;
            n += r > 0;
        }
        return n;
    };
    EXPECT_EQ(count({0.2, 0.3}) % 2, 1);
    EXPECT_EQ(count({1.5, 0.3}) % 2, 0);
    EXPECT_EQ(count({-1.5, 0.3}) % 2, 0);
    EXPECT_EQ(count({0.5, 0.0}) % 2, 1); // the ray through both joints
    EXPECT_EQ(count({2.0, 0.0}) % 2, 0);
    EXPECT_EQ(count({0.3, 1.0}) % 2, 0); // level with the top, touching it
    EXPECT_EQ(count({0.0, 1.0}), -100);  // the top itself
    EXPECT_EQ(count({1.0, 0.0}), -100);  // a joint
}

TEST(curves, crossing_of_two_edges)
{
    domain d(nullptr);
    dpointvector out;
    const double r = std::sqrt(2.0);
    const edgerec& a = d.edges.edge(arc_about(d, {r, 0}, {0, 0}, pi / 2));
    const edgerec& b = d.edges.edge(arc_about(d, {1, r}, {1, 0}, pi / 2));
    ASSERT_EQ(edges::find_crossing(d.joints, out, a, b, 0.001), 1);
    EXPECT_EQ(out.length(), 1);
    // The circles of radius sqrt 2 about (0,0) and (1,0) meet at x = 0.5.
    EXPECT_NEAR(out[1].x, 0.5, 1e-5); // four alternate projections onto the two curves
    EXPECT_NEAR(out[1].y, std::sqrt(2 - 0.25), 1e-5);
    const edgerec& far = d.edges.edge(arc_about(d, {11, 0}, {10, 0}, pi / 2));
    EXPECT_EQ(edges::find_crossing(d.joints, out, a, far, 0.001), 0);
    // Two tilted elliptic arcs crossing each other.
    const double c = std::cos(0.5), s = std::sin(0.5);
    auto on = [&](double cx, double t) {
        return dpoint{cx + c * 2 * std::cos(t) - s * std::sin(t),
                      s * 2 * std::cos(t) + c * std::sin(t) + 20};
    };
    const edgerec& e =
        d.edges.edge(arc_centre(d, on(0, -1.0), on(0, 1.3), {0, 20}, 0.5 * 180 / pi));
    const edgerec& f = d.edges.edge(arc_centre(d, on(3, 1.8), on(3, 4.0), {3, 20}, 0.5 * 180 / pi));
    ASSERT_EQ(e.kind, edgekind::erc);
    ASSERT_EQ(f.kind, edgekind::erc);
    ASSERT_EQ(edges::find_crossing(d.joints, out, e, f, 0.001), 1);
    for (const dpoint& centre : {dpoint{0, 20}, dpoint{3, 20}}) {
        const double dx = out[1].x - centre.x, dy = out[1].y - centre.y;
        const double u = c * dx + s * dy, v = c * dy - s * dx;
        EXPECT_NEAR(u * u / 4 + v * v, 1.0, 1e-4);
    }
}
