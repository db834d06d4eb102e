/*
 * Builds the four colour tables by appending colours in a fixed order, so that a colour's index is
 * the number of colours added before it. of_mode builds all four tables on its first call and
 * hands out references to them; color_by_name serves the build as well as outside callers.
 */
#include "graphics/palette.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "graphics/colornames.h"

#include <cmath>

namespace {

const std::uint32_t spectrum_colors[palette::spectrum_size] = {
    0xE60000, 0xE60E00, 0xE61D00, 0xE62C00, 0xE63B00, 0xE64A00, 0xE65900, 0xE66800,
    0xE67700, 0xE68600, 0xE69500, 0xE6A400, 0xE6B300, 0xE6C200, 0xE6CF00, 0xD8CF00,
    0xC8CF00, 0xB9CF00, 0xAACF00, 0x9BCF00, 0x8CCF00, 0x7DCF00, 0x6ECF00, 0x5ECF00,
    0x4FCF00, 0x40CF06, 0x31CF17, 0x22CF27, 0x13CF38, 0x03CF49, 0x00CF59, 0x00CF6A,
    0x00CF7B, 0x00CF8B, 0x00CF9C, 0x00CFAD, 0x00CFBD, 0x00CFCE, 0x00C6DF, 0x00B6E6,
    0x00A7E6, 0x0099E6, 0x0089E6, 0x007AE6, 0x006CE6, 0x005CE6, 0x004DE6, 0x003FE6,
    0x062FE6, 0x1620E6, 0x2512E6, 0x3400E6, 0x4300E6, 0x5200E6, 0x6100E6, 0x7100E6,
    0x8000E6, 0x8F00E6, 0x9E00E6, 0xAD00E6, 0xBC00E6, 0xCB00E6, 0xDB00E6, 0xE600E6,
};

// Appends a colour and returns its index.
std::uint8_t add(palette& p, std::uint32_t rgb)
{
    // Nothing here checks for room: the caller keeps the total within max_colors. Mode 6 fills 109
    // entries, modes 4 and 5 fill 111, and mode 3 fills 115.
    p.colors[p.count] = rgb;
    return p.count++;
}

std::uint32_t named(const char* name)
{
    return palette::color_by_name(name);
}

void add_greys_by_name(palette& p)
{
    p.gray50 = add(p, named("gray50"));
    p.gray60 = add(p, named("gray60"));
    p.gray75 = add(p, named("gray75"));
    p.gray90 = add(p, named("gray90"));
}

// The named colours of modes 4 to 6.
void add_named_colors(palette& p, int mode)
{
    p.orange = add(p, named("orange"));
    p.yellow = add(p, 0xFFFF64);
    p.green = add(p, 0x00FF00);
    p.cyan = add(p, 0x00FFFF);
    p.blue = add(p, 0x0000FF);
    // An extra colour moves the indexes after it: with the one that build adds, magenta is 10 in
    // modes 4 and 5 but 8 in mode 6.
    if (mode < 6) add(p, 0x007BFF);
    p.magenta = add(p, 0xFF00FF);
    add_greys_by_name(p);
}

// The named colours of mode 3, which has no orange of its own.
void add_old_named_colors(palette& p)
{
    p.green = add(p, 0x00FF00);
    p.blue = add(p, 0x0000FF);
    add(p, 0x0000FF);
    p.yellow = add(p, 0xFFFF64);
    p.cyan = add(p, 0x00FFFF);
    p.magenta = add(p, 0xFF00FF);
    add_greys_by_name(p);
    // These five have no field of their own and are reached by index, 14 to 18; they put the first
    // spectrum colour of mode 3 at 19.
    for (std::uint32_t c : {0x000000u, 0x0000FFu, 0x000000u, 0x00FFFFu, 0xFF0000u})
        add(p, c);
}

// 32 greys, each step darker by a slowly shrinking factor, in single precision.
void add_grey_ramp(palette& p)
{
    p.grey_length = 0;
    float b = 40.0f;
    float c = 1.07f;
    for (int i = 1; i <= palette::grey_size; ++i) {
        // b is the darkness. The first step gives ceil(40 * 1.07) = 43 and the grey 255 - 43 =
        // 212, or 0xD4D4D4; the second gives ceil(43 * 1.0685) = 46 and the grey 209.
        b = std::ceil(b * c);
        c -= 0.0015f;
        const auto g = static_cast<std::uint32_t>(255.0f - b);
        p.grey[i] = add(p, g * 0x010101u);
        p.grey_length = static_cast<std::uint8_t>(i);
    }
}

} // namespace

void palette::build(palette& p, int mode)
{
    TraceGuard tg("palette::build");
    p = palette{};
    p.black = add(p, 0x000000);
    p.white = add(p, 0xFFFFFF);
    p.red = add(p, 0xFF0000);
    if (mode < 6) add(p, 0xFF7D39);
    if (mode >= 4)
        add_named_colors(p, mode);
    else
        add_old_named_colors(p);
    for (int i = 1; i <= spectrum_size; ++i) {
        p.spectrum[i] = add(p, spectrum_colors[i - 1]);
        p.spectrum_length = static_cast<std::uint8_t>(i);
    }
    add_grey_ramp(p);
}

const palette& palette::of_mode(int mode)
{
    TraceGuard tg("palette::of_mode");
    // Built together on the first call; C++ makes that call safe from any thread.
    static const struct built
    {
        palette p[4];
        built()
        {
            // build must not call of_mode or plot, because entering the initialisation of a local
            // static again from within it is undefined.
            for (int m = 3; m <= 6; ++m)
                build(p[m - 3], m);
        }
    } palettes;
    // Keeps the subtraction below within the four entries; the tables are already built when a
    // wrong mode is refused.
    if (mode < 3 || mode > 6) rt_exception::raise_uncle_fmt("Palette mode %d does not exist", mode);
    return palettes.p[mode - 3];
}

int palette::color_index(const char* name)
{
    TraceGuard tg("palette::color_index");
    return colornames::index_of(name);
}

std::uint32_t palette::color_by_name(const char* name)
{
    TraceGuard tg("palette::color_by_name");
    return colornames::rgb(colornames::table[colornames::index_of(name)]);
}
