// cubicseg: one piece of a cubic spline boundary, x(s) and y(s) over the arc
// parameter s in [0, h], given by its end points and the second derivatives
// there. The nearest-point queries keep a cache of the last query per thread,
// so that one segment may be queried from several threads at once. A plain
// record that owns nothing.
#pragma once

#include "baselib/points.h"

#include <cstdint>

struct cubicseg
{
    double x0 = 0.0, y0 = 0.0;
    double x1 = 0.0, y1 = 0.0;
    double sx0 = 0.0, sy0 = 0.0; // second derivatives at the start
    double sx1 = 0.0, sy1 = 0.0; // and at the end
    double h = 0.0;              // parameter length
    double rh = 0.0;             // 1 / h (0 for an empty piece)
    std::uint64_t id = 0;        // names the set-up for the query cache

    void setup(double x0, double y0, double x1, double y1, double sx0, double sy0, double sx1,
               double sy1, double h);

    // Kernels: not clamped to [0, h]; values outside extrapolate.
    dpoint point_at(double s) const;
    dpoint tangent(double s) const;

    double nearest(const dpoint& p) const; // parameter in [0, h]
    void project(dpoint& p) const;
    double distance(dpoint& foot, const dpoint& p) const;
    // Positive to the left of the direction of increasing s.
    double signed_distance(const dpoint& p) const;
    dpoint3 normal(const dpoint& p) const; // the tangent at the nearest point turned clockwise
    double curvature_radius(const dpoint& p) const;
    // Crossings of the line y = p.y left of p, at parameters 0 < t < 1 - 1e-6.
    int ray_crossings(const dpoint& p) const;
    // The cubic in t = s / h whose roots are the crossings of y = level.
    void level_cubic(double level, double& a, double& b, double& c, double& d) const;
};
