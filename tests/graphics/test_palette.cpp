// Colour names, the four palettes and the plot styles' colour maps.
#include "graphics/colornames.h"
#include "graphics/palette.h"
#include "graphics/plotstyle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Index 752 is both the end entry and the answer to a failed search. Because its colour is 0, code
// that looks up the colour of an unknown name without testing the index gets black.
TEST(colornames, the_table_holds_the_database_in_order_with_its_end_entry)
{
    EXPECT_STREQ(colornames::table[0].name, "snow");
    EXPECT_STREQ(colornames::table[751].name, "LightGreen");
    EXPECT_STREQ(colornames::table[752].name, "NoMore");
    EXPECT_EQ(colornames::rgb(colornames::table[752]), 0u);
    EXPECT_EQ(palette::color_index("snow"), 0);
    EXPECT_EQ(palette::color_index("DebianRed"), 752); // a distribution's own addition is not ours
    EXPECT_EQ(palette::color_index("no such colour"), 752);
    // A null name counts as not found.
    EXPECT_EQ(palette::color_index(nullptr), 752);
}

TEST(colornames, names_are_found_in_any_case_and_spelling)
{
    // Case does not matter, and a name may be written with single blanks between its words.
    // Unknown and empty names give 0, the same value as black, so the colour alone cannot tell a
    // miss from a real black.
    struct row
    {
        const char* name;
        std::uint32_t rgb;
    } rows[] = {
        {"GhostWhite", 0xF8F8FF},   {"ghostwhite", 0xF8F8FF}, {"GHOST WHITE", 0xF8F8FF},
        {"ghost  white", 0x000000}, // two blanks: not a name
        {"white", 0xFFFFFF},        {"black", 0x000000},      {"red", 0xFF0000},
        {"green", 0x00FF00},        {"blue", 0x0000FF},       {"orange", 0xFFA500},
        {"gray", 0xBEBEBE},         {"grey", 0xBEBEBE},       {"gray50", 0x7F7F7F},
        {"Grey60", 0x999999},       {"gray75", 0xBFBFBF},     {"gray90", 0xE5E5E5},
        {"light green", 0x90EE90},  {"snow", 0xFFFAFA},       {"", 0x000000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(palette::color_by_name(r.name), r.rgb);
    }
}

TEST(palette, each_mode_has_its_colour_count)
{
    // For mode 6 the count is 13 named colours, 64 of the spectrum and 32 greys, which makes 109.
    struct row
    {
        int mode, count;
    } rows[] = {{6, 109}, {5, 111}, {4, 111}, {3, 115}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        const palette& p = palette::of_mode(r.mode);
        EXPECT_EQ(p.count, r.count);
        EXPECT_EQ(p.spectrum_length, 64);
        EXPECT_EQ(p.grey_length, 32);
        // The spectrum and grey tables are read from 1, so their last entries are 64 and 32. The
        // spectrum runs from a red to a magenta.
        EXPECT_EQ(p.colors[p.spectrum[1]], 0xE60000u);
        EXPECT_EQ(p.colors[p.spectrum[64]], 0xE600E6u);
        // The greys close the palette, so the last grey has the highest index.
        EXPECT_EQ(p.grey[32], p.count - 1);
    }
    // Addresses are compared: the plot palette must be the very object of mode 6, not an equal
    // copy.
    EXPECT_EQ(&palette::plot(), &palette::of_mode(6));
    // Mode 3 keeps no orange of its own.
    EXPECT_EQ(palette::of_mode(3).orange, 0);
    EXPECT_EQ(palette::of_mode(4).colors[palette::of_mode(4).orange], 0xFFA500u);
}

TEST(palette, the_plot_palette_has_its_named_indexes_spectrum_and_greys)
{
    const palette& p = palette::plot();
    const int named[13] = {p.black, p.white,   p.red,    p.orange, p.yellow, p.green, p.cyan,
                           p.blue,  p.magenta, p.gray50, p.gray60, p.gray75, p.gray90};
    // The named colours take indexes 0 to 12 in this order, and the spectrum starts right behind
    // them at 13.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(named[i], i);
    const std::uint32_t colours[13] = {0x000000, 0xFFFFFF, 0xFF0000, 0xFFA500, 0xFFFF64,
                                       0x00FF00, 0x00FFFF, 0x0000FF, 0xFF00FF, 0x7F7F7F,
                                       0x999999, 0xBFBFBF, 0xE5E5E5};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(p.colors[i], colours[i]) << i;
    for (int i = 1; i <= 64; ++i)
        EXPECT_EQ(p.spectrum[i], 12 + i);
    const int greys[32] = {212, 209, 205, 201, 197, 193, 189, 185, 180, 175, 170,
                           165, 160, 155, 150, 145, 139, 133, 127, 121, 115, 109,
                           103, 97,  91,  85,  79,  73,  67,  62,  57,  52};
    for (int i = 1; i <= 32; ++i) {
        // The spectrum ends at index 76, so grey 1 is 77 and grey 32 is 108.
        EXPECT_EQ(p.grey[i], 76 + i);
        // Multiplying by 0x010101 puts the same value into red, green and blue: 212 is 0xD4 and
        // becomes 0xD4D4D4.
        EXPECT_EQ(p.colors[p.grey[i]], static_cast<std::uint32_t>(greys[i - 1]) * 0x010101u) << i;
    }
}

TEST(plotstyle, level_colours_follow_the_colour_map)
{
    // Reversing the spectrum turns index i into 65 - i: the first of ten levels moves from 3 to
    // 62, and the middle from 32 to 33. The greys start over after 32, so level 33 gets grey 1
    // again. A level outside 1 to the level count is white, but a count of zero is answered first
    // and gives the middle of the spectrum.
    const palette& p = palette::plot();
    struct row
    {
        const char* name;
        int map;
        bool reversed;
        int a, b;
        int expected;
    } rows[] = {
        {"no levels: the middle", 0, false, 1, 0, p.spectrum[32]},
        {"no levels, reversed", 0, true, 1, 0, p.spectrum[33]},
        {"first of ten", 0, false, 1, 10, p.spectrum[3]},
        {"last of ten", 0, false, 10, 10, p.spectrum[61]},
        {"first of ten, reversed", 0, true, 1, 10, p.spectrum[62]},
        {"reversed entry 1", 0, true, 1, 64, p.spectrum[64]},
        {"grey, more levels than greys", 1, false, 33, 100, p.grey[1]},
        {"grey, cycling", 1, false, 32, 100, p.grey[32]},
        {"grey ignores reversing", 1, true, 1, 32, p.grey[1]},
        {"two colours, first", 2, false, 1, 2, p.grey[9]},
        {"two colours, second", 2, false, 2, 2, p.grey[25]},
        {"other maps", 3, false, 1, 10, p.red},
        {"level 0", 0, false, 0, 10, p.white},
        {"beyond the last", 0, false, 11, 10, p.white},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        plotstyle s;
        s.init(0);
        s.set_colormap(r.map, 64, r.reversed);
        EXPECT_EQ(s.level_color(r.a, r.b), r.expected);
    }
}

TEST(plotstyle, colour_maps_set_the_frame_text_and_background)
{
    const palette& p = palette::plot();
    struct row
    {
        const char* name;
        // Tells whether the map is chosen by init or set afterwards. It matters for the spectrum,
        // whose frame is blue when made by init and gray50 when set later.
        bool by_init;
        int map;
        int count, a, b, frame;
    } rows[] = {
        {"spectrum when made", true, 0, 64, p.black, p.gray50, p.blue},
        {"spectrum later", false, 0, 64, p.black, p.gray50, p.gray50},
        {"grey", false, 1, 32, p.black, p.gray50, p.gray50},
        {"grey when made", true, 1, 32, p.black, p.gray50, p.gray50},
        {"two colours", false, 2, 2, p.black, p.black, p.black},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        plotstyle s;
        s.init(r.by_init ? r.map : 0);
        // The 17 differs from every real colour count. It must come back in color_value while
        // color_count still follows the map.
        if (!r.by_init) s.set_colormap(r.map, 17, true);
        EXPECT_EQ(s.color_count, r.count);
        EXPECT_EQ(s.color_a, r.a);
        EXPECT_EQ(s.color_b, r.b);
        EXPECT_EQ(s.frame_color, r.frame);
        EXPECT_EQ(s.text_color, p.black);
        EXPECT_EQ(s.background, p.white);
        EXPECT_EQ(s.color_value, r.by_init ? r.count : 17);
    }
    // Maps 3 and above keep the colours they had.
    plotstyle s;
    // Starting from the grey map gives known values, 32 colours and a gray50 frame, that map 4
    // must leave alone.
    s.init(1);
    s.set_colormap(4, 9, false);
    EXPECT_EQ(s.colormap, 4);
    EXPECT_EQ(s.color_count, 32);
    EXPECT_EQ(s.frame_color, p.gray50);
    EXPECT_EQ(s.level_color(1, 5), p.red);
}

TEST(plotstyle, text_sizes_below_one_take_the_defaults)
{
    plotstyle s;
    // Zero and a negative number are both below one, so each divisor takes its own default.
    s.set_textsize(0, -3);
    EXPECT_EQ(s.title_divisor, 40);
    EXPECT_EQ(s.number_divisor, 45);
    s.set_textsize(30, 50);
    EXPECT_EQ(s.title_divisor, 30);
    EXPECT_EQ(s.number_divisor, 50);
}

} // namespace
