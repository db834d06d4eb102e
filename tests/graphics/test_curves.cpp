// Labelled curves: the label set into a gap near the middle, kept clear of
// the labels already placed; runs of curve segments; logarithmic axes.
#include "baselib/bvector.h"
#include "baselib/dvector.h"
#include "dltest.h"
#include "graphics/drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Draws curves through points on a straight line and checks the records for where the curve is
// broken, where the label goes and which points are joined. The fixture keeps one list of label
// positions that label_curve both consults and extends, so labels placed by earlier calls push
// later ones away. The choice of place depends on std::rand, so tests that rely on it set the seed
// first.
class curves : public ::testing::Test
{
protected:
    drawing d{nullptr, nullptr};
    dpointvector labels;
    void SetUp() override
    {
        d.select_list(1);
        d.set_scales(0, -1, 22, 1, 0, false); // text units: 0.55 along x, 0.05 along y
        d.draw_axes(nullptr, nullptr);
        // Throws the axes' records away, so that tests see only their own curves.
        dltest::drawn(*d.current());
    }
    dpointvector points;
    // The points (1, 0) .. (m, 0).
    const dpointvector& line_of(int m)
    {
        // The same vector is refilled each time, so a returned reference shows the new points
        // after the next call.
        points.resize(0, 0);
        for (int i = 1; i <= m; ++i)
            points.append(dpoint{static_cast<double>(i), 0});
        return points;
    }
    std::vector<dltest::record> drawn() { return dltest::drawn(*d.current()); }
};

TEST_F(curves, short_or_unlabelled_curves_are_one_polyline)
{
    struct row
    {
        const char* name;
        int points;
        const char* label;
        int polylines;
    } rows[] = {
        {"three points", 3, "a", 1}, {"empty label", 10, "", 1}, {"no label", 10, nullptr, 1},
        {"one point", 1, "a", 0},    {"no points", 0, "a", 0},
    };
    // A label needs more than three points; shorter curves are drawn whole, and fewer than two
    // points draw nothing. In none of these cases is a label position recorded.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        d.label_curve(line_of(r.points), labels, r.label);
        const auto rs = drawn();
        EXPECT_EQ(static_cast<int>(rs.size()), r.polylines);
        EXPECT_EQ(dltest::count_of(rs, DLpoly), r.polylines);
    }
    EXPECT_EQ(labels.length(), 0);
}

TEST_F(curves, a_label_sits_in_a_gap_near_the_middle)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::srand(seed);
        // Without this, labels of earlier seeds would restrict the choice for this one.
        labels.resize(0, 0);
        d.label_curve(line_of(21), labels, "c");
        const auto rs = drawn();
        ASSERT_EQ(labels.length(), 1);
        // Points are 1.8 text units apart: the gap is between points d and d + 1.
        const double centre = labels[1].x;
        const int at = static_cast<int>(centre);
        EXPECT_EQ(centre, at + 0.5);
        EXPECT_LE(std::abs(at - 10), 8);
        ASSERT_EQ(rs.size(), 7u);
        EXPECT_EQ(rs[0].opcode, DLpoly);
        // The curve splits without losing a point: a gap after point 10 puts the label at 10.5 and
        // leaves 10 points (20 words) before it and 11 (22 words) behind.
        EXPECT_EQ(rs[0].words.size(), static_cast<std::size_t>(2 * at));
        EXPECT_EQ(rs[1].opcode, DLpoly);
        EXPECT_EQ(rs[1].words.size(), static_cast<std::size_t>(2 * (21 - at)));
        // Two short lines towards the label stop half a text unit short of it.
        for (int k : {2, 3}) {
            EXPECT_EQ(rs[k].opcode, DLline);
            // Turns the recorded fraction back into a world x; dividing by 0.55 below then
            // measures in text units.
            const double end = rs[k].real(2) * d.frame().sx + d.frame().x0;
            EXPECT_LE(std::fabs(end - centre) / 0.55, 0.5 + 1e-6);
            EXPECT_GT(std::fabs(end - centre) / 0.55, 0.3);
        }
        EXPECT_EQ(dltest::listing({rs[4]}), "DLtxcenter 0.5 0.5\n");
        EXPECT_EQ(rs[6].text, "c");
    }
}

TEST_F(curves, labels_keep_clear_of_the_labels_already_placed)
{
    std::srand(7);
    d.label_curve(line_of(21), labels, "a");
    for (int k = 0; k < 4; ++k) {
        std::srand(7); // the same first choice every time
        d.label_curve(line_of(21), labels, "b");
    }
    drawn();
    // Only two labels are required, since a curve may find no free place.
    ASSERT_GE(labels.length(), 2);
    for (int i = 1; i <= labels.length(); ++i) {
        for (int j = i + 1; j <= labels.length(); ++j) {
            const double dx = (labels[i].x - labels[j].x) / 0.55;
            const double dy = (labels[i].y - labels[j].y) / 0.05;
            // The squared distance in text units must exceed 2. Labels in neighbouring gaps are 1
            // / 0.55 = 1.82 apart, or 3.3 squared, and so still pass.
            EXPECT_GT(dx * dx + dy * dy, 2) << i << " " << j;
        }
    }
}

TEST_F(curves, segment_codes_split_a_curve_into_runs)
{
    dvector x, y;
    bvector codes;
    const int code[7] = {1, 1, 0, 1, 3, 1, 1};
    for (int i = 1; i <= 7; ++i) {
        x.append(i);
        y.append(0);
        codes.append(static_cast<std::uint8_t>(code[i - 1]));
    }
    d.set_window(0, -1, 10, 1, false);
    // Point 3 with code 0 is left out, which parts 2 from 4. Point 5 with code 3 still ends its
    // run, but no line leads on from it to point 6.
    d.curve_segments(x, y, labels, nullptr, codes);
    EXPECT_EQ(dltest::listing(drawn()), "DLpoly 0.1 0.5 0.2 0.5\n"
                                        "DLpoly 0.4 0.5 0.5 0.5\n"
                                        "DLpoly 0.6 0.5 0.7 0.5\n");
    // Now x is longer than y and codes. Both calls must refuse before drawing anything, which the
    // empty list at the end confirms.
    x.append(8);
    EXPECT_EQ(dltest::caught([&] { d.curve_segments(x, y, labels, nullptr, codes); }).errmsg,
              "LENGTH ERROR");
    EXPECT_EQ(dltest::caught([&] { d.curve_xy(x, y, labels, nullptr); }).errmsg, "LENGTH ERROR");
    EXPECT_TRUE(drawn().empty());
}

TEST_F(curves, curves_on_logarithmic_axes_take_logarithms)
{
    d.set_scales(1, 1, 100, 100, 3, false);
    dvector x, y;
    for (double v : {1.0, 10.0, 100.0}) {
        x.append(v);
        y.append(v);
    }
    d.curve_xy(x, y, labels, nullptr);
    const auto rs = drawn();
    ASSERT_EQ(rs.size(), 1u);
    // On logarithmic axes the frame's origin and scales are in natural logarithms, so the middle
    // point (10, 10) is expected at (ln 10 - x0) / sx, and likewise in y.
    const canvasframe& f = d.frame();
    EXPECT_FLOAT_EQ(rs[0].real(2), static_cast<float>((std::log(10.0) - f.x0) / f.sx));
    EXPECT_FLOAT_EQ(rs[0].real(3), static_cast<float>((std::log(10.0) - f.y0) / f.sy));
}

} // namespace
