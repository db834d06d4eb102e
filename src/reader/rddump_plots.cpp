// The dump sections of the output commands: the plot-time groups, the plot
// records with their lists (and the eigenvalue summary), and the plot bases.
// A record shows its kind and numbers, then only what it holds: set flags,
// values, titles, functions, reports, points and the options that differ from
// a fresh record.
#include "reader/rddump.h"

#include "baselib/TraceGuard.h"
#include "baselib/numconst.h"
#include "fem/pdedat.h"
#include "plots/plotbase.h"
#include "plots/plotrec.h"
#include "reader/rdpde.h"

#include <cstring>
#include <string>

namespace {

std::string num(double x)
{
    return rddump::number_text(x);
}

std::string quoted(const bstring& s)
{
    return std::string("'") + s.c_str() + "'";
}

// This is for lists of integers that count from 1. Doubles go through numbers_text, since
// std::to_string keeps six decimals and would turn 1e-9 into 0.000000.
template <class V> std::string list_text(const V& l)
{
    std::string s;
    for (int i = 1; i <= l.length(); ++i)
        s += (i > 1 ? "," : "") + std::to_string(l[i]);
    return s;
}

std::string numbers_text(const dvector& l)
{
    std::string s;
    for (int i = 1; i <= l.length(); ++i)
        s += (i > 1 ? "," : "") + num(l[i]);
    return s;
}

// This overload reads a plain array from index 0, unlike the dvector one above. The caller vouches
// that v holds at least n values; the calls below pass 4 or 6.
std::string numbers_text(const double* v, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += (i > 0 ? "," : "") + num(v[i]);
    return s;
}

// A file name relative to the script's folder when it lies there.
const char* shown_name(const pdedat* p, const bstring& name)
{
    const std::string& folder = p->reader->folder;
    const std::size_t n = folder.size();
    // The comparison covers just the folder's length, so a match means the name begins with it.
    // The result points into the record's own string and must not outlive it.
    if (n > 0 && std::strncmp(name.c_str(), folder.c_str(), n) == 0) return name.c_str() + n;
    return name.c_str();
}

void time_groups(FILE* out, const pdedat* p)
{
    const plottimegroupvector& groups = p->time_groups;
    // Without groups the whole section is dropped, including the line with the latest plot time at
    // the end.
    if (groups.count() == 0) return;
    std::fprintf(out, "plot times\n");
    for (int g = 1; g <= groups.count(); ++g) {
        const plottimegroup& t = groups[g];
        std::string s = "  group " + std::to_string(g);
        if (t.monitors) s += " monitors";
        if (t.cycle != 0) s += " cycle " + std::to_string(t.cycle);
        if (t.times.length() > 0) s += " times " + numbers_text(t.times);
        if (t.plots.length() > 0) s += " plots " + list_text(t.plots);
        if (t.exports.length() > 0) s += " exports " + list_text(t.exports);
        std::fprintf(out, "%s\n", s.c_str());
    }
    std::fprintf(out, "  latest %s\n", num(p->latest_plot_time).c_str());
}

std::string flags_text(const plotrec& r)
{
    // The table copies the flags of this one record, and its order is the order of output. A new
    // flag needs only a row here. The braces do not allow narrowing, so a field wider than a byte,
    // such as an int, would not compile.
    struct flag
    {
        std::uint8_t value;
        const char* name;
    } const flags[] = {{r.acumesh, "acumesh"},
                       {r.array_plot, "array"},
                       {r.trace, "trace"},
                       {r.minmax, "minmax"},
                       {r.dropout, "dropout"},
                       {r.fixed_range, "fixedrange"},
                       {r.format_given, "format"},
                       {r.integrate, "integrate"},
                       {r.monitor, "monitor"},
                       {r.matrix_plot, "matrix"},
                       {r.merge, "merge"},
                       {r.file_given, "file"},
                       {r.no_header, "noheader"},
                       {r.no_lines, "nolines"},
                       {r.norm, "norm"},
                       {r.no_tags, "notags"},
                       {r.no_tips, "notips"},
                       {r.painted, "painted"},
                       {r.paint_regions, "paintregions"},
                       {r.print, "print"},
                       {r.print_only, "printonly"},
                       {r.mesh, "mesh"},
                       {r.versus_given, "versus"}};
    // Each word brings a leading space and no flags give an empty string, which record() uses to
    // leave out the line.
    std::string s;
    for (const flag& f : flags)
        if (f.value) s += std::string(" ") + f.name;
    return s;
}

std::string degrees(double radians)
{
    char buf[32];
    // Dividing by the size of one degree in radians turns half pi into "90". Six significant
    // digits hide rounding noise and fit easily in the buffer.
    std::snprintf(buf, sizeof buf, "%.6g", radians / numconst::degree);
    return buf;
}

void view_text(FILE* out, const viewpoint& v, const char* indent)
{
    // A default-constructed viewpoint supplies the values to compare with, so a changed default in
    // the class is followed here. The comparison is exact: the smallest difference in one of the
    // four fields prints the view.
    const viewpoint fresh;
    if (v.mode == fresh.mode && v.distance == fresh.distance && v.polar == fresh.polar &&
        v.azimuth == fresh.azimuth)
        return;
    // In this mode the view is given by the camera's ground position and its elevation, the
    // complement of the polar angle: a polar angle of 60 degrees prints as elevation 30. Distance
    // and azimuth are not shown.
    if (v.mode == viewpoint::by_ground_point)
        std::fprintf(out, "%sview position %s,%s elevation %s\n", indent, num(v.camera_x).c_str(),
                     num(v.camera_y).c_str(), degrees(numconst::half_pi - v.polar).c_str());
    else
        std::fprintf(out, "%sview distance %s polar %s azimuth %s\n", indent,
                     num(v.distance).c_str(), degrees(v.polar).c_str(), degrees(v.azimuth).c_str());
}

// The slot is the position in the record table, counted from 1, or 0 for the eigenvalue summary.
// The problem is needed only to shorten the file name.
void record(FILE* out, const pdedat* p, int slot, const plotrec& r)
{
    std::fprintf(out, "  record %d %s number %d", slot, plotkind::name(r.kind), r.number);
    if (r.mode != 0) std::fprintf(out, " mode %d", r.mode);
    std::fprintf(out, " list %d base %d line %d col %d\n", r.list_number, r.base, r.position.line,
                 r.position.col);
    const std::string flags = flags_text(r);
    if (!flags.empty()) std::fprintf(out, "    flags%s\n", flags.c_str());
    // This line is written for every record, zeros included, so two dumps can be compared line by
    // line. Most of the lines after it depend on something being set.
    std::fprintf(out, "    values loglimit %d contours %d pen %d colour %u axes %d integral %d\n",
                 r.log_limit, r.contours, r.pen_width, r.colour_mode, r.log_axes, r.integral_kind);
    if (r.print_points[0] || r.print_points[1] || r.print_points[2])
        std::fprintf(out, "    print points %d,%d,%d\n", r.print_points[0], r.print_points[1],
                     r.print_points[2]);
    // Image formats count from 0. A size or a pen alone is enough for a line, and the other then
    // shows as 0.
    for (int f = 0; f < imageformat::count; ++f)
        if (r.image_size[f] || r.image_pen[f])
            std::fprintf(out, "    image %s size %d pen %d\n", imageformat::name(f),
                         r.image_size[f], r.image_pen[f]);
    if (r.titles.length() > 0) {
        std::string s;
        for (int i = 1; i <= r.titles.length(); ++i)
            s += " " + quoted(r.titles[i]);
        std::fprintf(out, "    titles%s\n", s.c_str());
    }
    for (int i = 1; i <= r.functions.count(); ++i) {
        // Labels can be fewer than functions. A missing label prints as "-", while an empty one
        // prints as two quotes, so the two cases stay distinct.
        const std::string label =
            i <= r.function_labels.length() ? quoted(r.function_labels[i]) : "-";
        std::fprintf(out, "    function %d %s %s\n", i, label.c_str(),
                     rddump::tree_text(r.functions[i]).c_str());
    }
    if (r.levels.length() > 0) std::fprintf(out, "    levels %s\n", numbers_text(r.levels).c_str());
    view_text(out, r.view, "    ");
    // The flag decides and not the text, so a file option given with an empty name still shows.
    if (r.file_given) std::fprintf(out, "    file '%s'\n", shown_name(p, r.file_name));
    if (r.format_given)
        std::fprintf(out, "    format %s line %d col %d\n", quoted(r.format).c_str(),
                     r.format_position.line, r.format_position.col);
    // One bound is enough for the line. The other is then handed to tree_text as null, so
    // tree_text has to accept null.
    if (r.range_min || r.range_max)
        std::fprintf(out, "    range %s %s\n", rddump::tree_text(r.range_min).c_str(),
                     rddump::tree_text(r.range_max).c_str());
    // The labels set the number of reports, and a missing or null expression prints as "-". The
    // text made by tree_text is a temporary that lasts until fprintf returns, so its pointer must
    // not be kept.
    for (int i = 1; i <= r.report_labels.length(); ++i)
        std::fprintf(
            out, "    report %d %s %s\n", i, quoted(r.report_labels[i]).c_str(),
            i <= r.reports.count() && r.reports[i] ? rddump::tree_text(r.reports[i]).c_str() : "-");
    // Points and their numbers are separate lists; a point without a number is shown as #0.
    for (int i = 1; i <= r.at_points.count(); ++i)
        std::fprintf(out, "    at %d #%d %s\n", i, i <= r.at_numbers.length() ? r.at_numbers[i] : 0,
                     rddump::tree_text(r.at_points[i]).c_str());
    if (r.versus)
        std::fprintf(out, "    vs %s %s\n", quoted(r.versus_label).c_str(),
                     rddump::tree_text(r.versus).c_str());
    if (r.kind == plotkind::historyplot) {
        std::fprintf(out, "    window %s range %s,%s\n", num(r.window).c_str(),
                     num(r.window_start).c_str(), num(r.window_end).c_str());
        // The width is taken from the first row, and an empty history gives 0x0 without reading
        // that row.
        const int columns = r.history.length() > 0 ? r.history[1].length() : 0;
        std::fprintf(out, "    history %dx%d layout %d\n", r.history.length(), columns,
                     r.mode_layout);
    }
    // Only the mode number of the first record is printed. Calling record() on it here would
    // repeat its contents for each copy.
    if (r.first_mode) std::fprintf(out, "    copy of mode %d\n", r.first_mode->mode);
}

void base(FILE* out, int slot, const plotbase& b)
{
    std::string s = "  base " + std::to_string(slot) + " points " + std::to_string(b.points[0]) +
                    "," + std::to_string(b.points[1]) + "," + std::to_string(b.points[2]);
    // This works like the table in flags_text, but over the fields of a base. The words go on the
    // heading line, and the details of some of them follow on lines of their own.
    struct flag
    {
        std::uint8_t value;
        const char* name;
    } const flags[] = {{b.resample, "resample"},
                       {b.default_view, "defaultview"},
                       {b.zoom, "zoom"},
                       {b.zoom_auto, "autozoom"},
                       {b.frame, "frame"},
                       {b.path, "path"},
                       {b.on_equation, "equation"},
                       {b.vector_plot, "vector"},
                       {b.paint_regions, "paintregions"},
                       {b.array_plot, "array"},
                       {b.matrix_plot, "matrix"}};
    for (const flag& f : flags)
        if (f.value) s += std::string(" ") + f.name;
    if (b.axis_tag != 0) s += " axis " + std::to_string(b.axis_tag);
    std::fprintf(out, "%s\n", s.c_str());
    if (b.boundary_path != 0) std::fprintf(out, "    path %d\n", b.boundary_path);
    if (b.surface != 0) std::fprintf(out, "    surface %d\n", b.surface);
    if (b.regions.length() > 0) std::fprintf(out, "    regions %s\n", list_text(b.regions).c_str());
    if (b.layers.length() > 0) std::fprintf(out, "    layers %s\n", list_text(b.layers).c_str());
    // Entry 0 above entry 3 marks a box that holds nothing, so it is not printed. Equal entries
    // still count as a box.
    if (b.plot_box[0] <= b.plot_box[3])
        std::fprintf(out, "    box %s\n", numbers_text(b.plot_box, 6).c_str());
    if (b.frame) std::fprintf(out, "    frame %s\n", numbers_text(b.frame_box, 6).c_str());
    // An automatic zoom shows only its flag; the expressions and their position in the script are
    // printed just for a zoom that is not automatic.
    if (b.zoom && !b.zoom_auto) {
        std::string z;
        for (const tree* t : b.zoom_trees)
            z += " " + rddump::tree_text(t);
        std::fprintf(out, "    zoom%s line %d col %d\n", z.c_str(), b.zoom_position.line,
                     b.zoom_position.col);
    }
    if (b.path)
        std::fprintf(out, "    from %s to %s\n", rddump::tree_text(b.from_tree).c_str(),
                     rddump::tree_text(b.to_tree).c_str());
    // This tests the expression itself, while the word "equation" in the heading comes from the
    // separate on_equation flag.
    if (b.equation) {
        std::string d;
        for (int k = 1; k <= b.planarized.count(); ++k)
            d += " " + rddump::tree_text(b.planarized[k]);
        std::fprintf(out, "    equation %s derivatives%s\n", rddump::tree_text(b.equation).c_str(),
                     d.c_str());
    }
    // Four zeros mean no cutting plane. One non-zero value prints all four, followed by the six
    // numbers of the axes.
    if (b.cut_plane[0] || b.cut_plane[1] || b.cut_plane[2] || b.cut_plane[3])
        std::fprintf(out, "    flat %s axes %s\n", numbers_text(b.cut_plane, 4).c_str(),
                     numbers_text(b.cut_axes, 6).c_str());
    // The index counts from 0 but the text from 1, giving vs1 and vs2. A label without an
    // expression still gets its line, so the expression passed on may be null.
    for (int k = 0; k < 2; ++k)
        if (b.vs_trees[k] || !b.labels[k].empty())
            std::fprintf(out, "    vs%d %s %s\n", k + 1, quoted(b.labels[k]).c_str(),
                         rddump::tree_text(b.vs_trees[k]).c_str());
    if (b.ongrid_trees[0] || b.ongrid_trees[1])
        std::fprintf(out, "    ongrid %s %s\n", rddump::tree_text(b.ongrid_trees[0]).c_str(),
                     rddump::tree_text(b.ongrid_trees[1]).c_str());
}

} // namespace

void rddump::plots(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::plots");
    // The prefix makes this line read "plot view ...", which tells the general view from the
    // indented one inside a record. It is silent when the view has its default values.
    view_text(out, p->view, "plot ");
    time_groups(out, p);
    if (p->records.count() > 0) {
        std::fprintf(out, "plots\n");
        // The members refer to the problem's own lists, so nothing is copied. These lists come
        // before the records, and an empty one is left out.
        const struct
        {
            const nvector& list;
            const char* name;
        } lists[] = {{p->monitors, "monitors"},
                     {p->plots, "plots"},
                     {p->exports, "exports"},
                     {p->histories, "histories"}};
        for (const auto& l : lists)
            if (l.list.length() > 0)
                std::fprintf(out, "  %s %s\n", l.name, list_text(l.list).c_str());
        for (int i = 1; i <= p->records.count(); ++i)
            record(out, p, i, *p->records[i]);
    }
    if (p->eigen_summary) {
        std::fprintf(out, "eigenvalue summary\n");
        // Slot 0 cannot be mistaken for an entry of the record table, since those start at 1. The
        // summary is printed even when that table is empty.
        record(out, p, 0, *p->eigen_summary);
    }
    // Bases are numbered by their place in the table and come last, after the records and the
    // summary.
    if (p->bases.count() > 0) {
        std::fprintf(out, "plot bases\n");
        for (int i = 1; i <= p->bases.count(); ++i)
            base(out, i, *p->bases[i]);
    }
}
