// The legend column of a contour plot: label lines, then one row per level
// (its letter and value) or per colour band, the range when asked, and the
// power of ten that the values were divided by. One row is one world unit.
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/bstringvector.h"
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "baselib/numutil.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"
#include "graphics/playlist.h"
#include "problem/palette.h"
#include "problem/plotstyle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

struct drawing::legendrows
{
    double rows = 0, width = 0; // R and W
    double y = 0;               // the row being written
    double label_x = 0, value_x = 0;
    int digits = 4;
    int exponent = 0;  // E: values are shown divided by 10^E
    double factor = 1; // G = 10^-E
};

namespace {

// Significant digits for the values: enough to tell the closest levels apart.
// A single level, or levels without a gap, keep the default.
int legend_digits(const dvector& levels)
{
    const int n = levels.length();
    if (n < 2) return 4;
    const double d = std::max(std::fabs(levels[1]), std::fabs(levels[n]));
    const double s = std::min(
        {(levels[n] - levels[1]) / (n - 1), levels[2] - levels[1], levels[n] - levels[n - 1]});
    if (!(s > 0) || !(d > 0)) return 4;
    return static_cast<int>(std::trunc(fpmath::log10(d / s) + 2.999999));
}

} // namespace

void drawing::legend_head(legendrows& r, const dvector& levels, bool show_range, bool logarithmic,
                          double max, const bstringvector& label_lines, int group)
{
    TraceGuard tg("drawing::legend_head");
    const plotstyle& st = style();
    const int n = levels.length();
    if (logarithmic) {
        r.exponent = 0;
        r.factor = 1;
        r.digits = 5;
    } else {
        const double d = n ? std::max(std::fabs(levels[1]), std::fabs(levels[n])) : 0;
        r.exponent = scale_exponent(d);
        r.factor = numutil::pow10(static_cast<std::int16_t>(-r.exponent));
        r.digits = std::max(legend_digits(levels), 4);
    }
    const int lines = label_lines.length();
    const int wanted = n + lines + 2 + (show_range ? 2 : 0) + (r.exponent ? 2 : 0);
    // At most 24 rows when fewer are wanted, the text a fifth smaller than a
    // row (as at 30 rows): a small picture raises its text to the smallest
    // readable size, and the rows stay that far apart (at 30 rows of a text
    // as tall as a row, a picture of 320 drew them into each other).
    r.rows = std::max(wanted, std::min(st.number_divisor, 24));
    // Label lines stand a line of the smallest picture apart (a row apart,
    // a picture of 320 drew "grad(u)" into the "ON y = 0.5" under it); the
    // rows they take beyond one each are added.
    double apart = 1;
    for (int pass = 0; pass < 2 && lines > 1; ++pass) {
        apart = std::max(1.0, pagetext::least_pitch_in(pagewindows::legend) * r.rows);
        r.rows = std::max(r.rows, wanted + std::ceil((lines - 1) * (apart - 1)));
    }
    r.width = r.rows * getwindowaspect(selected);
    set_window(0, 0, r.width, r.rows, false);
    set_font(st.font, std::max(static_cast<int>(r.rows), std::min(st.number_divisor, 30)), 0, 0);
    text_color(st.text_color);
    text_center(0, 0);
    r.y = r.rows - 2;
    for (int i = 1; i <= lines; ++i) {
        text_at(1, r.y, label_lines[i].c_str());
        r.y -= i < lines ? apart : 1;
    }
    set_color(palette::plot().black);
    line(1, r.y + 0.5, r.width, r.y + 0.5);
    r.y -= 1;
    // The values of a second group stand in the right half; a legend of one
    // group keeps its whole width for them (held to the left half, a colour
    // legend's values of five or more digits ran into its ticks).
    const double limit = group == 1 ? r.width / 2 : r.width;
    r.label_x = group < 2 ? 1 : r.width / 2;
    r.value_x = std::min(r.label_x + r.digits + 4, limit);
    if (show_range) {
        legend_value(r, "max", max * r.factor, logarithmic);
        r.y -= 1;
    }
}

void drawing::legend_tail(legendrows& r, bool show_range, bool logarithmic, double min)
{
    TraceGuard tg("drawing::legend_tail");
    text_color(style().text_color);
    if (show_range) {
        legend_value(r, "min", min * r.factor, logarithmic);
        r.y -= 1;
    }
    text_center(0, 0);
    if (r.exponent) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "Scale = E%d", r.exponent);
        text_at(r.label_x, r.y - 1, buf);
    }
}

// The label left-aligned, the value right-aligned in its column, rounded to
// the legend's digits (on a logarithmic legend relative to its own power of ten).
void drawing::legend_value(const legendrows& r, const char* label, double v, bool logarithmic)
{
    TraceGuard tg("drawing::legend_value");
    const int exponent = logarithmic ? scale_exponent(v) : 0;
    text_center(0, 0);
    text_at(r.label_x, r.y, label);
    const int k = r.digits - exponent;
    const double scale = numutil::pow10(static_cast<std::int16_t>(std::clamp(k, -300, 300)));
    if (std::fabs(v * scale) < 1e9) v = std::round(v * scale) / scale;
    bstring s;
    if (exponent)
        s.format_real(v, r.digits + 3, true, false);
    else
        s.format_real(v, r.digits, false, false);
    text_center(1, 0);
    text_at(r.value_x, r.y, s.c_str());
}

void drawing::legend_number(const legendrows& r, double v)
{
    TraceGuard tg("drawing::legend_number");
    bstring s;
    s.format_real(v, r.digits, false, false);
    text_center(1, 0.5);
    text_at(r.value_x, r.y, s.c_str());
}

void drawing::level_legend(const dvector& levels, bool show_range, bool logarithmic, double max,
                           double min, const bstringvector& label_lines, int group)
{
    TraceGuard tg("drawing::level_legend");
    legendrows r;
    legend_head(r, levels, show_range, logarithmic, max, label_lines, group);
    const int n = levels.length();
    char label[32];
    for (int i = n; i >= 1; --i) {
        text_color(style().level_color(i, n));
        if (group <= 0)
            std::snprintf(label, sizeof label, "%c :", level_letter(i));
        else
            std::snprintf(label, sizeof label, "%d%c :", group, level_letter(i));
        legend_value(r, label, levels[i] * r.factor, logarithmic);
        r.y -= 1;
    }
    legend_tail(r, show_range, logarithmic, min);
}

// One filled box per band, with the level values at the ticks between them.
void drawing::color_legend(const dvector& levels, bool show_range, bool logarithmic, double max,
                           double min, const bstringvector& label_lines, int group)
{
    TraceGuard tg("drawing::color_legend");
    legendrows r;
    legend_head(r, levels, show_range, logarithmic, max, label_lines, group);
    const int n = levels.length();
    const int black = palette::plot().black;
    // A value at every tick of up to 24 rows, beyond that at every second
    // (or k-th) tick from the top, the end ticks left to the range's max and
    // min beside them: a picture of 320 draws the values of rows closer than
    // that into each other. Every band keeps its box and tick.
    const int every = (static_cast<int>(r.rows) + 23) / 24;
    const auto valued = [&](int i) {
        return (n - i) % every == 0 && !(every > 1 && show_range && (i == n || i == 1));
    };
    r.y += 0.5;
    if (n >= 1) {
        set_color(black);
        line(r.label_x + 2, r.y, r.label_x + 3, r.y);
        if (valued(n)) legend_number(r, levels[n] * r.factor);
        r.y -= 1;
    }
    for (int i = n - 1; i >= 1; --i) {
        set_color(style().level_color(i, n - 1));
        const spoint a = map(r.label_x, r.y), b = map(r.label_x + 2, r.y + 1);
        out().rect(a.x, a.y, b.x, b.y, DLrectfill);
        set_color(black);
        line(r.label_x + 2, r.y, r.label_x + 3, r.y);
        if (valued(i)) legend_number(r, levels[i] * r.factor);
        r.y -= 1;
    }
    r.y -= 0.5;
    legend_tail(r, show_range, logarithmic, min);
}
