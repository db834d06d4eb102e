// plane and patch: a plane through three points (unit normal, offset, twice the
// triangle's area, validity) and the triangle patch built on it, with
// projection, nearest point, dihedral angle and line intersection. Plain
// records copied by value; a patch keeps its last hit point and weights.
#pragma once

#include "baselib/points.h"

#include <cstdint>

struct plane
{
    double nx = 0.0, ny = 0.0, nz = 0.0; // unit normal; the plane is n . p = d
    double d = 0.0;
    double cross = 0.0;     // |(B - A) x (C - A)|, twice the defining triangle's area
    std::uint8_t valid = 0; // 0 when the defining points are collinear

    bool from_points(const dpoint3& a, const dpoint3& b, const dpoint3& c);
    void project(dpoint3& q, const dpoint3& p) const; // foot of p in the plane
    // Signed distance n . p - offset of p from the plane (nx, ny, nz, offset).
    static double distance(double nx, double ny, double nz, double offset, const dpoint3& p);
};

struct patch : plane
{
    dpoint3 a, b, c;                     // corners
    dpoint3 hit;                         // last hit point
    double wa = 0.0, wb = 0.0, wc = 0.0; // barycentric weights of the last point tested

    bool init(const dpoint3& pa, const dpoint3& pb, const dpoint3& pc);
    // Nearest point q of p; 1e300 when no point qualifies.
    double nearest(dpoint3& q, const dpoint3& p, bool inside_test, bool use_edges);
    // Dihedral angle towards the other patch across an edge of direction e, in [0, 2 pi).
    double angle(const patch& other, const dpoint3& e) const;
    // Parameter t of the hit of p + t dir on the triangle, or limit.
    double intersect(const dpoint3& p, const dpoint3& dir, double limit, double tol,
                     bool front_only);
};
