// Arc data: the forms of an arc request, the angle convention, the on-arc
// test and the axis-extreme points.
#include "domain/arcrec.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/numconst.h"
#include "domain/jointvec.h"
#include "numerics/bounds.h"
#include "numerics/boxes.h"
#include "numerics/mathfun.h"

#include <cmath>

namespace {
// An angle moved into [-pi, pi].
double fold(double o)
{
    // One turn is enough: the callers pass differences of two angles in [0, 2 pi), so -3 pi/2
    // becomes pi/2.
    if (o > numconst::pi) o -= numconst::two_pi;
    if (o < -numconst::pi) o += numconst::two_pi;
    return o;
}
} // namespace

void arcrec::untilt(double& u, double& v, double dx, double dy) const
{
    if (tilted) {
        u = cos_tilt * dx + sin_tilt * dy;
        v = cos_tilt * dy - sin_tilt * dx;
    } else {
        u = dx;
        v = dy;
    }
}

double arcrec::angle_of(double x, double y) const
{
    double u, v;
    untilt(u, v, x - cx, y - cy);
    // On the ellipse u = rx cos t and v = ry sin t, so the cross-multiplied pair is rx ry (cos t,
    // sin t) and its direction is t, with no division by a semi-axis. For rx = 2, ry = 1 and t =
    // 45 degrees both become 1.414, while the plain direction would be 26.6 degrees.
    return mathfun::direction_angle(0.0, 0.0, u * ry, v * rx);
}

dpoint arcrec::point_at(double angle) const
{
    const double u = rx * fpmath::cos(angle), v = ry * fpmath::sin(angle);
    return {cx + cos_tilt * u - sin_tilt * v, cy + sin_tilt * u + cos_tilt * v};
}

double arcrec::along(double x, double y) const
{
    double o = angle_of(x, y) - start;
    if (sweep < 0.0) o = -o;
    o = fpmath::fmod(o, numconst::two_pi);
    if (o < 0.0) o += numconst::two_pi;
    // The part of the turn outside the sweep is halved between its two ends. With a sweep of pi/2
    // the limit is 5 pi/4, so 11 pi/6 becomes -pi/6, just before the start.
    if (o > (std::fabs(sweep) + numconst::two_pi) / 2) o -= numconst::two_pi;
    return o;
}

// Centre, semi-axes and tilt must be set already, as angle_of reads them. The fold picks the
// shorter way round: from pi/4 to 7 pi/4 is a sweep of -pi/2.
void arcrec::set_angles(const dpoint& s, const dpoint& e)
{
    TraceGuard tg("arcrec::set_angles");
    start = angle_of(s.x, s.y);
    sweep = fold(angle_of(e.x, e.y) - start);
}

int arcrec::through_points(const dpoint& s, const dpoint& e, const dpoint& t, bool& ambiguous)
{
    TraceGuard tg("arcrec::through_points");
    *this = arcrec{};
    const double d = (e.x - t.x) * (e.y - s.y) - (s.x - e.x) * (t.y - e.y);
    if (d == 0.0) {
        ambiguous = true;
        return arc_kind;
    }
    cx = ((e.x - t.x) * (t.x + e.x) * (e.y - s.y) + (t.y - e.y) * (s.y - t.y) * (e.y - s.y) -
          (s.x - e.x) * (s.x + e.x) * (t.y - e.y)) /
         (2 * d);
    // Divides by the larger y difference; both cannot be zero here, as d would be zero too.
    if (std::fabs(e.y - s.y) > std::fabs(t.y - e.y))
        cy = (s.y + e.y - (s.x + e.x - 2 * cx) * (s.x - e.x) / (e.y - s.y)) / 2;
    else
        cy = (t.y + e.y - (t.x + e.x - 2 * cx) * (e.x - t.x) / (t.y - e.y)) / 2;
    rx = ry = fpmath::hypot(s.x - cx, s.y - cy);
    set_angles(s, e);
    return arc_kind;
}

int arcrec::from_centre(const dpoint& s, const dpoint& e, const dpoint& c, double tilt_degrees,
                        bool& ambiguous)
{
    TraceGuard tg("arcrec::from_centre");
    *this = arcrec{};
    cx = c.x, cy = c.y;
    tilt = tilt_degrees * numconst::degree;
    double sx = s.x - c.x, sy = s.y - c.y, ex = e.x - c.x, ey = e.y - c.y;
    if (tilt != 0.0) {
        tilted = 1;
        cos_tilt = fpmath::cos(tilt);
        sin_tilt = fpmath::sin(tilt);
        untilt(sx, sy, s.x - c.x, s.y - c.y);
        untilt(ex, ey, e.x - c.x, e.y - c.y);
    }
    const double s2 = sx * sx + sy * sy, e2 = ex * ex + ey * ey;
    if ((s2 + e2) * 1e-8 >= std::fabs(s2 - e2)) {
        rx = ry = fpmath::sqrt(e2);
        set_angles(s, e);
        return arc_kind;
    }
    if (sy * sy != ey * ey && sx * sx != ex * ex) {
        // Solves x^2/rx^2 + y^2/ry^2 = 1 for both offsets; equal squares would make a divisor
        // zero. From (2, 0) and (0, 1), g is -4, ry is 1 and rx is 2.
        const double g = ex * ex * sy * sy - ey * ey * sx * sx;
        ry = fpmath::sqrt(std::fabs(g / (ex * ex - sx * sx)));
        rx = fpmath::sqrt(std::fabs(g / (sy * sy - ey * ey)));
        set_angles(s, e);
    } else {
        ambiguous = true;
    }
    return erc_kind;
}

int arcrec::from_radius(const dpoint& s, const dpoint& e, double radius, double tol,
                        bool& ambiguous, const Thrower& where)
{
    TraceGuard tg("arcrec::from_radius");
    *this = arcrec{};
    const dpoint m{(s.x + e.x) / 2, (s.y + e.y) / 2};
    const double hx = m.x - s.x, hy = m.y - s.y;
    const double q = hx * hx + hy * hy;
    if (q == 0.0) {
        ambiguous = true;
        return arc_kind;
    }
    // q is the square of half the chord, and g the centre's distance from the midpoint in half
    // chords. From (0, 0) to (6, 0) with radius 5, q = 9, f = 16/9 and g = 4/3, placing the centre
    // at (3, 4); radius -5 mirrors it to (3, -4).
    const double f = radius * radius / q - 1.0;
    // A radius short by the fraction tol makes f about -2 tol, hence the factor.
    if (f < -2 * std::fabs(tol)) where.parse_error("Radius too small for distance.");
    const double g = fpmath::sqrt(std::fabs(f));
    if (radius > 0.0) {
        cx = m.x - g * hy;
        cy = m.y + g * hx;
    } else {
        cx = m.x + g * hy;
        cy = m.y - g * hx;
    }
    rx = ry = std::fabs(radius);
    set_angles(s, e);
    return arc_kind;
}

int arcrec::about_centre(jointvec& joints, int s, const dpoint& c, double angle, bounds& b)
{
    TraceGuard tg("arcrec::about_centre");
    *this = arcrec{};
    const jointrec& js = joints.joint(s);
    const double dx = js.x - c.x, dy = js.y - c.y;
    const double cb = fpmath::cos(angle), sb = fpmath::sin(angle);
    const double x = dx * cb - dy * sb + c.x, y = dx * sb + dy * cb + c.y;
    const int before = joints.count();
    const int e = joints.find_or_add2(x, y, b);
    if (joints.count() > before) joints.joint(e).location = joints.joint(s).location;
    cx = c.x, cy = c.y;
    rx = ry = fpmath::hypot(dx, dy);
    start = mathfun::direction_angle(c.x, c.y, js.x, js.y);
    sweep = angle;
    return e;
}

// Only the angle is compared; the distance of the point from the curve is not tested.
int arcrec::on_arc(double x, double y, double tol) const
{
    const double a = std::fabs(sweep);
    double o;
    if (a <= numconst::pi) {
        o = fold(angle_of(x, y) - start);
        if (sweep < 0.0) o = -o;
    } else {
        o = along(x, y);
    }
    const double f = a * tol;
    if (o < -f || o > a + f) return 0;
    // With a negative tol f is negative too, so neither end test can succeed and points near the
    // ends have already been returned as off the arc.
    if (std::fabs(o) <= f) return 1;
    if (std::fabs(o - a) <= f) return 2;
    return 3;
}

void arcrec::extend_box(box3& box) const
{
    TraceGuard tg("arcrec::extend_box");
    // In offsets from the centre the ellipse is e x^2 + F x y + h y^2 = P^2. (m, o) is its extreme
    // point in x and (t, n) the one in y; the other two are their mirror images. Untilted with rx
    // = 2 and ry = 1 they are (2, 0) and (0, 1).
    const double a = ry, b = rx, c = sin_tilt, d = cos_tilt;
    const double e = (c * b) * (c * b) + (d * a) * (d * a);
    const double F = (a * a - b * b) * 2 * d * c;
    const double G = F * F / 4;
    const double h = (d * b) * (d * b) + (c * a) * (c * a);
    const double P = a * b;
    if (P <= 0.0 || e <= 0.0 || h <= 0.0) return;
    const double m = P / fpmath::sqrt(e - G / h), o = -(F / 2) * m / h;
    const double n = P / fpmath::sqrt(h - G / e), t = -(F / 2) * n / e;
    const dpoint pts[4] = {{cx + m, cy + o}, {cx - m, cy - o}, {cx + t, cy + n}, {cx - t, cy - n}};
    for (const dpoint& p : pts)
        if (on_arc(p.x, p.y, 0.0)) box.extend_xy(p);
}
