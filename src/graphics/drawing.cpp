// The canvas: binding to a window and a style, the world-to-page mapping, the
// drawing primitives, text and the stored views of its lists.
#include "graphics/drawing.h"

#include "baselib/TraceGuard.h"
#include "baselib/bfilio.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "graphics/canvaswindow.h"
#include "graphics/drawlist.h"
#include "graphics/drawlistset.h"
#include "graphics/guihandoff.h"
#include "graphics/plotstyle.h"

#include <algorithm>
#include <cmath>

// The set must exist before attach, which gives the window its address and selects list 1. With a
// null window no list is selected, and the primitives raise an error until select_list picks one.
drawing::drawing(canvaswindow* w, const plotstyle* s)
{
    TraceGuard tg("drawing::drawing");
    set = new drawlistset;
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(drawing)));
    attach(w, s);
}

drawing::~drawing()
{
    // An exception leaving a destructor would end the program, so one from GUIfree stops here and
    // the rest of the release still runs.
    try {
        set->GUIfree();
    } catch (...) {
        // Reported where it was raised; the lists go with the set below.
    }
    delete set;
    // The window was given the address of this member, not its value: the pointer is nulled and
    // the window unbound before the member itself goes.
    set = nullptr;
    if (window) window->bind_lists(nullptr);
    page.release();
    world.release();
    cut.release();
    below.release();
    curve_pts.release();
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(drawing)));
}

void drawing::attach(canvaswindow* w, const plotstyle* s)
{
    TraceGuard tg("drawing::attach");
    style_ptr = s;
    selected = 0;
    window = w;
    if (!window) return;
    window->bind_lists(&set);
    list = set->list(1);
    selected = 1;
}

bool drawing::select_list(int n)
{
    TraceGuard tg("drawing::select_list");
    // An n outside the set is still noted in selected, while list stays on the previous one. The
    // result tells whether a window is attached, not whether n was in range.
    selected = n;
    if (n >= 0 && n < drawlistset::size) list = set->list(n);
    if (!window) return false;
    if (n >= 0 && n < drawlistset::size) window->add_update_flags(1 << n);
    return true;
}

void drawing::refresh()
{
    TraceGuard tg("drawing::refresh");
    if (window) window->refresh();
}

void drawing::message(const char* note)
{
    TraceGuard tg("drawing::message");
    (void)note;
}

const plotstyle& drawing::style() const
{
    TraceGuard tg("drawing::style");
    if (style_ptr) return *style_ptr;
    static const plotstyle fallback = [] {
        plotstyle s;
        s.init(0);
        return s;
    }();
    return fallback;
}

drawlist& drawing::out()
{
    if (!list) rt_exception::raise_uncle("Drawing on a canvas without a selected list");
    return *list;
}

// ---- mapping

void drawing::set_window(const box2& box, bool keep_aspect)
{
    TraceGuard tg("drawing::set_window");
    set_window(box.xmin, box.ymin, box.xmax, box.ymax, keep_aspect);
}

// Maps (x0, y0) to page (0, 0) and (x1, y1) to (1, 1). With keep_aspect one extent is enlarged and
// the origin stays, so the whole box remains on the page: at aspect 2 a 10 by 10 box gets sx = 20
// and spans 0 to 0.5 in x; at 0.5 it gets sy = 20 instead. The aspect is that of the selected
// list, so select_list comes first.
void drawing::set_window(double x0, double y0, double x1, double y1, bool keep_aspect)
{
    TraceGuard tg("drawing::set_window");
    f2.x0 = x0;
    f2.y0 = y0;
    f2.sx = x1 - x0;
    f2.sy = y1 - y0;
    if (!keep_aspect) return;
    const double a = getwindowaspect(selected);
    if (a > 1)
        f2.sx *= a;
    else if (a < 1)
        f2.sy /= a;
}

double drawing::getwindowaspect(int list_index) const
{
    TraceGuard tg("drawing::getwindowaspect");
    if (window) return window->aspect(list_index);
    if (list_index == 0) return 4.0 / 3.0;
    return list_index == 2 ? 0.48 : 1.0;
}

// Needs non-zero sx and sy, which are 0 on a new canvas until a window is set. Only the quotient
// becomes a float, which keeps small differences between large coordinates.
spoint drawing::map(double x, double y) const
{
    return spoint{static_cast<float>((x - f2.x0) / f2.sx), static_cast<float>((y - f2.y0) / f2.sy)};
}

void drawing::map_points(spointvector& out_pts, const dpointvector& in) const
{
    TraceGuard tg("drawing::map_points");
    map_points(out_pts, in, 1, in.length());
}

void drawing::map_points(spointvector& out_pts, const dpointvector& in, int first, int count) const
{
    TraceGuard tg("drawing::map_points");
    // Points count from 1: with 6 points, first 3 and count 4 end at 3 + 4 - 1 = 6 and pass, while
    // count 5 raises. An empty vector passes with first 1 and count 0.
    if (first < 1 || count < 0 || first + count - 1 > in.length())
        rt_exception::raise_uncle_fmt("Points %d..%d of %d cannot be mapped", first,
                                      first + count - 1, in.length());
    out_pts.resize(count, 0); // keeps the capacity it has
    const dpoint* w = in.store();
    spoint* p = out_pts.store();
    for (int i = 0; i < count; ++i)
        p[i + 1] = map(w[first + i].x, w[first + i].y);
}

// ---- primitives

void drawing::set_color(int index)
{
    TraceGuard tg("drawing::set_color");
    out().colorop(index, 1, 0);
}

void drawing::level_color(int level, int count)
{
    TraceGuard tg("drawing::level_color");
    const int c = style().level_color(level, count);
    out().colorop(c, 1, 0);
    out().txcolor(c);
}

void drawing::move_to(const dpoint& p)
{
    TraceGuard tg("drawing::move_to");
    const spoint q = map(p.x, p.y);
    out().move(q.x, q.y);
}

void drawing::draw_to(const dpoint& p)
{
    TraceGuard tg("drawing::draw_to");
    const spoint q = map(p.x, p.y);
    out().draw(q.x, q.y);
}

void drawing::line(const dpoint& p, const dpoint& q)
{
    TraceGuard tg("drawing::line");
    line(p.x, p.y, q.x, q.y);
}

void drawing::line(double x1, double y1, double x2, double y2)
{
    TraceGuard tg("drawing::line");
    page_line(map(x1, y1), map(x2, y2));
}

void drawing::page_line(spoint a, spoint b)
{
    TraceGuard tg("drawing::page_line");
    out().line(a.x, a.y, b.x, b.y);
}

// The points come by value, so the logarithms are taken on copies. An axis is flagged only for
// coordinates still in data units, since line expects logarithms already taken.
void drawing::logline(dpoint p, dpoint q, int flags)
{
    TraceGuard tg("drawing::logline");
    if (flags & 1) {
        p.x = fpmath::log(p.x);
        q.x = fpmath::log(q.x);
    }
    if (flags & 2) {
        p.y = fpmath::log(p.y);
        q.y = fpmath::log(q.y);
    }
    line(p, q);
}

void drawing::rect(const box2& box)
{
    TraceGuard tg("drawing::rect");
    // Two opposite corners are enough because map treats x and y separately.
    const spoint a = map(box.xmin, box.ymin);
    const spoint b = map(box.xmax, box.ymax);
    out().rect(a.x, a.y, b.x, b.y, DLrect);
}

void drawing::poly(const dpointvector& pts)
{
    TraceGuard tg("drawing::poly");
    map_points(page, pts);
    out().put(page, DLpoly);
}

void drawing::polyfill(const dpointvector& pts)
{
    TraceGuard tg("drawing::polyfill");
    map_points(page, pts);
    out().put(page, DLpolyfill);
}

void drawing::clip(const box2& box)
{
    TraceGuard tg("drawing::clip");
    const spoint a = map(box.xmin, box.ymin);
    const spoint b = map(box.xmax, box.ymax);
    out().clipwin(a.x, a.y, b.x, b.y);
}

void drawing::unclip()
{
    TraceGuard tg("drawing::unclip");
    out().unclip();
}

// The arc starts at its first point (not its centre); each step moves along
// the tangent at the step's mid-angle, the cosine and sine of which are turned
// on by the step angle.
void drawing::arc(const dpoint& start, double a, double b, double start_angle, double sweep,
                  double max_step, double rotation)
{
    TraceGuard tg("drawing::arc");
    // With either axis 0 nothing is drawn; r, the smaller one, also divides max_step below.
    if (sweep == 0 || !(std::fmin(a * a, b * b) > 0)) return;
    const double r = std::fmin(std::fabs(a), std::fabs(b));
    // The step angle is at most a fifth of the sweep and about 10 degrees; max_step, a length,
    // tightens it through the smaller axis. A sweep of 3.14159 without max_step gives 3.14159 /
    // 0.17453, cut to 18 steps.
    double s = std::fmin(std::fabs(sweep) / 5, 0.17453);
    if (max_step > 0) s = std::fmin(s, max_step / r);
    const double steps = std::trunc(std::fabs(sweep / s));
    // Ends a NaN count too. The cap below comes before the cast, since a count beyond int could
    // not be converted.
    if (!(steps >= 1)) return;
    const int n = steps > 1e6 ? 1000000 : static_cast<int>(steps);
    // Dividing the sweep by the whole count spreads the truncated rest over the steps and keeps
    // the sign, so a negative sweep runs backwards.
    const double d = sweep / n;
    const double cd = fpmath::cos(d), sd = fpmath::sin(d);
    double c = fpmath::cos(start_angle + d / 2), sn = fpmath::sin(start_angle + d / 2);
    const double cr = fpmath::cos(rotation), sr = fpmath::sin(rotation);
    dpoint p = start;
    for (int i = 0; i < n; ++i) {
        double dx = -sn * a * d, dy = c * b * d;
        if (rotation != 0) {
            // The step is turned, not the point; rx waits until dy has used the old dx.
            const double rx = dx * cr - dy * sr;
            dy = dx * sr + dy * cr;
            dx = rx;
        }
        const dpoint q{p.x + dx, p.y + dy};
        line(p, q);
        p = q;
        // The angle sum formulas advance both by d without further calls; c2 leaves the old c for
        // the sine's line.
        const double c2 = c * cd - sn * sd;
        sn = sn * cd + c * sd;
        c = c2;
    }
}

// The head's two strokes open about 19.5 degrees to each side of the shaft,
// measured on the page.
void drawing::arrow(const dpoint& from, const dpoint& to, double head)
{
    TraceGuard tg("drawing::arrow");
    const spoint f = map(from.x, from.y);
    const spoint t = map(to.x, to.y);
    page_line(f, t);
    const double tx = (static_cast<double>(t.x) - f.x) * head;
    const double ty = (static_cast<double>(t.y) - f.y) * head;
    // Each stroke ends at the tip less the shaft scaled by head and turned to one side. For a
    // shaft from (0, 0) to (1, 0) and head 0.1 the ends are (0.9057, -0.0333) and (0.9057,
    // 0.0333).
    const spoint h1{static_cast<float>(t.x - (0.943 * tx - 0.333 * ty)),
                    static_cast<float>(t.y - (0.943 * ty + 0.333 * tx))};
    const spoint h2{static_cast<float>(t.x - (0.943 * tx + 0.333 * ty)),
                    static_cast<float>(t.y - (0.943 * ty - 0.333 * tx))};
    page_line(t, h1);
    page_line(t, h2);
}

void drawing::arrow_by(const dpoint& from, double dx, double dy, double head)
{
    TraceGuard tg("drawing::arrow_by");
    arrow(from, dpoint{from.x + dx, from.y + dy}, head);
}

// The polygon through the points and back to the first, filled, then outlined.
void drawing::closed_polygon(const dpoint* p, int n, int fill, int edge)
{
    TraceGuard tg("drawing::closed_polygon");
    // n must be at least 1, since p[0] is read to close the ring. Filling comes first so that the
    // outline is drawn over it; the edge colour stays set afterwards.
    world.resize(0, n + 1);
    for (int i = 0; i < n; ++i)
        world.append(p[i]);
    world.append(p[0]);
    set_color(fill);
    polyfill(world);
    set_color(edge);
    poly(world);
}

void drawing::fill_triangle(const dpoint& p1, const dpoint& p2, const dpoint& p3, int fill,
                            int edge)
{
    TraceGuard tg("drawing::fill_triangle");
    const dpoint p[3] = {p1, p2, p3};
    closed_polygon(p, 3, fill, edge);
}

void drawing::fill_triangle_edges(const dpoint& p1, const dpoint& p2, const dpoint& p3, int fill,
                                  int edge, int flags)
{
    TraceGuard tg("drawing::fill_triangle_edges");
    world.resize(0, 4);
    for (const dpoint& p : {p1, p2, p3, p1})
        world.append(p);
    set_color(fill);
    polyfill(world);
    // Without flags the fill colour stays current, otherwise the edge colour does. Flags 5 draw
    // p2-p3 and p1-p2 and leave p3-p1 without a line.
    if (!flags) return;
    set_color(edge);
    if (flags & 4) line(p2, p3);
    if (flags & 2) line(p3, p1);
    if (flags & 1) line(p1, p2);
}

void drawing::fill_polygon6(const dpoint (&p)[6], int fill, int edge)
{
    TraceGuard tg("drawing::fill_polygon6");
    closed_polygon(p, 6, fill, edge);
}

void drawing::fill_polygon9(const dpoint (&p)[9], int fill, int edge)
{
    TraceGuard tg("drawing::fill_polygon9");
    closed_polygon(p, 9, fill, edge);
}

// ---- text

void drawing::set_font(int family, int divisor, int style_code, int angle)
{
    TraceGuard tg("drawing::set_font");
    // One turn only is added: -90 becomes 270, but -400 would stay negative.
    if (angle < 0) angle += 360;
    out().txfont(family, divisor, style_code, angle);
}

void drawing::text_center(double h, double v)
{
    TraceGuard tg("drawing::text_center");
    out().txcenter(static_cast<float>(h), static_cast<float>(v));
}

void drawing::text_color(int index)
{
    TraceGuard tg("drawing::text_color");
    out().txcolor(index);
}

void drawing::text_at(const dpoint& p, const char* text)
{
    TraceGuard tg("drawing::text_at");
    text_at(p.x, p.y, text);
}

void drawing::text_at(double x, double y, const char* text)
{
    TraceGuard tg("drawing::text_at");
    const spoint q = map(x, y);
    // The text record carries no position, so the move has to come before it.
    out().move(q.x, q.y);
    out().put(text);
}

// Counts from 1: 1 gives 97 (a), 26 gives 122 (z), 27 gives 65 (A) and 52 gives 90 (Z). From 53
// the codes start again at 97, so letters repeat.
int drawing::level_letter(int n)
{
    TraceGuard tg("drawing::level_letter");
    if (n <= 26) return n + 96;
    if (n <= 52) return n + 38;
    return n + 44;
}

int drawing::digit_char(int n)
{
    TraceGuard tg("drawing::digit_char");
    return n <= 9 ? n + 48 : n + 55;
}

// ---- stored views

void drawing::writeplot(bfilio& file, int k)
{
    TraceGuard tg("drawing::writeplot");
    // The file goes over by address, so it and the canvas must outlive the write.
    guihandoff::run(guihandoff::write_plot, this, &file, k);
}

void drawing::GUIwriteplot(bfilio& file, int k)
{
    TraceGuard tg("drawing::GUIwriteplot");
    // Tags step by four for three lists: k = 1 writes 4, 5 and 6 and leaves 7 unused, so views of
    // different k do not share a tag.
    for (int i = 0; i < drawlistset::size; ++i)
        drawlist::write_view(set->list(i), file, 4 * k + i);
}
