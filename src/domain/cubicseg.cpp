// Cubic boundary segments: evaluation, the nearest point and the quantities
// derived from it, and the crossings with a horizontal ray.
#include "domain/cubicseg.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "domain/roots.h"

#include <atomic>
#include <cmath>

namespace {
// Ids start at 1 because 0 marks an empty cache. Relaxed order is enough: the ids only have to
// differ.
std::atomic<std::uint64_t> next_id{1};

// The last signed-distance query of this thread: valid for the segment whose
// set-up carries `id`, at the query point.
struct query_cache
{
    std::uint64_t id = 0;
    double qx = 1e300, qy = 1e300;
    double fx = 0.0, fy = 0.0; // nearest point
    double tx = 0.0, ty = 0.0; // tangent there
    double s = 0.0;
    double dist = 0.0;
};
// One slot per thread, shared by all segments: a query on another segment or point replaces it.
thread_local query_cache cache;

double dist2(const dpoint& a, const dpoint& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}
} // namespace

// Geometry must change through here: fields assigned directly keep the old id, and normal() could
// then answer from a stale foot.
void cubicseg::setup(double ax0, double ay0, double ax1, double ay1, double asx0, double asy0,
                     double asx1, double asy1, double ah)
{
    TraceGuard tg("cubicseg::setup");
    x0 = ax0, y0 = ay0, x1 = ax1, y1 = ay1;
    sx0 = asx0, sy0 = asy0, sx1 = asx1, sy1 = asy1;
    h = ah;
    // With rh = 0 an empty piece gets t = 0 for every s, so point_at returns the start point
    // instead of dividing by zero.
    rh = ah != 0.0 ? 1.0 / ah : 0.0;
    id = next_id.fetch_add(1, std::memory_order_relaxed);
}

dpoint cubicseg::point_at(double s) const
{
    // Both weights vanish at t = 0 and t = 1, so the ends are met whatever the second derivatives.
    // At t = 0.5 with h = 1 each weight is -0.0625.
    const double t = s * rh, u = 1.0 - t, c = h * h / 6;
    const double w0 = (u * u - 1.0) * u * c, w1 = (t * t - 1.0) * t * c;
    return {t * x1 + u * x0 + w0 * sx0 + w1 * sx1, t * y1 + u * y0 + w0 * sy0 + w1 * sy1};
}

dpoint cubicseg::tangent(double s) const
{
    // The derivative by s, not scaled to unit length.
    const double t = s * rh, u = 1.0 - t, k = h / 6;
    const double w0 = (3 * u * u - 1.0) * k, w1 = (3 * t * t - 1.0) * k;
    return {(x1 - x0) * rh - w0 * sx0 + w1 * sx1, (y1 - y0) * rh - w0 * sy0 + w1 * sy1};
}

// Golden-section search on the distance from p over [0, h].
double cubicseg::nearest(const dpoint& p) const
{
    double a = 0.0, fa = dist2(p, point_at(0.0));
    double b = h, fb = dist2(p, point_at(h));
    // The inner points start at 0.618h and 0.854h. Each pass keeps a <= x1s <= x2s <= b and
    // evaluates one new point.
    double x1s = 0.61803 * h, x2s = 0.38197 * x1s + 0.61803 * h;
    double f1 = dist2(p, point_at(x1s)), f2 = dist2(p, point_at(x2s));
    // For h = 0 the test 0 > 0 fails at once and the result is 0.
    for (int iter = 0; iter < 400 && std::fabs(x2s - x1s) > 1e-5 * h; ++iter) {
        if (f1 <= f2) {
            const double xn = 0.38197 * a + 0.61803 * x1s, fn = dist2(p, point_at(xn));
            b = x2s, fb = f2;
            x2s = x1s, f2 = f1;
            x1s = xn, f1 = fn;
        } else {
            const double xn = 0.38197 * x2s + 0.61803 * b, fn = dist2(p, point_at(xn));
            a = x1s, fa = f1;
            x1s = x2s, f1 = f2;
            x2s = xn, f2 = fn;
        }
    }
    double s1 = x1s, d1 = f1, s2 = x2s, d2 = f2;
    // Inner points only approach an end of the bracket, so the ends compete too: a foot at the
    // start of the segment comes back as exactly 0.
    if (fa < d1) s1 = a, d1 = fa;
    if (fb < d2) s2 = b, d2 = fb;
    double s = d2 < d1 ? s2 : s1;
    if (s <= 0.0) s = 0.0;
    if (s > h) s = h;
    return s;
}

void cubicseg::project(dpoint& p) const
{
    TraceGuard tg("cubicseg::project");
    p = point_at(nearest(p));
}

double cubicseg::distance(dpoint& foot, const dpoint& p) const
{
    TraceGuard tg("cubicseg::distance");
    // foot is written before p is read again, so the two must be different objects.
    foot = point_at(nearest(p));
    return fpmath::sqrt(dist2(foot, p));
}

// A kernel of the spline-surface operators, evaluated at every point of a
// face from the solver's workers: no trace guard.
double cubicseg::signed_distance(const dpoint& p) const
{
    query_cache& q = cache;
    // Cleared first, so that leaving early cannot pair the new query point with the old foot under
    // a valid id.
    q.id = 0; // invalid until filled
    q.qx = p.x, q.qy = p.y;
    q.s = nearest(p);
    const dpoint f = point_at(q.s), t = tangent(q.s);
    q.fx = f.x, q.fy = f.y, q.tx = t.x, q.ty = t.y;
    q.dist = fpmath::sqrt(dist2(f, p));
    // Cross product of (foot - p) and the tangent. For a tangent (1, 0), foot (0, 0) and p (0, 1)
    // it is +1: p lies to the left and the distance stays positive.
    if ((f.x - p.x) * t.y - (f.y - p.y) * t.x < 0.0) q.dist = -q.dist;
    q.id = id;
    return q.dist;
}

dpoint3 cubicseg::normal(const dpoint& p) const
{
    // The match is exact, so calling signed_distance first with the same point saves a second
    // search.
    if (cache.id != id || cache.qx != p.x || cache.qy != p.y) signed_distance(p);
    return {cache.ty, -cache.tx, 0.0};
}

double cubicseg::curvature_radius(const dpoint& p) const
{
    TraceGuard tg("cubicseg::curvature_radius");
    const double t = nearest(p) * rh;
    // Second derivatives of a cubic are linear in t, so this blend is exact.
    const double ax = (1 - t) * sx0 + t * sx1, ay = (1 - t) * sy0 + t * sy1;
    const double m = fpmath::sqrt(ax * ax + ay * ay);
    // The length of the second derivative is the curvature when s is arc length: 0.5 gives radius
    // 2. Nearly straight pieces get the cap 1e37 instead of a division by zero.
    return m > double(1e-37f) ? 1.0 / m : double(1e37f);
}

void cubicseg::level_cubic(double level, double& a, double& b, double& c, double& d) const
{
    // Expands point_at's y in powers of t, using u^3 - u = -t^3 + 3t^2 - 2t. A straight piece
    // leaves a = b = 0: from y0 = 0 to y1 = 2 at level 1, c = 2 and d = -1 give t = 0.5.
    const double k = h * h / 6;
    a = (sy1 - sy0) * k;
    b = 3 * k * sy0;
    c = y1 - y0 - (2 * sy0 + sy1) * k;
    d = y0 - level;
}

int cubicseg::ray_crossings(const dpoint& p) const
{
    TraceGuard tg("cubicseg::ray_crossings");
    double a, b, c, d;
    level_cubic(p.y, a, b, c, d);
    rootlist list(0.0, -1e-6);
    roots::cubic(list, a, b, c, d);
    int n = 0;
    for (int i = 1; i <= list.roots.length(); ++i) {
        const double t = list.roots[i];
        // Roots are in t, hence the factor h. A crossing at either end of the piece or exactly at
        // p.x is not counted.
        if (t > 0.0 && t < 1.0 && point_at(t * h).x < p.x) ++n;
    }
    return n;
}
