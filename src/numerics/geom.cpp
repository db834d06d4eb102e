#include "numerics/geom.h"
#include "baselib/fpmath.h"

#include "numerics/plane.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
double norm(const dpoint3& v)
{
    return fpmath::sqrt(geom::dot(v, v));
}

double clamp_unit(double c)
{
    return std::clamp(c, -1.0, 1.0);
}
} // namespace

double geom::tri_area(const dpoint& o, const dpoint& p, const dpoint& q)
{
    return 0.5 * ((p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x));
}

double geom::tri_area(const dpoint3& o, const dpoint3& p, const dpoint3& q)
{
    return 0.5 * norm(cross(sub(p, o), sub(q, o)));
}

double geom::normal_dot(const dpoint3& o, const dpoint3& p, const dpoint3& q, const dpoint3& v)
{
    return dot(cross(sub(p, o), sub(q, o)), v);
}

double geom::plane_dot(const dpoint3& o, const plane& pl)
{
    return o.x * pl.nx + o.y * pl.ny + o.z * pl.nz;
}

// Each weight is the signed area of the sub-triangle opposite its corner,
// measured along the normal n, over the whole triangle's |n|^2.
void geom::bary_weights(double& wa, double& wb, double& wc, const dpoint3& p, const dpoint3& a,
                        const dpoint3& b, const dpoint3& c)
{
    const dpoint3 n = cross(sub(b, a), sub(c, a));
    const double n2 = dot(n, n);
    wa = dot(n, cross(sub(c, b), sub(p, b))) / n2;
    wb = dot(n, cross(sub(a, c), sub(p, c))) / n2;
    wc = dot(n, cross(sub(b, a), sub(p, a))) / n2;
}

// The spherical triangle of the unit directions a, b, c has the area
// alpha + beta + gamma - pi (its angles are the dihedral angles along a, b, c);
// the sphere has 4 pi.
double geom::solid_angle(const dpoint3& o, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3)
{
    dpoint3 a = sub(p1, o);
    dpoint3 b = sub(p2, o);
    dpoint3 c = sub(p3, o);
    normalize(a);
    normalize(b);
    normalize(c);
    const double ab = dot(a, b);
    const double ac = dot(a, c);
    const double bc = dot(b, c);
    if (trihedral_flat(ab, ac, bc)) return 0.0;
    return trihedral_angle(ab, ac, bc, norm(cross(a, b)), norm(cross(a, c)), norm(cross(b, c)));
}

bool geom::trihedral_flat(double ab, double ac, double bc)
{
    const double limit = 0.999999;
    return std::fabs(bc) > limit || std::fabs(ac) > limit || std::fabs(ab) > limit;
}

double geom::trihedral_angle(double ab, double ac, double bc, double nab, double nac, double nbc)
{
    const double alpha = fpmath::acos(clamp_unit((bc - ab * ac) / (nab * nac)));
    const double beta = fpmath::acos(clamp_unit((ac - ab * bc) / (nab * nbc)));
    const double gamma = fpmath::acos(clamp_unit((ab - ac * bc) / (nac * nbc)));
    return (alpha + beta + gamma - std::numbers::pi) / (4.0 * std::numbers::pi);
}

double geom::line_coefficients(double& a, double& b, double& c, const dpoint& p1, const dpoint& p2)
{
    const double len = fpmath::hypot(p2.x - p1.x, p2.y - p1.y);
    a = (p2.y - p1.y) / len;
    b = (p1.x - p2.x) / len;
    c = (p2.x * p1.y - p1.x * p2.y) / len;
    return len;
}

void geom::set_segment(segment& s, const dpoint3& p1, const dpoint3& p2)
{
    s.start = p1;
    s.end = p2;
}

// Solves a0 + s d1 = b0 + t d2 by 2D cross products; cr is d2 x d1.
bool geom::segment_cross(const dpoint& a0, const dpoint& a1, const dpoint& b0, const dpoint& b1,
                         dpoint& out, double tol)
{
    const dpoint d1{a1.x - a0.x, a1.y - a0.y};
    const dpoint d2{b1.x - b0.x, b1.y - b0.y};
    const double cr = d2.x * d1.y - d2.y * d1.x;
    const double l1 = d1.x * d1.x + d1.y * d1.y;
    const double l2 = d2.x * d2.x + d2.y * d2.y;
    if (cr * cr <= 1e-10 * l1 * l2) return false;
    const dpoint w{b0.x - a0.x, b0.y - a0.y};
    const double s = (w.y * d2.x - w.x * d2.y) / cr;
    const double t = (w.y * d1.x - w.x * d1.y) / cr;
    if (!(s > tol && s < 1.0 - tol && t > tol && t < 1.0 - tol)) return false;
    out = dpoint{a0.x + s * d1.x, a0.y + s * d1.y};
    return true;
}

void geom::segment_coords(double& u, double& v, const dpoint& p, const dpoint& o, const dpoint& q)
{
    const dpoint d{q.x - o.x, q.y - o.y};
    const dpoint w{p.x - o.x, p.y - o.y};
    const double d2 = d.x * d.x + d.y * d.y;
    u = (w.x * d.x + w.y * d.y) / d2;
    v = (d.x * w.y - d.y * w.x) / d2;
}

double geom::nearest_on_segment(dpoint3& q, const dpoint3& p, const dpoint3& s0, const dpoint3& s1)
{
    const dpoint3 d = sub(s1, s0);
    const double d2 = dot(d, d);
    const double s = d2 == 0.0 ? 0.0 : dot(sub(p, s0), d) / d2;
    if (s > 1.0) {
        q = s1;
    } else if (s < 0.0) {
        q = s0;
    } else {
        q = add_scaled(s0, s, d);
    }
    return norm(sub(p, q));
}

double geom::point_segment_distance(const dpoint3& p, const dpoint3& s0, const dpoint3& s1)
{
    dpoint3 q;
    return nearest_on_segment(q, p, s0, s1);
}

double geom::segment_distance(const dpoint3& a0, const dpoint3& a1, const dpoint3& b0,
                              const dpoint3& b1)
{
    dpoint3 pa;
    dpoint3 pb;
    return segment_closest_points(pa, a0, a1, pb, b0, b1);
}

namespace {
// Parallel segments, B running the same way as A (unit direction ua): compares
// the projections of the end points on A's direction. Disjoint spans pair the
// facing ends; overlapping spans pair the points at the overlap's middle.
void parallel_closest(double& sa, double& tb, const dpoint3& ua, const dpoint3& a0,
                      const dpoint3& a1, double la, const dpoint3& b0, const dpoint3& b1, double lb)
{
    const double j = geom::dot(ua, b0);
    const double k = geom::dot(ua, a1);
    const double l = geom::dot(ua, b1);
    const double w = geom::dot(ua, a0);
    if (j > k) {
        sa = la;
        tb = 0.0;
    } else if (w <= l) {
        const double m = (std::max(j, w) + std::min(k, l)) / 2;
        sa = m - w;
        tb = m - j;
    } else {
        sa = 0.0;
        tb = lb;
    }
}
} // namespace

// sa is a length along A from A0, tb a length along B from B0. Directions with
// 1 - F^2 at rounding level count as parallel: the skew formulas divide by it.
double geom::segment_closest_points(dpoint3& pa, const dpoint3& a0, const dpoint3& a1, dpoint3& pb,
                                    const dpoint3& b0, const dpoint3& b1)
{
    const double la = norm(sub(a1, a0));
    const double lb = norm(sub(b1, b0));
    if (la == 0.0) {
        pa = a0;
        if (lb == 0.0) {
            pb = b0;
            return norm(sub(a1, b1));
        }
        return nearest_on_segment(pb, a0, b0, b1);
    }
    if (lb == 0.0) {
        pb = b0;
        return nearest_on_segment(pa, b0, a0, a1);
    }
    dpoint3 ua = sub(a1, a0);
    dpoint3 ub = sub(b1, b0);
    normalize(ua);
    normalize(ub);
    const double f = dot(ua, ub);
    const double g = 1.0 - f * f;
    const dpoint3 w = sub(b0, a0);
    const double h = dot(ub, w);
    const double i = dot(ua, w);
    double sa = 0.0;
    double tb = 0.0;
    if (g > 1e-10) {
        sa = (i - h * f) / g;
        tb = (i * f - h) / g;
        // A parameter clamped to an end fixes the other one's nearest point,
        // and a clamped other end in turn moves the first: one pass back.
        if (sa < 0.0 || sa > la) {
            sa = std::clamp(sa, 0.0, la);
            tb = std::clamp(sa * f - h, 0.0, lb);
            sa = std::clamp(i + tb * f, 0.0, la);
        } else if (tb < 0.0 || tb > lb) {
            tb = std::clamp(tb, 0.0, lb);
            sa = std::clamp(i + tb * f, 0.0, la);
            tb = std::clamp(sa * f - h, 0.0, lb);
        }
    } else if (f > 0.0) {
        parallel_closest(sa, tb, ua, a0, a1, la, b0, b1, lb);
    } else {
        // B runs against A: measure along B reversed, then back from its end.
        double tr = 0.0;
        parallel_closest(sa, tr, ua, a0, a1, la, b1, b0, lb);
        tb = lb - tr;
    }
    pa = add_scaled(a0, sa, ua);
    pb = add_scaled(b0, tb, ub);
    return norm(sub(pa, pb));
}

double ray::from_points(const dpoint3& p1, const dpoint3& p2)
{
    origin = p1;
    dir = geom::sub(p2, p1);
    length = geom::normalize(dir);
    return length;
}

namespace {
double component(const dpoint3& v, int k)
{
    return k == 0 ? v.x : (k == 1 ? v.y : v.z);
}

// Index (0 x, 1 y, 2 z) of the component largest in magnitude; ties go to the
// earliest axis in the preference order given.
int largest_component(const dpoint3& v, const int (&order)[3])
{
    int best = order[0];
    for (int n = 1; n < 3; ++n) {
        if (std::fabs(component(v, order[n])) > std::fabs(component(v, best))) best = order[n];
    }
    return best;
}
} // namespace

// O + u r = P + sigma s gives (O - P) x r = sigma (s x r): sigma from the
// largest component of c = s x r, then u from the largest component of r.
bool ray::hit_segment(const dpoint3& p, const dpoint3& q, double tol)
{
    const dpoint3 s = geom::sub(q, p);
    const dpoint3 c = geom::cross(s, dir);
    if (geom::dot(s, s) * 1e-9 > geom::dot(c, c)) {
        hit = dpoint3{1e300, 1e300, 1e300};
        return false;
    }
    const int k = largest_component(c, {2, 0, 1});
    const double sigma = component(geom::cross(geom::sub(origin, p), dir), k) / component(c, k);
    if (sigma < -tol || sigma > 1.0 + tol) return false;
    hit = geom::add_scaled(p, sigma, s);
    const int m = largest_component(dir, {0, 1, 2});
    const double u = component(geom::sub(hit, origin), m) / component(dir, m);
    tlast = u;
    tmin = std::min(tmin, u);
    tmax = std::max(tmax, u);
    return true;
}
