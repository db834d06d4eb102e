// Axes and scales: nice tick spacings, scale exponents, contour levels, the
// scales and margins of a 2D frame, and the numbers and ticks of its axes.
#include "baselib/dvector.h"
#include "baselib/threadinfo.h"
#include "dltest.h"
#include "graphics/canvaswindow.h"
#include "graphics/drawing.h"
#include "graphics/ticks.h"
#include "problem/plotstyle.h"
#include "streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

TEST(ticks, nice_ticks_take_steps_of_one_two_three_or_five)
{
    struct row
    {
        double a, b;
        int target;
        double multiplier, power;
        int exponent, first, last, minor;
    } rows[] = {
        {0, 1, 5, 1, 0.1, -1, 0, 10, 5},
        {0, 12000, 5, 2, 1000, 3, 0, 6, 5},
        {3, 3, 5, 3, 1, 0, 1, 1, 1},              // one tick at the value itself
        {12000, 0, 5, 2, 1000, 3, 0, 6, 5},       // ends in either order
        {-0.25, 0.25, 5, 0.5, 0.1, -1, -5, 5, 5}, // printed as -2.5 .. 2.5 e-1
        {-1, -0.5, 5, 0.5, 0.1, -1, -20, -10, 5},
        {0, 30, 5, 5, 1, 0, 0, 6, 5},
        {0, 10, 3, 3, 1, 0, 0, 3, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << ".." << r.b);
        ticks t;
        drawing::nice_ticks(r.a, r.b, r.target, 0.01, t);
        EXPECT_EQ(t.multiplier, r.multiplier);
        EXPECT_DOUBLE_EQ(t.power, r.power);
        EXPECT_EQ(t.exponent, r.exponent);
        EXPECT_EQ(t.first, r.first);
        EXPECT_EQ(t.last, r.last);
        EXPECT_EQ(t.minor, r.minor);
    }
}

TEST(ticks, scale_exponents)
{
    struct row
    {
        double x;
        int e;
    } rows[] = {{0, 0},     {999.999, 0}, {1000, 3},   {1234, 3},  {-1234, 3}, {0.1, 0},
                {0.09, -2}, {0.05, -2},   {0.099, -2}, {12345, 4}, {5e-7, -7}, {1, 0}};
    for (const row& r : rows)
        EXPECT_EQ(drawing::scale_exponent(r.x), r.e) << r.x;
}

TEST(levels, zero_to_one_gives_twenty_one_exact_levels)
{
    dvector levels;
    ASSERT_EQ(drawing::make_levels(0, 1, 10, levels, false, true), 21);
    EXPECT_EQ(levels[1], 0.0);
    EXPECT_EQ(levels[21], 1.0);
    for (int i = 1; i <= 21; ++i)
        EXPECT_EQ(levels[i], (i - 1) * 0.05) << i;
}

TEST(levels, ends_are_pinned_to_the_range_and_extend_reaches_past_it)
{
    struct row
    {
        const char* name;
        double min, max;
        bool extend, pin;
        std::vector<double> expected;
    } rows[] = {
        {"pinned", 0.03, 0.97, false, true, {0.03, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.97}},
        {"not pinned", 0.03, 0.97, false, false, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}},
        {"extended", 0.03, 0.97, true, false, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}},
        {"extended and pinned",
         0.03,
         0.97,
         true,
         true,
         {0.03, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.97}},
        {"levels just outside the range are dropped",
         0.0999999,
         1.000001,
         true,
         true,
         {0.0999999, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.000001}},
        // Regression: ends a rounding error past a level added a level
        // beyond them (a uniform field's arrows listed 1.0005 above max 1).
        {"rounding past a level does not extend",
         -1e-14,
         1 + 1e-14,
         true,
         false,
         {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dvector levels;
        const int n = drawing::make_levels(r.min, r.max, 5, levels, r.extend, r.pin);
        ASSERT_EQ(n, static_cast<int>(r.expected.size()));
        for (int i = 1; i <= n; ++i)
            EXPECT_NEAR(levels[i], r.expected[i - 1], 1e-12) << i;
    }
}

// Regression: an identically zero or flat function gave a single level, and
// the bands and the legend divided by the zero gap.
TEST(levels, a_flat_range_is_widened_before_levels_are_made)
{
    for (double v : {0.0, 5.0, -3e-12, 1e30}) {
        SCOPED_TRACE(v);
        dvector levels;
        const int n = drawing::make_levels(v, v, 10, levels, false, true);
        ASSERT_GE(n, 2);
        EXPECT_LT(levels[1], v);
        EXPECT_GT(levels[n], v);
        for (int i = 2; i <= n; ++i)
            EXPECT_GT(levels[i], levels[i - 1]);
    }
    dvector log_levels;
    const int n = drawing::make_log_levels(2, 2, 10, log_levels, false);
    ASSERT_GE(n, 2);
    EXPECT_LE(log_levels[1], 2);
    EXPECT_GE(log_levels[n], 2);
}

TEST(levels, level_lists_hold_at_most_sixty_four_levels)
{
    dvector levels;
    const int n = drawing::make_levels(0, 1000, 500, levels, true, true);
    EXPECT_LE(n, 64);
    EXPECT_GT(n, 32);
    EXPECT_EQ(levels[1], 0);
    EXPECT_EQ(levels[n], 1000);
}

TEST(levels, logarithmic_levels_follow_the_decades)
{
    struct row
    {
        const char* name;
        double min, max;
        int target;
        bool extend;
        std::vector<double> expected;
    } rows[] = {
        {"many decades, one level each",
         0.9e-3,
         1.1e5,
         4,
         false,
         {1e-3, 1e-2, 1e-1, 1, 10, 100, 1e3, 1e4, 1e5}},
        {"two decades, 2 4 8", 0.9, 110, 5, false, {1, 2, 4, 8, 10, 20, 40, 80, 100}},
        {"extended past both ends", 3, 30, 4, true, {3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40}},
        {"non-positive minimum",
         0,
         110,
         10,
         false,
         {1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2,
          0.1, 1, 10, 100}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dvector levels;
        const int n = drawing::make_log_levels(r.min, r.max, r.target, levels, r.extend);
        ASSERT_EQ(n, static_cast<int>(r.expected.size()));
        for (int i = 1; i <= n; ++i)
            EXPECT_NEAR(levels[i] / r.expected[i - 1], 1.0, 1e-4) << i;
    }
}

class noting_canvas : public drawing
{
public:
    noting_canvas() : drawing(nullptr, nullptr) {}
    std::vector<std::string> notes;
    void message(const char* note) override { notes.push_back(note); }
};

TEST(scales, a_logarithmic_axis_over_non_positive_data_stays_linear_with_a_note)
{
    FILE* log = std::tmpfile();
    threadinfo* t = threadinfo::current();
    FILE* saved = t->dbf;
    t->dbf = log;
    noting_canvas d;
    d.select_list(1);
    d.set_scales(0, 1, 10, 100, 3, false);
    t->dbf = saved;
    EXPECT_FALSE(d.frame().log_x);
    EXPECT_TRUE(d.frame().log_y);
    EXPECT_EQ(d.frame().log_mask, 2);
    EXPECT_EQ(d.notes, std::vector<std::string>{"Negative X reverts to linear scale"});
    EXPECT_EQ(testutil::read_all(log), "Negative X reverts to linear scale\n");
    std::fclose(log);
    EXPECT_DOUBLE_EQ(d.frame().plot.ymax, std::log(100.0));
}

TEST(scales, extents_margins_and_equal_scales)
{
    drawing d(nullptr, nullptr);
    d.select_list(1);
    d.set_scales(0, 0, 1, 1, 0, false);
    const canvasframe& f = d.frame();
    EXPECT_DOUBLE_EQ(f.window.xmax, 1 + 1.0 / 40);
    EXPECT_DOUBLE_EQ(f.window.xmin, -(2.0 / 40 + 4.0 / 45)); // y numbers read across
    EXPECT_DOUBLE_EQ(f.window.ymax, 1 + 1.0 / 40);
    EXPECT_DOUBLE_EQ(f.window.ymin, -(2.0 / 40 + 2.0 / 45));
    EXPECT_DOUBLE_EQ(f.x0, f.window.xmin);
    EXPECT_DOUBLE_EQ(f.sx, f.window.xmax - f.window.xmin);

    d.set_scales(2, 0, 0, 1, 0, true); // corners in any order
    EXPECT_EQ(f.xext, 2);
    EXPECT_EQ(f.yext, 2);
    EXPECT_DOUBLE_EQ(f.plot.ymin, -0.5);
    EXPECT_DOUBLE_EQ(f.data.ymax, 1.5);

    d.set_scales(0, 3, 0, 3, 0, false);
    EXPECT_EQ(f.xext, 1);           // exactly nothing: 1
    EXPECT_DOUBLE_EQ(f.yext, 3e-9); // else 1e-9 of the magnitude

    d.set_scales(0.5, 1, 2, 10, 1, false); // less than a decade still spans one
    EXPECT_DOUBLE_EQ(f.xext, std::numbers::ln10);
    EXPECT_NEAR(f.data.xmin * f.data.xmax, 1.0, 1e-12);

    box2 b{1, 10, 11, 20};
    d.set_scales_padded(b, 0, false);
    EXPECT_DOUBLE_EQ(f.data.xmin, 0.5);
    EXPECT_DOUBLE_EQ(f.data.ymax, 20.5);
}

// A plot area of a given width-to-height ratio for the frame (list 1).
class framearea : public canvaswindow
{
public:
    explicit framearea(double a) : ratio(a) {}
    double ratio;
    double aspect(int list) override { return list == 1 ? ratio : 1.0; }
    void refresh() override {}
    void add_update_flags(int) override {}
    void bind_lists(drawlistset**) override {}
};

// Regression: the frame of an equal-scale plot was wider than high, because
// the y numbers' margin is wider than the x numbers' and the window was
// mapped as if it were square.
TEST(scales, equal_scales_give_x_and_y_units_one_length_in_any_area)
{
    struct row
    {
        double area; // width over height of the frame's area
        double xa, ya, xb, yb;
        int logs;
    } rows[] = {
        {1.0, 0, 0, 1, 1, 0},       {1.0, 0, 0, 2, 1, 0},          {1.0004, 0, 0, 1, 3, 0},
        {4.0 / 3.0, 0, 0, 2, 1, 0}, {0.75, -1, -1, 1, 1, 0},       {1.0, 1, 1, 100, 10, 3},
        {1.0, 1e-3, 0, 2e-3, 5, 0}, {0.5, -5e4, 1e4, 5e4, 2e4, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "area " << r.area << " box " << r.xa << "," << r.ya
                                        << " .. " << r.xb << "," << r.yb);
        framearea area(r.area);
        drawing d(&area, nullptr);
        d.select_list(1);
        d.set_scales(r.xa, r.ya, r.xb, r.yb, r.logs, true);
        const canvasframe& f = d.frame();
        // A world unit is area / sx of the area's height across and 1 / sy
        // of it up.
        EXPECT_NEAR(r.area / f.sx, 1 / f.sy, 1e-12 / f.sy);
        // The frame with its margins fills the square at the lower left of
        // the area, whose side is the area's shorter one.
        const spoint lo = d.map(f.window.xmin, f.window.ymin);
        const spoint hi = d.map(f.window.xmax, f.window.ymax);
        EXPECT_NEAR(lo.x, 0, 1e-6);
        EXPECT_NEAR(lo.y, 0, 1e-6);
        EXPECT_NEAR(hi.x * r.area, std::min(r.area, 1.0), 1e-6);
        EXPECT_NEAR(hi.y, std::min(r.area, 1.0), 1e-6);
    }
    // Without equal scales the margins stay as they are and the window fills
    // the square part of the area.
    framearea area(1.0);
    drawing d(&area, nullptr);
    d.select_list(1);
    d.set_scales(0, 0, 1, 1, 0, false);
    EXPECT_DOUBLE_EQ(d.frame().window.ymin, -(2.0 / 40 + 2.0 / 45));
    EXPECT_DOUBLE_EQ(d.frame().sy, d.frame().window.ymax - d.frame().window.ymin);
}

std::vector<std::string> texts(const std::vector<dltest::record>& rs)
{
    std::vector<std::string> t;
    for (const auto& r : rs) {
        if (r.opcode == DLprint) t.push_back(r.text);
    }
    return t;
}

TEST(axes, numbers_of_a_large_range_print_with_an_exponent_label)
{
    drawing d(nullptr, nullptr);
    d.select_list(1);
    d.set_scales(0, 0, 12000, 1, 0, false);
    d.draw_axes("x", "y");
    const auto rs = dltest::drawn(*d.current());
    EXPECT_EQ(texts(rs),
              (std::vector<std::string>{"x",   "e3",  "0.",  "2.",  "4.",  "6.",  "8.",
                                        "10.", "12.", "y",   "0.",  "0.1", "0.2", "0.3",
                                        "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1."}));
    // Frame mode 3: majors 0..6 and 0..10, four minors between neighbours,
    // each on both edges; the frame itself is one rectangle.
    EXPECT_EQ(dltest::count_of(rs, DLrect), 1);
    EXPECT_EQ(dltest::count_of(rs, DLline), 2 * ((7 + 6 * 4) + (11 + 10 * 4)));
    // The x title stands 0.2 text heights above the window's bottom.
    const canvasframe& f = d.frame();
    for (std::size_t i = 0; i + 1 < rs.size(); ++i) {
        if (rs[i + 1].opcode == DLprint && rs[i + 1].text == "x") {
            EXPECT_FLOAT_EQ(rs[i].real(1), static_cast<float>(0.2 * f.text_height / f.sy));
            EXPECT_FLOAT_EQ(rs[i].real(0), static_cast<float>((f.cx - f.x0) / f.sx));
        }
    }
}

TEST(axes, logarithmic_axes_label_decades_and_their_sub_ticks)
{
    drawing d(nullptr, nullptr);
    d.select_list(1);
    d.set_scales(0.5, 1, 2, 10, 3, false);
    d.draw_axes(nullptr, nullptr);
    EXPECT_EQ(texts(dltest::drawn(*d.current())),
              (std::vector<std::string>{"4", "5", "6", "7", "8", "9", "1e0  ", "2", "3", // x
                                        "1e0  ", "2", "3", "4", "5", "6", "7", "8", "9", "1e1  "}));
}

TEST(axes, tick_pairs_by_frame_mode)
{
    const dpoint p1{0.5, 0}, p2{0.5, 1};
    struct row
    {
        int mode;
        const char* major;
        const char* minor;
    } rows[] = {
        {0, "DLline 0.5 0 0.5 0.25\n", "DLline 0.5 0 0.5 0.25\n"},
        {1, "DLline 0.5 0 0.5 0.25\nDLline 0.5 1 0.5 0.75\n",
         "DLline 0.5 0 0.5 0.25\nDLline 0.5 1 0.5 0.75\n"},
        {2, "DLline 0.5 0 0.5 -0.25\n", "DLline 0.5 0 0.5 -0.25\n"},
        {3, "DLline 0.5 0 0.5 -0.25\nDLline 0.5 1 0.5 1.25\n",
         "DLline 0.5 0 0.5 -0.25\nDLline 0.5 1 0.5 1.25\n"},
        {4, "DLline 0.5 0.25 0.5 0.75\n", "DLline 0.5 0 0.5 0.25\nDLline 0.5 1 0.5 0.75\n"},
        {5, "DLline 0.5 -0.25 0.5 1.25\n", "DLline 0.5 0 0.5 -0.25\nDLline 0.5 1 0.5 1.25\n"},
        {6, "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        drawing d(nullptr, nullptr);
        d.select_list(1);
        d.set_window(0, 0, 1, 1, false);
        d.tick(r.mode, p1, p2, 0, 0.25);
        EXPECT_EQ(dltest::listing(dltest::drawn(*d.current())), r.major);
        d.minor_tick(r.mode, p1, p2, 0, 0.25);
        EXPECT_EQ(dltest::listing(dltest::drawn(*d.current())), r.minor);
    }
}

} // namespace
