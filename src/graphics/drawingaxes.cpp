// The frame of a 2D plot: scales from the data box (linear or logarithmic per
// axis), margins for numbers and titles, and the axes with their ticks,
// numbers and titles in the style's colours and sizes.
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "graphics/drawing.h"
#include "graphics/ticks.h"
#include "problem/plotstyle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// Turns a data box into the coordinates of a 2D plot and draws the frame, ticks, numbers and
// titles around it. The state lives in f2: data holds the limits in the user's values, plot the
// same limits with natural logarithms on logarithmic axes, and window the plot box plus margins.
// set_scales fills these and ends in frame_window, so it has to run before draw_axes, which reads
// them. draw_axes then sets the text units that titles, numbers and tick lengths are measured in,
// and that text_units hands to the curve labels.
constexpr double ln10 = std::numbers::ln10;

void note_linear(drawing& d, const char* note)
{
    d.message(note);
    if (FILE* dbf = threadinfo::current()->dbf) {
        std::fprintf(dbf, "%s\n", note);
        // Flushed at once, so the note is in the file even if the run ends abnormally soon after.
        std::fflush(dbf);
    }
}

// Extent of one axis: a linear axis keeps at least 1e-9 of its magnitude, a
// logarithmic one at least a decade; exactly nothing becomes 1.
double axis_extent(double lo, double hi, bool logarithmic)
{
    // With both ends at 5 a linear axis gets an extent of 5e-9, a logarithmic one ln 10. With both
    // ends at 0 the linear floor is 0 too, which is why the return below needs its 1: xext and
    // yext are never 0.
    double e = logarithmic ? std::max(hi - lo, ln10)
                           : std::max(hi - lo, 1e-9 * std::max(std::fabs(lo), std::fabs(hi)));
    return e == 0 ? 1 : e;
}

} // namespace

void drawing::set_scales(double xa, double ya, double xb, double yb, int log_flags,
                         bool equal_scales)
{
    TraceGuard tg("drawing::set_scales");
    // The two corners may come in any order; the tests on xmin and ymin below rely on the sorting.
    f2.data = box2{std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)};
    f2.plot = f2.data;
    f2.log_x = f2.log_y = false;
    f2.log_mask = 0;
    if (log_flags & 1) {
        // A logarithm needs the whole range above 0, and after sorting the lower end decides. A
        // refused axis keeps the false set above, so log_x, log_y and log_mask tell what was
        // granted, not what was asked for.
        if (f2.data.xmin <= 0) {
            note_linear(*this, "Negative X reverts to linear scale");
        } else {
            f2.log_x = true;
            f2.log_mask |= 1;
        }
    }
    if (log_flags & 2) {
        if (f2.data.ymin <= 0) {
            note_linear(*this, "Negative Y reverts to linear scale");
        } else {
            f2.log_y = true;
            f2.log_mask |= 2;
        }
    }
    if (f2.log_x) {
        f2.plot.xmin = fpmath::log(f2.plot.xmin);
        f2.plot.xmax = fpmath::log(f2.plot.xmax);
    }
    if (f2.log_y) {
        f2.plot.ymin = fpmath::log(f2.plot.ymin);
        f2.plot.ymax = fpmath::log(f2.plot.ymax);
    }
    // The centre is taken before the extent is widened, so a range that is too narrow grows evenly
    // on both sides. A logarithmic axis from 5 to 5 ends up one decade wide, from about 1.58 to
    // 15.8.
    f2.cx = (f2.plot.xmin + f2.plot.xmax) / 2;
    f2.cy = (f2.plot.ymin + f2.plot.ymax) / 2;
    f2.xext = axis_extent(f2.plot.xmin, f2.plot.xmax, f2.log_x);
    f2.yext = axis_extent(f2.plot.ymin, f2.plot.ymax, f2.log_y);
    // One unit can only have the same length on both axes if both are linear or both logarithmic;
    // a mixed plot drops the request. The larger extent then serves both: x 0..10 with y 0..4
    // gives y -3..7.
    f2.equal = equal_scales && f2.log_x == f2.log_y;
    if (f2.equal) f2.xext = f2.yext = std::max(f2.xext, f2.yext);
    f2.plot =
        box2{f2.cx - f2.xext / 2, f2.cy - f2.yext / 2, f2.cx + f2.xext / 2, f2.cy + f2.yext / 2};
    // The data box is derived again from the widened plot box, as linear_axis takes its tick range
    // from it and would otherwise miss the added part.
    f2.data = f2.plot;
    if (f2.log_x) {
        f2.data.xmin = fpmath::exp(f2.plot.xmin);
        f2.data.xmax = fpmath::exp(f2.plot.xmax);
    }
    if (f2.log_y) {
        f2.data.ymin = fpmath::exp(f2.plot.ymin);
        f2.data.ymax = fpmath::exp(f2.plot.ymax);
    }
    // frame_window adds its margins to whatever the window holds, so it must start from the bare
    // plot box; a second call without this reset would add them twice.
    f2.window = f2.plot;
    frame_window();
}

// 5 % of the extent on each side; of the logarithmic extent on an axis that
// can be logarithmic.
void drawing::set_scales_padded(const box2& box, int log_flags, bool equal_scales)
{
    TraceGuard tg("drawing::set_scales_padded");
    auto pad = [](double& lo, double& hi, bool logarithmic) {
        // Once sorted, lo > 0 also vouches for hi, so neither logarithm below sees a value of 0 or
        // less.
        if (lo > hi) std::swap(lo, hi);
        if (logarithmic && lo > 0) {
            // Padding the logarithms keeps the lower end positive: 1..100 becomes about 0.79..126.
            // Linear padding would give -3.95 at the bottom, and set_scales would refuse the
            // logarithmic axis.
            const double a = fpmath::log(lo), b = fpmath::log(hi), m = 0.05 * (b - a);
            lo = fpmath::exp(a - m);
            hi = fpmath::exp(b + m);
            return;
        }
        // Also reached when a logarithmic axis was asked for but lo is not positive. Padding
        // cannot raise lo above 0, so set_scales still reports it and falls back to linear.
        const double m = 0.05 * (hi - lo);
        lo -= m;
        hi += m;
    };
    box2 b = box;
    pad(b.xmin, b.xmax, log_flags & 1);
    pad(b.ymin, b.ymax, log_flags & 2);
    set_scales(b.xmin, b.ymin, b.xmax, b.ymax, log_flags, equal_scales);
}

void drawing::frame_window()
{
    TraceGuard tg("drawing::frame_window");
    const plotstyle& st = style();
    const double t1 = st.title_divisor, t2 = st.number_divisor;
    // Numbers that read away from the axis need room for their length, not just their height,
    // hence 4 units instead of 2. With an extent of 10, a title divisor of 20 and a number divisor
    // of 25, the left margin is 10 * (0.1 + 0.16) = 2.6, against 1.8 for numbers along the axis.
    const double m_left = (st.yhorizontal || f2.log_y) ? 4 / t2 : 2 / t2;
    const double m_bottom = (st.xvertical || f2.log_x) ? 4 / t2 : 2 / t2;
    f2.window.xmax += f2.xext / t1;
    f2.window.xmin -= f2.xext * (2 / t1 + m_left);
    f2.window.ymax += f2.yext / t1;
    f2.window.ymin -= f2.yext * (2 / t1 + m_bottom);
    // The window fills a square part of the drawing area, so equal scales
    // need a square window: the margins of the two axes differ (the y numbers
    // take more room than the x numbers), and the shorter side of the window
    // grows by the difference, half on each side of the frame.
    if (f2.equal) {
        const double w = f2.window.xmax - f2.window.xmin, h = f2.window.ymax - f2.window.ymin;
        if (w > h) {
            f2.window.ymin -= (w - h) / 2;
            f2.window.ymax += (w - h) / 2;
        } else {
            f2.window.xmin -= (h - w) / 2;
            f2.window.xmax += (h - w) / 2;
        }
    }
    set_window(f2.window, true);
}

void drawing::draw_axes(const char* xtitle, const char* ytitle)
{
    TraceGuard tg("drawing::draw_axes");
    const plotstyle& st = style();
    set_color(st.frame_color);
    rect(f2.plot);
    // Height and width are separate because x and y have different units. They must be set before
    // the first axis_titles call, which already places text by them.
    f2.text_height = f2.yext / st.title_divisor;
    f2.text_width = f2.xext / st.title_divisor;
    axis_titles(xtitle, nullptr);
    if (f2.log_x)
        log_axis(false);
    else
        linear_axis(false);
    axis_titles(nullptr, ytitle);
    if (f2.log_y)
        log_axis(true);
    else
        linear_axis(true);
}

void drawing::axis_titles(const char* xtitle, const char* ytitle)
{
    TraceGuard tg("drawing::axis_titles");
    const plotstyle& st = style();
    // Set before the titles are tested, so it also happens for a null or empty title; linear_axis
    // sets no text colour of its own and draws its numbers after this call.
    text_color(st.text_color);
    if (xtitle && *xtitle) {
        set_font(st.font, st.title_divisor, 0, 0);
        text_center(0.5, 0);
        text_at(f2.cx, f2.window.ymin + 0.2 * f2.text_height, xtitle);
    }
    if (ytitle && *ytitle) {
        set_font(st.font, st.title_divisor, 0, 90);
        text_center(0.5, 0);
        // The title is turned by 90 degrees and rises to the left of its base line, so 1.2 units
        // leave a gap of 0.2 at the window's edge.
        text_at(f2.window.xmin + 1.2 * f2.text_width, f2.cy, ytitle);
    }
}

// x numbers stand upright under the axis unless turned (or logarithmic); y
// numbers read across unless turned back along the axis.
void drawing::number_font(bool y_axis)
{
    TraceGuard tg("drawing::number_font");
    const plotstyle& st = style();
    bool across;
    if (!y_axis) {
        across = st.xvertical || f2.log_x;
        set_font(st.font, st.number_divisor, 0, across ? 90 : 0);
        // The anchor is the side of the text that faces the axis: its end for numbers across the
        // axis, its top for upright x numbers, its base for turned y numbers. Long numbers
        // therefore grow away from the frame.
        across ? text_center(1, 0.5) : text_center(0.5, 1);
    } else {
        across = st.yhorizontal || f2.log_y;
        set_font(st.font, st.number_divisor, 0, across ? 0 : 90);
        across ? text_center(1, 0.5) : text_center(0.5, 0);
    }
}

void drawing::number_text(char* buf, int size, double v)
{
    TraceGuard tg("drawing::number_text");
    bstring s;
    const char* t = s.format_real(v, 6, true, false);
    // Leading blanks would count as part of the text and shift a centred number off its tick.
    while (*t == ' ')
        t++;
    std::snprintf(buf, static_cast<std::size_t>(size), "%s", t);
}

void drawing::linear_axis(bool y_axis)
{
    TraceGuard tg("drawing::linear_axis");
    const plotstyle& st = style();
    const double th = f2.text_height, tw = f2.text_width;
    ticks t;
    if (y_axis)
        nice_ticks(f2.data.ymin, f2.data.ymax, st.yticks, 0.01, t);
    else
        nice_ticks(f2.data.xmin, f2.data.xmax, st.xticks, 0.01, t);
    number_font(y_axis);
    set_color(st.frame_color);
    char buf[64];
    // For exponents from -1 to 2 the numbers are written in full. Otherwise the power is left out
    // and shown once at the axis end: with multiplier 2 and exponent 3, tick 3 is written as 6
    // beside an e3.
    const bool exponent_label = t.exponent < -1 || t.exponent > 2;
    if (exponent_label) {
        std::snprintf(buf, sizeof buf, "e%d", t.exponent);
        if (y_axis)
            text_at(f2.plot.xmin - 3 * tw, f2.plot.ymax, buf);
        else
            text_at(f2.plot.xmax, f2.plot.ymin - 2 * th, buf);
    }
    const double step = t.step();
    for (int i = t.first; i <= t.last; ++i) {
        number_text(buf, sizeof buf,
                    exponent_label ? i * t.multiplier : i * t.multiplier * t.power);
        if (y_axis)
            text_at(f2.plot.xmin - 0.5 * tw, i * step, buf);
        else
            text_at(i * step, f2.plot.ymin - 0.5 * th, buf);
    }
    // Along the axis: a the position, (lo, hi) the plot box's ends on it.
    const double lo = y_axis ? f2.plot.ymin : f2.plot.xmin;
    const double hi = y_axis ? f2.plot.ymax : f2.plot.xmax;
    // Slack is measured along the axis but tick lengths across it, so the two use opposite text
    // units.
    const double slack = 0.01 * (y_axis ? th : tw);
    const double major = 0.4 * (y_axis ? tw : th), minor = 0.2 * (y_axis ? tw : th);
    auto ends = [&](double a, dpoint& p1, dpoint& p2) {
        p1 = y_axis ? dpoint{f2.plot.xmin, a} : dpoint{a, f2.plot.ymin};
        p2 = y_axis ? dpoint{f2.plot.xmax, a} : dpoint{a, f2.plot.ymax};
    };
    const int k = t.minor;
    const bool minor_on = (y_axis ? st.yminor : st.xminor) > 0 && k > 1;
    dpoint p1, p2;
    // Starts one step early for the minor ticks between the plot's edge and the first number. With
    // a range from 0.5, step 1, first 1 and five parts, i = 0 yields 0.6 and 0.8, while its major
    // tick at 0 fails the test on lo.
    for (int i = t.first - 1; i <= t.last; ++i) {
        const double v = i * step;
        if (v > lo - slack) {
            ends(v, p1, p2);
            y_axis ? tick(st.frame_mode, p1, p2, major, 0) : tick(st.frame_mode, p1, p2, 0, major);
        }
        for (int j = 1; minor_on && j < k; ++j) {
            const double w = v + j * step / k;
            if (!(w > lo - slack && w < hi + slack)) continue;
            ends(w, p1, p2);
            y_axis ? minor_tick(st.frame_mode, p1, p2, minor, 0)
                   : minor_tick(st.frame_mode, p1, p2, 0, minor);
        }
    }
}

void drawing::log_axis(bool y_axis)
{
    TraceGuard tg("drawing::log_axis");
    const plotstyle& st = style();
    const double th = f2.text_height, tw = f2.text_width;
    const double lo = y_axis ? f2.plot.ymin : f2.plot.xmin;
    const double hi = y_axis ? f2.plot.ymax : f2.plot.xmax;
    // Rounded outwards to whole decades, since the marks inside a decade hang on its start even
    // when that lies outside. For 20..3000 the loop runs from 1 to 4, but only 1e2 and 1e3 pass as
    // decades.
    const int first = static_cast<int>(std::floor(lo / ln10));
    const int last = static_cast<int>(std::ceil(hi / ln10));
    const double span = (hi - lo) / ln10;
    const int density = span > 10 ? 1 : span > 5 ? 2 : span > 2.5 ? 3 : 4;
    const decadeticks& d = decade_ticks[density];
    // Lets a decade lying exactly on the frame pass despite rounding in the logarithms.
    const double slack = 1e-9 * (hi - lo);
    auto inside = [&](double a) { return a >= lo - slack && a <= hi + slack; };
    const double len = 0.2 * (y_axis ? tw : th);
    auto place = [&](double a, const char* text, bool major) {
        if (y_axis)
            text_at(f2.plot.xmin - 0.5 * tw, a, text);
        else
            text_at(a, f2.plot.ymin - 0.5 * th, text);
        const dpoint p1 = y_axis ? dpoint{f2.plot.xmin, a} : dpoint{a, f2.plot.ymin};
        const dpoint p2 = y_axis ? dpoint{f2.plot.xmax, a} : dpoint{a, f2.plot.ymax};
        const double dx = y_axis ? len : 0, dy = y_axis ? 0 : len;
        major ? tick(st.frame_mode, p1, p2, dx, dy) : minor_tick(st.frame_mode, p1, p2, dx, dy);
    };
    text_color(st.text_color);
    set_color(st.frame_color);
    number_font(y_axis);
    char buf[32];
    for (int i = first; i <= last; ++i) {
        const double o = i * ln10;
        if (inside(o)) {
            // These numbers end at their anchor, so the trailing blanks hold the decades further
            // from the frame than the digits between them.
            std::snprintf(buf, sizeof buf, "1e%d  ", i);
            place(o, buf, true);
        }
        for (int k = 1; k < d.count; ++k) {
            if (!inside(o + d.offset[k])) continue;
            // Cleared for each mark, or one without a label would repeat the previous text; it
            // still gets its tick.
            buf[0] = 0;
            if (d.label[k] > 0) std::snprintf(buf, sizeof buf, "%d", d.label[k]);
            place(o + d.offset[k], buf, false);
        }
    }
}

// p1 on the lower or left edge, p2 on the opposite one; (dx, dy) points into
// the plot from p1.
void drawing::tick(int mode, const dpoint& p1, const dpoint& p2, double dx, double dy)
{
    TraceGuard tg("drawing::tick");
    // Modes 0 and 1 draw inwards, 2 and 3 outwards, on the first edge or on both. Mode 4 crosses
    // the plot but stops one tick length short of each edge; mode 5 crosses it and overhangs both.
    // Other modes draw nothing.
    switch (mode) {
    case 0:
        line(p1.x, p1.y, p1.x + dx, p1.y + dy);
        return;
    case 1:
        line(p1.x, p1.y, p1.x + dx, p1.y + dy);
        line(p2.x, p2.y, p2.x - dx, p2.y - dy);
        return;
    case 2:
        line(p1.x, p1.y, p1.x - dx, p1.y - dy);
        return;
    case 3:
        line(p1.x, p1.y, p1.x - dx, p1.y - dy);
        line(p2.x, p2.y, p2.x + dx, p2.y + dy);
        return;
    case 4:
        line(p1.x + dx, p1.y + dy, p2.x - dx, p2.y - dy);
        return;
    case 5:
        line(p1.x - dx, p1.y - dy, p2.x + dx, p2.y + dy);
        return;
    default:
        return;
    }
}

void drawing::minor_tick(int mode, const dpoint& p1, const dpoint& p2, double dx, double dy)
{
    TraceGuard tg("drawing::minor_tick");
    // The crossing modes 4 and 5 fall back to 1 and 3, so minor marks stay short at both edges and
    // only major ones run through the plot.
    switch (mode) {
    case 0:
    case 2:
        tick(mode, p1, p2, dx, dy);
        return;
    case 1:
    case 4:
        tick(1, p1, p2, dx, dy);
        return;
    case 3:
    case 5:
        tick(3, p1, p2, dx, dy);
        return;
    default:
        return;
    }
}
