// plot_lines: the frame, axes and tagged curves of a line plot.
#include "plots/plot_lines.h"

#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "graphics/drawing.h"
#include "problem/plotstyle.h"
#include "trees/plotrec.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The margins of one axis: 5% of the extent, at least 1e-4 of the centre
// (when wanted); on a log axis 5% of each end.
void widen(double& lo, double& hi, bool logarithmic, bool least)
{
    // An end at or below zero falls through to the linear margin. Otherwise 1 to 100 becomes 0.95
    // to 105, and the lower end stays positive as a log scale needs.
    if (logarithmic && lo > 0) {
        lo -= 0.05 * lo;
        hi += 0.05 * hi;
        return;
    }
    double margin = 0.05 * (hi - lo);
    // The floor keeps a nearly constant curve from filling the frame with its noise: 1000 to 1000
    // gets 0.1 on each side.
    if (least) margin = std::max(margin, 1e-4 * std::fabs(0.5 * (lo + hi)));
    if (!(margin > 0)) margin = 1; // a single value: a frame around it
    lo -= margin;
    hi += margin;
}

std::string tag_text(const plotrec& rec, int first, int p, int q, int i)
{
    return rec.no_tags ? std::string() : plot::curve_tag(first, p, q, i);
}

// Shared by both plotting calls. The clip to the plot frame matters for added curves, which had no
// part in setting the box.
void draw_curves(drawing& canvas, plotrec& rec, const dvector& x, const dvector2& curves, int first,
                 int p, int q, int offset, int n)
{
    canvas.clip(canvas.frame().plot);
    for (int i = 1; i <= curves.length(); ++i) {
        // The offset shifts only the colour; the letter of the tag still comes from i.
        canvas.set_color(canvas.style().level_color(offset + i, n));
        const std::string tag = tag_text(rec, first, p, q, i);
        canvas.curve_xy(x, curves[i], rec.tag_positions, tag.empty() ? nullptr : tag.c_str());
    }
    canvas.unclip();
}

} // namespace

void plot::line_plot(drawing& canvas, plotrec& rec, const double box[4], const dvector& x,
                     const dvector2& curves, const char* xlabel, int p, int q, int n)
{
    TraceGuard tg("plot::line_plot");
    double x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
    widen(x0, x1, (rec.log_axes & 1) != 0, true);
    // With range_min set on the record the floor on the margin is dropped and 5% of the box alone
    // decides.
    widen(y0, y1, (rec.log_axes & 2) != 0, rec.range_min == nullptr);
    canvas.set_scales(x0, y0, x1, y1, rec.log_axes & 3, false);
    canvas.draw_axes(xlabel, rec.title());
    // Emptied once per frame; add_line_plot passes the same list on without clearing it.
    rec.tag_positions.resize(0, 0);
    draw_curves(canvas, rec, x, curves, '1', p, q, 0, n);
}

std::string plot::curve_tag(int first, int p, int q, int i)
{
    if (p == 0 && q == 0) return "";
    // Blanks fill the places not named: p 1 and q 3 leave one blank between digit and letter. With
    // p equal to q the letter replaces the digit.
    std::string tag(static_cast<std::size_t>(std::max(p, q)), ' ');
    if (p > 0) tag[static_cast<std::size_t>(p - 1)] = static_cast<char>(first);
    if (q > 0) tag[static_cast<std::size_t>(q - 1)] = static_cast<char>(drawing::level_letter(i));
    return tag;
}

void plot::add_line_plot(drawing& canvas, plotrec& rec, const dvector& x, const dvector2& curves,
                         int tag, int p, int q, int offset, int n)
{
    TraceGuard tg("plot::add_line_plot");
    draw_curves(canvas, rec, x, curves, tag, p, q, offset, n);
}
