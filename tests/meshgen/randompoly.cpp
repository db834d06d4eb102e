/*
 * Draws random polygons from a seeded integer generator and writes them as scripts. Each candidate
 * is built by one of three recipes, rounded to four decimals and then judged by acceptable, which
 * also fills its figures; a refused one is replaced by a fresh draw. Rounding comes before
 * judging, so the figures hold for the very coordinates the script prints.
 */
#include "randompoly.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// splitmix64: the same numbers everywhere.
struct rng
{
    std::uint64_t s;
    std::uint64_t next()
    {
        // The state moves by a fixed step and wraps in unsigned arithmetic; the result is a
        // scrambled copy, so the state itself is never handed out.
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // The top 53 bits over 2^53: every value is exact in a double and lies in [0, 1), never 1
    // itself.
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // From 0 to n - 1; n must be above 0.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

// Positive when b lies counter-clockwise of a.
double cross(double ax, double ay, double bx, double by)
{
    return ax * by - ay * bx;
}

// Proper or touching intersection of segments ab and cd.
bool segments_meet(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                   double dy)
{
    // d1 and d2 tell on which side of line ab the points c and d lie, d3 and d4 the same for a and
    // b about cd. A zero passes as being across, so a corner resting on the other segment counts:
    // (0,0)-(2,0) and (1,0)-(1,1) meet with d1 = 0.
    const double d1 = cross(bx - ax, by - ay, cx - ax, cy - ay);
    const double d2 = cross(bx - ax, by - ay, dx - ax, dy - ay);
    const double d3 = cross(dx - cx, dy - cy, ax - cx, ay - cy);
    const double d4 = cross(dx - cx, dy - cy, bx - cx, by - cy);
    return ((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0) &&
           ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0);
}

double point_segment(double px, double py, double ax, double ay, double bx, double by)
{
    const double ux = bx - ax, uy = by - ay, l2 = ux * ux + uy * uy;
    // A segment of no length takes t = 0, which gives the distance to its first point.
    double t = l2 > 0 ? ((px - ax) * ux + (py - ay) * uy) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - ax - t * ux, py - ay - t * uy);
}

double signed_area(const meshtest::polygon& p)
{
    double a = 0;
    const size_t n = p.x.size();
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        a += p.x[i] * p.y[j] - p.x[j] * p.y[i];
    }
    return 0.5 * a;
}

// Untangles a closed path by reversing the stretch between two crossing
// edges until none crosses (each reversal shortens the path).
void untangle(std::vector<double>& x, std::vector<double>& y)
{
    const int n = static_cast<int>(x.size());
    // The bound ends the search in any case; a path that still crosses is left for acceptable to
    // refuse.
    for (int round = 0; round < 10000; ++round) {
        bool changed = false;
        // Both scans stop at the first reversal, since the edges after it are no longer the ones
        // being compared.
        for (int i = 0; i < n && !changed; ++i)
            for (int j = i + 2; j < n && !changed; ++j) {
                // The first and the last edge share vertex 0 and would always seem to meet.
                if (i == 0 && j == n - 1) continue;
                const int i1 = i + 1, j1 = (j + 1) % n;
                if (segments_meet(x[i], y[i], x[i1], y[i1], x[j], y[j], x[j1], y[j1])) {
                    // Reversing i1 to j replaces the edges i-i1 and j-j1 by i-j and i1-j1. The
                    // path (0,0), (1,1), (1,0), (0,1) crosses at i = 0, j = 2; swapping its middle
                    // points gives the plain square. Both coordinates must be reversed over the
                    // same range.
                    std::reverse(x.begin() + i1, x.begin() + j + 1);
                    std::reverse(y.begin() + i1, y.begin() + j + 1);
                    changed = true;
                }
            }
        if (!changed) return;
    }
}

// Fills the figures; false when the polygon is not simple or too tight.
bool acceptable(meshtest::polygon& p)
{
    const int n = static_cast<int>(p.x.size());
    if (n < 3) return false;
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (int i = 0; i < n; ++i)
        x0 = std::min(x0, p.x[i]), x1 = std::max(x1, p.x[i]), y0 = std::min(y0, p.y[i]),
        y1 = std::max(y1, p.y[i]);
    // The longer side of the bounding box, by which gaps are divided so that the limit does not
    // depend on size.
    const double extent = std::max(x1 - x0, y1 - y0);
    // Simple: no two edges meet but neighbours at their shared corner.
    for (int i = 0; i < n; ++i)
        for (int j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            const int i1 = (i + 1) % n, j1 = (j + 1) % n;
            if (segments_meet(p.x[i], p.y[i], p.x[i1], p.y[i1], p.x[j], p.y[j], p.x[j1], p.y[j1]))
                return false;
        }
    p.area = signed_area(p);
    // Turned counter-clockwise here, because the angles below are measured on that assumption.
    if (p.area < 0) {
        std::reverse(p.x.begin(), p.x.end());
        std::reverse(p.y.begin(), p.y.end());
        p.area = -p.area;
    }
    p.min_angle = 360;
    p.min_gap = 1e300;
    for (int i = 0; i < n; ++i) {
        const int a = (i + n - 1) % n, b = (i + 1) % n;
        const double ux = p.x[a] - p.x[i], uy = p.y[a] - p.y[i];
        const double vx = p.x[b] - p.x[i], vy = p.y[b] - p.y[i];
        // Interior angle of a counter-clockwise polygon: from v to u.
        double ang = std::atan2(cross(vx, vy, ux, uy), vx * ux + vy * uy) * 180 / M_PI;
        if (ang < 0) ang += 360;
        // The angle outside counts too: a notch of 358 degrees inside leaves 2 outside and is
        // refused as a spike of 2 would be.
        p.min_angle = std::min({p.min_angle, ang, 360 - ang});
        for (int k = 0; k < n; ++k) {
            const int k1 = (k + 1) % n;
            // The two edges that end at vertex i are at distance 0 and are left out.
            if (k == i || k1 == i) continue;
            p.min_gap =
                std::min(p.min_gap,
                         point_segment(p.x[i], p.y[i], p.x[k], p.y[k], p.x[k1], p.y[k1]) / extent);
        }
    }
    return p.min_angle >= 3 && p.min_gap >= 0.004;
}

} // namespace

meshtest::polygon meshtest::random_polygon(std::uint64_t seed, int number)
{
    // Seed and number both enter the starting state, so a polygon can be made alone, without those
    // before it.
    rng r{seed * 0x100000001b3ULL + static_cast<std::uint64_t>(number) * 0x9e3779b97f4a7c15ULL};
    // Retries go on drawing from the same generator, so the outcome still depends on seed and
    // number alone. Adding, dropping or moving a draw changes the polygons that tests get.
    for (;;) {
        polygon p;
        const int kind = number % 3;
        if (kind == 2) {
            // Points in the unit square joined in random order, then untangled.
            const int n = 5 + r.below(22);
            for (int i = 0; i < n; ++i) {
                p.x.push_back(r.uniform());
                p.y.push_back(r.uniform());
            }
            untangle(p.x, p.y);
        } else {
            // Star-shaped about the origin: sorted angles, radii with notches
            // (kind 0) or alternating spikes (kind 1).
            const int n = 5 + r.below(kind == 0 ? 26 : 16);
            std::vector<double> t(n);
            for (double& a : t)
                a = 2 * M_PI * r.uniform();
            // In angular order the path goes once round the origin.
            std::sort(t.begin(), t.end());
            for (int i = 0; i < n; ++i) {
                double rad = 0.15 + 0.85 * r.uniform();
                // Odd vertices get radii from 0.1 to 0.4 and even ones from 0.7 to 1. The draw on
                // the line before is used up even when its value is replaced.
                if (kind == 1) rad = (i % 2 ? 0.1 + 0.3 * r.uniform() : 0.7 + 0.3 * r.uniform());
                p.x.push_back(rad * std::cos(t[i]));
                p.y.push_back(rad * std::sin(t[i]));
            }
        }
        // Four decimals, as a user would write them.
        for (size_t i = 0; i < p.x.size(); ++i) {
            p.x[i] = std::round(p.x[i] * 1e4) / 1e4;
            p.y[i] = std::round(p.y[i] * 1e4) / 1e4;
        }
        // From 8 to 20.
        p.ngrid = 8 + r.below(13);
        if (acceptable(p)) return p;
    }
}

std::string meshtest::polygon_script(const polygon& p, int ngrid)
{
    std::string s = "TITLE 'random polygon'\n";
    char b[128];
    std::snprintf(b, sizeof b, "SELECT NGRID=%d\n", ngrid > 0 ? ngrid : p.ngrid);
    s += b;
    s += "VARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n";
    for (size_t i = 0; i < p.x.size(); ++i) {
        // The first point opens the path and carries the boundary value; the others only continue
        // it. Four decimals lose nothing, as the coordinates were rounded to that.
        std::snprintf(b, sizeof b,
                      i == 0 ? "    START(%.4f,%.4f) VALUE(u)=0 LINE" : " TO (%.4f,%.4f)", p.x[i],
                      p.y[i]);
        s += b;
        // Breaks the line after every sixth point to keep script lines short.
        if (i % 6 == 5) s += "\n   ";
    }
    s += " TO CLOSE\nEND\n";
    return s;
}
