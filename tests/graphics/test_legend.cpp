// Legends: the rows of levels and values, the scale of large values, colour
// boxes, and levels without a gap between them.
#include "baselib/bstringvector.h"
#include "baselib/dvector.h"
#include "dltest.h"
#include "graphics/drawing.h"
#include "problem/palette.h"
#include "problem/plotstyle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class legend : public ::testing::Test
{
protected:
    plotstyle style;
    drawing d{nullptr, &style};
    void SetUp() override
    {
        style.init(0);
        d.select_list(2);
    }
    std::vector<dltest::record> drawn() { return dltest::drawn(*d.current()); }
    static std::vector<std::string> texts(const std::vector<dltest::record>& rs)
    {
        std::vector<std::string> t;
        for (const auto& r : rs) {
            if (r.opcode == DLprint) t.push_back(r.text);
        }
        return t;
    }
    static void set_levels(dvector& l, std::initializer_list<double> v)
    {
        l.resize(0, 0);
        for (double x : v)
            l.append(x);
    }
};

TEST_F(legend, rows_show_letters_values_and_the_range)
{
    dvector levels;
    set_levels(levels, {0, 0.25, 0.5, 0.75, 1});
    bstringvector lines;
    lines.append_cstr("u");
    d.level_legend(levels, true, false, 1.2, -0.1, lines, 0);
    const auto rs = drawn();
    // Four digits (format_real counts the point among them).
    EXPECT_EQ(texts(rs), (std::vector<std::string>{"u", "max", " 1.20", "e :", " 1.00",
                                                   "d :", " 0.75", "c :", " 0.50", "b :", " 0.25",
                                                   "a :", " 0.00", "min", "-0.10"}));
    // Rows are world units: 24 rows with a text of a thirtieth (not the
    // number divisor 45, whose digits were 5 pixels high in a small picture,
    // nor 30 rows as tall as their text, which a picture of 320 drew into
    // each other once its text was raised to a readable size).
    EXPECT_DOUBLE_EQ(d.frame().sy, 24);
    EXPECT_DOUBLE_EQ(d.frame().sx, 24 * 0.48);
    EXPECT_EQ(dltest::listing({rs[0], rs[1]}), "DLtxfont 0x1e0000\nDLtxcolor 0\n");
    // Each level's row in its level colour.
    int row = 0;
    for (const auto& r : rs) {
        if (r.opcode == DLtxcolor && r.words[0] != 0) {
            EXPECT_EQ(static_cast<int>(r.words[0]), style.level_color(5 - row, 5));
            row++;
        }
    }
    EXPECT_EQ(row, 5);
}

TEST_F(legend, large_values_are_shown_divided_by_their_power_of_ten)
{
    dvector levels;
    drawing::make_levels(0, 12345, 6, levels, false, true);
    d.level_legend(levels, false, false, 12345, 0, bstringvector{}, 0);
    const auto t = texts(drawn());
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), "Scale = E4");
    EXPECT_EQ(t[1], " 1.23"); // the top level, 12345 / 10^4
}

TEST_F(legend, groups_prefix_their_number_and_move_to_the_right_half)
{
    dvector levels;
    set_levels(levels, {1, 2});
    d.level_legend(levels, false, false, 2, 1, bstringvector{}, 2);
    const auto rs = drawn();
    EXPECT_EQ(texts(rs)[0], "2b :");
    for (std::size_t i = 0; i + 1 < rs.size(); ++i) {
        if (rs[i + 1].opcode == DLprint && rs[i + 1].text == "2b :") {
            EXPECT_FLOAT_EQ(rs[i].real(0), 0.5f); // label x = W / 2
        }
    }
}

// Regression: levels without a gap (a flat function) divided by zero.
TEST_F(legend, levels_without_a_gap_keep_the_default_digits)
{
    dvector levels;
    for (std::initializer_list<double> v : {std::initializer_list<double>{3, 3}, {5}, {0, 0}}) {
        set_levels(levels, v);
        d.level_legend(levels, true, false, 3, 3, bstringvector{}, 0);
        d.color_legend(levels, true, false, 3, 3, bstringvector{}, 0);
        EXPECT_FALSE(drawn().empty());
    }
}

TEST_F(legend, colour_boxes_stand_between_the_level_values)
{
    dvector levels;
    set_levels(levels, {0, 1, 2, 3});
    d.color_legend(levels, false, false, 3, 0, bstringvector{}, 0);
    const auto rs = drawn();
    EXPECT_EQ(dltest::count_of(rs, DLrectfill), 3);
    std::vector<int> fills;
    for (std::size_t i = 0; i + 1 < rs.size(); ++i) {
        if (rs[i + 1].opcode == DLrectfill)
            fills.push_back(static_cast<int>(rs[i].words[0] & 0xFF));
    }
    EXPECT_EQ(fills, (std::vector<int>{style.level_color(3, 3), style.level_color(2, 3),
                                       style.level_color(1, 3)}));
    EXPECT_EQ(texts(rs), (std::vector<std::string>{" 3.00", " 2.00", " 1.00", " 0.00"}));
}

// Regression: the 21 levels of a painted contour (25 rows) had a value at
// every tick, which a picture of 320 drew into each other. Up to 24 rows
// every tick has its value, beyond that every second one from the top, the
// end ticks left to the max and min rows beside them; every band keeps its
// box and its tick.
TEST_F(legend, a_colour_legend_of_many_rows_writes_every_second_value)
{
    struct row
    {
        int levels;
        std::vector<std::string> values;
    } rows[] = {
        {19,
         {" 0.90", " 0.85", " 0.80", " 0.75", " 0.70", " 0.65", " 0.60", " 0.55", " 0.50", " 0.45",
          " 0.40", " 0.35", " 0.30", " 0.25", " 0.20", " 0.15", " 0.10", " 0.05", " 0.00"}},
        {21, {" 0.90", " 0.80", " 0.70", " 0.60", " 0.50", " 0.40", " 0.30", " 0.20", " 0.10"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.levels);
        drawing fresh{nullptr, &style};
        fresh.select_list(2);
        dvector levels;
        levels.resize(0, 0);
        for (int i = 0; i < r.levels; ++i)
            levels.append(0.05 * i);
        fresh.color_legend(levels, true, false, levels[r.levels], 0, bstringvector{}, 0);
        const auto rs = dltest::drawn(*fresh.current());
        EXPECT_EQ(dltest::count_of(rs, DLrectfill), r.levels - 1);
        std::vector<std::string> t = texts(rs);
        ASSERT_GE(t.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(t.begin() + 2, t.end() - 2), r.values);
    }
}

TEST_F(legend, a_logarithmic_legend_rounds_each_value_at_its_own_power)
{
    dvector levels;
    set_levels(levels, {1e-3, 1e-2, 0.1, 1});
    d.level_legend(levels, false, true, 1, 1e-3, bstringvector{}, 0);
    const auto t = texts(drawn());
    EXPECT_EQ(t.size(), 8u);   // no scale line
    EXPECT_EQ(t[7], " 0.001"); // digits + 3, trimmed, for a value with its own exponent
}

} // namespace
