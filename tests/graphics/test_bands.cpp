// Contour bands of one triangle: cut at the levels from the top down, each
// piece filled in its band's colour, what lies below the lowest level on the
// floor band unless there is no floor.
#include "baselib/dvector.h"
#include "dltest.h"
#include "graphics/drawing.h"
#include "graphics/plotstyle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fills triangles over four levels and reads the colours and point counts back from the recorded
// display list. The fixture's levels 0, 1, 2 and 3 bound three bands, and its unit window makes
// recorded coordinates equal world ones. Each test draws with fill_levels and then reads the
// current list, which also empties it, so successive cases do not mix.
class bands : public ::testing::Test
{
protected:
    plotstyle style;
    drawing d{nullptr, &style};
    dvector levels;
    void SetUp() override
    {
        style.init(0);
        d.select_list(1);
        d.set_window(0, 0, 1, 1, false);
        for (double l : {0.0, 1.0, 2.0, 3.0})
            levels.append(l);
    }
    // Each filled piece as its colour and point count.
    std::vector<std::pair<int, int>> pieces(double za, double zb, double zc, bool no_floor)
    {
        d.fill_levels(dpoint{0, 0}, dpoint{1, 0}, dpoint{0, 1}, za, zb, zc, levels, no_floor);
        std::vector<std::pair<int, int>> p;
        // The fill records carry no colour of their own, so the latest colour settings are tracked
        // while walking the list; -1 marks none seen yet.
        int colour = -1, text = -1;
        for (const auto& r : dltest::drawn(*d.current())) {
            if (r.opcode == DLcolorop) colour = static_cast<int>(r.words[0] & 0xFF);
            if (r.opcode == DLtxcolor) text = static_cast<int>(r.words[0]);
            if (r.opcode == DLpolyfill) {
                EXPECT_EQ(text, colour);
                // Each point takes two words, x and y.
                p.push_back({colour, static_cast<int>(r.words.size() / 2)});
            }
        }
        return p;
    }
    // Band k lies between levels[k] and levels[k + 1], counted from 1: band(2) holds values from 1
    // to 2. The floor piece shares band(1)'s colour.
    int band(int k) const { return style.level_color(k, 3); }
};

TEST_F(bands, pieces_by_where_the_corner_values_lie)
{
    using pieces_t = std::vector<std::pair<int, int>>;
    struct row
    {
        const char* name;
        double za, zb, zc;
        bool no_floor;
        pieces_t expected;
    } rows[] = {
        {"below the first level: the floor band", -3, -2, -1, false, {{band(1), 3}}},
        {"below the first level without a floor", -3, -2, -1, true, {}},
        {"above the last level", 4, 5, 6, false, {}},
        {"within one band: one closed piece", 1.2, 1.5, 1.8, false, {{band(2), 4}}},
        {"one corner a band higher: two pieces",
         1.5,
         0.5,
         0.5,
         false,
         {{band(2), 4}, {band(1), 5}}},
        // Above the last level nothing; the floor piece is not closed.
        {"through every band",
         3.5,
         -0.5,
         1.5,
         false,
         {{band(3), 5}, {band(2), 6}, {band(1), 5}, {band(1), 3}}},
        {"through every band without a floor",
         3.5,
         -0.5,
         1.5,
         true,
         {{band(3), 5}, {band(2), 6}, {band(1), 5}}},
        {"corners on a level count as below it", 1, 1, 1, false, {{band(1), 4}}},
    };
    // A closed piece repeats its first point. With corners 1.5, 0.5, 0.5, level 1 cuts off a
    // triangle (3 + 1 points) and leaves a quadrilateral (4 + 1).
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(pieces(r.za, r.zb, r.zc, r.no_floor), r.expected);
    }
}

TEST_F(bands, the_two_pieces_share_the_crossing_points)
{
    d.fill_levels(dpoint{0, 0}, dpoint{1, 0}, dpoint{0, 1}, 1.5, 0.5, 0.5, levels, false);
    const auto rs = dltest::drawn(*d.current());
    std::string fills;
    for (const auto& r : rs) {
        if (r.opcode == DLpolyfill) fills += dltest::listing({r});
    }
    // Going from 1.5 to 0.5, level 1 is met halfway, at (0.5, 0) and (0, 0.5). Both pieces must
    // contain exactly these points, or a seam would show.
    EXPECT_EQ(fills, "DLpolyfill 0 0.5 0 0 0.5 0 0 0.5\n"
                     "DLpolyfill 0 0.5 0.5 0 1 0 0 1 0 0.5\n");
}

TEST_F(bands, a_single_level_or_a_flat_triangle_draws_without_traps)
{
    dvector one;
    one.append(2);
    d.fill_levels(dpoint{0, 0}, dpoint{1, 0}, dpoint{0, 1}, 1, 1, 1, one, false);
    d.fill_levels(dpoint{0, 0}, dpoint{1, 0}, dpoint{0, 1}, 3, 3, 3, one, false);
    dvector flat;
    drawing::make_levels(0, 0, 10, flat, false, true);
    d.fill_levels(dpoint{0, 0}, dpoint{1, 0}, dpoint{0, 1}, 0, 0, 0, flat, false);
    // The two fills are the floor piece under the single level 2 and the zero triangle inside the
    // widened flat levels; the triangle at 3 lies above the last level and draws nothing.
    EXPECT_EQ(dltest::count_of(dltest::drawn(*d.current()), DLpolyfill), 2);
}

} // namespace
