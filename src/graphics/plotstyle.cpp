/*
 * Fills in the look of a plot and turns contour levels into palette indexes. Both init and
 * set_colormap go through map_colors, which sets color_count and the fixed colours; level_color
 * later spreads the levels over that count and looks up the palette of the chosen map.
 */
#include "graphics/plotstyle.h"

#include "baselib/TraceGuard.h"
#include "graphics/palette.h"

void plotstyle::init(int map)
{
    TraceGuard tg("plotstyle::init");
    frame_mode = 3;
    xticks = xminor = yticks = yminor = 5;
    xvertical = 0;
    yhorizontal = 1;
    title_divisor = 40;
    number_divisor = 45;
    font = 0;
    map_colors(map, true);
    color_value = color_count;
}

void plotstyle::set_frame(int mode)
{
    TraceGuard tg("plotstyle::set_frame");
    if (mode != 6) {
        frame_mode = mode;
        return;
    }
    frame_mode = 3;
    xticks = xminor = yticks = yminor = 5;
    xvertical = 0;
    yhorizontal = 1;
}

void plotstyle::set_textsize(int title, int numbers)
{
    TraceGuard tg("plotstyle::set_textsize");
    title_divisor = title < 1 ? 40 : title;
    number_divisor = numbers < 1 ? 45 : numbers;
}

void plotstyle::set_font(int family)
{
    TraceGuard tg("plotstyle::set_font");
    font = family & 255;
}

void plotstyle::set_colormap(int map, int value, bool reversed_map)
{
    TraceGuard tg("plotstyle::set_colormap");
    map_colors(map, false);
    color_value = value;
    reversed = reversed_map ? 1 : 0;
}

// The colours of a map; maps 3 and above keep the colours they have. The
// spectrum map has a blue frame when the style is first made, gray50 later.
void plotstyle::map_colors(int map, bool by_init)
{
    TraceGuard tg("plotstyle::map_colors");
    colormap = map;
    // Other maps change only colormap: level_color still scales with the old color_count, then
    // gives red.
    if (map < 0 || map > 2) return;
    const palette& p = palette::plot();
    static const int counts[3] = {64, 32, 2};
    color_count = counts[map];
    color_a = p.black;
    color_b = map == 2 ? p.black : p.gray50;
    frame_color = map == 2 ? p.black : (map == 0 && by_init ? p.blue : p.gray50);
    text_color = p.black;
    background = p.white;
}

int plotstyle::level_color(int a, int b) const
{
    TraceGuard tg("plotstyle::level_color");
    const palette& p = palette::plot();
    const int c = color_count;
    if (c <= 0) return p.white;
    // Levels are spread by their midpoints: with 64 colours and 10 levels, level 1 gives 3 and
    // level 10 gives 61. With more levels than colours they repeat, so level 65 of 100 is colour 1
    // again.
    int d;
    if (b == 0)
        d = c / 2;
    else if (static_cast<double>(c) / b < 1.0)
        d = (a - 1) % c + 1;
    else
        d = static_cast<int>(static_cast<double>(c) / b * (a - 0.5) + 0.5);
    if (d < 1 || d > c) return p.white;
    switch (colormap) {
    case 0:
        if (d > palette::spectrum_size) return p.white;
        // Reversing mirrors the index within 1 to c: 3 of 64 becomes 62.
        return p.spectrum[reversed ? c - d + 1 : d];
    case 1:
        return d > palette::grey_size ? p.white : p.grey[d];
    case 2:
        // The two colours are grey entries 9 and 25.
        return d > 2 ? p.white : p.grey[8 + 16 * (d - 1) + 1];
    default:
        return p.red;
    }
}
