// plot: the field plots of a record on its canvas.
#include "plots/fieldplots.h"

#include "baselib/Dialog.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/bstringvector.h"
#include "baselib/bvector.h"
#include "baselib/dpointvector.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "baselib/version.h"
#include "graphics/drawing.h"
#include "graphics/playlist.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "plots/plotbases.h"
#include "plots/plotdata.h"
#include "plots/plotmesh.h"
#include "problem/palette.h"
#include "problem/pdedat.h"
#include "problem/plotstyle.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

// Finds the plotbase a record refers to. Base numbers start at 1, so 0, a number past the count
// and a record with no owner or no bases end in the internal error before the table is indexed.
plotbase& base_of(const plotrec& rec)
{
    pdedat* p = rec.owner;
    if (!p || !p->bases || rec.base < 1 || rec.base > p->bases->count())
        Thrower::internal_error("BAD MESH NUMBER");
    return *(*p->bases)[rec.base];
}

// The four numbers run low x, low y, high x, high y, the order of the box arrays throughout.
box2 box_of(const double b[4])
{
    return box2{b[0], b[1], b[2], b[3]};
}

// Asks for one scale on both axes, except where a zoom or a matrix plot sets the shape. The vector
// plot tests the zoom alone, and an elevation, whose axes measure different things, passes false.
bool keep_aspect(const plotrec& rec, const plotbase& b)
{
    return !b.zoom && !rec.matrix_plot;
}

// The nodes round a cell of the plot mesh, corners and side nodes in order.
int boundary_nodes(int basis, int out[9])
{
    // Side nodes 4, 5 and 6 lie opposite corners 1, 2 and 3, so the quadratic ring starts at
    // corner 1, passes node 6 and reaches corner 2. A side then takes a third of the returned
    // count: 1, 2 or 3 segments.
    static const int linear[] = {1, 2, 3};
    static const int quadratic[] = {1, 6, 2, 4, 3, 5};
    static const int cubic[] = {1, 6, 9, 2, 4, 7, 3, 5, 8};
    const int* row = basis == basis::tri6 ? quadratic : basis == basis::tri9 ? cubic : linear;
    const int n = basis == basis::tri6 ? 6 : basis == basis::tri9 ? 9 : 3;
    std::copy(row, row + n, out);
    return n;
}

bstringvector label_lines(const plotrec& rec)
{
    bstringvector lines;
    for (int i = 1; i <= rec.titles.length(); ++i)
        lines.append(rec.titles[i]);
    return lines;
}

} // namespace

// Turns the data's range into the range to plot. The low end comes from the smaller of range[0]
// and range[1], the high end from the larger of range[2] and range[3]; the results go to range[0]
// and range[2], while range[1] and range[3] stay as they were for the legends and marks. Returns
// the level count, changed only for a flat or zero function. A fixed range passes through
// untouched.
int plot::fix_range(plotrec& rec, double range[8], int n)
{
    TraceGuard tg("plot::fix_range");
    if (rec.fixed_range) return n;
    double lo = std::min(range[0], range[1]);
    double hi = std::max(range[2], range[3]);
    const double f = std::max(std::fabs(lo), std::fabs(hi));
    // Flat is measured against the largest magnitude f. From 100 to 100.005 with n = 15, the
    // spread is about half of 1e-4 * f, so n becomes 7 + 2 = 9 and the band about 99.9975 to
    // 100.0075. A constant gets 2 levels. With f = 0 the test fails, so the division by f is not
    // reached.
    if (hi - lo < 1e-4 * f) {
        // A flat function: a narrow band about its value, with few levels.
        n = static_cast<int>((hi - lo) * 10000 / f * n) + 2;
        const double centre = 0.5 * (lo + hi);
        lo = centre - 5e-5 * f;
        hi = centre + 5e-5 * f;
    } else if (!(hi > lo)) {
        // Everything zero.
        lo = -1, hi = 1, n = 2;
    }
    // Bit 4 is the log scale of the value axis. The low end is raised so that the range spans at
    // most the given number of decades, or 15 without a limit: a high end of 1000 with a limit of
    // 3 starts no lower than 1.
    if (rec.log_axes & 4) {
        const int decades = rec.log_limit > 0 ? rec.log_limit : 15;
        lo = std::max(lo, hi / fpmath::pow(10.0, decades));
    }
    range[0] = lo;
    range[2] = hi;
    return n;
}

// Tests the first k of x, y and z against their log bits 1, 2 and 4, and clears the bit of an axis
// whose value is zero or negative. Callers pass 1 for an axis they don't want tested. The bit is
// cleared in the record itself, so anything that reads log_axes must do so after this call.
void plot::check_logs(plotrec& rec, double x, double y, double z, int k)
{
    TraceGuard tg("plot::check_logs");
    const double values[3] = {x, y, z};
    static const char* const names[3] = {"X", "Y", "Z"};
    for (int a = 0; a < k && a < 3; ++a) {
        const int bit = 1 << a;
        if (!(rec.log_axes & bit) || values[a] > 0) continue;
        rec.log_axes = static_cast<std::uint8_t>(rec.log_axes & ~bit);
        // log_warned outlasts the call, so the user is told once per axis of a record even when
        // the bit is set again and the plot redrawn.
        if (rec.log_warned & bit) continue;
        rec.log_warned = static_cast<std::uint8_t>(rec.log_warned | bit);
        char text[96];
        std::snprintf(text, sizeof text, "Negative %s reverts to Linear scale", names[a]);
        Dialog::warningmsg(version::product_name, text);
        if (FILE* dbf = threadinfo::current()->dbf) {
            std::fprintf(dbf, "Negative %s (%g) reverts to Linear scale\n", names[a], values[a]);
            std::fflush(dbf);
        }
    }
}

// Picks the contour levels and makes range[0] and range[2] agree with them. The result refers to
// storage inside the record, either its own levels or auto_levels, so a later call that rebuilds
// auto_levels changes what an earlier reference shows.
const dvector& plot::choose_levels(plotrec& rec, double range[8], bool painted)
{
    TraceGuard tg("plot::choose_levels");
    // Levels given with the record win: their first and last entries become the range, which is
    // marked as fixed from here on. They are expected in rising order, and the log test and range
    // fitting below are skipped.
    if (rec.levels.length() > 0) {
        range[0] = rec.levels[1];
        range[2] = rec.levels[rec.levels.length()];
        rec.fixed_range = 1;
        return rec.levels;
    }
    // Values that are not positive turn a log value axis linear before the
    // range is cut to its decades.
    check_logs(rec, 1, 1, std::min(range[0], range[1]), 3);
    int n = fix_range(rec, range, rec.contours > 0 ? rec.contours : 15);
    // fix_range can return a count outside the usable span, so it is held to 1 to 64 before levels
    // are made.
    n = std::clamp(n, 1, 64);
    // Empties the vector but keeps its room, at least 70 entries, so that redrawing the record
    // need not allocate again.
    rec.auto_levels.resize(0, std::max(rec.auto_levels.capacity(), 70));
    if (rec.log_axes & 4)
        drawing::make_log_levels(range[0], range[2], n, rec.auto_levels, painted);
    else
        drawing::make_levels(range[0], range[2], n, rec.auto_levels, painted, rec.fixed_range != 0);
    return rec.auto_levels;
}

// ---------------------------------------------------------------- CONTOUR

void plot::contour_plot(drawing& canvas, plotrec& rec, const double box[4], double range[8],
                        const dvector& values, bool two)
{
    TraceGuard tg("plot::contour_plot");
    plotbase& b = base_of(rec);
    // check_logs may clear bits for this drawing; the saved ones are put back at the end so that a
    // later drawing with other data or another box can still use the log axes.
    const std::uint8_t logs = rec.log_axes;
    // Tag positions start empty here and are not cleared by add_contour_plot, so both sets of a
    // double contour plot share one list.
    rec.tag_positions.resize(0, std::max(rec.tag_positions.capacity(), 16));
    check_logs(rec, box[0], box[1], 1, 2);
    const dvector& levels = choose_levels(rec, range, rec.painted != 0);
    // Read after choose_levels, which may have turned the value axis linear; read earlier, the
    // legend could claim a log scale that the levels don't follow.
    const bool log_value = (rec.log_axes & 4) != 0;
    const bstringvector lines = label_lines(rec);
    // List 2 holds the legend and list 1 the plot itself. Calls on the canvas go to the selected
    // list, so each switch must come before the drawing meant for it.
    canvas.select_list(2);
    if (rec.painted)
        canvas.color_legend(levels, rec.minmax, log_value, range[3], range[1], lines, 0);
    else
        canvas.level_legend(levels, rec.minmax, log_value, range[3], range[1], lines, two ? 1 : 0);
    canvas.select_list(1);
    canvas.set_scales_padded(box_of(box), rec.log_axes & 3, keep_aspect(rec, b));
    canvas.draw_axes(b.labels[0].c_str(), b.labels[1].c_str());
    canvas.clip(box_of(box));
    if (rec.painted)
        plotdata::paint_contours(canvas, b, values, levels, rec.fixed_range != 0);
    else
        plotdata::show_contours(canvas, b, values, levels, rec.tag_positions,
                                rec.no_tags ? -1
                                : two       ? 1
                                            : 0,
                                nullptr);
    // The "o" goes at the point in range[4] and range[5], the "x" at the one in range[6] and
    // range[7]. If the low extreme lies above the high one there is no usable pair, and both marks
    // are left out. Centring is undone afterwards for later text.
    if (rec.minmax && range[1] <= range[3]) {
        canvas.clip(box_of(box));
        canvas.text_color(canvas.style().text_color);
        canvas.text_center(0.5, 0.5);
        canvas.text_at(range[4], range[5], "o");
        canvas.text_at(range[6], range[7], "x");
        canvas.text_center(0, 0);
    }
    canvas.unclip();
    rec.log_axes = logs;
}

// Lays a second set of contours over a finished contour_plot. It sets no scales and draws no axes,
// so it relies on those already in list 1 and clips to the record's plot_box. Its levels are
// chosen afresh from its own range, unless the record lists levels, which then serve both sets.
void plot::add_contour_plot(drawing& canvas, plotrec& rec, double range[8], const dvector& values)
{
    TraceGuard tg("plot::add_contour_plot");
    plotbase& b = base_of(rec);
    const dvector& levels = choose_levels(rec, range, false);
    canvas.select_list(2);
    canvas.level_legend(levels, rec.minmax, (rec.log_axes & 4) != 0, range[3], range[1],
                        bstringvector(), 2);
    canvas.select_list(1);
    const box2 plot_box = box_of(rec.plot_box);
    canvas.clip(plot_box);
    plotdata::show_contours(canvas, b, values, levels, rec.tag_positions, rec.no_tags ? -1 : 2,
                            nullptr);
    canvas.unclip();
}

// ---------------------------------------------------------------- SURFACE

std::string plot::viewpoint_label(const viewpoint& vp)
{
    TraceGuard tg("plot::viewpoint_label");
    const auto real = [](double v) {
        bstring s;
        return std::string(s.format_real(v, 4, true, false));
    };
    // The polar angle is in radians from the vertical, while the label gives degrees above the
    // horizontal: a polar angle of pi/6 is 30 degrees and prints as an elevation of 60.
    const double elevation = 90.0 - vp.polar * 180.0 / 3.141592653589793;
    return "viewpoint(" + real(vp.camera_x) + "," + real(vp.camera_y) + "," + real(elevation) + ")";
}

// Draws the surface back to front: nodes are projected once, the live cells sorted by distance
// from the camera, and nearer triangles painted over farther ones. Nothing else hides the back of
// the surface, so the order of drawing matters.
void plot::surface_plot(drawing& canvas, plotrec& rec, double range[8], const dvector& values)
{
    TraceGuard tg("plot::surface_plot");
    plotbase& b = base_of(rec);
    const plotmesh* m = b.mesh.get();
    if (!m) Thrower::internal_error("A surface without its plot mesh");
    const dvector& levels = choose_levels(rec, range, !rec.mesh);
    const double* pb = rec.plot_box;
    // A margin of 5 percent a side keeps the surface off the walls of the box: a plot box from 0
    // to 10 gives walls at -0.5 and 10.5. The heights come from the range that choose_levels has
    // just fitted, so the box must be built after it.
    const double wx = 0.05 * (pb[2] - pb[0]), wy = 0.05 * (pb[3] - pb[1]);
    bounds box;
    box.check_bounds(pb[0] - wx, pb[1] - wy, range[0]);
    box.check_bounds(pb[2] + wx, pb[3] + wy, range[2]);
    box.adjust_bounds();
    rec.box = box;
    canvas.select_list(1);
    canvas.set_3d_box(box, rec.log_axes & 7, keep_aspect(rec, b), false, 1.1);
    bstringvector lines = label_lines(rec);
    canvas.select_list(2);
    if (rec.mesh) {
        canvas.level_legend(dvector(), false, false, range[3], range[1], lines, 0);
    } else {
        canvas.color_legend(levels, rec.minmax, (rec.log_axes & 4) != 0, range[3], range[1], lines,
                            0);
    }
    canvas.select_list(1);
    const box2 window = canvas.frame().plot;
    canvas.set_window(window, true);
    canvas.set_view(rec.view);
    const palette& pal = palette::plot();
    // Without levels the height labels fall back to the ends of the range, since levels[1] would
    // not exist.
    canvas.draw_3d_box(box, levels.length() ? levels[1] : range[0],
                       levels.length() ? levels[levels.length()] : range[2], b.labels[0].c_str(),
                       b.labels[1].c_str(), rec.title());
    // Every node projected; each triangle by the distance of its nearest corner.
    const bool lx = (rec.log_axes & 1) != 0, ly = (rec.log_axes & 2) != 0;
    const bool lz = (rec.log_axes & 4) != 0;
    // Positions on log axes are compared and projected as logarithms; the floor of 1e-300 keeps
    // zero and negative coordinates out of the logarithm.
    const auto take = [](double v, bool log) { return log ? fpmath::log(std::max(v, 1e-300)) : v; };
    // Node and cell numbers start at 1, so these arrays have one extra entry and leave entry 0
    // unused.
    std::vector<dpoint> shown(static_cast<std::size_t>(m->nnodes) + 1);
    std::vector<double> distance(static_cast<std::size_t>(m->nnodes) + 1, 0.0);
    const double cx = take(rec.view.camera_x, lx), cy = take(rec.view.camera_y, ly);
    for (int n = 1; n <= m->nnodes; ++n) {
        const dpoint3& q = m->xyz[n];
        // On a log axis, values below the plotted range are lifted to its low end, so they lie on
        // the floor instead of plunging through it.
        const double z = lz ? fpmath::log(std::max(values[n], range[0])) : values[n];
        const dpoint3 p{take(q.x, lx), take(q.y, ly), z};
        shown[static_cast<std::size_t>(n)] = canvas.project(p);
        // The distance is squared and ignores height. Squaring keeps the order, and the square
        // root is not needed for sorting.
        distance[static_cast<std::size_t>(n)] = (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy);
    }
    std::vector<int> order;
    std::vector<double> key(static_cast<std::size_t>(m->ncells) + 1, 0.0);
    for (int c = 1; c <= m->ncells; ++c) {
        if (!m->cell_live(c)) continue;
        double d = 1e300;
        for (int j = 1; j <= 3; ++j)
            d = std::min(d, distance[static_cast<std::size_t>(m->cellnodes(c, j))]);
        key[static_cast<std::size_t>(c)] = d;
        order.push_back(c);
    }
    // Farthest first. The stable sort leaves cells at equal distance in mesh order, so the same
    // view paints them in the same order each time.
    std::stable_sort(order.begin(), order.end(), [&](int a, int c) {
        return key[static_cast<std::size_t>(a)] > key[static_cast<std::size_t>(c)];
    });
    int drawn = 0;
    for (const int c : order) {
        // Every 4096th triangle lets the problem do its periodic work during a long drawing.
        if ((++drawn & 4095) == 0 && b.problem) b.problem->tick();
        const int i = m->cellnodes(c, 1), j = m->cellnodes(c, 2), k = m->cellnodes(c, 3);
        const dpoint& p1 = shown[static_cast<std::size_t>(i)];
        const dpoint& p2 = shown[static_cast<std::size_t>(j)];
        const dpoint& p3 = shown[static_cast<std::size_t>(k)];
        if (rec.mesh) {
            // Twice the signed area of the projected triangle. Its sign flips when the surface is
            // seen from the other side, so the two faces get different shades: corners (0,0),
            // (1,0), (0,1) give 1 and the white face. An edge-on triangle, at 0, takes the gray.
            const double turn = (p2.x - p1.x) * (p3.y - p1.y) - (p2.y - p1.y) * (p3.x - p1.x);
            if (turn > 0)
                canvas.fill_triangle(p1, p2, p3, pal.white, pal.black);
            else
                canvas.fill_triangle(p1, p2, p3, pal.gray90, pal.gray60);
        } else {
            canvas.fill_levels(p1, p2, p3, values[i], values[j], values[k], levels,
                               rec.fixed_range != 0);
        }
    }
}

// ---------------------------------------------------------------- GRID

void plot::grid_plot(drawing& canvas, plotrec& rec, const double box_in[4], const dvector& gx,
                     const dvector& gy)
{
    TraceGuard tg("plot::grid_plot");
    plotbase& b = base_of(rec);
    const plotmesh* m = b.mesh.get();
    if (!m) Thrower::internal_error("A GRID without its plot mesh");
    double box[4] = {box_in[0], box_in[1], box_in[2], box_in[3]};
    // Without a zoom or a set frame the box is fitted to the drawn nodes, so a displaced mesh
    // still fits. If there are no nodes the box stays inside out, and the caller's box is used
    // instead.
    if (!b.zoom && !b.frame) {
        box[0] = box[1] = 1e300;
        box[2] = box[3] = -1e300;
        for (int n = 1; n <= m->nnodes && n <= gx.length() && n <= gy.length(); ++n) {
            box[0] = std::min(box[0], gx[n]), box[2] = std::max(box[2], gx[n]);
            box[1] = std::min(box[1], gy[n]), box[3] = std::max(box[3], gy[n]);
        }
        if (box[0] > box[2]) std::copy(box_in, box_in + 4, box);
    }
    // The box in use is stored in the base as well, since it may differ from the one passed in.
    std::copy(box, box + 4, b.clip_box);
    canvas.select_list(2);
    canvas.level_legend(dvector(), false, false, 0, 0, label_lines(rec), 0);
    canvas.select_list(1);
    canvas.set_scales_padded(box_of(box), rec.log_axes & 3, keep_aspect(rec, b));
    canvas.draw_axes(b.labels[0].c_str(), b.labels[1].c_str());
    canvas.clip(box_of(box));
    const palette& pal = palette::plot();
    const plotstyle& style = canvas.style();
    const bool by_region = rec.paint_regions || b.paint_regions;
    // At least 1, so that level_color is not asked to spread its colours over an empty set.
    const int colours = std::max(1, by_region ? m->region_count : m->material_count);
    int ring[9];
    const int n = boundary_nodes(m->basis, ring);
    dpointvector poly;
    poly.resize(0, 10);
    for (int c = 1; c <= m->ncells; ++c) {
        // Counted before the test for live cells, so long runs of dead cells still give the
        // problem its tick.
        if ((c & 4095) == 0 && b.problem) b.problem->tick();
        if (!m->cell_live(c)) continue;
        poly.resize(0, 10);
        for (int k = 0; k < n; ++k) {
            const int node = m->cellnodes(c, ring[k]);
            poly.append(dpoint{gx[node], gy[node]});
        }
        if (rec.painted) {
            const int value = by_region ? m->region[c] : m->material[c];
            canvas.set_color(style.level_color(value, colours));
            canvas.polyfill(poly);
        }
        canvas.set_color(pal.black);
        const int per_side = n / 3;
        for (int j = 1; j <= 3; ++j) {
            // The side from corner j to the next corner runs through ring[j*per..].
            const int nabor = m->nabors(c, j == 1 ? 3 : j - 1);
            bool draw;
            // Without lines, what remains is the outer boundary and the sides where the region or
            // material, whichever sets the colours, changes.
            if (rec.no_lines) {
                const auto differs = [&](int other) {
                    if (other <= 0) return true;
                    return by_region ? m->region[other] != m->region[c]
                                     : m->material[other] != m->material[c];
                };
                draw = nabor <= 0 || differs(nabor);
            } else {
                // A straight side between two pieces of one source cell is drawn once, by the
                // higher-numbered piece: of cells 4 and 7, cell 4 skips it and cell 7 draws it,
                // after both have been filled. Sides on the boundary, between source cells or with
                // side nodes are drawn from each cell that has them.
                draw = nabor <= 0 || nabor < c || m->source_cells[nabor] != m->source_cells[c] ||
                       per_side > 1;
            }
            if (!draw) continue;
            for (int k = 0; k < per_side; ++k) {
                // Positions in poly start at 1 and wrap round. In a six-node ring, side 3 with k =
                // 1 gives a = 6 and e = 1, which closes the outline.
                const int a = (j - 1) * per_side + k + 1;
                const int e = a % n + 1;
                canvas.line(poly[a], poly[e]);
            }
        }
    }
    canvas.unclip();
}

// ---------------------------------------------------------------- VECTOR

void plot::vector_plot(drawing& canvas, plotrec& rec, const double box[4], double range[8],
                       const dpointvector& data)
{
    TraceGuard tg("plot::vector_plot");
    plotbase& b = base_of(rec);
    const plotmesh* m = b.mesh.get();
    if (!m) Thrower::internal_error("A VECTOR plot without its plot mesh");
    const int count = b.hit_points.length();
    std::vector<dpoint> vec(static_cast<std::size_t>(count) + 1);
    std::vector<double> size(static_cast<std::size_t>(count) + 1, 0.0);
    // The high end starts tiny but positive, so the later divisions by hi stay defined when no
    // point lies in a cell or the vectors are zero.
    double lo = 1e300, hi = 1e-300;
    for (int i = 1; i <= count; ++i) {
        const int c = b.hit_codes[i];
        // A point outside the cells keeps magnitude 0, and the second pass drops it.
        if (c < 1 || c > m->ncells) continue;
        // Linear interpolation over the corners of the arrow's plot cell.
        const int n1 = m->cellnodes(c, 1), n2 = m->cellnodes(c, 2), n3 = m->cellnodes(c, 3);
        const dpoint3 &a = m->xyz[n1], &e = m->xyz[n2], &f = m->xyz[n3], &p = b.hit_points[i];
        const double det = (e.x - a.x) * (f.y - a.y) - (f.x - a.x) * (e.y - a.y);
        // The weights of corners 2 and 3; corner 1 gets the rest. In a cell of no area both stay
        // 0, so the arrow takes the value at corner 1.
        double s = 0, t = 0;
        if (det != 0) {
            s = ((p.x - a.x) * (f.y - a.y) - (f.x - a.x) * (p.y - a.y)) / det;
            t = ((e.x - a.x) * (p.y - a.y) - (p.x - a.x) * (e.y - a.y)) / det;
        }
        const double r = 1 - s - t;
        const dpoint v{r * data[n1].x + s * data[n2].x + t * data[n3].x,
                       r * data[n1].y + s * data[n2].y + t * data[n3].y};
        vec[static_cast<std::size_t>(i)] = v;
        const double mag = fpmath::sqrt(v.x * v.x + v.y * v.y);
        size[static_cast<std::size_t>(i)] = mag;
        lo = std::min(lo, mag), hi = std::max(hi, mag);
    }
    if (rec.fixed_range) lo = range[0], hi = range[2];
    // Nearly equal magnitudes get a band of 1 percent below the top, so the levels have some
    // width: 1.99 to 2 becomes 1.98 to 2.
    if (hi - lo < 0.01 * hi) lo = 0.99 * hi;
    const int n = std::clamp(rec.contours > 0 ? static_cast<int>(rec.contours) : 15, 1, 64);
    rec.auto_levels.resize(0, std::max(rec.auto_levels.capacity(), 70));
    drawing::make_levels(lo, hi, n, rec.auto_levels, true, false);
    const dvector& levels = rec.auto_levels;
    const int nl = levels.length();
    // The spacing of the first two levels stands for them all when a magnitude is turned into a
    // colour number below. The fallbacks cover lists of one level or none.
    const double step = nl >= 2 ? levels[2] - levels[1] : nl == 1 ? 1e-5 * levels[1] : 1;
    canvas.select_list(1);
    canvas.set_scales_padded(box_of(box), rec.log_axes & 3, !b.zoom);
    canvas.draw_axes(b.labels[0].c_str(), b.labels[1].c_str());
    canvas.clip(box_of(box));
    // The longest arrow stays short of the next arrow point, so that arrows
    // in a row do not run into one another.
    const double e = std::min(b.arrow_spacing[0], b.arrow_spacing[1]);
    const double f = rec.norm ? 0.75 * e : 0.8 * e;
    const box2& frame = canvas.frame().plot;
    const double ex = frame.xmax - frame.xmin, ey = frame.ymax - frame.ymin;
    // Factors for the frame's shape, used under a zoom, where the axes may have different scales.
    // In a frame 2 units wide and 1 high, h = 0.5 and g = 1, so a horizontal arrow becomes twice
    // as long in x units and looks as long as a vertical one.
    const double g = ey > 0 ? std::min(1.0, ex / ey) : 1, h = ex > 0 ? std::min(1.0, ey / ex) : 1;
    const plotstyle& style = canvas.style();
    for (int i = 1; i <= count; ++i) {
        const double mag = size[static_cast<std::size_t>(i)];
        const dpoint& v = vec[static_cast<std::size_t>(i)];
        const dpoint3& p3 = b.hit_points[i];
        const dpoint p{p3.x, p3.y};
        // Besides points outside the box, this drops zero vectors, whose magnitude would be a
        // divisor below.
        if (!(mag > 0) || p.x < box[0] || p.x > box[2] || p.y < box[1] || p.y > box[3]) continue;
        if (rec.fixed_range && (mag < lo || mag > hi)) continue;
        // With lo = 0 and step = 0.5, a magnitude of 1.2 gives 2 + 1 = 3. The clamp keeps the top
        // magnitude within the last colour.
        const int level = std::clamp(static_cast<int>((mag - lo) / step) + 1, 1, std::max(nl, 1));
        canvas.set_color(style.level_color(level, std::max(nl, 1)));
        double r = f;
        if (b.zoom) {
            const double d = fpmath::sqrt(v.x * h * v.x * h + v.y * g * v.y * g);
            if (d > 0) r = f * mag / d;
        }
        // Normalised arrows share one length and show size by colour alone; otherwise length grows
        // with magnitude and reaches r at hi. With hi = 4 and r = 0.4, a magnitude of 1 is drawn
        // 0.1 long.
        const double dx = rec.norm ? r * v.x / mag : r * v.x / hi;
        const double dy = rec.norm ? r * v.y / mag : r * v.y / hi;
        if (rec.no_tips)
            canvas.line(dpoint{p.x - dx / 2, p.y - dy / 2}, dpoint{p.x + dx / 2, p.y + dy / 2});
        else
            canvas.arrow_by(p, dx, dy, 0.333);
    }
    plotdata::show_boundary(canvas, b);
    canvas.unclip();
    canvas.select_list(2);
    canvas.color_legend(levels, rec.minmax, false, hi, lo, label_lines(rec), 0);
    range[1] = lo, range[3] = hi;
}

// ---------------------------------------------------------------- ELEVATION

bool plot::mesh_outline(drawing& canvas, const compmesh& mesh)
{
    TraceGuard tg("plot::mesh_outline");
    if (mesh.dim != 2) return false;
    const double* bb = mesh.bounds;
    const double w = bb[3] - bb[0], hgt = bb[4] - bb[1], pad = 0.05 * std::max(w, hgt);
    const double span = std::max(w, hgt) + 2 * pad;
    // A window at least twice as tall as wide, so that the mesh sits in its
    // lower half under the labels, widened or heightened to the strip's own
    // shape so that a unit is as long across as up: the outline keeps the
    // mesh's aspect. A wider strip centres the mesh across it.
    const double aspect = canvas.getwindowaspect(canvas.selected_list()); // width / height
    // With an aspect of 1 the width grows from one span to two, and x0 moves left by half a span
    // to centre the mesh. With an aspect of 0.25 the height grows from two spans to four instead.
    double sx = span, sy = 2 * span;
    if (aspect > 0 && sx / sy < aspect)
        sx = sy * aspect;
    else if (aspect > 0)
        sy = sx / aspect;
    const double x0 = bb[0] - pad - (sx - span) / 2, y0 = bb[1] - pad;
    canvas.set_window(x0, y0, x0 + sx, y0 + sy, false);
    canvas.set_color(palette::plot().black);
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        for (int j = 1; j <= 3; ++j) {
            const int nb = mesh.nabors(c, j);
            if (nb > 0 && mesh.region[nb] == mesh.region[c]) continue;
            // Side j lies opposite corner j: j = 1 joins corners 2 and 3, j = 3 joins corners 1
            // and 2. This matches the numbering of the neighbours tested above.
            const int a = mesh.cellnodes(c, j % 3 + 1), e = mesh.cellnodes(c, (j + 1) % 3 + 1);
            canvas.line(dpoint{mesh.xyz[a].x, mesh.xyz[a].y}, dpoint{mesh.xyz[e].x, mesh.xyz[e].y});
        }
    }
    return true;
}

namespace {

// The legend strip of an elevation: the outline of the mesh with the path
// on it, then the labels and the function names.
void lineout_labeling(drawing& canvas, plotrec& rec, plotbase& b, const dvector& spots)
{
    TraceGuard tg("plot::lineout_labeling");
    pdedat* p = rec.owner;
    const plotstyle& style = canvas.style();
    const palette& pal = palette::plot();
    canvas.select_list(2);
    canvas.set_font(style.font, style.title_divisor, 0, 0);
    const compmesh* mesh = p ? p->mesh : nullptr;
    const plotmesh* pm = b.mesh.get();
    // The inset map in the upper half of the strip.
    if (mesh && pm && plot::mesh_outline(canvas, *mesh)) {
        // The path's break points, numbered, joined in blue.
        const int ends = b.piece_ends.length();
        canvas.text_center(0.5, 0.5);
        for (int i = 1; i <= ends; ++i) {
            const dpoint3& q = pm->world[b.piece_ends[i]];
            // The first point has no predecessor to join, and a boundary path gets no straight
            // lines between its break points.
            if (i > 1 && !b.boundary_path) {
                const dpoint3& r = pm->world[b.piece_ends[i - 1]];
                canvas.set_color(pal.blue);
                canvas.line(dpoint{r.x, r.y}, dpoint{q.x, q.y});
            }
            // A closed path ends where it began, so its last point repeats the label 1: four break
            // points read 1, 2, 3, 1.
            char s[2] = {
                static_cast<char>(i == ends && b.closed_path ? '1' : drawing::digit_char(i)), 0};
            canvas.text_color(pal.red);
            canvas.text_at(q.x, q.y, s);
        }
        canvas.text_center(0, 0);
    }
    (void)spots;
    // The labels, one text line a unit, from the top.
    const int divisor = std::max(2, static_cast<int>(style.title_divisor));
    // Replaces the map's coordinates with text units, so the path must be drawn before this.
    canvas.set_window(0, 0, 20, divisor, false);
    canvas.text_color(style.text_color);
    const int n = rec.line_data.length();
    // A line of a picture of 320 apart (a row apart, that picture drew them
    // into each other) while they fit above the map in the lower half.
    const double pitch = pagetext::line_rows(divisor, pagewindows::legend,
                                             rec.titles.length() + 1 + n, divisor / 2.0 - 2);
    double y = divisor - 2;
    for (int i = 1; i <= rec.titles.length(); ++i, y -= pitch)
        canvas.text_at(1, y, rec.titles[i].c_str());
    // Leaves one empty line between titles and function names, the extra 1 in the line count given
    // to line_rows.
    y -= pitch;
    for (int i = 1; i <= n; ++i, y -= pitch) {
        char line[300];
        const char* label = i <= rec.function_labels.length() ? rec.function_labels[i].c_str() : "";
        std::snprintf(line, sizeof line, "%c: %s", drawing::digit_char(i), label);
        // Names take colour and digit from their position, as the curves in elevation do; the
        // colours agree as long as line_data and the curves have the same count.
        canvas.text_color(style.level_color(i, n));
        canvas.text_at(1, y, line);
    }
}

} // namespace

// Plots functions along a path, one curve each, against the position of each path node. The plot
// mesh here is a chain of nodes, and its count sets the length of the x, y and code arrays.
void plot::elevation(drawing& canvas, plotrec& rec, double range[8], const dvector2& curves)
{
    TraceGuard tg("plot::elevation");
    plotbase& b = base_of(rec);
    const plotmesh* m = b.mesh.get();
    if (!m) Thrower::internal_error("An elevation without its plot mesh");
    const int nodes = m->nnodes;
    // Only the range is wanted, so the count is 0 and the result is dropped. It comes before
    // check_logs because widening can push the low end below zero: data that are all zero start at
    // -1, which makes a log y axis linear.
    fix_range(rec, range, 0);
    const double x0 = b.data_box[0], x1 = b.data_box[2];
    check_logs(rec, x0, range[0], 0, 2);
    const bool log_x = (rec.log_axes & 1) != 0, log_y = (rec.log_axes & 2) != 0;
    dvector x;
    x.resize(nodes, nodes);
    for (int n = 1; n <= nodes; ++n)
        x[n] = plotbases::plot_spot(b, n, false);
    lineout_labeling(canvas, rec, b, x);
    canvas.select_list(1);
    box2 box{x0, range[0], x1, range[2]};
    // A path of no length still needs a window with some width, so it gets half a unit on each
    // side.
    if (!(box.xmax > box.xmin)) box.xmin -= 0.5, box.xmax += 0.5;
    canvas.set_scales_padded(box, rec.log_axes & 3, false);
    const double label_height = canvas.frame().plot.ymin;
    canvas.draw_axes(b.labels[0].c_str(), rec.title());
    canvas.clip(canvas.frame().plot);
    const int n = curves.length();
    bvector codes;
    codes.resize(nodes, nodes);
    // Nodes without a marker entry count as switched on.
    for (int k = 1; k <= nodes; ++k)
        codes[k] = k <= m->markers.length() ? m->markers[k] : std::uint8_t{plotmesh::marker_on};
    rec.tag_positions.resize(0, std::max(rec.tag_positions.capacity(), 16));
    dvector y;
    y.resize(nodes, nodes);
    for (int i = 1; i <= n; ++i) {
        canvas.level_color(i, n);
        const dvector& v = curves[i];
        for (int k = 1; k <= nodes; ++k) {
            // Values missing at the end of a curve are drawn as 0. On a log axis, values under the
            // range move up to its low end, which check_logs has already found to be positive.
            y[k] = k <= v.length() ? v[k] : 0;
            if (log_y && y[k] < range[0]) y[k] = range[0];
        }
        char tag[2] = {static_cast<char>(drawing::digit_char(i)), 0};
        canvas.curve_segments(x, y, rec.tag_positions, rec.no_tags ? "" : tag, codes);
    }
    canvas.unclip();
    // The path's break points along the x axis.
    const palette& pal = palette::plot();
    // The numbers repeat those on the legend's map, so a place on the curve can be found on the
    // path. They sit at the lower edge of the plot window and are drawn once the clip is lifted.
    canvas.text_color(pal.red);
    canvas.text_center(0.5, 0);
    const int ends = b.piece_ends.length();
    for (int i = 1; i <= ends; ++i) {
        const double at = plotbases::plot_spot(b, b.piece_ends[i], false);
        char s[2] = {static_cast<char>(i == ends && b.closed_path ? '1' : drawing::digit_char(i)),
                     0};
        canvas.text_at(log_x && at > 0 ? at : at, label_height, s);
    }
    canvas.text_center(0, 0);
}

// Puts a message in the middle of a page that has no plot, using a window of one unit each way so
// that 0.5, 0.5 is the centre.
void plot::empty_page(drawing& canvas, const char* text)
{
    TraceGuard tg("plot::empty_page");
    canvas.select_list(1);
    canvas.set_window(0, 0, 1, 1, false);
    canvas.text_center(0.5, 0.5);
    canvas.set_font(1, 20, 0, 0);
    canvas.text_color(palette::plot().red);
    canvas.text_at(0.5, 0.5, text);
    canvas.text_center(0, 0);
}
