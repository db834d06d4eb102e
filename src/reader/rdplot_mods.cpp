// Actions of the plot modifiers: words, named values, picture formats, PRINT,
// FORMAT, AS, VS, RANGE, LEVELS, POINTS, the view, and the clauses on the
// plot domain (ZOOM, FRAME, FROM ... TO, ON ...); and the SELECT view options.
// Each acts at once on the current record or its plot base; a modifier rule
// passes the position of its last symbol on, so that the next clause's text
// starts after it.
#include "reader/rdplot.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domainspec.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdpde.h"
#include "trees/modifier.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"
#include "trees/treeclas.h"
#include "trees/treeparams.h"
#include "trees/trees.h"
#include "trees/treesimp.h"

#include <algorithm>
#include <cstdint>
#include <strings.h>

namespace {

// Most of these actions write to the current record or its plot base, so a plot command must have
// made them first. The SELECT actions plotview0, plotviewangle0 and plotviewangle1 write to the
// problem's own view instead and need no record.
const rdactions::binding modifier_list[] = {
    {pde_grammar::act_rdplot_plotvs, rdplot::plotvs},
    {pde_grammar::act_rdplot_plotas, rdplot::plotas},
    {pde_grammar::act_rdplot_printformat, rdplot::printformat},
    {pde_grammar::act_rdplot_plotmods, rdplot::plotmods},
    {pde_grammar::act_rdplot_plotmerge, rdplot::plotmerge},
    {pde_grammar::act_rdplot_pplotmods, rdplot::pplotmods},
    {pde_grammar::act_rdplot_pplotmods2, rdplot::pplotmods2},
    {pde_grammar::act_rdplot_plotvals, rdplot::plotvals},
    {pde_grammar::act_rdplot_plotprint, rdplot::plotprint},
    {pde_grammar::act_rdplot_pronly, rdplot::pronly},
    {pde_grammar::act_rdplot_printstar, rdplot::printstar},
    {pde_grammar::act_rdplot_printnum, rdplot::printnum},
    {pde_grammar::act_rdplot_printnum2, rdplot::printnum2},
    {pde_grammar::act_rdplot_zoomonly, rdplot::zoomonly},
    {pde_grammar::act_rdplot_plotzoom, rdplot::plotzoom},
    {pde_grammar::act_rdplot_plotzoom3, rdplot::plotzoom3},
    {pde_grammar::act_rdplot_plotframe, rdplot::plotframe},
    {pde_grammar::act_rdplot_plotframe3, rdplot::plotframe3},
    {pde_grammar::act_rdplot_plotview, rdplot::plotview},
    {pde_grammar::act_rdplot_plotviewangle2, rdplot::plotviewangle2},
    {pde_grammar::act_rdplot_plotviewangle3, rdplot::plotviewangle3},
    {pde_grammar::act_rdplot_plotview0, rdplot::plotview0},
    {pde_grammar::act_rdplot_plotviewangle0, rdplot::plotviewangle0},
    {pde_grammar::act_rdplot_plotviewangle1, rdplot::plotviewangle1},
    {pde_grammar::act_rdplot_fromto1d, rdplot::fromto1d},
    {pde_grammar::act_rdplot_ploton, rdplot::ploton},
    {pde_grammar::act_rdplot_onname, rdplot::onname},
    {pde_grammar::act_rdplot_plotonregionum, rdplot::plotonregionum},
    {pde_grammar::act_rdplot_plotonregioname, rdplot::plotonregioname},
    {pde_grammar::act_rdplot_plotonlayernum, rdplot::plotonlayernum},
    {pde_grammar::act_rdplot_plotonlayername, rdplot::plotonlayername},
    {pde_grammar::act_rdplot_plotonsurfnum, rdplot::plotonsurfnum},
    {pde_grammar::act_rdplot_plotonsurfname, rdplot::plotonsurfname},
    {pde_grammar::act_rdplot_plotonsurfeqn, rdplot::plotonsurfeqn},
    {pde_grammar::act_rdplot_plotoneqn, rdplot::plotoneqn},
    {pde_grammar::act_rdplot_contourongrid, rdplot::contourongrid},
    {pde_grammar::act_rdplot_startlevels, rdplot::startlevels},
    {pde_grammar::act_rdplot_nextlevel, rdplot::nextlevel},
    {pde_grammar::act_rdplot_pointspec0, rdplot::pointspec0},
    {pde_grammar::act_rdplot_pointspec1, rdplot::pointspec1},
    {pde_grammar::act_rdplot_pointspec2, rdplot::pointspec2},
    {pde_grammar::act_rdplot_pointspec3, rdplot::pointspec3},
    {pde_grammar::act_rdplot_plotrange, rdplot::plotrange},
    {pde_grammar::act_rdplot_ploterange, rdplot::ploterange},
    {pde_grammar::act_rdplot_plotfrange, rdplot::plotfrange},
    {pde_grammar::act_rdplot_plotefrange, rdplot::plotefrange},
    {pde_grammar::act_rdplot_plotat, rdplot::plotat},
};

// plotas compares a cell's symbol with this number to recognise a title written as a bare
// identifier.
constexpr int t_identifier = 2; // <identifier>

// A value truncated toward zero into lo..hi.
int truncated(double v, int lo, int hi)
{
    // The comparisons are negated so that a NaN fails the first one and yields lo; otherwise it
    // would reach the cast, whose result is undefined for it. With limits 0 and 65535, -4 gives 0,
    // 2.9 gives 2 and 1e9 gives 65535.
    if (!(v > lo)) return lo;
    if (!(v < hi)) return hi;
    return static_cast<int>(v);
}

std::int16_t to_i16(double v)
{
    return static_cast<std::int16_t>(truncated(v, INT16_MIN, INT16_MAX));
}

std::uint16_t to_u16(double v)
{
    return static_cast<std::uint16_t>(truncated(v, 0, UINT16_MAX));
}

double value(parse_pde& pp, parsecell& cell)
{
    return rdexpr::constize(pp, cell);
}

// The next clause's text starts after the last symbol of this one.
void pass_position(parsecell* cell, int count)
{
    // cell[0] carries the rule's result on to the next clause, and cell[count] is the last symbol
    // of this rule. This comes after the clause's own work, since the messages and texts before it
    // use the old positions.
    cell[0].position = cell[count].position;
}

// LOG and LINLOG: the value axis, which is y on an ELEVATION or HISTORY.
int log_axis(const plotrec& rec)
{
    // The numbers are bits, one for each axis: among the words below, LOGLINLIN is 1, LINLOGLIN is
    // 2 and LINLINLOG is 4.
    return rec.kind == plotkind::lineout || rec.kind == plotkind::historyplot ? 2 : 4;
}

// The widest picture a plot writes, in pixels (its height is three quarters
// of its width): a wider one would take memory beyond what a picture needs.
constexpr double max_picture_side = 10000;

// The size and pen of a picture format; false for a name that is none. A
// size beyond the limit is refused at its value.
bool exportmods(plotrec& rec, const char* name, double size, int pen, const Thrower& at)
{
    const int f = imageformat::find(name);
    if (f < 0) return false;
    // The limit is tested on the double before to_u16 clamps it. Tested afterwards, 70000 would
    // already have become 65535. A size of exactly 10000 is accepted.
    if (size > max_picture_side)
        at.parse_error(threadinfo::format("A picture of %g pixels is wider than the limit of %.0f",
                                          size, max_picture_side));
    rec.image_size[f] = to_u16(size);
    rec.image_pen[f] = static_cast<std::uint16_t>(std::max(0, std::min(pen, 65535)));
    return true;
}

// What a modifier word does: set a flag of the record to a value, or one of
// the actions with more to them.
enum word_action {
    w_flag,
    w_colour,
    w_paintregions,
    w_paintmaterials,
    w_picture,
    w_integral,
    w_log,
    w_axes
};

// One row of the word table. apply_word switches on the action, and what value means depends on
// that action. A new word that just sets a flag needs a row here and no new code.
struct modword
{
    const char* word;
    word_action action;
    // The pointer to member lets a single case in apply_word serve all the flag words. Rows with
    // another action leave it null, and their cases don't read it.
    std::uint8_t plotrec::*flag; // w_flag: the flag set
    int value;                   // the flag's value, colour mode, integral kind or axis bits
};

// In the order they are compared.
const modword modifier_words[] = {
    {"INTEGRATE", w_flag, &plotrec::integrate, 1},
    {"MONO", w_colour, nullptr, 1},
    {"GRAY", w_colour, nullptr, 1},
    {"BLACK", w_colour, nullptr, 2},
    {"MESH", w_flag, &plotrec::mesh, 1},
    {"NORM", w_flag, &plotrec::norm, 1},
    {"DROPOUT", w_flag, &plotrec::dropout, 1},
    {"NOTIPS", w_flag, &plotrec::no_tips, 1},
    {"PAINTED", w_flag, &plotrec::painted, 1},
    {"PAINT", w_flag, &plotrec::painted, 1},
    {"NOLINES", w_flag, &plotrec::no_lines, 1},
    {"NOPAINT", w_flag, &plotrec::painted, 0},
    {"PAINTREGIONS", w_paintregions, nullptr, 0},
    {"PAINTMATERIALS", w_paintmaterials, nullptr, 0},
    {"EMF", w_picture, nullptr, 0},
    {"EPS", w_picture, nullptr, 0},
    {"PNG", w_picture, nullptr, 0},
    {"XPM", w_picture, nullptr, 0},
    {"BMP", w_picture, nullptr, 0},
    {"PPM", w_picture, nullptr, 0},
    {"NOHEADER", w_flag, &plotrec::no_header, 1},
    {"NOMERGE", w_flag, &plotrec::merge, 0},
    {"NOMINMAX", w_flag, &plotrec::minmax, 0},
    {"NOTAGS", w_flag, &plotrec::no_tags, 1},
    {"AREA_INTEGRATE", w_integral, nullptr, 0},
    {"LINE_INTEGRATE", w_integral, nullptr, 0},
    {"SURF_INTEGRATE", w_integral, nullptr, 1},
    {"VOL_INTEGRATE", w_integral, nullptr, 1},
    {"LOG", w_log, nullptr, 0},
    {"LINLOG", w_log, nullptr, 0},
    {"LINLIN", w_axes, nullptr, 0},
    {"LOGLIN", w_axes, nullptr, 1},
    {"LOGLOG", w_axes, nullptr, 7},
    {"LINLINLIN", w_axes, nullptr, 0},
    {"LINLINLOG", w_axes, nullptr, 4},
    {"LINLOGLIN", w_axes, nullptr, 2},
    {"LINLOGLOG", w_axes, nullptr, 6},
    {"LOGLINLIN", w_axes, nullptr, 1},
    {"LOGLINLOG", w_axes, nullptr, 5},
    {"LOGLOGLIN", w_axes, nullptr, 3},
    {"LOGLOGLOG", w_axes, nullptr, 7},
    {"TRACE", w_flag, &plotrec::trace, 1},
    {"TRACES", w_flag, &plotrec::trace, 1},
};

const modword* find_word(const char* word)
{
    // The comparison ignores case and stops at the first match. Null means that the word is
    // unknown, which plotmods reports as an error at the word.
    for (const modword& m : modifier_words)
        if (strcasecmp(word, m.word) == 0) return &m;
    return nullptr;
}

// PAINTREGIONS and PAINTMATERIALS act on GRID plots in 2D and 3D only.
bool grid_painting(const plotrec& rec)
{
    return rec.kind == plotkind::gridplot || rec.kind == plotkind::gridplot3;
}

void apply_word(parse_pde& pp, plotrec& rec, const modword& m, const parsecell& at)
{
    const auto v = static_cast<std::uint8_t>(m.value);
    switch (m.action) {
    case w_flag:
        rec.*m.flag = v;
        break;
    case w_colour:
        rec.colour_mode = v;
        break;
    case w_paintregions:
    case w_paintmaterials:
        // On other kinds of plot the word is accepted and changes nothing.
        if (!grid_painting(rec)) break;
        rec.paint_regions = m.action == w_paintregions ? 1 : 0;
        // The flag lives in both the record and its plot base, so the two have to be set together.
        // PAINTMATERIALS takes the same path with 0, and either word also turns painting on.
        rdplot::base(pp, at.position).paint_regions = rec.paint_regions;
        rec.painted = 1;
        break;
    case w_picture:
        // The bare word asks for a width of 1024; PNG ( n ) goes through exportmods instead. The
        // index from find is used directly, so a w_picture word in the table has to be a name that
        // imageformat knows.
        rec.image_size[imageformat::find(m.word)] = 1024;
        break;
    case w_integral:
        rec.integrate = 1;
        rec.integral_kind = v;
        break;
    case w_log:
        // The axis depends on the kind of plot, so it can't be a fixed value in the table. The
        // byte is replaced and not combined: on a CONTOUR, LOGLIN followed by LOG leaves 4, not 5.
        rec.log_axes = static_cast<std::uint8_t>(log_axis(rec));
        break;
    case w_axes:
        rec.log_axes = v;
        break;
    }
}

// A number of ON REGION n, ... or ON LAYER n, ...: its script text, without
// the separator before it, goes after the last title (", " before the second
// and later ones).
void add_number_text(parse_pde& pp, parsecell& list, const parsecell& number)
{
    bstring text;
    // The text runs from the end of the previous item to the end of this number. For ON REGIONS 1,
    // 2 the first call reads "1" and the second ", 2"; the loop strips that separator and a
    // uniform ", " is put back, so the title becomes "ON REGIONS 1, 2".
    rdplot::argtext(pp, text, list.position, number.position);
    const char* s = text.c_str();
    while (*s == ',' || *s == ';' || *s == ' ')
        ++s;
    rdplot::extend_title(pp, std::string(list.integer > 0 ? ", " : "") + s);
    // The raised count makes the next number bring its comma, and the moved position is where its
    // text begins. Without the move the next text would repeat this number.
    ++list.integer;
    list.position = number.position;
}

// The flat projection of a plot on an extrusion surface.
void flatplot(plotbase& b)
{
    // The cut plane gets the coefficients 0, 0, 1, 0 and the axes 1, 0, 0 and 0, 1, 0, so the
    // picture's two directions are x and y themselves, whatever the height of the surface.
    const double plane[4] = {0, 0, 1, 0};
    const double axes[6] = {1, 0, 0, 0, 1, 0};
    std::copy(plane, plane + 4, b.cut_plane);
    std::copy(axes, axes + 6, b.cut_axes);
}

// ON a = b: the cut plane a - b, planar or refused.
void on_equation(parse_pde& pp, parsecell& on, parsecell& a, parsecell& b)
{
    plotbase& g = rdplot::base(pp, on.position);
    modifier& m = rdexpr::context(pp);
    bstring title;
    // Positions mark the end of a token, so a title that starts at the cell's plain position would
    // lose its ON. keyword_start goes back to the beginning of the word.
    rdplot::argtext(pp, title, rdplot::keyword_start(pp, on), b.position);
    // Both sides go into one subtraction, which is zero just where the equation holds: ON x = 2
    // becomes x - 2. The node takes over both trees from the cells.
    tree* node = rdexpr::init_node(new tree, ops::subop, a.position);
    node->child(1) = a.take_expr();
    node->child(2) = b.take_expr();
    tree* t = nullptr;
    trees::consumed guard(t);
    t = treemods::copy_params(m, node); // takes the node, also when it fails
    t = treesimp::simplify(m, t);
    t->pos = a.position;
    trees::delete_tree(g.equation);
    // The planar form belongs to the old equation and has to go with it. The new tree is stored
    // before planarize runs, so that the plot base already owns it if the surface is refused.
    g.planarized.free_trees();
    g.equation = t;
    // The plot base owns the tree now, so t is cleared; left set, it would still offer the same
    // tree to the guard that watches it.
    t = nullptr;
    m.planarize(g.planarized, g.equation);
    g.on_equation = 1;
    g.default_view = 0;
    rdplot::append_title(pp, title.c_str());
}

// The value of a VIEWPOINT ( x , y , e ) or VIEWANGLE cell list for a view.
void set_position(parse_pde& pp, viewpoint& v, parsecell* c)
{
    const double x = value(pp, c[0]), y = value(pp, c[1]), e = value(pp, c[2]);
    v.set_position(x, y, e);
}

void set_angles(parse_pde& pp, viewpoint& v, parsecell* c, bool distance)
{
    // With a distance the cells hold d, a, b; without one they hold a, b and the distance is 3.
    // The index k steps over the distance cell, so VIEWANGLE ( 30 , 60 ) reads cells 0 and 1 and
    // passes 3, 30, 60.
    const double d = distance ? value(pp, c[0]) : 3.0;
    const int k = distance ? 1 : 0;
    const double a = value(pp, c[k]), b = value(pp, c[k + 1]);
    v.set_angles(d, a, b);
}

// RANGE, FIXED RANGE: the two trees of the range.
void set_range(parse_pde& pp, parsecell& a, parsecell& b, bool fixed)
{
    plotrec& rec = rdplot::record(pp);
    // The limits stay expression trees and are not evaluated here. Old trees are freed before they
    // are replaced, so the last range of a command counts. Only the FIXED forms touch fixed_range.
    trees::delete_tree(rec.range_min);
    rec.range_min = a.take_expr();
    trees::delete_tree(rec.range_max);
    rec.range_max = b.take_expr();
    if (fixed) rec.fixed_range = 1;
}

// ZOOM with a box: its trees by slot (x, y, z, width, height, depth).
void set_zoom(parse_pde& pp, parsecell* cell, const int* slots, int n, int close)
{
    plotbase& b = rdplot::base(pp, cell[1].position);
    bstring title;
    rdplot::argtext(pp, title, rdplot::keyword_start(pp, cell[1]), cell[close].position);
    // Trees of an earlier ZOOM are released from all the slots, not just from those refilled
    // below, because the 2D form fills only 0, 1, 3 and 4.
    for (tree*& t : b.zoom_trees)
        trees::delete_tree(t);
    // The values lie in consecutive cells from 3 on, and slots says where each one goes. With 0,
    // 1, 3, 4 the third value, which is the width, lands in slot 3 and leaves the z slot alone.
    for (int k = 0; k < n; ++k)
        b.zoom_trees[slots[k]] = cell[3 + k].take_expr();
    b.zoom = 1;
    // An explicit box takes back the automatic zoom that an earlier bare ZOOM asked for.
    b.zoom_auto = 0;
    b.default_view = 0;
    b.zoom_position = cell[1].position;
    rdplot::append_title(pp, title.c_str());
}

void set_frame(parse_pde& pp, parsecell* cell, bool three)
{
    plotbase& b = rdplot::base(pp, cell[1].position);
    double v[6];
    const int n = three ? 6 : 4;
    for (int k = 0; k < n; ++k)
        v[k] = value(pp, cell[3 + k]);
    // The script gives a corner and sizes, while the plot base keeps two opposite corners: FRAME (
    // 1 , 2 , 3 , 4 ) is stored as x from 1 to 4 and y from 2 to 6. The 2D form leaves z
    // practically unbounded, from -1e300 to 1e300.
    if (three) {
        const double box[6] = {v[0], v[1], v[2], v[0] + v[3], v[1] + v[4], v[2] + v[5]};
        std::copy(box, box + 6, b.frame_box);
    } else {
        const double box[6] = {v[0], v[1], -1e300, v[0] + v[2], v[1] + v[3], 1e300};
        std::copy(box, box + 6, b.frame_box);
    }
    b.frame = 1;
}

void set_points(parse_pde& pp, parsecell* cells, int n)
{
    plotbase& b = rdplot::base(pp, cells[0].position);
    // Counts beyond the first n keep what they had, so POINTS = 20 changes points[0] and nothing
    // else. Fractions are cut off: 20.9 gives 20.
    for (int k = 0; k < n; ++k)
        b.points[k] = truncated(value(pp, cells[k]), INT32_MIN, INT32_MAX);
}

} // namespace

std::span<const rdactions::binding> rdplot::modifier_bindings()
{
    return modifier_list;
}

// ---------------------------------------------------------------- VS, AS, FORMAT

void rdplot::plotvs(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotvs");
    parsecell& e = cell[2];
    const int c = treeclas::classify_value(rdexpr::context(pp), e.expr);
    // The value class is tested before anything is stored. A matrix is refused, and an array
    // becomes a VS axis of the plot base.
    if (c == Matrix) e.position.parse_error("Unsupported PLOT Form");
    if (c == Array) {
        plotbase& b = base(pp, cell[1].position);
        if (pp.plot.vs_count >= 2) e.position.parse_error("Too many VS clauses");
        // The counter hands out the slots in script order, 0 and then 1, and a third array is
        // refused. Label and tree have to use the same slot, so k is fixed once for both.
        const int k = pp.plot.vs_count++;
        argtext(pp, b.labels[k], cell[1].position, e.position);
        trees::delete_tree(b.vs_trees[k]);
        b.vs_trees[k] = e.take_expr();
    }
    pass_position(cell, count);
}

void rdplot::plotas(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotas");
    plotrec& rec = record(pp);
    const parsecell& as = cell[2];
    bstring title = as.text;
    // A title written as a bare identifier is read back from the script text after AS; other
    // titles are taken from the cell as they are.
    if (as.symbol == t_identifier) argtext(pp, title, cell[1].position, as.position);
    // A command without a title yet (TRANSFER ( )) gets this one.
    if (rec.titles.length() < 1)
        rec.titles.append(title);
    else
        rec.titles[1] = title;
    pass_position(cell, count);
}

void rdplot::printformat(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::printformat");
    plotrec& rec = record(pp);
    rec.format = cell[2].text;
    rec.format_given = 1;
    // The format text is stored without a check here, and its position is kept beside it so that
    // its place in the script isn't lost.
    rec.format_position = cell[2].position;
    pass_position(cell, count);
}

// ---------------------------------------------------------------- words and values

void rdplot::plotmods(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotmods");
    const modword* m = find_word(cell[1].text.c_str());
    if (!m) cell[1].position.parse_error("Illegal Name");
    apply_word(pp, record(pp), *m, cell[1]);
    pass_position(cell, count);
}

void rdplot::plotmerge(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotmerge");
    plotrec& rec = record(pp);
    // A VTK file holds one mesh: the outputs of a run go to files of their own.
    if (rec.kind == plotkind::vtkexport || rec.kind == plotkind::vtklinexport)
        cell[2].position.parse_error("MERGE is not possible for VTK: each output is a file");
    // This overrides a 0 left by an earlier NOMERGE, and a NOMERGE written later clears it again:
    // the last word counts.
    rec.merge = 1;
    pass_position(cell, count);
}

void rdplot::pplotmods(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::pplotmods");
    plotrec& rec = record(pp);
    const char* name = cell[1].text.c_str();
    // LOG ( n ) picks the same axis as the bare word LOG and adds a limit, kept as a signed 16-bit
    // number: 3.8 is stored as 3.
    if (strcasecmp(name, "LOG") == 0) {
        const double n = value(pp, cell[3]);
        rec.log_axes = static_cast<std::uint8_t>(log_axis(rec));
        rec.log_limit = to_i16(n);
    } else {
        // The name is checked before the value is evaluated, so an unknown word is reported at the
        // word itself. It also means that exportmods can't return false here, and its result needs
        // no test.
        if (imageformat::find(name) < 0) cell[1].position.parse_error("Illegal Name");
        const Thrower at = cell[3].position;
        exportmods(rec, name, value(pp, cell[3]), 1, at);
    }
    pass_position(cell, count);
}

void rdplot::pplotmods2(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::pplotmods2");
    plotrec& rec = record(pp);
    const char* name = cell[1].text.c_str();
    if (imageformat::find(name) < 0) cell[1].position.parse_error("Illegal Name");
    const Thrower at = cell[3].position;
    const double size = value(pp, cell[3]);
    const double pen = value(pp, cell[4]);
    // Size and pen are both evaluated before the record changes. They are limited in different
    // ways: a pen of 2.7 becomes 2 and one above 65535 is cut to that, while a size above 10000
    // stops with an error.
    exportmods(rec, name, size, truncated(pen, 0, UINT16_MAX), at);
    pass_position(cell, count);
}

void rdplot::plotvals(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotvals");
    plotrec& rec = record(pp);
    const char* name = cell[1].text.c_str();
    // CONTOURS is stored unsigned and PENWIDTH signed, so -3 becomes 0 contours but stays -3 as a
    // pen width. Names are compared without regard to case.
    if (strcasecmp(name, "CONTOURS") == 0)
        rec.contours = to_u16(value(pp, cell[3]));
    else if (strcasecmp(name, "PENWIDTH") == 0)
        rec.pen_width = to_i16(value(pp, cell[3]));
    else
        cell[1].position.parse_error("Illegal Name");
    pass_position(cell, count);
}

// ---------------------------------------------------------------- PRINT

void rdplot::plotprint(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotprint");
    // This flag also lets a FILE clause that follows pass its check for an output.
    record(pp).print = 1;
    pass_position(cell, count);
}

void rdplot::pronly(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdplot::pronly");
    // Only the restriction is recorded here. The print flag itself is set by plotprint, and the
    // cells are left as they are.
    record(pp).print_only = 1;
}

void rdplot::printstar(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdplot::printstar");
    cell[2].position.parse_error("* option no longer supported.\nUse PRINT or TRANSFER");
}

void rdplot::printnum(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::printnum");
    plotrec& rec = record(pp);
    const std::int16_t n = to_i16(value(pp, cell[3]));
    rec.print = 1;
    // One number serves both directions, so PRINT ( 20 ) stores the same counts as PRINT ( 20 , 20
    // ). The third count is 0 in either form, which also clears what an earlier PRINT may have
    // left.
    rec.print_points[0] = rec.print_points[1] = n;
    rec.print_points[2] = 0;
    pass_position(cell, count);
}

void rdplot::printnum2(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::printnum2");
    plotrec& rec = record(pp);
    const std::int16_t n = to_i16(value(pp, cell[3]));
    const std::int16_t m = to_i16(value(pp, cell[5]));
    rec.print = 1;
    rec.print_points[0] = n;
    rec.print_points[1] = m;
    rec.print_points[2] = 0;
    pass_position(cell, count);
}

// ---------------------------------------------------------------- ZOOM, FRAME, view

void rdplot::zoomonly(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::zoomonly");
    plotbase& b = base(pp, cell[1].position);
    // Both ZOOM forms set zoom, so zoom_auto is what tells them apart. No title is added here,
    // unlike with an explicit box.
    b.zoom = 1;
    b.zoom_auto = 1;
    pass_position(cell, count);
}

void rdplot::plotzoom(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotzoom");
    // The 2D box passes over slots 2 and 5, which stand for z and depth. Its four values fill
    // cells 3 to 6, and that puts the closing bracket in cell 7.
    const int slots[4] = {0, 1, 3, 4};
    set_zoom(pp, cell, slots, 4, 7);
    pass_position(cell, count);
}

void rdplot::plotzoom3(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotzoom3");
    // With six values the slots follow the script order directly. The values fill cells 3 to 8 and
    // the closing bracket is cell 9.
    const int slots[6] = {0, 1, 2, 3, 4, 5};
    set_zoom(pp, cell, slots, 6, 9);
    pass_position(cell, count);
}

void rdplot::plotframe(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotframe");
    set_frame(pp, cell, false);
    pass_position(cell, count);
}

void rdplot::plotframe3(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotframe3");
    set_frame(pp, cell, true);
    pass_position(cell, count);
}

void rdplot::plotview(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotview");
    // The offset steps over the cells ahead of the first value, so that set_position finds x, y
    // and e at 0, 1 and 2.
    set_position(pp, record(pp).view, cell + 3);
    pass_position(cell, count);
}

void rdplot::plotviewangle2(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotviewangle2");
    set_angles(pp, record(pp).view, cell + 3, false);
    pass_position(cell, count);
}

void rdplot::plotviewangle3(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotviewangle3");
    // The flag tells set_angles that the first of the cells is a distance. With false, as in
    // plotviewangle2, it would be read as the first angle.
    set_angles(pp, record(pp).view, cell + 3, true);
    pass_position(cell, count);
}

void rdplot::plotview0(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::plotview0");
    // SELECT changes the view kept in the problem and not that of one plot, so record() is not
    // called; it would fail where no plot command is current.
    set_position(pp, pp.problem->view, cell + 3);
}

void rdplot::plotviewangle0(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::plotviewangle0");
    set_angles(pp, pp.problem->view, cell + 3, false);
}

void rdplot::plotviewangle1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::plotviewangle1");
    set_angles(pp, pp.problem->view, cell + 3, true);
}

// ---------------------------------------------------------------- the plot domain

void rdplot::fromto1d(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::fromto1d");
    plotbase& b = base(pp, cell[1].position);
    // A path can't be combined with regions or a surface chosen by an earlier ON. For a named
    // region the opposite order is caught in plotonregioname, by the path flag set below.
    if (b.regions.length() > 0 || b.surface != 0)
        cell[1].position.parse_error("FROM and ON are mutually exclusive");
    bstring from, to;
    // FROM and TO become two titles, each starting with its own keyword. FROM 0 TO 5 adds "FROM 0"
    // and "TO 5".
    argtext(pp, from, keyword_start(pp, cell[1]), cell[2].position);
    argtext(pp, to, keyword_start(pp, cell[3]), cell[4].position);
    trees::delete_tree(b.from_tree);
    b.from_tree = cell[2].take_expr();
    trees::delete_tree(b.to_tree);
    b.to_tree = cell[4].take_expr();
    b.path = 1;
    append_title(pp, from.c_str());
    append_title(pp, to.c_str());
    pass_position(cell, count);
}

void rdplot::ploton(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::ploton");
    pdedat* p = pp.problem;
    plotrec& rec = record(pp);
    plotbase& b = base(pp, cell[1].position);
    const bstring& name = cell[2].text;
    append_title(pp, std::string("ON ") + name.c_str());
    const domainspec& d = *p->domain_def;
    int found = 0;
    // The order of the tests settles a name that is used twice. Boundaries come first but only
    // count on an ELEVATION; then come regions, and in 3D surfaces and layers. A name shared by a
    // region and a layer therefore selects the region, and a 2D problem never reaches the last two
    // lookups.
    if (rec.kind == plotkind::lineout && (found = d.loops.find_loop_name(name)) > 0) {
        // The plot base holds a single boundary path, so a second boundary name is refused,
        // whereas regions and layers are lists that can take several names.
        if (b.boundary_path != 0) cell[1].position.parse_error("Conflicting Boundary Names");
        b.boundary_path = found;
    } else if ((found = d.find_region_name(name)) > 0) {
        b.regions.enlist(found);
    } else if (p->dimension == 3 && (found = d.find_sheet_name(name)) > 0) {
        b.surface = found;
        flatplot(b);
    } else if (p->dimension == 3 && (found = d.find_layer_name(name)) > 0) {
        b.layers.enlist(found);
    } else {
        cell[2].position.parse_error(threadinfo::format("Unknown Name: %s", name.c_str()));
    }
    pass_position(cell, count);
}

void rdplot::onname(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::onname");
    bstring text;
    argtext(pp, text, keyword_start(pp, cell[0]), cell[1].position);
    // The items that follow are added to this same title, and the trailing blank keeps the first
    // of them apart from the keyword.
    append_title(pp, std::string(text.c_str()) + " ");
    // From here on cell[0] is the running state of the list: its position is where the text of the
    // next item starts, and its integer counts the items so far. The position can move only after
    // argtext has read the keywords.
    cell[0].position = cell[1].position;
    cell[0].integer = 0;
}

void rdplot::plotonregionum(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::plotonregionum");
    const domainspec& d = *pp.problem->domain_def;
    plotbase& b = base(pp, cell[0].position);
    const Thrower at = cell[1].position;
    const double n = value(pp, cell[1]);
    // The script gives a region's tag, and find_region_tag turns it into the index used from here
    // on. Valid indexes run from 1 to the region count, and any other result is reported at the
    // number.
    const int r = d.find_region_tag(truncated(n, INT32_MIN, INT32_MAX));
    if (r < 1 || r > d.regions.count()) at.parse_error("Bad REGION number.");
    b.regions.enlist(r);
    const box3& box = d.regions[r]->box;
    // The region's own box becomes the plot box, with the lower corner first and then the upper
    // one, the same order as in frame_box.
    const double window[6] = {box.xmin, box.ymin, box.zmin, box.xmax, box.ymax, box.zmax};
    std::copy(window, window + 6, b.plot_box);
    add_number_text(pp, cell[0], cell[1]);
}

void rdplot::plotonregioname(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::plotonregioname");
    const domainspec& d = *pp.problem->domain_def;
    plotbase& b = base(pp, cell[0].position);
    extend_title(pp, cell[1].text.c_str());
    // This is the counterpart of the test in fromto1d: once FROM ... TO has set the path, a named
    // region is refused.
    if (b.path) cell[0].position.parse_error("FROM and ON are mutually exclusive");
    const int r = d.find_region_name(cell[1].text);
    if (r == 0) cell[1].position.parse_error("Unknown REGION name.");
    b.regions.enlist(r);
    ++cell[0].integer;
    cell[0].position = cell[1].position;
}

void rdplot::plotonlayernum(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::plotonlayernum");
    plotbase& b = base(pp, cell[0].position);
    if (pp.problem->dimension != 3) cell[0].position.parse_error("Illegal PLOT Qualifier");
    const Thrower at = cell[1].position;
    const int n = truncated(value(pp, cell[1]), INT32_MIN, INT32_MAX);
    // Layers lie between surfaces, so there is one fewer of them: with 4 surfaces the numbers 1 to
    // 3 are valid and 4 is refused.
    if (n < 1 || n >= pp.geom.surfaces) at.parse_error("Bad LAYER number.");
    b.layers.enlist(n);
    add_number_text(pp, cell[0], cell[1]);
}

void rdplot::plotonlayername(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::plotonlayername");
    plotbase& b = base(pp, cell[0].position);
    extend_title(pp, cell[1].text.c_str());
    if (pp.problem->dimension != 3) cell[0].position.parse_error("Illegal PLOT Qualifier");
    const int l = pp.problem->domain_def->find_layer_name(cell[1].text);
    // The lookup gives 0 for an unknown name, so 0 can't serve as a layer number.
    if (l == 0) cell[1].position.parse_error("Unknown LAYER name.");
    b.layers.enlist(l);
    ++cell[0].integer;
    cell[0].position = cell[1].position;
}

void rdplot::plotonsurfnum(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotonsurfnum");
    plotbase& b = base(pp, cell[1].position);
    bstring title;
    argtext(pp, title, keyword_start(pp, cell[1]), cell[3].position);
    const Thrower at = cell[3].position;
    const int n = truncated(value(pp, cell[3]), INT32_MIN, INT32_MAX);
    b.surface = n;
    // Unlike with layers, the upper bound itself is allowed here: 4 surfaces are numbered from 1
    // to 4.
    if (n < 1 || n > pp.geom.surfaces) at.parse_error("Bad SURFACE number.");
    append_title(pp, title.c_str());
    pass_position(cell, count);
}

void rdplot::plotonsurfname(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotonsurfname");
    plotbase& b = base(pp, cell[1].position);
    append_title(pp, std::string("ON SURFACE ") + cell[3].text.c_str());
    const int s = pp.problem->domain_def->find_sheet_name(cell[3].text);
    if (s == 0) cell[3].position.parse_error("Unknown SURFACE name.");
    b.surface = s;
    flatplot(b);
    pass_position(cell, count);
}

void rdplot::plotonsurfeqn(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotonsurfeqn");
    // ON SURFACE takes two cells, so the sides of the equation are in 3 and 5. plotoneqn has ON
    // alone and finds them in 2 and 4; from there both share on_equation.
    on_equation(pp, cell[1], cell[3], cell[5]);
    pass_position(cell, count);
}

void rdplot::plotoneqn(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotoneqn");
    on_equation(pp, cell[1], cell[2], cell[4]);
    pass_position(cell, count);
}

void rdplot::contourongrid(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::contourongrid");
    plotbase& b = base(pp, cell[1].position);
    bstring title;
    argtext(pp, title, keyword_start(pp, cell[1]), cell[7].position);
    for (int k = 0; k < 2; ++k) {
        trees::delete_tree(b.ongrid_trees[k]);
        // The values x and y are in cells 4 and 6 with the comma's cell between them, hence the
        // step of 2. Each old tree is freed before its slot is filled again.
        b.ongrid_trees[k] = cell[4 + 2 * k].take_expr();
    }
    append_title(pp, title.c_str());
    pass_position(cell, count);
}

// ---------------------------------------------------------------- LEVELS, POINTS, RANGE, AT

void rdplot::startlevels(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startlevels");
    // Levels are evaluated at once and appended in script order, without sorting or a test for
    // duplicates. The list isn't emptied first, so a second LEVELS clause adds to the first.
    record(pp).levels.append(value(pp, cell[1]));
    cell[0].position = cell[1].position;
}

void rdplot::nextlevel(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::nextlevel");
    record(pp).levels.append(value(pp, cell[1]));
    cell[0].position = cell[1].position;
}

void rdplot::pointspec0(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::pointspec0");
    // Without a bracket the number sits one cell earlier than in the bracketed forms, which start
    // at cell 3.
    set_points(pp, cell + 2, 1);
    pass_position(cell, count);
}

void rdplot::pointspec1(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::pointspec1");
    set_points(pp, cell + 3, 1);
    pass_position(cell, count);
}

void rdplot::pointspec2(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::pointspec2");
    set_points(pp, cell + 3, 2);
    pass_position(cell, count);
}

void rdplot::pointspec3(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::pointspec3");
    set_points(pp, cell + 3, 3);
    pass_position(cell, count);
}

void rdplot::plotrange(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotrange");
    // The pair of limits lies in neighbouring cells whose place depends on the words before it:
    // FIXED and the = sign each move it on by one. It is in cells 2 and 3 here, in 3 and 4 with
    // one of them, and in 4 and 5 with both.
    set_range(pp, cell[2], cell[3], false);
    pass_position(cell, count);
}

void rdplot::ploterange(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::ploterange");
    set_range(pp, cell[3], cell[4], false);
    pass_position(cell, count);
}

void rdplot::plotfrange(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotfrange");
    set_range(pp, cell[3], cell[4], true);
    pass_position(cell, count);
}

void rdplot::plotefrange(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::plotefrange");
    set_range(pp, cell[4], cell[5], true);
    pass_position(cell, count);
}

void rdplot::plotat(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdplot::plotat");
    // AT behind a plot ends in this error, and nothing is stored. The AT points of a history take
    // another way, through histat.
    cell[0].position.parse_error("This construct is not yet implemented.");
}
