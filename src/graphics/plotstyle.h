// plotstyle: how one class of plot looks: frame mode, ticks, text sizes, font,
// the colours of frame, text and background, and the colour map that turns
// contour levels into palette colours. A plain record; a problem holds six.
// Colours are indexes of the plot palette.
#pragma once

#include <cstdint>

struct plotstyle
{
    std::int32_t reversed = 0; // the colour map runs backwards
    std::int32_t xticks = 5, xminor = 5, yticks = 5, yminor = 5;
    std::int32_t xvertical = 0, yhorizontal = 1;
    std::int32_t title_divisor = 40, number_divisor = 45;
    std::int32_t font = 0;         // family 0..255
    std::int32_t color_a = 0;      // black
    std::int32_t color_b = 9;      // gray50 (black in the two-colour map)
    std::int32_t frame_color = 7;  // blue after init, gray50 after set_colormap
    std::int32_t text_color = 0;   // black
    std::int32_t background = 1;   // white
    std::int32_t color_count = 64; // 64 spectrum, 32 grey, 2 two-colour
    std::int32_t color_value = 64;
    std::int32_t frame_mode = 3;
    std::int32_t colormap = 0; // 0 spectrum, 1 grey, 2 two colours, 3 and above other

    void init(int map);
    void set_frame(int mode);                  // 6 restores the default frame and ticks
    void set_textsize(int title, int numbers); // below 1: 40 and 45
    void set_font(int family);
    void set_colormap(int map, int value, bool reversed_map);
    // Palette index of level a of b levels (b = 0: the middle colour).
    int level_color(int a, int b) const;

private:
    void map_colors(int map, bool by_init);
};
