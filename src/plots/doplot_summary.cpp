// doplot_summary: the page of a SUMMARY or MODE_SUMMARY: its title and one
// line per REPORT, laid out in columns with a smaller font when they do not
// fit the page.
#include "plots/doplot_history.h"

#include "baselib/TraceGuard.h"
#include "evaluator/treeval.h"
#include "graphics/drawing.h"
#include "graphics/playlist.h"
#include "plots/doplot.h"
#include "plots/exporter.h"
#include "plots/plotcontext.h"
#include "problem/pdedat.h"
#include "problem/plotstyle.h"
#include "trees/plotrec.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// The page fractions the lines stand between.
constexpr double page_top = 0.95, page_bottom = 0.097;

// The font size divisor that fits the reports: the style's, or a larger one
// when the lines are more than the page holds.
int fitting_divisor(const plotrec& rec, int d, bool titled)
{
    const int reports = rec.report_labels.length();
    const int spare = titled ? 5 : 3;
    const double available = d * (page_top - page_bottom) - spare;
    if (reports <= available) return d;
    std::size_t longest = 0;
    for (int i = 1; i <= reports; ++i)
        longest = std::max(longest, std::string(rec.report_labels[i].c_str()).size());
    const int lines =
        4 * std::max(d, reports / 2) < 3 * static_cast<int>(longest) ? reports : (reports + 1) / 2;
    const int needed = static_cast<int>((lines + spare) / (page_top - page_bottom) + 0.999);
    return std::max(d, needed);
}

// The lines' distance in text heights: one, or a line of the smallest
// picture where that is more (a picture of 320 drew lines one text height
// apart into each other) and the reports still fit in two columns so.
double line_pitch(const plotrec& rec, int d, bool titled)
{
    const double wider = pagetext::least_pitch_in(pagewindows::frame) * d;
    if (wider <= 1) return 1;
    const double first = page_top * d - 2 - (titled ? std::max(2.0, wider) : 0);
    const int per_column = static_cast<int>((first - page_bottom * d) / wider) + 1;
    return rec.report_labels.length() <= 2 * per_column ? wider : 1;
}

} // namespace

void doplot::summary_plot(plotrec& rec, pdedat* p, drawing& canvas)
{
    TraceGuard tg("doplot::summary_plot");
    treeval& ev = plotcontext::bind(p, p->mesh);
    plotcontext::place(ev, dpoint3{});
    exportfile file;
    FILE* f = nullptr;
    if ((rec.print || rec.print_only) && exporter::get_print_file(rec, 1, rec.draw_count, file)) {
        f = file.stream();
        exporter::print_header(rec, f, false);
    }
    canvas.select_list(1);
    const plotstyle& style = canvas.style();
    const bool titled = *rec.title() != 0;
    const int d = fitting_divisor(rec, style.title_divisor, titled);
    canvas.set_window(0, 0, d, d, false);
    canvas.text_center(0, 0);
    canvas.set_font(style.font, d, 0, 0);
    canvas.text_color(style.text_color);
    const double pitch = line_pitch(rec, d, titled);
    double x = 1, y = page_top * d - 2;
    if (titled) {
        canvas.text_at(x, y, rec.title());
        y -= std::max(2.0, pitch);
    }
    const double first = y;
    for (int i = 1; i <= rec.report_labels.length(); ++i) {
        const std::string line = report_line(rec, p, i);
        canvas.text_at(x, y, line.c_str());
        if (f) std::fprintf(f, " %s\n", line.c_str());
        if (y - pitch < page_bottom * d) {
            y = first;
            x += d / 2.0;
        } else {
            y -= pitch;
        }
    }
    if (f) exporter::close_print_file(rec, file);
}
