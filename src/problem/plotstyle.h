// plotstyle: how one class of plot looks: frame mode, ticks, text sizes, font
// and colour map. A plain record; a problem holds six. The palette colours of
// a map are filled in with the palettes; here the settings that the run control
// applies.
#pragma once

#include <cstdint>

struct plotstyle
{
    std::int32_t reversed = 0; // the colour map runs backwards
    std::int32_t xticks = 5, xminor = 5, yticks = 5, yminor = 5;
    std::int32_t xvertical = 0, yhorizontal = 1;
    std::int32_t title_divisor = 40, number_divisor = 45;
    std::int32_t font = 0;         // family 0..255
    std::int32_t color_count = 64; // 64 spectrum, 32 grey, 2 two-colour
    std::int32_t color_value = 64;
    std::int32_t frame_mode = 3;
    std::int32_t colormap = 0; // 0 spectrum, 1 grey, 2 two colours

    void init(int map);
    void set_frame(int mode);                  // 6 restores the default frame and ticks
    void set_textsize(int title, int numbers); // below 1: 40 and 45
    void set_font(int family);
    void set_colormap(int map, int value, bool reversed_map);
};
