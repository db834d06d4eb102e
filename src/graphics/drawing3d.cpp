// 3D plots on the canvas: the box (with logarithmic axes taken as
// logarithms), the view transform from a viewpoint, projection of points,
// lines and texts, the box with its labelled axes, and the orientation figure.
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"
#include "graphics/playlist.h"
#include "graphics/ticks.h"
#include "problem/palette.h"
#include "problem/plotstyle.h"
#include "problem/viewpoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

constexpr double pi = std::numbers::pi;

// The length of a number as drawn, in heights of its text: digits and
// letters some 0.64 of it, a point or comma half that, a sign 0.84.
double number_width(const char* text)
{
    double w = 0;
    for (const char* c = text; *c; ++c)
        w += (*c == '.' || *c == ',') ? 0.32 : (*c == '-' || *c == '+') ? 0.84 : 0.64;
    return w;
}

// The box edges as corner pairs, in drawing order.
const int box_edges_table[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {1, 5}, {2, 6},
                                    {3, 7}, {4, 8}, {5, 6}, {6, 7}, {7, 8}, {8, 5}};

// The labelled x, y and z edges by hidden corner (1-based).
const int label_edges[9][3][2] = {
    {},
    {{4, 3}, {3, 2}, {4, 8}},
    {{4, 3}, {1, 4}, {1, 5}},
    {{2, 1}, {1, 4}, {2, 6}},
    {{2, 1}, {3, 2}, {3, 7}},
    {{1, 2}, {4, 1}, {4, 8}},
    {{1, 2}, {2, 3}, {1, 5}},
    {{3, 4}, {2, 3}, {2, 6}},
    {{3, 4}, {4, 1}, {3, 7}},
};

// Which end of each axis a corner lies on: corners 2, 3, 6, 7 at x1; 3, 4,
// 7, 8 at y1; 5 to 8 at z1.
bool at_high(int corner, int axis)
{
    switch (axis) {
    case 0:
        return corner == 2 || corner == 3 || corner == 6 || corner == 7;
    case 1:
        return corner == 3 || corner == 4 || corner == 7 || corner == 8;
    default:
        return corner >= 5;
    }
}

void take_log(double& lo, double& hi, bool& flag, bool asked)
{
    flag = asked && lo > 0 && hi > 0;
    if (!flag) return;
    lo = fpmath::log(lo);
    hi = fpmath::log(hi);
}

void bad_range(const char* axis, double lo, double hi)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "BAD %s-Coordinate Range(%g,%g) in 3D Plot", axis, lo, hi);
    rt_exception::raise_trap(buf);
}

} // namespace

void drawing::set_3d_box(const bounds& box, int log_flags, bool equal_xy, bool equal_z,
                         double enlargement)
{
    TraceGuard tg("drawing::set_3d_box");
    bounds& b = f3.box;
    b = box;
    take_log(b.xmin, b.xmax, f3.log_x, log_flags & 1);
    take_log(b.ymin, b.ymax, f3.log_y, log_flags & 2);
    take_log(b.zmin, b.zmax, f3.log_z, log_flags & 4);
    if (!(b.xmax - b.xmin > 0)) bad_range("X", b.xmin, b.xmax);
    if (!(b.ymax - b.ymin > 0)) bad_range("Y", b.ymin, b.ymax);
    b.adjust_bounds();
    f3.ex = b.dx;
    f3.ey = b.dy;
    // A flat z range (a constant function) is thickened, never reported.
    if (b.zmax - b.zmin <= 1e-37) {
        const double half = 0.001 * std::max(f3.ex, f3.ey);
        b.zmin = b.cz - half;
        b.zmax = b.cz + half;
        b.adjust_bounds();
    }
    f3.ez = b.dz;
    b.window = box3{b.cx - enlargement * b.dx / 2, b.cy - enlargement * b.dy / 2,
                    b.cz - enlargement * b.dz / 2, b.cx + enlargement * b.dx / 2,
                    b.cy + enlargement * b.dy / 2, b.cz + enlargement * b.dz / 2};
    if (equal_xy && f3.log_x == f3.log_y) f3.ex = f3.ey = std::max(f3.ex, f3.ey);
    f3.equal_z = equal_z;
    if (equal_z && f3.log_z == f3.log_x) {
        if (f3.ex > f3.ez)
            f3.ez = f3.ex;
        else
            f3.ex = f3.ey = f3.ez;
    }
    f3.data = box3{b.xmin, b.ymin, b.zmin, b.xmax, b.ymax, b.zmax};
    const box3& w = b.window;
    for (int c = 1; c <= 8; ++c) {
        f3.corners[c] = dpoint3{at_high(c, 0) ? w.xmax : w.xmin, at_high(c, 1) ? w.ymax : w.ymin,
                                at_high(c, 2) ? w.zmax : w.zmin};
    }
    double g = 0;
    for (int c = 1; c <= 8; ++c) {
        const dpoint3& p = f3.corners[c];
        const double x = (p.x - b.cx) / f3.ex, y = (p.y - b.cy) / f3.ey, z = (p.z - b.cz) / f3.ez;
        g = std::max(g, fpmath::sqrt(x * x + y * y + z * z));
    }
    const double k = enlargement * g;
    f2.data = f2.plot = box2{-k, -k, k, k};
}

void drawing::set_view(viewpoint& vp)
{
    TraceGuard tg("drawing::set_view");
    const bounds& b = f3.box;
    vp.resolve(b);
    vp.locate(b, f3.equal_z);
    dtransform& t = f3.view;
    t.reset();
    t.translate(b.cx, b.cy, b.cz);
    t.scale(1 / f3.ex, 1 / f3.ey, 1 / f3.ez);
    t.rotate_z(pi / 2 + vp.azimuth);
    t.rotate_x(vp.polar - pi / 2);
    t.eye = vp.distance;
}

dpoint drawing::project(const dpoint3& p) const
{
    TraceGuard tg("drawing::project");
    dpoint q;
    f3.view.project(q, p);
    return q;
}

void drawing::move3d(const dpoint3& p)
{
    TraceGuard tg("drawing::move3d");
    move_to(project(p));
}

void drawing::line3d(const dpoint3& p, const dpoint3& q)
{
    TraceGuard tg("drawing::line3d");
    line(project(p), project(q));
}

void drawing::poly3d(const dpoint3vector& points)
{
    TraceGuard tg("drawing::poly3d");
    for (int i = 1; i <= points.length(); ++i) {
        if (i == 1)
            move_to(project(points[i]));
        else
            draw_to(project(points[i]));
    }
}

void drawing::text3d(const dpoint3& p, const char* text)
{
    TraceGuard tg("drawing::text3d");
    text_at(project(p), text);
}

// The corner nearest to the viewer (the first on ties); its three edges are hidden.
int drawing::hidden_corner()
{
    TraceGuard tg("drawing::hidden_corner");
    int hidden = 1;
    double nearest = 0;
    for (int c = 1; c <= 8; ++c) {
        const double depth = f3.view.project(f3.projected[c], f3.corners[c]);
        if (c == 1 || depth < nearest) {
            nearest = depth;
            hidden = c;
        }
    }
    return hidden;
}

void drawing::box_edges(int hidden)
{
    TraceGuard tg("drawing::box_edges");
    for (const auto& e : box_edges_table) {
        if (e[0] == hidden || e[1] == hidden) continue;
        line(f3.projected[e[0]], f3.projected[e[1]]);
    }
}

double drawing::corner_value(int corner, int axis, const bounds& box, double zlow,
                             double zhigh) const
{
    TraceGuard tg("drawing::corner_value");
    const bool high = at_high(corner, axis);
    if (axis == 0) return high ? box.xmax : box.xmin;
    if (axis == 1) return high ? box.ymax : box.ymin;
    return high ? zhigh : zlow;
}

// box null: names only.
void drawing::label_box(int hidden, const bounds* box, double zlow, double zhigh, const char* xname,
                        const char* yname, const char* zname)
{
    TraceGuard tg("drawing::label_box");
    text_color(style().text_color);
    const char* names[3] = {xname, yname, zname};
    const auto(&edges)[3][2] = label_edges[hidden];
    // An end that another labelled edge shares: the numbers of both would
    // stand on one another there.
    const auto shared = [&](int axis, int corner) {
        for (int other = 0; other < 3; ++other)
            if (other != axis && (edges[other][0] == corner || edges[other][1] == corner))
                return true;
        return false;
    };
    for (int axis = 0; axis < 3; ++axis) {
        const int a = edges[axis][0], b = edges[axis][1];
        double low = 0, high = 0;
        if (box) {
            low = corner_value(a, axis, *box, zlow, zhigh);
            high = corner_value(b, axis, *box, zlow, zhigh);
        }
        const int ends = (shared(axis, a) ? 1 : 0) | (shared(axis, b) ? 2 : 0);
        axis_label3d(a, b, low, high, axis == 2 ? 1 : 0, names[axis], ends);
    }
}

void drawing::draw_3d_box(const bounds& box, double zlow, double zhigh, const char* xname,
                          const char* yname, const char* zname)
{
    TraceGuard tg("drawing::draw_3d_box");
    set_color(style().frame_color);
    const int hidden = hidden_corner();
    box_edges(hidden);
    label_box(hidden, &box, zlow, zhigh, xname, yname, zname);
}

void drawing::draw_3d_box_names(const char* xname, const char* yname, const char* zname)
{
    TraceGuard tg("drawing::draw_3d_box_names");
    set_color(style().frame_color);
    const int hidden = hidden_corner();
    box_edges(hidden);
    label_box(hidden, nullptr, 0, 0, xname, yname, zname);
}

// Texts along the projected edge a-b, moved off it to the side given: the
// name at the middle, further off, and the values of the axis's ticks with
// a short mark each; none near an end that another labelled edge shares
// (bit 1 the end a, bit 2 the end b).
void drawing::axis_label3d(int a, int b, double low, double high, int side, const char* name,
                           int shared_ends)
{
    TraceGuard tg("drawing::axis_label3d");
    const plotstyle& st = style();
    const dpoint pa = f3.projected[a], pb = f3.projected[b];
    const double dx = pb.x - pa.x, dy = pb.y - pa.y;
    int angle = static_cast<int>(std::trunc(fpmath::atan2(dy, dx) * 180 / pi));
    if (angle < 0) angle += 360;
    // Numbers and name stand off the edge by a share of the whole box as drawn,
    // not of the edge: along a short (foreshortened) edge the name stood among
    // the numbers and read as one of them.
    double lo_x = pa.x, hi_x = pa.x, lo_y = pa.y, hi_y = pa.y;
    for (int k = 1; k <= 8; ++k) {
        lo_x = std::min(lo_x, f3.projected[k].x), hi_x = std::max(hi_x, f3.projected[k].x);
        lo_y = std::min(lo_y, f3.projected[k].y), hi_y = std::max(hi_y, f3.projected[k].y);
    }
    const double length = fpmath::sqrt(dx * dx + dy * dy);
    const double reach = length > 0 ? 0.04 * std::max(hi_x - lo_x, hi_y - lo_y) / length : 0.0;
    const double aspect = getwindowaspect(selected); // of the window's width to its height
    const dpoint o = side == 0 ? dpoint{reach * dy, -reach * dx} : dpoint{-reach * dy, reach * dx};
    double v = side == 0 ? 1 : 0;
    // Texts read from left to right, or upwards: along an edge that runs
    // leftwards or down they are turned round, and hang to the same side of
    // it.
    if (angle > 100 && angle < 280) angle = (angle + 180) % 360, v = 1 - v;
    if (name && *name) {
        // The name a line beyond the numbers, at least a line of the
        // smallest picture (there it touched them).
        const double off = fpmath::sqrt(o.x * o.x / (f2.sx * f2.sx) * aspect * aspect +
                                        o.y * o.y / (f2.sy * f2.sy));
        const double least = pagetext::least_pitch_in(pagewindows::frame);
        const double k = 1 + std::max(1.2, off > 0 ? least / off : 0.0);
        set_font(st.font, st.title_divisor, 0, angle);
        text_center(0.5, v);
        text_at((pa.x + pb.x) / 2 + k * o.x, (pa.y + pb.y) / 2 + k * o.y, name);
    }
    if (low == high) return;
    ticks t;
    nice_ticks(low, high, 4, 0.01, t);
    // The ticks along the edge (none near a shared end), with their numbers.
    struct edgetick
    {
        double f;
        char text[32];
    };
    edgetick marks[64];
    int n = 0;
    double widest = 0;
    for (std::int32_t i = t.first; i <= t.last && n < 64; ++i) {
        const double value = i * t.step();
        const double f = (value - low) / (high - low);
        if (f < -1e-9 || f > 1 + 1e-9) continue;
        if (((shared_ends & 1) && f < 0.15) || ((shared_ends & 2) && f > 0.85)) continue;
        marks[n].f = f;
        number_text(marks[n].text, sizeof marks[n].text,
                    std::fabs(value) < 1e-9 * t.step() ? 0.0 : value);
        widest = std::max(widest, number_width(marks[n].text));
        ++n;
    }
    const int every = number_stride(n, dx, dy, t.step() / std::fabs(high - low), widest);
    set_font(st.font, st.number_divisor, 0, angle);
    text_center(0.5, v);
    for (int k = 0; k < n; ++k) {
        const dpoint p{pa.x + marks[k].f * dx, pa.y + marks[k].f * dy};
        line(p.x, p.y, p.x + 0.4 * o.x, p.y + 0.4 * o.y);
        // The two ends, and between them every so many, a stride from the far end.
        if (k == 0 || (every < n && (k == n - 1 || (k % every == 0 && n - 1 - k >= every))))
            text_at(p.x + o.x, p.y + o.y, marks[k].text);
    }
}

// The stride between the numbers shown of n ticks along the projected edge
// (dx, dy), a share `apart` of it from one tick to the next, for numbers up
// to `width` text heights long: 1 where they stand apart along the edge at
// the text size of the smallest raster picture drawn from the lists (the
// layout's own size without one), more where they would run into each
// other; n where even the two ends would (then only the first is shown).
int drawing::number_stride(int n, double dx, double dy, double apart, double width) const
{
    TraceGuard tg("drawing::number_stride");
    if (n < 2) return 1;
    const double aspect = getwindowaspect(selected);
    // The edge in heights of the list's window.
    const double edge =
        fpmath::sqrt(dx * dx / (f2.sx * f2.sx) * aspect * aspect + dy * dy / (f2.sy * f2.sy));
    double height = 1.0 / std::max(style().number_divisor, 1);
    if (picture_width > 0)
        height =
            std::max(height, pagetext::least_height_in(pagewindows::frame, picture_width * 3 / 4));
    // A third of the text's height between two numbers.
    const double need = height * (width + 0.3);
    const double step = apart * edge;
    for (int every = 1; every < n; ++every)
        if (every * step >= need) return every;
    return n;
}

void drawing::draw_orientation(double distance, double polar, double azimuth)
{
    TraceGuard tg("drawing::draw_orientation");
    viewpoint vp;
    vp.mode = viewpoint::by_angles;
    vp.distance = distance;
    vp.polar = polar;
    vp.azimuth = azimuth;
    vp.absolute_distance = 1.5;
    bounds cube;
    cube.xmin = cube.ymin = cube.zmin = 0;
    cube.xmax = cube.ymax = cube.zmax = 1;
    set_3d_box(cube, 0, true, false, 1.1);
    set_window(f2.plot, false);
    set_view(vp);
    struct path
    {
        int n;
        dpoint3 p[11];
    };
    static const path cube_path = {11,
                                   {{0, 1, 1},
                                    {0, 1, 0},
                                    {1, 1, 0},
                                    {1, 0, 0},
                                    {1, 0, 1},
                                    {1, 1, 1},
                                    {0, 1, 1},
                                    {0, 0, 1},
                                    {1, 0, 1},
                                    {1, 1, 1},
                                    {1, 1, 0}}};
    static const path x_arrow = {7,
                                 {{0, 0, 0},
                                  {1, 0, 0},
                                  {1, -0.05, 0},
                                  {1.15, 0.025, 0},
                                  {1, 0.1, 0},
                                  {1, 0.05, 0},
                                  {0.05, 0.05, 0}}};
    static const path y_arrow = {7,
                                 {{0, 0, 0},
                                  {0, 1, 0},
                                  {-0.05, 1, 0},
                                  {0.025, 1.15, 0},
                                  {0.1, 1, 0},
                                  {0.05, 1, 0},
                                  {0.05, 0.05, 0}}};
    static const path z_arrow = {7,
                                 {{0, 0, 0},
                                  {0, 0, 1},
                                  {-0.035, -0.035, 1},
                                  {0.018, 0.018, 1.15},
                                  {0.07, 0.07, 1},
                                  {0.035, 0.035, 1},
                                  {0, 0.035, 0.035}}};
    dpoint3vector pts;
    auto draw_path = [&](const path& q) {
        pts.resize(0, q.n);
        for (int i = 0; i < q.n; ++i)
            pts.append(q.p[i]);
        poly3d(pts);
    };
    const palette& p = palette::plot();
    set_color(p.gray75);
    draw_path(cube_path);
    set_color(p.black);
    draw_path(x_arrow);
    draw_path(y_arrow);
    set_color(p.blue);
    draw_path(z_arrow);
    set_color(p.red);
    const dpoint3 top{0.5, 0.5, 1};
    for (const dpoint3& base :
         {dpoint3{0, 0, 0}, dpoint3{1, 0, 0}, dpoint3{1, 1, 0}, dpoint3{0, 1, 0}}) {
        draw_path(path{2, {top, base}});
    }
}
