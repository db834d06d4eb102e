// doplot: the texts of a plot page: the status line, the information line
// with the REPORT values and integrals, the page frame, and the eigenvalue
// list.
#include "evaluator/fitcompute.h"
#include "plots/doplot.h"

#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/version.h"
#include "evaluator/treeval.h"
#include "graphics/drawing.h"
#include "graphics/playlist.h"
#include "mesh/compmesh.h"
#include "plots/exporter.h"
#include "plots/plotcontext.h"
#include "problem/pdedat.h"
#include "problem/plotstyle.h"
#include "trees/fitting.h"
#include "trees/metrics.h"
#include "trees/plotbase.h"
#include "trees/plotkinds.h"
#include "trees/plotrec.h"
#include "trees/tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The significant digits of a number's text: its mantissa without the
// point and the leading zeros (trailing zeros count).
int significant_digits(const char* text)
{
    int n = 0;
    bool leading = true;
    for (const char* c = text; *c && *c != 'e'; ++c) {
        if (*c < '0' || *c > '9') continue;
        if (leading && *c == '0') continue;
        leading = false;
        ++n;
    }
    return n;
}

// A number with the significant digits asked for, in the compact form
// (exponent outside the digits), trailing zeros kept unless trimmed. The
// formatter counts characters, the point and a fixed form's leading zeros
// among them: the narrowest width that holds the digits is taken.
std::string real(double x, int digits, bool trim = false, bool compact = true)
{
    if (x == 0.0) x = 0.0; // no negative zero
    bstring s;
    int width = digits + 1;
    if (x != 0.0 && std::isfinite(x))
        while (width < 18 && significant_digits(s.format_real(x, width, false, compact)) < digits)
            ++width;
    s.format_real(x, width, trim, compact);
    return s.c_str();
}

std::string integer(const char* format, int n)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, format, n);
    return buf;
}

bool axisymmetric(const pdedat* p)
{
    return p && p->coords.get() && p->coords->system == 2 && p->dimension == 2;
}

// The kind of integral a record prints, as its prefix.
const char* integral_prefix(const plotrec& rec, const pdedat* p)
{
    if (axisymmetric(p)) {
        if (rec.kind == plotkind::lineout) return rec.integral_kind == 1 ? "Surf_" : "Line_";
        if (rec.kind == plotkind::contourplot || rec.kind == plotkind::surfaceplot)
            return rec.integral_kind == 1 ? "Vol_" : "Area_";
    }
    const plotbase* b = p && p->bases && rec.base >= 1 && rec.base <= p->bases->count()
                            ? (*p->bases)[rec.base]
                            : nullptr;
    return b && b->surface > 0 ? "Surf_" : "";
}

// The value of a REPORT expression, at no point of the mesh.
double report_value(const plotrec& rec, pdedat* p, int i)
{
    treeval& ev = plotcontext::bind(p, p->mesh);
    plotcontext::place(ev, dpoint3{});
    return ev.eval(rec.built_reports[i]);
}

bool has_expression(const plotrec& rec, int i)
{
    return i <= rec.built_reports.count() && rec.built_reports[i] != nullptr;
}

// The base lines of the page's two bottom lines: a text height above the
// bottom and above each other, or as far apart as a small picture's texts
// need (there the two lines were drawn into each other), the lower one sunk
// towards the bottom to keep both under the plot frame.
struct footer
{
    double status = 0, info = 0;
};

footer footer_lines(const plotstyle& s)
{
    const double line = 1.0 / std::max(s.title_divisor, 1);
    const double pitch = std::max(line, pagetext::least_pitch);
    const double info = std::max(2 * line - pitch, pagetext::least_descent);
    return {info + pitch, info};
}

// The eigenvalue list's lines: from 0.784 down to 0.1 of the plot frame (and
// a line above the status line at the bottom), the
// lines that hold for every mode first (and a blank line), then a line per
// mode, in columns. The lines stand a line of the smallest picture apart
// (closer, a picture of 320 drew them into each other) in as many columns
// as they need: two half a frame apart, or three that reach into the empty
// legend strip; a list that three columns do not hold at that pitch stands
// its lines closer to fit them.
struct listlayout
{
    double pitch = 0, column_step = 0.5;
    int per_column = 1;
};

listlayout list_layout(int fixed, int modes, double status)
{
    const double least = pagetext::least_pitch_in(pagewindows::frame);
    const double first = 0.784, last = std::max(0.1, status + least);
    const int head = fixed > 0 ? fixed + 1 : 0;
    const auto fitting = [&](double pitch) {
        return std::max(static_cast<int>((first - last) / pitch + 1e-9) + 1 - head, 1);
    };
    listlayout at;
    at.pitch = least;
    if (modes > 3 * fitting(at.pitch)) at.pitch = (first - last) / (head + (modes + 2) / 3 - 1);
    at.per_column = fitting(at.pitch);
    if (modes > 2 * at.per_column) at.column_step = 0.47;
    return at;
}

// The eigenvalue list's frame texts: title, time stamp, program name and
// version, status line.
void list_frame(drawing& canvas, pdedat* p)
{
    const plotstyle& s = canvas.style();
    canvas.set_font(s.font, s.title_divisor, 0, 0);
    canvas.text_at(0.02, 0.95, p->title_text.c_str());
    canvas.text_center(1, 0);
    canvas.text_at(0.97, 0.95, p->start_text.c_str());
    canvas.text_center(1, 1);
    canvas.text_at(0.97, 0.95,
                   (std::string(version::product_name) + " " + version::version_number).c_str());
    canvas.text_center(0, 0);
    canvas.set_font(s.font, s.number_divisor, 0, 0);
    canvas.text_at(0.02, 2.0 / s.title_divisor, doplot::status_string(p).c_str());
}

} // namespace

std::string doplot::status_string(pdedat* p)
{
    TraceGuard tg("doplot::status_string");
    std::string out = std::string(p->name.c_str()) + ":  ";
    if (p->timedep)
        out +=
            integer("Cycle=%d", p->cycle) + "  Time=" + real(p->time, 6) + "  dt=" + real(p->dt, 6);
    else
        out += integer("Grid#%d", p->regrids);
    int nodes = 0, cells = 0;
    if (const compmesh* m = p->mesh) {
        for (int n = 1; n <= m->nnodes; ++n)
            nodes += m->node_live(n) ? 1 : 0;
        for (int c = 1; c <= m->ncells; ++c)
            cells += m->cell_live(c) ? 1 : 0;
    }
    out += integer("  P%d", p->ctl.order) + integer("  Nodes=%d", nodes) +
           integer(" Cells=%d", cells) + " RMS Err=" + real(p->rms_error, 6, true, false);
    return out;
}

std::string doplot::report_line(const plotrec& rec, pdedat* p, int i)
{
    TraceGuard tg("doplot::report_line");
    std::string out = i <= rec.report_labels.length() ? rec.report_labels[i].c_str() : "";
    if (has_expression(rec, i)) out.append("= ").append(real(report_value(rec, p, i), 8));
    return out;
}

std::string doplot::info_line(const plotrec& rec, pdedat* p, bool with_reports)
{
    TraceGuard tg("doplot::info_line");
    std::string out;
    if (rec.mode > 0) {
        const double lambda = rec.mode <= p->eigenvalues.length() ? p->eigenvalues[rec.mode] : 0.0;
        out += integer("Mode %d", rec.mode) + "  Lambda=" + real(lambda, 6) + "  ";
    }
    if (p->ctl.stages > 1) out += integer("Stage %d", p->stage) + "  ";
    if (with_reports)
        for (int i = 1; i <= rec.report_labels.length(); ++i)
            out += report_line(rec, p, i) + "  ";
    if (rec.integrate) {
        const int n = rec.integrals.length();
        for (int k = 1; k <= n; ++k) {
            out += integral_prefix(rec, p);
            out += n == 1 ? std::string("Integral= ")
                          : std::string("Integral(") + static_cast<char>(drawing::digit_char(k)) +
                                ")= ";
            out += real(rec.integrals[k], 8) + " ";
        }
    }
    return out;
}

void doplot::plot_labels(drawing& canvas, const plotrec& rec, pdedat* p, bool with_reports)
{
    TraceGuard tg("doplot::plot_labels");
    const std::string info = info_line(rec, p, with_reports);
    canvas.select_list(0);
    canvas.set_window(0, 0, 1, 1, false);
    const plotstyle& s = canvas.style();
    canvas.text_color(s.text_color);
    canvas.set_font(s.font, s.title_divisor, 0, 0);
    canvas.text_center(0, 0);
    canvas.text_at(0.02, 0.95, p->title_text.c_str());
    canvas.set_font(s.font, s.number_divisor, 0, 0);
    const footer at = footer_lines(s);
    canvas.text_at(0.02, at.status, status_string(p).c_str());
    canvas.text_at(0.02, at.info, info.c_str());
    canvas.text_center(1, 0);
    canvas.text_at(0.97, 0.95, p->start_text.c_str());
    canvas.text_center(1, 1);
    canvas.text_at(0.97, 0.95, version::version_number);
    canvas.text_center(0, 0);
}

void doplot::eig_list(drawing& canvas, pdedat* p, bool print)
{
    TraceGuard tg("doplot::eig_list");
    plotrec* summary = p->eigen_summary.get();
    exportfile file;
    FILE* f = nullptr;
    if (print && summary && summary->print &&
        exporter::get_print_file(*summary, 1, summary->draw_count, file)) {
        f = file.stream();
        exporter::print_header(*summary, f, false);
    }
    canvas.select_list(1);
    canvas.set_window(0, 0, 1, 1, false);
    canvas.text_color(canvas.style().text_color);
    list_frame(canvas, p);
    canvas.set_font(canvas.style().font, canvas.style().title_divisor, 0, 0);
    canvas.text_at(0.05, 0.85, summary ? summary->title() : "Eigenvalues:");
    double y = 0.784;
    const int reports = summary ? summary->report_labels.length() : 0;
    int fixed = 0;
    for (int i = 1; i <= reports; ++i)
        fixed += has_expression(*summary, i) && doplot::mode_dependent(summary->built_reports[i])
                     ? 0
                     : 1;
    const listlayout at =
        list_layout(fixed, p->ctl.modes, 2.0 / std::max(canvas.style().title_divisor, 1));
    const double pitch = at.pitch;
    // The lines that do not depend on the mode, once.
    int once = 0;
    for (int i = 1; i <= reports; ++i) {
        const tree* t = has_expression(*summary, i) ? summary->built_reports[i] : nullptr;
        if (t && doplot::mode_dependent(t)) continue;
        std::string line = summary->report_labels[i].c_str();
        if (t) line.append("=").append(real(report_value(*summary, p, i), 8, true));
        canvas.text_at(0.05, y, line.c_str());
        if (f) std::fprintf(f, " %s\n", line.c_str());
        y -= pitch;
        ++once;
    }
    if (once > 0) y -= pitch;
    const double top = y;
    double x = 0.05;
    int in_column = 0;
    for (int m = 1; m <= p->ctl.modes; ++m) {
        std::string line = integer("Mode %3d: ", m);
        // A SUMMARY without a REPORT of the mode lists the eigenvalues as
        // the list of no SUMMARY does (its lines were "Mode 1:" and nothing).
        if (summary && reports > fixed) {
            p->mode = m;
            fitcompute::invalidate_fits(p, 3, 0);
            fitcompute::validate_fits(p, summary->fits);
            for (int i = 1; i <= reports; ++i) {
                const tree* t = has_expression(*summary, i) ? summary->built_reports[i] : nullptr;
                if (!t || !doplot::mode_dependent(t)) continue;
                line += std::string(summary->report_labels[i].c_str()) + "=" +
                        real(report_value(*summary, p, i), 8) + "  ";
            }
        } else {
            line += real(m <= p->eigenvalues.length() ? p->eigenvalues[m] : 0.0, 8);
        }
        canvas.text_at(x, y, line.c_str());
        if (f) std::fprintf(f, " %s\n", line.c_str());
        y -= pitch;
        if (++in_column == at.per_column) y = top, x += at.column_step, in_column = 0;
    }
    if (f) exporter::close_print_file(*summary, file);
}
