// Arc and elliptic-arc edges: the four request forms, the duplicate test, the
// errors of impossible requests, the on-arc test, boxes and elliptic lengths.
#include "domaintest.h"

#include "baselib/numconst.h"
#include "baselib/textfile.h"

#include <cmath>

using namespace domaintest;

namespace {
constexpr double pi = 3.14159265358979323846;

int arc_edge(domain& d, int s, int e, int t, int form, dpoint c, double radius, double angle,
             const Thrower& where = Thrower())
{
    return edges::make_arc_edge(d.edges, d.joints, s, e, t, form, c, radius, angle, d.bnds, where);
}
} // namespace

TEST(arcs, radius_form_puts_the_centre_left_of_the_direction_for_a_positive_radius)
{
    domain d(nullptr);
    const int a = joint(d, 0, 0), b = joint(d, 1, 0);
    const edgerec& up = d.edges.edge(arc_edge(d, a, b, 0, 2, {}, 1.0, 0));
    EXPECT_NEAR(up.arc.cx, 0.5, 1e-15);
    EXPECT_NEAR(up.arc.cy, std::sqrt(0.75), 1e-15);
    EXPECT_EQ(up.kind, edgekind::arc);
    EXPECT_TRUE(up.flags & edgerec::curved);
    EXPECT_NEAR(up.arc.sweep, pi / 3, 1e-12); // the shorter way, below its centre
    const edgerec& down = d.edges.edge(arc_edge(d, a, b, 0, 2, {}, -1.0, 0));
    EXPECT_NEAR(down.arc.cy, -std::sqrt(0.75), 1e-15);
    EXPECT_NEAR(down.arc.sweep, -pi / 3, 1e-12);
    EXPECT_NEAR(down.length, pi / 3, 1e-12);
}

TEST(arcs, three_points_on_a_circle_give_the_shorter_turn)
{
    domain d(nullptr);
    const int s = joint(d, 1, 0), e = joint(d, 0, 1), t = joint(d, -1, 0);
    const edgerec& arc = d.edges.edge(arc_edge(d, s, e, t, 0, {}, 0, 0));
    EXPECT_EQ(arc.kind, edgekind::arc);
    EXPECT_NEAR(arc.arc.cx, 0.0, 1e-15);
    EXPECT_NEAR(arc.arc.cy, 0.0, 1e-15);
    EXPECT_NEAR(arc.arc.rx, 1.0, 1e-15);
    EXPECT_NEAR(arc.arc.sweep, pi / 2, 1e-12);
    EXPECT_NEAR(arc.length, pi / 2, 1e-12);
}

TEST(arcs, centre_form_makes_a_circle_or_an_ellipse)
{
    domain d(nullptr);
    const int s = joint(d, 2, 0), e = joint(d, 0, 2 * (1 + 1e-10)), f = joint(d, 0, 1);
    // Equal distances to within 1e-8 relative: a circle, also with a tilt.
    const edgerec& circle = d.edges.edge(arc_edge(d, s, e, 0, 1, {0, 0}, 0, 20.0));
    EXPECT_EQ(circle.kind, edgekind::arc);
    EXPECT_EQ(circle.arc.rx, circle.arc.ry);
    const edgerec& ellipse = d.edges.edge(arc_edge(d, s, f, 0, 1, {0, 0}, 0, 0.0));
    EXPECT_EQ(ellipse.kind, edgekind::erc);
    EXPECT_NEAR(ellipse.arc.rx, 2.0, 1e-12);
    EXPECT_NEAR(ellipse.arc.ry, 1.0, 1e-12);
    EXPECT_NEAR(ellipse.length, std::fabs(edges::erc_length(0, pi / 2, 2, 1)), 1e-12);
}

TEST(arcs, the_same_arc_twice_is_one_edge)
{
    domain d(nullptr);
    const int a = joint(d, 0, 0), b = joint(d, 2, 0);
    const int e = arc_edge(d, a, b, 0, 2, {}, 1.5, 0);
    EXPECT_EQ(arc_edge(d, a, b, 0, 2, {}, 1.5, 0), e);
    // b to a about the same centre: a radius of the other sign.
    EXPECT_EQ(arc_edge(d, b, a, 0, 2, {}, -1.5, 0), -e);
    EXPECT_EQ(d.edges.count(), 1);
    // The other centre is another arc.
    EXPECT_EQ(arc_edge(d, a, b, 0, 2, {}, -1.5, 0), 2);
}

TEST(arcs, impossible_requests_are_script_errors_at_their_statement)
{
    quiet_logs q;
    textfile script;
    const Thrower where(&script, 7, 12);
    struct row
    {
        const char* name;
        int form;
        double radius;
        const char* text;
    };
    const row rows[] = {
        {"three collinear joints", 0, 0,
         "Arc Specification is ambiguous\n(More than one ellipse satisfies the specification)"},
        {"a radius shorter than half the chord", 2, 0.5, "Radius too small for distance."},
        {"an unknown form", 9, 0,
         "Arc Specification is ambiguous\n(More than one ellipse satisfies the specification)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        domain d(nullptr);
        const int a = joint(d, 0, 0), b = joint(d, 2, 0), c = joint(d, 1, 0);
        rt_exception e = raised([&] { arc_edge(d, a, b, c, r.form, {}, r.radius, 0, where); });
        EXPECT_EQ(e.code, rt_exception::script_error);
        EXPECT_EQ(e.errmsg, r.text);
        ASSERT_TRUE(e.location.has_value());
        EXPECT_EQ(e.location->line, 12);
        EXPECT_EQ(e.location->col, 7);
        EXPECT_EQ(d.edges.count(), 0);
    }
    domain d(nullptr);
    const int a = joint(d, 1, 1);
    EXPECT_EQ(raised([&] {
                  arc_edge(d, a, 0, 0, 3, {1, 1}, 0, 1.0, where);
              }).errmsg,
              "Zero-Radius arc");
}

TEST(arcs, angle_form_finds_or_adds_the_end_joint)
{
    domain d(nullptr);
    textfile script;
    const int s = joint(d, 2, 0);
    d.joints.joint(s).location = Thrower(&script, 3, 4);
    const int e = arc_edge(d, s, 0, 0, 3, {0, 0}, 0, pi / 2);
    const edgerec& arc = d.edges.edge(e);
    EXPECT_EQ(arc.start, s);
    const jointrec& end = d.joints.joint(arc.end);
    EXPECT_NEAR(end.x, 0.0, 1e-15);
    EXPECT_NEAR(end.y, 2.0, 1e-15);
    EXPECT_EQ(end.location.line, 4);
    EXPECT_NEAR(arc.length, pi, 1e-12); // a quarter of a circle of radius 2
    EXPECT_NEAR(arc.box.xmax, 2.0, 1e-15);
    EXPECT_NEAR(arc.box.ymax, 2.0, 1e-15);
    EXPECT_NEAR(d.bnds.ymax, 2.0, 1e-15);
    // A further quarter ends at an existing joint.
    const int w = joint(d, -2, 0);
    const int f = arc_edge(d, arc.end, 0, 0, 3, {0, 0}, 0, pi / 2);
    EXPECT_EQ(d.edges.edge(f).end, w);
}

TEST(arcs, on_arc_reports_start_end_and_inside)
{
    arcrec a;
    bool ambiguous = false;
    a.from_centre({1, 0}, {0, 1}, {0, 0}, 0, ambiguous);
    EXPECT_EQ(a.on_arc(1, 0, 1e-6), 1);
    EXPECT_EQ(a.on_arc(0, 1, 1e-6), 2);
    EXPECT_EQ(a.on_arc(std::cos(0.5), std::sin(0.5), 1e-6), 3);
    EXPECT_EQ(a.on_arc(-1, 0, 1e-6), 0);
    EXPECT_EQ(a.on_arc(std::cos(-0.001), std::sin(-0.001), 0.001), 1); // within the widened span
    EXPECT_EQ(a.on_arc(std::cos(0.001), std::sin(0.001), -0.001),
              0); // a negative tolerance narrows
    // Clockwise: the start is still 1, the end 2.
    arcrec c;
    c.from_centre({0, 1}, {1, 0}, {0, 0}, 0, ambiguous);
    EXPECT_LT(c.sweep, 0.0);
    EXPECT_EQ(c.on_arc(0, 1, 1e-6), 1);
    EXPECT_EQ(c.on_arc(1, 0, 1e-6), 2);
    EXPECT_FALSE(ambiguous);
}

TEST(arcs, boxes_take_in_the_extreme_points_on_the_arc)
{
    arcrec a;
    bool ambiguous = false;
    a.from_centre({1, 0}, {-1, 0}, {0, 0}, 0, ambiguous); // over the top
    box3 b{1, 0, 0, 1, 0, 0};
    a.extend_box(b);
    EXPECT_NEAR(b.ymax, 1.0, 1e-15);
    EXPECT_EQ(b.ymin, 0.0);  // the bottom is not on the arc
    EXPECT_EQ(b.xmin, -1.0); // the end point is an extreme too
    // A tilted ellipse: its extreme x is sqrt(rx^2 cos^2 + ry^2 sin^2).
    arcrec e;
    e.cx = e.cy = 0, e.rx = 2, e.ry = 1, e.tilt = 0.5, e.tilted = 1;
    e.cos_tilt = std::cos(0.5), e.sin_tilt = std::sin(0.5);
    e.start = 0, e.sweep = 3.0;
    box3 f{0, 0, 0, 0, 0, 0};
    e.extend_box(f);
    const double c = std::cos(0.5), s = std::sin(0.5);
    EXPECT_NEAR(f.ymax, std::sqrt(4 * s * s + c * c), 1e-12);
}

TEST(arcs, elliptic_length_and_its_inverse)
{
    EXPECT_NEAR(edges::erc_length(0.3, 1.2, 2, 2), 2.4, 1e-12); // a circle: radius times span
    EXPECT_LT(edges::erc_length(0.3, -1.2, 2, 2), 0.0);
    struct row
    {
        double a, span, rx, ry;
    };
    for (const row& r : {row{0, 1.0, 2, 1}, row{1, -2.0, 1, 3}, row{4, 0.3, 5, 0.2}}) {
        SCOPED_TRACE(r.span);
        const double len = edges::erc_length(r.a, r.span, r.rx, r.ry);
        EXPECT_NEAR(edges::erc_advance(len, r.a, r.rx, r.ry), r.span, 1e-6);
    }
    domain d(nullptr);
    const int a = joint(d, 2, 0), b = joint(d, 0, 1);
    const edgerec& e = d.edges.edge(arc_edge(d, a, b, 0, 1, {0, 0}, 0, 0));
    EXPECT_NEAR(edges::erc_rad(e, {2, 0}), 0.5, 1e-12); // b^2 / a at the end of the long axis
    EXPECT_NEAR(edges::erc_rad(e, {0, 1}), 4.0, 1e-12); // a^2 / b at the end of the short one
}
