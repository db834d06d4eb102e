// The 3D view: viewpoints and their resolution, the 3D box (log axes, flat z,
// bad ranges), the view transform, and the box drawn without the edges at
// the corner nearest to the viewer.
#include "dltest.h"
#include "graphics/drawing.h"
#include "problem/viewpoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <utility>

namespace {

constexpr double pi = std::numbers::pi;

bounds box_of(double x0, double y0, double z0, double x1, double y1, double z1)
{
    bounds b;
    b.xmin = x0, b.ymin = y0, b.zmin = z0, b.xmax = x1, b.ymax = y1, b.zmax = z1;
    return b;
}

TEST(viewpoint, defaults_and_angles_in_degrees)
{
    viewpoint v;
    EXPECT_EQ(v.mode, viewpoint::by_angles);
    EXPECT_EQ(v.distance, 3);
    EXPECT_DOUBLE_EQ(v.polar, pi / 3);
    EXPECT_DOUBLE_EQ(v.azimuth, 1.375 * pi);
    EXPECT_DOUBLE_EQ(v.absolute_distance, 3 * std::cos(pi / 3));
    v.set_angles(5, 30, 90);
    EXPECT_EQ(v.distance, 5);
    EXPECT_DOUBLE_EQ(v.polar, pi / 6);
    EXPECT_DOUBLE_EQ(v.azimuth, pi / 2);
}

TEST(viewpoint, positions_resolve_to_angles)
{
    const bounds b = [] {
        bounds x = box_of(0, 0, 0, 2, 2, 1);
        x.adjust_bounds();
        return x;
    }();
    // Due east of the centre, on a level with it.
    viewpoint v;
    v.set_position(11, 1, 0);
    v.resolve(b);
    EXPECT_EQ(v.mode, viewpoint::by_angles);
    EXPECT_DOUBLE_EQ(v.azimuth, 0);
    EXPECT_DOUBLE_EQ(v.polar, pi / 2);
    EXPECT_DOUBLE_EQ(v.absolute_distance, 10);
    EXPECT_EQ(v.distance, 3);
    // An azimuth of 0.3 rad snaps to 12 pi / 128.
    v.set_position(1 + std::cos(0.3), 1 + std::sin(0.3), 30);
    v.resolve(b);
    EXPECT_DOUBLE_EQ(v.azimuth, 12 * pi / 128);
    EXPECT_DOUBLE_EQ(v.polar, pi / 3);
    // A camera position in space: the angles towards it.
    v.mode = viewpoint::by_position;
    v.camera_x = 1, v.camera_y = 1 + 4, v.camera_z = 0.5 + 3;
    v.resolve(b);
    EXPECT_DOUBLE_EQ(v.azimuth, pi / 2);
    EXPECT_DOUBLE_EQ(v.absolute_distance, 5);
    EXPECT_DOUBLE_EQ(v.distance, 5 / std::sqrt(8.0));
    EXPECT_DOUBLE_EQ(v.polar, std::acos(3.0 / 5));
    // Unset: the defaults, with the camera at three box units.
    v.mode = viewpoint::not_set;
    v.resolve(b);
    EXPECT_DOUBLE_EQ(v.azimuth, 1.375 * pi);
    EXPECT_DOUBLE_EQ(v.camera_z, 0.5 + 3 * std::cos(pi / 3));
}

class view3d : public ::testing::Test
{
protected:
    drawing d{nullptr, nullptr};
    void SetUp() override { d.select_list(1); }
};

TEST_F(view3d, the_default_view_looks_from_its_azimuth_and_polar_angle)
{
    d.set_3d_box(box_of(0, 0, 0, 4, 2, 1), 0, false, false, 1.1);
    viewpoint v;
    d.set_view(v);
    const canvas3d& s = d.space();
    EXPECT_EQ(s.view.eye, 3);
    // The scaled direction towards the viewer projects onto the centre at
    // depth -1 (distance e - 1) and a point above the centre appears above it.
    const double az = 1.375 * pi, po = pi / 3;
    const dpoint3 c{2, 1, 0.5};
    const dpoint3 towards{c.x + 4 * std::sin(po) * std::cos(az),
                          c.y + 2 * std::sin(po) * std::sin(az), c.z + 1 * std::cos(po)};
    dpoint q;
    EXPECT_NEAR(s.view.project(q, towards), 2, 1e-12);
    EXPECT_NEAR(q.x, 0, 1e-12);
    EXPECT_NEAR(q.y, 0, 1e-12);
    EXPECT_GT(d.project(dpoint3{2, 1, 1}).y, 0);
    // The camera is placed at three box diagonals (without z).
    EXPECT_NEAR(v.camera_z, 0.5 + 3 * std::sqrt(20.0) * std::cos(po), 1e-12);
}

TEST_F(view3d, the_box_takes_logarithms_and_thickens_a_flat_z_range)
{
    d.set_3d_box(box_of(1, 10, 5, 100, 1000, 5), 1, false, false, 1.1);
    const canvas3d& s = d.space();
    EXPECT_TRUE(s.log_x);
    EXPECT_FALSE(s.log_y);
    EXPECT_DOUBLE_EQ(s.data.xmax, std::log(100.0));
    // A flat z is thickened to 0.002 of the larger of the x and y extents.
    EXPECT_DOUBLE_EQ(s.data.zmax - s.data.zmin, 0.002 * 990);
    EXPECT_DOUBLE_EQ(s.ez, 0.002 * 990);
    EXPECT_DOUBLE_EQ((s.data.zmax + s.data.zmin) / 2, 5);

    // log z asked for on a z range through 0 stays linear, without a note.
    d.set_3d_box(box_of(0, 0, -1, 1, 1, 1), 4, false, false, 1);
    EXPECT_FALSE(d.space().log_z);
    EXPECT_EQ(d.space().data.zmin, -1);
    // Corners of the enlarged box, and the 2D box around their projections.
    EXPECT_DOUBLE_EQ(d.space().corners[1].x, 0);
    EXPECT_DOUBLE_EQ(d.space().corners[7].z, 1);
    d.set_3d_box(box_of(0, 0, 0, 1, 1, 1), 0, true, false, 1.1);
    EXPECT_DOUBLE_EQ(d.space().corners[7].x, 1.05);
    EXPECT_DOUBLE_EQ(d.frame().plot.xmax, 1.1 * 1.1 * std::sqrt(3.0) / 2);
}

TEST_F(view3d, equal_scales_of_x_y_and_z)
{
    d.set_3d_box(box_of(0, 0, 0, 4, 2, 1), 0, true, false, 1);
    EXPECT_EQ(d.space().ex, 4);
    EXPECT_EQ(d.space().ey, 4);
    EXPECT_EQ(d.space().ez, 1);
    d.set_3d_box(box_of(0, 0, 0, 4, 2, 1), 0, false, true, 1);
    EXPECT_EQ(d.space().ez, 4);
    d.set_3d_box(box_of(0, 0, 0, 1, 2, 8), 0, false, true, 1);
    EXPECT_EQ(d.space().ex, 8);
    EXPECT_EQ(d.space().ey, 8);
}

TEST_F(view3d, collapsed_x_or_y_ranges_are_refused)
{
    struct row
    {
        bounds box;
        const char* message;
    } rows[] = {
        {box_of(2, 0, 0, 2, 1, 1), "BAD X-Coordinate Range(2,2) in 3D Plot"},
        {box_of(0, 1, 0, 1, 0.5, 1), "BAD Y-Coordinate Range(1,0.5) in 3D Plot"},
        {bounds{}, "BAD X-Coordinate Range(1e+300,-1e+300) in 3D Plot"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        const rt_exception e = dltest::caught([&] { d.set_3d_box(r.box, 0, false, false, 1.1); });
        EXPECT_EQ(e.code, rt_exception::error);
        EXPECT_EQ(e.errmsg, r.message);
    }
}

// The projected corner pairs of the box's DLline records (the tick marks of
// the labelled edges end off the corners).
std::set<std::pair<int, int>> edges_drawn(const std::vector<dltest::record>& rs, const drawing& d)
{
    auto corner_at = [&](float x, float y) {
        for (int c = 1; c <= 8; ++c) {
            const spoint p = d.map(d.space().projected[c].x, d.space().projected[c].y);
            if (std::fabs(p.x - x) < 1e-5 && std::fabs(p.y - y) < 1e-5) return c;
        }
        return 0;
    };
    std::set<std::pair<int, int>> e;
    for (const auto& r : rs) {
        if (r.opcode != DLline) continue;
        const int a = corner_at(r.real(0), r.real(1)), b = corner_at(r.real(2), r.real(3));
        if (a == 0 || b == 0) continue;
        e.insert({std::min(a, b), std::max(a, b)});
    }
    return e;
}

TEST_F(view3d, the_box_leaves_out_the_edges_at_the_nearest_corner)
{
    // Corner 1 is (x0, y0, z0): seen from azimuth 225 degrees and from below.
    d.set_3d_box(box_of(0, 0, 0, 1, 1, 1), 0, true, false, 1.1);
    d.set_window(d.frame().plot, false);
    viewpoint v;
    v.set_angles(3, 120, 225);
    d.set_view(v);
    d.draw_3d_box(box_of(0, 0, 0, 1, 1, 1), 0, 1, "x", "y", "z");
    const auto rs = dltest::drawn(*d.current());
    const std::set<std::pair<int, int>> all = {{1, 2}, {2, 3}, {3, 4}, {1, 4}, {1, 5}, {2, 6},
                                               {3, 7}, {4, 8}, {5, 6}, {6, 7}, {7, 8}, {5, 8}};
    std::set<std::pair<int, int>> expected = all;
    for (auto e : {std::pair{1, 2}, std::pair{1, 4}, std::pair{1, 5}})
        expected.erase(e);
    EXPECT_EQ(edges_drawn(rs, d), expected);
    // The three labelled edges of hidden corner 1: x on 4-3, y on 3-2, z on 4-8,
    // names and the values of their ticks (equal ends would print the name
    // only). No value stands at a corner that two labelled edges share (4
    // and 3), where the vertical axis's numbers stood on the others'.
    std::vector<std::string> t;
    for (const auto& r : rs) {
        if (r.opcode == DLprint) t.push_back(r.text);
    }
    EXPECT_EQ(t, (std::vector<std::string>{"x", "0.2", "0.4", "0.6", "0.8", "y", "0.", "0.2", "0.4",
                                           "0.6", "0.8", "z", "0.2", "0.4", "0.6", "0.8", "1."}));
    d.draw_3d_box_names("x", "y", "z");
    std::vector<std::string> names;
    for (const auto& r : dltest::drawn(*d.current())) {
        if (r.opcode == DLprint) names.push_back(r.text);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(view3d, the_orientation_figure)
{
    d.draw_orientation(3, pi / 3, 1.375 * pi);
    const auto rs = dltest::drawn(*d.current());
    // Cube, three arrows and four lines: each path a move and its draws.
    EXPECT_EQ(dltest::count_of(rs, DLmove), 1 + 3 + 4);
    EXPECT_EQ(dltest::count_of(rs, DLdraw), 10 + 3 * 6 + 4);
    EXPECT_EQ(dltest::count_of(rs, DLcolorop), 4);
}

} // namespace
