// palette: the colours that the 8-bit palette indexes of display lists stand
// for. A palette holds the named colours, a 64-colour spectrum (red through
// green and blue to magenta) and a 32-level grey ramp. Four are built once,
// on first use, and only read afterwards: the plot palette (mode 6), which the
// screen and the plot code use, and the variants of modes 5, 4 and 3 that
// picture replays may ask for. A plain record that owns nothing.
#pragma once

#include <cstdint>

struct palette
{
    static constexpr int max_colors = 131;
    static constexpr int spectrum_size = 64;
    static constexpr int grey_size = 32;
    static constexpr int plot_mode = 6;

    std::uint8_t count = 0;           // colours in use
    std::uint8_t spectrum_length = 0; // 64 once built
    std::uint8_t grey_length = 0;     // 32 once built
    // Indexes of the named colours.
    std::uint8_t black = 0, white = 0, red = 0, orange = 0, yellow = 0, green = 0, cyan = 0,
                 blue = 0, magenta = 0, gray50 = 0, gray60 = 0, gray75 = 0, gray90 = 0;
    std::uint8_t spectrum[spectrum_size + 1] = {}; // 1-based palette indexes
    std::uint8_t grey[grey_size + 1] = {};         // 1-based palette indexes, light to dark
    std::uint32_t colors[max_colors] = {};         // 0xRRGGBB

    // Fills the palette for a mode (3 to 6; modes below 6 add two colours,
    // below 4 another layout of the named colours).
    static void build(palette& p, int mode);
    // The palette of a mode 3..6, built on first use (any thread).
    static const palette& of_mode(int mode);
    static const palette& plot() { return of_mode(plot_mode); }

    // Index of a colour name in the colour-name table (letter case ignored);
    // the end entry's index when it is not there.
    static int color_index(const char* name);
    // Colour of a name as 0xRRGGBB; 0x000000 when the name is not there.
    static std::uint32_t color_by_name(const char* name);
};
