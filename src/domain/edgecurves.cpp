// Curve geometry of edges: distance along an edge, the point at a distance,
// projection, distance to an edge, crossings with a segment, the ray test of
// the point-in-region decision and the crossing of two edges.
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/numconst.h"
#include "baselib/threadinfo.h"
#include "domain/edges.h"
#include "domain/jointvec.h"
#include "domain/roots.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
double fold(double o)
{
    if (o > numconst::pi) o -= numconst::two_pi;
    if (o < -numconst::pi) o += numconst::two_pi;
    return o;
}

double dist2(const dpoint& a, const dpoint& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Signed angle of a point from the start of an arc, positive in the sweep's
// own sense for a sweep beyond half a turn, folded into [-pi, pi] otherwise.
double signed_angle(const arcrec& arc, const dpoint& p)
{
    if (std::fabs(arc.sweep) <= numconst::pi) return fold(arc.angle_of(p.x, p.y) - arc.start);
    const double o = arc.along(p.x, p.y);
    return arc.sweep < 0.0 ? -o : o;
}
} // namespace

double edges::get_dist(const edgerec& e, const jointvec& joints, const dpoint& p)
{
    TraceGuard tg("edges::get_dist");
    switch (e.kind) {
    case edgekind::line:
        return fpmath::sqrt(dist2(joints.joint(e.start).xy(), p));
    case edgekind::arc: {
        const arcrec& arc = e.arc;
        const double r = arc.rx;
        if (std::fabs(arc.sweep) > numconst::half_pi) return r * std::fabs(arc.along(p.x, p.y));
        const dpoint s = joints.joint(e.start).xy();
        const double pc = fpmath::hypot(p.x - arc.cx, p.y - arc.cy);
        if (pc == 0.0 || r <= 0.0) return 0.0;
        const double cr = (p.x - arc.cx) * (s.y - arc.cy) - (p.y - arc.cy) * (s.x - arc.cx);
        const double sn = std::fabs(cr) / (pc * r);
        double phi;
        if (sn < 0.001)
            phi = sn * (1 + sn * sn / 6);
        else if (sn < 1.0)
            phi = fpmath::asin(sn);
        else
            phi = numconst::half_pi;
        return r * phi;
    }
    case edgekind::erc:
        return erc_length(e.arc.start, signed_angle(e.arc, p), e.arc.rx, e.arc.ry);
    case edgekind::cubic:
        return e.cubic.nearest(p);
    default:
        Thrower::internal_error("BAD EDGE SHAPE");
    }
}

void edges::move_dist(const edgerec& e, const jointvec& joints, double d, dpoint& out)
{
    TraceGuard tg("edges::move_dist");
    if (d > e.length) d = e.length;
    switch (e.kind) {
    case edgekind::line: {
        const dpoint s = joints.joint(e.start).xy();
        out = {s.x - d * e.b, s.y + d * e.a};
        return;
    }
    case edgekind::arc: {
        const dpoint s = joints.joint(e.start).xy();
        double turn = e.arc.rx > 0.0 ? d / e.arc.rx : 0.0;
        if (e.arc.sweep < 0.0) turn = -turn;
        const double c = fpmath::cos(turn), sn = fpmath::sin(turn);
        const double dx = s.x - e.arc.cx, dy = s.y - e.arc.cy;
        out = {e.arc.cx + dx * c - dy * sn, e.arc.cy + dx * sn + dy * c};
        push_to_bdry(e, joints, out);
        return;
    }
    case edgekind::erc: {
        const double span =
            erc_advance(e.arc.sweep < 0.0 ? -d : d, e.arc.start, e.arc.rx, e.arc.ry);
        out = e.arc.point_at(e.arc.start + span);
        push_to_bdry(e, joints, out);
        return;
    }
    case edgekind::cubic:
        out = e.cubic.point_at(d);
        return;
    default:
        Thrower::internal_error("BAD CURVETYPE");
    }
}

void edges::push_to_bdry(const edgerec& e, const jointvec& joints, dpoint& p)
{
    TraceGuard tg("edges::push_to_bdry");
    switch (e.kind) {
    case edgekind::line: {
        if (e.a == 0.0 && e.b == 0.0) {
            p = joints.joint(e.start).xy();
            return;
        }
        const double f = e.b * p.x - e.a * p.y;
        p = {f * e.b - e.c * e.a, -e.c * e.b - f * e.a};
        return;
    }
    case edgekind::arc: {
        const double d = fpmath::hypot(p.x - e.arc.cx, p.y - e.arc.cy);
        if (d == 0.0) {
            p = joints.joint(e.start).xy();
            return;
        }
        p = {e.arc.cx + e.arc.rx * (p.x - e.arc.cx) / d,
             e.arc.cy + e.arc.rx * (p.y - e.arc.cy) / d};
        return;
    }
    case edgekind::erc: {
        double u, v;
        e.arc.untilt(u, v, p.x - e.arc.cx, p.y - e.arc.cy);
        const double g =
            fpmath::sqrt(u * u / (e.arc.rx * e.arc.rx) + v * v / (e.arc.ry * e.arc.ry));
        if (g == 0.0) {
            p = joints.joint(e.start).xy();
            return;
        }
        u /= g, v /= g;
        p = {e.arc.cx + e.arc.cos_tilt * u - e.arc.sin_tilt * v,
             e.arc.cy + e.arc.sin_tilt * u + e.arc.cos_tilt * v};
        return;
    }
    case edgekind::cubic:
        e.cubic.project(p);
        return;
    default:
        Thrower::internal_error("ILLEGAL CURVE TYPE");
    }
}

double edges::edge_distance(const edgerec& e, const jointvec& joints, const dpoint& p, dpoint& foot,
                            double tol)
{
    switch (e.kind) {
    case edgekind::line: {
        if (e.a == 0.0 && e.b == 0.0) break;
        const double f = e.b * p.x - e.a * p.y;
        const dpoint q{f * e.b - e.c * e.a, -e.c * e.b - f * e.a};
        const dpoint s = joints.joint(e.start).xy(), t = joints.joint(e.end).xy();
        const double reach = (tol + e.length) * (tol + e.length);
        if (dist2(q, s) < reach && dist2(q, t) < reach) {
            foot = q;
            return std::fabs(e.a * p.x + e.b * p.y + e.c);
        }
        break;
    }
    case edgekind::arc:
    case edgekind::erc: {
        if (fpmath::hypot(p.x - e.arc.cx, p.y - e.arc.cy) > tol) {
            const double o = e.arc.along(p.x, p.y);
            if (o > 0.0 && o <= std::fabs(e.arc.sweep)) {
                foot = p;
                push_to_bdry(e, joints, foot);
                return fpmath::sqrt(dist2(p, foot));
            }
        }
        break;
    }
    case edgekind::vline:
        break;
    case edgekind::cubic:
        return e.cubic.distance(foot, p);
    default:
        if (FILE* dbf = threadinfo::current()->dbf) std::fprintf(dbf, "ILLEGAL SHAPE=%d\n", e.kind);
        Thrower::internal_error("ILLEGAL SHAPE");
    }
    const dpoint s = joints.joint(e.start).xy(), t = joints.joint(e.end).xy();
    const double ds = dist2(p, s), dt = dist2(p, t);
    foot = ds < dt ? s : t;
    return fpmath::sqrt(std::min(ds, dt));
}

int edges::cross_edge(const edgerec& e, const jointvec& joints, dpointvector& out, const dpoint& p,
                      const dpoint& q, double tol)
{
    if (p.x == q.x && p.y == q.y) return 0;
    out.resize(2, -1);
    int n = 0;
    const dpoint s = joints.joint(e.start).xy();
    if (e.kind == edgekind::line) {
        n = geom::segment_cross(p, q, s, joints.joint(e.end).xy(), out[1], tol) ? 1 : 0;
    } else if (e.is_arc()) {
        // The ellipse equation in the arc's own untilted frame.
        const arcrec& arc = e.arc;
        double px, py, qx, qy;
        arc.untilt(px, py, p.x - arc.cx, p.y - arc.cy);
        arc.untilt(qx, qy, q.x - arc.cx, q.y - arc.cy);
        const double dx = qx - px, dy = qy - py;
        const double rx2 = arc.rx * arc.rx, ry2 = arc.ry * arc.ry;
        const double o = dy * dy * rx2 + dx * dx * ry2;
        if (o > 0.0) {
            const double t0 = -(py * dy * rx2 + px * dx * ry2) / o;
            const double w = t0 * t0 - (py * py * rx2 + px * px * ry2 - rx2 * ry2) / o;
            if (w > 0.0) {
                const double sw = fpmath::sqrt(w);
                for (double t : {t0 + sw, t0 - sw}) {
                    if (t < tol || t > 1.0 - tol) continue;
                    const dpoint x{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
                    if (!arc.on_arc(x.x, x.y, -tol)) continue;
                    out[++n] = x;
                }
            }
        }
        if (n == 2 && dist2(out[2], s) < dist2(out[1], s)) std::swap(out[1], out[2]);
    }
    out.resize(n, -1);
    return n;
}

namespace {
// The x where the level y meets a piece of curve between positions s0 and s1
// whose start lies above the level when `up0`, by bisection of the position.
template <class F> double bisect_crossing(double y, double s0, double s1, bool up0, F at)
{
    double lo = s0, hi = s1;
    for (int i = 0; i < 64; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (mid == lo || mid == hi) break;
        ((at(mid).y > y) == up0 ? lo : hi) = mid;
    }
    return at(0.5 * (lo + hi)).x;
}

// Half-open crossing of the ray through p with a piece of curve between
// positions whose ends have the given coordinates; the piece is monotone in
// y, or nearly so. `cross(s0, s1, up0)` gives the x where the level p.y meets
// the piece. Returns 1 for a crossing left of p, 0 for one exactly at p, -1
// for none.
template <class X>
int piece_crossing(const dpoint& p, double s0, const dpoint& e0, double s1, const dpoint& e1,
                   X cross)
{
    const bool up0 = e0.y > p.y, up1 = e1.y > p.y;
    if (up0 == up1) return -1;
    double x;
    if (e0.y == p.y)
        x = e0.x;
    else if (e1.y == p.y)
        x = e1.x;
    else
        x = cross(s0, s1, up0);
    if (x == p.x) return 0;
    return x < p.x ? 1 : -1;
}

int line_ray(const dpoint& s, const dpoint& t, const dpoint& p)
{
    if (s.y == t.y) {
        if (p.y == s.y && p.x >= std::min(s.x, t.x) && p.x <= std::max(s.x, t.x)) return 0;
        return -1;
    }
    if (p.y < std::min(s.y, t.y) || p.y > std::max(s.y, t.y)) return -1;
    double xc;
    if (p.y == s.y)
        xc = s.x;
    else if (p.y == t.y)
        xc = t.x;
    else
        xc = s.x + (t.x - s.x) * (p.y - s.y) / (t.y - s.y);
    if (xc == p.x) return 0;
    if ((s.y > p.y) == (t.y > p.y)) return -1; // an end on the ray, the edge below it
    return xc < p.x ? 1 : -1;
}

// Pieces of a curve between its ends and the interior positions where y
// turns; `at` gives the point at a position, `cross` as for piece_crossing.
template <class F, class X>
int pieces_ray(const dpoint& p, double length, const dpoint& s, const dpoint& t, double* turns,
               int nturns, F at, X cross)
{
    // A handful of turning points: insertion sort in place.
    for (int i = 1; i < nturns; ++i)
        for (int j = i; j > 0 && turns[j] < turns[j - 1]; --j)
            std::swap(turns[j], turns[j - 1]);
    int count = 0;
    double s0 = 0.0;
    dpoint e0 = s;
    for (int i = 0; i <= nturns; ++i) {
        const double s1 = i < nturns ? turns[i] : length;
        const dpoint e1 = i < nturns ? at(s1) : t;
        const int r = piece_crossing(p, s0, e0, s1, e1, cross);
        if (r == 0) return 0;
        if (r > 0) ++count;
        s0 = s1, e0 = e1;
    }
    return count % 2 ? 1 : -1;
}

// The x where the level y meets the half of an ellipse on which y falls as
// the angle grows (`falling`) or rises. With A = sin_tilt rx, B = cos_tilt ry
// and R = hypot(A, B), a point's height is y - cy = R cos(angle - phi), phi
// the angle of the highest point (cos phi = A / R, sin phi = B / R); the
// level's angle is phi + psi with cos psi = (y - cy) / R and sin psi > 0 on
// the falling half. Returns NaN for a degenerate ellipse.
double ellipse_crossing(const arcrec& arc, double y, bool falling)
{
    const double a = arc.sin_tilt * arc.rx, b = arc.cos_tilt * arc.ry;
    const double r = fpmath::hypot(a, b);
    if (!(r > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    const double q = std::clamp((y - arc.cy) / r, -1.0, 1.0);
    double sq = fpmath::sqrt((1.0 - q) * (1.0 + q));
    if (!falling) sq = -sq;
    const double c = (a * q - b * sq) / r, sn = (b * q + a * sq) / r;
    return arc.cx + arc.cos_tilt * (arc.rx * c) - arc.sin_tilt * (arc.ry * sn);
}
} // namespace

int edges::cross_yline(const edgerec& e, const jointvec& joints, const dpoint& p)
{
    const dpoint s = joints.joint(e.start).xy(), t = joints.joint(e.end).xy();
    if (e.kind == edgekind::line) return line_ray(s, t, p);
    if ((p.x == s.x && p.y == s.y) || (p.x == t.x && p.y == t.y)) return 0;
    if (e.is_arc()) {
        const arcrec& arc = e.arc;
        if (p.y > e.box.ymax || p.y < e.box.ymin || p.x < e.box.xmin) return -1;
        // A point on the curve, to rounding, within the arc's angles.
        double u, v;
        arc.untilt(u, v, p.x - arc.cx, p.y - arc.cy);
        const double level = u * u / (arc.rx * arc.rx) + v * v / (arc.ry * arc.ry);
        if (std::fabs(level - 1.0) <= 1e-12 && arc.on_arc(p.x, p.y, 0.0)) return 0;
        const double a = std::fabs(arc.sweep), sgn = arc.sweep < 0.0 ? -1.0 : 1.0;
        // The angles where y turns: dy/dt = 0.
        const double t0 = fpmath::atan2(arc.cos_tilt * arc.ry, arc.sin_tilt * arc.rx);
        double turns[2];
        int n = 0;
        for (double th : {t0, t0 + numconst::pi}) {
            double o = fpmath::fmod((th - arc.start) * sgn, numconst::two_pi);
            if (o < 0.0) o += numconst::two_pi;
            if (o > 0.0 && o < a) turns[n++] = o;
        }
        const auto at = [&](double o) { return arc.point_at(arc.start + sgn * o); };
        // y falls along a piece that starts above the level; as the angle
        // grows when the sweep is positive.
        const auto cross = [&](double s0, double s1, bool up0) {
            const double x = ellipse_crossing(arc, p.y, up0 == (sgn > 0.0));
            return std::isnan(x) ? bisect_crossing(p.y, s0, s1, up0, at) : x;
        };
        return pieces_ray(p, a, s, t, turns, n, at, cross);
    }
    if (e.kind == edgekind::cubic) {
        const cubicseg& c = e.cubic;
        double a3, b3, c3, d3;
        c.level_cubic(0.0, a3, b3, c3, d3);
        rootlist list(0.0, 0.0); // turning parameters, 0 < t < 1
        roots::quadratic(list, 3 * a3, 2 * b3, c3);
        double turns[2];
        int n = 0;
        for (int i = 1; i <= list.roots.length() && n < 2; ++i)
            if (list.roots[i] > 0.0 && list.roots[i] < 1.0) turns[n++] = list.roots[i] * c.h;
        const auto at = [&](double u) { return c.point_at(u); };
        return pieces_ray(p, c.h, s, t, turns, n, at, [&](double s0, double s1, bool up0) {
            return bisect_crossing(p.y, s0, s1, up0, at);
        });
    }
    return -1;
}

int edges::find_crossing(const jointvec& joints, dpointvector& out, const edgerec& a,
                         const edgerec& b, double margin)
{
    TraceGuard tg("edges::find_crossing");
    const double len = a.length;
    if (!(len > 0.0)) return 0;
    const double limit = (1 - 2 * margin) * len;
    const double fine = limit / 100;
    double f = margin * len, step = limit / 10;
    dpoint prev;
    move_dist(a, joints, f, prev);
    while (f <= limit && step > 0.0) {
        dpoint next;
        move_dist(a, joints, f + step, next);
        if (cross_edge(b, joints, out, prev, next, 0.0) > 0) {
            if (step > fine) {
                step /= 10;
                continue;
            }
            dpoint x = out[1];
            push_to_bdry(b, joints, x);
            push_to_bdry(a, joints, x);
            push_to_bdry(b, joints, x);
            push_to_bdry(a, joints, x);
            out.resize(1, -1);
            out[1] = x;
            return 1;
        }
        f += step;
        prev = next;
    }
    return 0;
}
