// Curves with a short label set into a gap near their middle, placed clear
// of the labels already drawn in the plot. Distances are measured in text
// units (the canvas's text width along x, text height along y).
#include "baselib/TraceGuard.h"
#include "baselib/bvector.h"
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"

#include <cmath>
#include <cstdlib>

namespace {

struct textmetric
{
    double tw, th;
    double dist2(const dpoint& a, const dpoint& b) const
    {
        const double x = (a.x - b.x) / tw, y = (a.y - b.y) / th;
        return x * x + y * y;
    }
};

// Where the label goes: the point index d, the first point o clear of it,
// and the label centre. False when no free place is found.
bool place_label(const dpointvector& w, const dpointvector& labels, const textmetric& tm, int& d,
                 int& o, dpoint& centre)
{
    const int m = w.length();
    const int c = m / 2;
    const int rand15 = std::rand() & 0x7FFF;
    d = c + static_cast<int>(std::trunc((rand15 - 16383) * (m - 3) * 0.47 / 16384));
    if (labels.length() > 0) {
        const int away = d >= c ? 1 : -1;
        for (int step = 1;; ++step) {
            double nearest = 100;
            for (const dpoint& l : labels)
                nearest = std::fmin(nearest, tm.dist2(w[d], l));
            if (nearest > 2) break;
            if (step > 10) return false;
            d += away * step;
            if (d < 2 || d > m - 2) return false;
        }
    }
    int last = d;
    while (last + 1 <= m && tm.dist2(w[last + 1], w[d]) < 1)
        last++;
    o = last + 1 <= m ? last + 1 : m;
    if (last - d > 1) {
        centre = w[(d + last + 1) / 2];
    } else {
        centre = dpoint{(w[d].x + w[o].x) / 2, (w[d].y + w[o].y) / 2};
    }
    return true;
}

} // namespace

bool drawing::text_units(double& tw, double& th) const
{
    TraceGuard tg("drawing::text_units");
    tw = f2.text_width;
    th = f2.text_height;
    return tw > 0 && th > 0;
}

void drawing::label_curve(const dpointvector& w, dpointvector& labels, const char* label)
{
    TraceGuard tg("drawing::label_curve");
    const int m = w.length();
    if (m < 2) return;
    textmetric tm{};
    // Without a label, or without text units to measure the gap in, one polyline.
    if (m <= 3 || !label || !*label || !text_units(tm.tw, tm.th)) {
        poly(w);
        return;
    }
    int d = 0, o = 0;
    dpoint centre;
    if (!place_label(w, labels, tm, d, o, centre)) {
        poly(w);
        return;
    }
    if (d > 1) {
        map_points(page, w, 1, d);
        out().put(page, DLpoly);
    }
    if (o < m) {
        map_points(page, w, o, m - o + 1);
        out().put(page, DLpoly);
    }
    // From each side up to half a text unit short of the label centre.
    for (int end : {d, o}) {
        const dpoint from = w[end];
        const dpoint step{(centre.x - from.x) / 10, (centre.y - from.y) / 10};
        dpoint to = from;
        for (int k = 0; k < 10 && tm.dist2(to, centre) > 0.25; ++k)
            to = dpoint{to.x + step.x, to.y + step.y};
        line(from, to);
    }
    text_center(0.5, 0.5);
    text_at(centre, label);
    labels.append(centre);
}

// A curve whose logarithms are taken: labelled, or one polyline without a label.
void drawing::curve_from(const dpointvector& pts, dpointvector& labels, const char* label)
{
    TraceGuard tg("drawing::curve_from");
    if (pts.length() < 2) return;
    if (!label) {
        poly(pts);
        return;
    }
    label_curve(pts, labels, label);
}

void drawing::curve(const dpointvector& pts, dpointvector& labels, const char* label)
{
    TraceGuard tg("drawing::curve");
    if (!f2.log_x && !f2.log_y) {
        curve_from(pts, labels, label);
        return;
    }
    curve_pts.resize(0, pts.length());
    for (const dpoint& p : pts) {
        curve_pts.append(
            dpoint{f2.log_x ? fpmath::log(p.x) : p.x, f2.log_y ? fpmath::log(p.y) : p.y});
    }
    curve_from(curve_pts, labels, label);
}

void drawing::curve_xy(const dvector& x, const dvector& y, dpointvector& labels, const char* label)
{
    TraceGuard tg("drawing::curve_xy");
    if (x.length() != y.length()) rt_exception::raise_trap("LENGTH ERROR");
    curve_pts.resize(0, x.length());
    for (int i = 1; i <= x.length(); ++i) {
        curve_pts.append(
            dpoint{f2.log_x ? fpmath::log(x[i]) : x[i], f2.log_y ? fpmath::log(y[i]) : y[i]});
    }
    curve_from(curve_pts, labels, label);
}

// Runs of points whose code is not 0: a code 0 ends the open run before its
// point, a code 3 after it.
void drawing::curve_segments(const dvector& x, const dvector& y, dpointvector& labels,
                             const char* label, const bvector& codes)
{
    TraceGuard tg("drawing::curve_segments");
    const int n = x.length();
    if (y.length() != n || codes.length() < n) rt_exception::raise_trap("LENGTH ERROR");
    curve_pts.resize(0, n);
    for (int i = 1; i <= n; ++i) {
        if (codes[i] == 0) {
            curve_from(curve_pts, labels, label);
            curve_pts.resize(0, 0);
            continue;
        }
        curve_pts.append(
            dpoint{f2.log_x ? fpmath::log(x[i]) : x[i], f2.log_y ? fpmath::log(y[i]) : y[i]});
        if (codes[i] == 3) {
            curve_from(curve_pts, labels, label);
            curve_pts.resize(0, 0);
        }
    }
    curve_from(curve_pts, labels, label);
}
