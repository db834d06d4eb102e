/*
 * Fills in the settings of one plot style. A full reset overwrites the frame, text sizes, font and
 * colours but leaves the reversed flag alone, so it has to run before the single setters.
 */
#include "problem/plotstyle.h"

#include "baselib/TraceGuard.h"

namespace {
// A map other than 1 or 2 counts as 64 colours.
int colors_of(int map)
{
    return map == 1 ? 32 : (map == 2 ? 2 : 64);
}
} // namespace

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
    colormap = map;
    color_count = colors_of(map);
    color_value = color_count;
}

void plotstyle::set_frame(int mode)
{
    TraceGuard tg("plotstyle::set_frame");
    // Mode 6 is never stored: it becomes 3 and resets the ticks, which other modes leave alone.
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
    colormap = map;
    color_count = colors_of(map);
    color_value = value;
    reversed = reversed_map ? 1 : 0;
}
