// doplot_timeplot: the numbers of a HISTORY and of an ELEVATION of arrays:
// the points shown (all, the last WINDOW of them, a WINDOW range, or against
// VS), the smallest and largest shown value, the integrals of the curves and
// the PRINT side file.
#include "plots/doplot_history.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "evaluator/treeval.h"
#include "graphics/drawing.h"
#include "graphics/playlist.h"
#include "mesh/compmesh.h"
#include "plots/exporter.h"
#include "plots/fieldplots.h"
#include "plots/plot_lines.h"
#include "plots/plotcontext.h"
#include "problem/pdedat.h"
#include "problem/plotstyle.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// The shown points of a history: their abscissa and the index of the first.
struct shown
{
    // Indexed from 1. Its length is the number of shown points, and shown_part sizes each curve
    // from it, so abscissa and values pair up index by index.
    dvector x;
    // Stays 1 with VS, so the versus values pair with the recorded values from the start of each
    // series.
    int first = 1;
    // Set as soon as a window setting applies, even if it cuts nothing off; print_history then
    // writes blocks and leaves a FORMAT unused.
    bool windowed = false;
};

// Chooses by precedence: VS values, then a WINDOW length, then a WINDOW range, else all points.
// The cuts are found by scanning inwards from the ends, which relies on the recorded abscissa
// ascending.
void shown_points(shown& s, const plotrec& rec, const pdedat* p)
{
    const dvector& t = p->history_abscissa;
    const int n = t.length();
    // Leaves before the window tests, so a WINDOW has no effect on a history plotted against VS.
    if (rec.versus_given) {
        s.x.assign(rec.versus_values);
        return;
    }
    int first = 1, last = n;
    if (rec.window > 0) {
        // A time-dependent problem measures the window back from its current time, a staged one
        // from the last recorded abscissa. With points 0, 1, 2, 3, 4, now = 4 and a window of 2,
        // the scan stops at first = 3 and shows 2, 3, 4.
        const double now = p->timedep ? p->time : (n > 0 ? t[n] : 0);
        while (first <= n && t[first] < now - rec.window)
            ++first;
        s.windowed = true;
    } else if (rec.window_start < rec.window_end) {
        // Reached only when the start lies below the end; equal or reversed bounds count as no
        // range. Points exactly on a bound are kept.
        while (first <= n && t[first] < rec.window_start)
            ++first;
        // The test against first stops the scan when no point lies in the range: last ends at
        // first - 1 and the count becomes 0.
        while (last >= first && t[last] > rec.window_end)
            --last;
        s.windowed = true;
    }
    s.first = first;
    const int count = std::max(0, last - first + 1);
    s.x.create(count, count);
    for (int i = 1; i <= count; ++i)
        s.x[i] = t[first + i - 1];
}

// The shown part of a series.
void shown_part(dvector& out, const dvector& series, const shown& s)
{
    const int count = s.x.length();
    out.resize(count, count);
    for (int i = 1; i <= count; ++i) {
        const int k = s.first + i - 1;
        // A series shorter than the abscissa shows 0 for its absent points, which keeps the curve
        // as long as x.
        out[i] = k <= series.length() ? series[k] : 0;
    }
}

// With fewer labels than functions the last one repeats: for two labels, f = 5 gives the second. A
// record without labels gives an empty text.
const char* function_label(const plotrec& rec, int f)
{
    const int labels = rec.function_labels.length();
    if (labels == 0) return "";
    return rec.function_labels[std::clamp(f, 1, labels)].c_str();
}

// Notes the smallest and largest value into the range block.
void note_range(double range[8], const dvector& v)
{
    // Only slots 1 and 3 are touched, and callers must preset them to 1e300 and -1e300. The
    // running value has to stay the first argument: std::min and std::max then keep it when y is a
    // NaN.
    for (const double y : v) {
        range[1] = std::min(range[1], y);
        range[3] = std::max(range[3], y);
    }
}

// Heads one printed block with the title and function label, and adds the AT point when the series
// number stands for a point.
void data_heading(FILE* f, const plotrec& rec, const pdedat* p, int function, int series)
{
    // In layout 2 the series are the modes that the legend letters, so a series number must not be
    // used to look up an AT point.
    if (rec.at_points.count() == 0 || rec.mode_layout == 2) {
        std::fprintf(f, "\n DATA { %s : %s }\n", rec.title(), function_label(rec, function));
        return;
    }
    const dpoint3 at = series <= rec.at_coords.length() ? rec.at_coords[series] : dpoint3{};
    const double xyz[3] = {at.x, at.y, at.z};
    std::fprintf(f, "\n DATA { %s : %s AT (%g", rec.title(), function_label(rec, function), xyz[0]);
    // Prints as many coordinates as the problem has dimensions, the first one already written
    // above: the point (1, 2) in 2D becomes "AT (1,2)".
    for (int k = 1; k < std::clamp(p->dimension, 1, 3); ++k)
        std::fprintf(f, ",%g", xyz[k]);
    std::fputs(") }\n", f);
}

// The PRINT of a history: the abscissa and a block per curve, or with a
// FORMAT over all points one line per point with every curve's value.
void print_history(plotrec& rec, pdedat* p, const shown& s, const dvector2& curves,
                   const char* xlabel)
{
    TraceGuard tg("doplot::print_history");
    exportfile file;
    if (!exporter::get_print_file(rec, 1, 1, file)) return;
    FILE* f = file.stream();
    exporter::print_header(rec, f, false);
    const int functions = rec.history.length();
    // The first function's series count stands for all functions; the flat index (k - 1) * series
    // + j into the curves depends on it.
    const int series = functions > 0 ? rec.history[1].length() : 0;
    const int n = s.x.length();
    if (rec.format_given && !s.windowed) {
        // Values in the order of the FORMAT's labels: the functions at the
        // first point, then at the next.
        dvector row;
        row.create(functions * series, functions * series);
        for (int i = 1; i <= n; ++i) {
            // The curves run through the series fastest, the row through the functions fastest.
            // With 2 functions and 3 series, function 1 at point 2 is read from curves[2] and goes
            // to row[3].
            for (int j = 1; j <= series; ++j)
                for (int k = 1; k <= functions; ++k)
                    row[(j - 1) * functions + k] = curves[(k - 1) * series + j][i];
            // The abscissa goes in the argument where array_plot passes the problem's time; a
            // history line has no point of its own, so the coordinates are left at their defaults.
            exporter::print_point(rec, f, dpoint{}, dpoint3{}, 0, s.x[i], row, rec.format,
                                  rec.format_position, false);
        }
    } else {
        std::fprintf(f, "\n %s  %d\n", xlabel, n);
        exporter::print_rows(f, s.x);
        for (int k = 1; k <= functions; ++k)
            for (int j = 1; j <= series; ++j) {
                data_heading(f, rec, p, k, j);
                // The integrals are those time_plot stored just before, so printing has to follow
                // its curve loop.
                if (rec.integrate)
                    std::fprintf(f, "{ Integral=%14.10e }\n", rec.history_scratch[k][j]);
                exporter::print_rows(f, curves[(k - 1) * series + j]);
            }
    }
    exporter::close_print_file(rec, file);
}

// The rows between the legend's lines (of a strip d rows high): a line of a
// picture of 320 apart (a row apart, that picture drew them into each
// other) while they fit in the upper half of the strip, above the map.
double legend_pitch(int d, int lines)
{
    return pagetext::line_rows(d, pagewindows::legend, lines, d / 2.0 - 4);
}

// The legend strip: the heading, then a line per function in its colour.
void legend_lines(drawing& canvas, const plotrec& rec, const char* heading, int functions,
                  bool letters_always)
{
    canvas.select_list(2);
    const plotstyle& style = canvas.style();
    const int d = style.title_divisor;
    // The window is as many units high as the font divisor, so y counts text rows from the bottom
    // of the strip.
    canvas.set_window(0, 0, 20, d, false);
    canvas.text_center(0, 0);
    canvas.set_font(style.font, d, 0, 0);
    canvas.text_color(style.text_color);
    canvas.text_at(1, d - 2, heading);
    const double pitch = legend_pitch(d, functions);
    double y = d - 4;
    // With functions = 0 only the heading is written, which history_legend uses to set up the
    // strip before adding its own lines.
    for (int i = 1; i <= functions; ++i, y -= pitch) {
        std::string line = function_label(rec, i);
        if (functions > 1 || letters_always) {
            const char tag[4] = {static_cast<char>(drawing::digit_char(i)), ':', ' ', 0};
            line = tag + line;
        }
        canvas.text_color(style.level_color(i, functions));
        canvas.text_at(1, y, line.c_str());
    }
}

// The value box: the shown abscissa, and the range widened to the values
// unless the range is fixed.
void value_box(double box[4], const plotrec& rec, const dvector& x, const double range[8])
{
    // Reads x[1] unconditionally, so x must not be empty; time_plot asks for two points and
    // array_plot for one before drawing. The box is ordered smallest x, smallest y, largest x,
    // largest y.
    box[0] = box[2] = x[1];
    for (const double v : x)
        box[0] = std::min(box[0], v), box[2] = std::max(box[2], v);
    // Both limits must be given for the range to be fixed. With limits 0 and 5 and values from 2
    // to 7, a fixed box spans 0 to 5, a free one 0 to 7.
    const bool fixed = rec.fixed_range && rec.range_min && rec.range_max;
    box[1] = fixed ? range[0] : std::min(range[0], range[1]);
    box[3] = fixed ? range[2] : std::max(range[2], range[3]);
}

// Under the legend lines: the outline of the mesh, and each AT point as its
// letter at its place in the colour of its curve.
void at_letters(drawing& canvas, const plotrec& rec, const pdedat* p, int total)
{
    TraceGuard tg("doplot::at_letters");
    if (!p->mesh || !plot::mesh_outline(canvas, *p->mesh)) return;
    canvas.text_center(0.5, 0.5);
    const int points = rec.at_points.count() > 0 ? rec.at_coords.length() : 0;
    for (int i = 1; i <= points; ++i) {
        const char letter[2] = {static_cast<char>(drawing::level_letter(i)), 0};
        // Point i has the colour number of series i of the first function, the same number
        // history_legend gives that curve.
        canvas.text_color(canvas.style().level_color(i, std::max(total, 1)));
        canvas.text_at(rec.at_coords[i].x, rec.at_coords[i].y, letter);
    }
    canvas.text_center(0, 0);
}

// The legend strip of a HISTORY: the heading, then a line per curve in the
// colour the curve is drawn with, led by the tag it carries ("a", "2",
// "1b"); a single curve shows its label alone. The lines written.
int history_legend(drawing& canvas, const plotrec& rec, int functions, int series, int tp, int tq)
{
    TraceGuard tg("doplot::history_legend");
    const int total = functions * series;
    // Also taken when there is no curve at all; the one line then shows the first label, or
    // nothing.
    if (total < 2) {
        legend_lines(canvas, rec, "HISTORY", 1, false);
        return 1;
    }
    legend_lines(canvas, rec, "HISTORY", 0, false);
    const plotstyle& style = canvas.style();
    // Counts one line more than the curves, to leave room for the line about the modes.
    // draw_history computes its pitch with the same count, so that line falls into step.
    const double pitch = legend_pitch(style.title_divisor, total + 1);
    double y = style.title_divisor - 4;
    for (int k = 1; k <= functions; ++k)
        for (int j = 1; j <= series; ++j, y -= pitch) {
            const int c = (k - 1) * series + j;
            const std::string tag = plot::curve_tag(drawing::digit_char(k), tp, tq, j);
            // In layout 1 the functions are the modes of a single expression, so all curves share
            // the first label and differ by tag.
            const std::string line = tag + ": " + function_label(rec, rec.mode_layout == 1 ? 1 : k);
            canvas.text_color(style.level_color(c, total));
            canvas.text_at(1, y, line.c_str());
        }
    return total;
}

void draw_history(drawing& canvas, plotrec& rec, const pdedat* p, const dvector& x,
                  const dvector2& curves, const double range[8], const char* xlabel)
{
    TraceGuard tg("doplot::draw_history");
    const int functions = rec.history.length();
    const int series = functions > 0 ? rec.history[1].length() : 0;
    const int total = functions * series;
    // The places of the function digit and the series letter in a curve's tag, 0 for absent. Three
    // functions with one series give 1 and 0, one function with four series 0 and 1, two functions
    // with three series 1 and 2, as in "1b".
    const int tp = total < 2 ? 0 : (functions > 1 ? 1 : 0);
    const int tq = total < 2 || series == 1 ? 0 : tp + 1;
    const int labels = history_legend(canvas, rec, functions, series, tp, tq);
    if (p->eigen && p->ctl.modes > 1 && rec.mode_layout != 0) {
        char text[32];
        if (rec.mode_layout == 1)
            std::snprintf(text, sizeof text, "Modes 1-%d", p->ctl.modes);
        else
            std::snprintf(text, sizeof text, "Modes a-%c", drawing::level_letter(p->ctl.modes));
        canvas.text_color(canvas.style().text_color);
        const int d = canvas.style().title_divisor;
        // One line below the last curve line: with d = 40, three labels and a pitch of 1 the
        // labels stand at 36, 35 and 34 and this text at 33. It is written before at_letters puts
        // the mesh outline into the strip.
        canvas.text_at(1, d - 4 - labels * legend_pitch(d, labels + 1), text);
    }
    at_letters(canvas, rec, p, total);
    double box[4];
    value_box(box, rec, x, range);
    canvas.select_list(1);
    dvector2 slot;
    for (int k = 1; k <= functions; ++k) {
        slot.Resize(series, series);
        for (int j = 1; j <= series; ++j)
            slot[j].assign(curves[(k - 1) * series + j]);
        // The first function opens the plot with the value box, the others are added to it. The
        // offset (k - 1) * series continues the legend's numbering: with three series, function 2
        // starts after 3 and its curves are 4 to 6.
        if (k == 1)
            plot::line_plot(canvas, rec, box, x, slot, xlabel, tp, tq, total);
        else
            plot::add_line_plot(canvas, rec, x, slot, drawing::digit_char(k), tp, tq,
                                (k - 1) * series, total);
    }
}

} // namespace

bool doplot::time_plot(plotrec& rec, pdedat* p, double range[8], drawing* canvas)
{
    TraceGuard tg("doplot::time_plot");
    shown s;
    shown_points(s, rec, p);
    const char* xlabel = rec.versus_given ? rec.versus_label.c_str() : p->fourth_name.c_str();
    // Leaves before the range is reset, so range keeps the caller's values, and nothing is printed
    // either.
    if (s.x.length() < 2) return false; // nothing to draw yet
    const int functions = rec.history.length();
    const int series = functions > 0 ? rec.history[1].length() : 0;
    dvector2 curves;
    curves.Resize(functions * series, functions * series);
    // Start values beyond ordinary data, so the first value noted replaces both. Slots 0 and 2
    // stay the caller's limits, which value_box reads.
    range[1] = 1e300, range[3] = -1e300;
    for (int k = 1; k <= functions; ++k)
        for (int j = 1; j <= series; ++j) {
            dvector& c = curves[(k - 1) * series + j];
            shown_part(c, rec.history[k][j], s);
            note_range(range, c);
            // The integral is taken over the shown points only, so a WINDOW changes it, and stored
            // only where the record has a slot for it.
            if (rec.integrate && k <= rec.history_scratch.length() &&
                j <= rec.history_scratch[k].length())
                rec.history_scratch[k][j] = curve_integral(s.x, c);
        }
    if (rec.print || rec.print_only) print_history(rec, p, s, curves, xlabel);
    // False means that nothing was drawn; the print file may have been written all the same.
    if (!canvas || rec.print_only) return false;
    draw_history(*canvas, rec, p, s.x, curves, range, xlabel);
    return true;
}

// Evaluates each array into the record's contour_data, noting range and integral on the way, then
// draws and prints from those kept values.
bool doplot::array_plot(plotrec& rec, pdedat* p, double range[8], drawing* canvas)
{
    TraceGuard tg("doplot::array_plot");
    treeval& ev = plotcontext::bind(p, p->mesh);
    plotcontext::place(ev, dpoint3{});
    const plotbase* b = p->bases && rec.base >= 1 && rec.base <= p->bases->count()
                            ? (*p->bases)[rec.base]
                            : nullptr;
    const tree* vs = b ? b->vs_trees[0] : nullptr;
    dvector x;
    if (vs) {
        if (vs->valueclass != Array && vs->valueclass != BADVALUE)
            trees::node_error(vs, "Illegal Plot Base.");
        ev.eval_array(x, vs);
    }
    const int n = rec.trees.count();
    rec.contour_data.Resize(n, n);
    rec.integrals.resize(n, n);
    rec.integrals.fill(0.0);
    range[1] = 1e300, range[3] = -1e300;
    for (int k = 1; k <= n; ++k) {
        // The first tree present in the function's row is the one evaluated; the row may hold
        // empty places before it.
        const tree* t = nullptr;
        for (int r = 1; r <= rec.trees[k].count() && !t; ++r)
            t = rec.trees[k][r];
        if (!t) Thrower::internal_error("A plotted function without its tree");
        if (t->valueclass != Array) trees::node_error(t, "Illegal Plot Data");
        dvector& y = rec.contour_data[k];
        ev.eval_array(y, t);
        // Checked before the integral and the drawing, which pair x and y by index.
        if (vs && y.length() != x.length()) {
            char text[96];
            std::snprintf(text, sizeof text, "ARRAYS are different length (%d : %d)", x.length(),
                          y.length());
            trees::node_error(t, text);
        }
        // Without VS the abscissa is the index, rebuilt when the length differs: an array of four
        // values gets 1, 2, 3, 4.
        if (!vs && x.length() != y.length()) {
            x.resize(y.length(), y.length());
            for (int i = 1; i <= y.length(); ++i)
                x[i] = i;
        }
        note_range(range, y);
        if (rec.integrate) rec.integrals[k] = curve_integral(x, y);
    }
    const char* xlabel = vs && b && !b->labels[0].empty() ? b->labels[0].c_str() : "index";
    // Decided once, because it is also the result: the exits of the printing part below return it
    // whether or not a file is written.
    const bool drawn = canvas && !rec.print_only && n > 0 && x.length() > 0;
    if (drawn) {
        legend_lines(*canvas, rec, "ARRAY", n, true);
        double box[4];
        value_box(box, rec, x, range);
        canvas->select_list(1);
        dvector2 one;
        // The plotting calls take a set of series per function; an array is a set of one, so the
        // series place in the tag stays 0.
        one.Resize(1, 1);
        for (int k = 1; k <= n; ++k) {
            one[1].assign(rec.contour_data[k]);
            if (k == 1)
                plot::line_plot(*canvas, rec, box, x, one, xlabel, n > 1 ? 1 : 0, 0, n);
            else
                plot::add_line_plot(*canvas, rec, x, one, drawing::digit_char(k), 1, 0, k - 1, n);
        }
    }
    if (!(rec.print || rec.print_only) || n == 0) return drawn;
    exportfile file;
    if (!exporter::get_print_file(rec, 1, 1, file)) return drawn;
    FILE* f = file.stream();
    exporter::print_header(rec, f, false);
    // A single array is printed as blocks like a history, even when a FORMAT is given; the FORMAT
    // is used from two arrays on.
    if (n == 1) {
        std::fprintf(f, "\n %s  %d\n", xlabel, x.length());
        exporter::print_rows(f, x);
        std::fprintf(f, "\n DATA { %s : %s }\n", rec.title(), function_label(rec, 1));
        if (rec.integrate) std::fprintf(f, "{ Integral=%14.10e }\n", rec.integrals[1]);
        exporter::print_rows(f, rec.contour_data[1]);
    } else {
        // Without a FORMAT: the abscissa and every value, blank-separated.
        bstring format;
        format.assign_cstr(rec.format_given ? rec.format.c_str() : "#x#R #I");
        dvector row;
        row.create(n, n);
        for (int i = 1; i <= x.length(); ++i) {
            // An array shorter than the abscissa fills its column with 0, so each line has n
            // values.
            for (int k = 1; k <= n; ++k)
                row[k] = i <= rec.contour_data[k].length() ? rec.contour_data[k][i] : 0;
            exporter::print_point(rec, f, dpoint{x[i], 0}, dpoint3{x[i], 0, 0}, x[i], p->time, row,
                                  format, rec.format_position, false);
        }
    }
    exporter::close_print_file(rec, file);
    return drawn;
}
