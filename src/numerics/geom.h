// geom: the small geometric vocabulary shared by the domain, mesh, mesher and
// plot code: measures of triangles and trihedral angles, barycentric weights,
// implicit lines, crossings of segments, rays hitting segments and nearest
// points. Plain functions on points passed by value or reference; the records
// here (segment, ray) are plain and own nothing.
#pragma once

#include "baselib/fpmath.h"
#include "baselib/points.h"

struct plane;

namespace geom {

// Vector arithmetic on 3D points.
inline dpoint3 sub(const dpoint3& a, const dpoint3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline dpoint3 add_scaled(const dpoint3& a, double s, const dpoint3& v)
{
    return {a.x + s * v.x, a.y + s * v.y, a.z + s * v.z};
}
inline double dot(const dpoint3& a, const dpoint3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline dpoint3 cross(const dpoint3& a, const dpoint3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Point measures; o is the point the measure is taken at.
double tri_area(const dpoint& o, const dpoint& p, const dpoint& q); // > 0 counter-clockwise
double tri_area(const dpoint3& o, const dpoint3& p, const dpoint3& q);
double normal_dot(const dpoint3& o, const dpoint3& p, const dpoint3& q, const dpoint3& v);
double plane_dot(const dpoint3& o, const plane& pl); // o . n, without the offset
// Weights of the projection of p into the plane of the triangle A, B, C, summing
// to 1. The triangle must not be degenerate.
void bary_weights(double& wa, double& wb, double& wc, const dpoint3& p, const dpoint3& a,
                  const dpoint3& b, const dpoint3& c);
// In line: the front's wedge tests take them in their inner loops.
// To unit length unless 0; returns the old length.
inline double normalize(dpoint3& o)
{
    const double len = fpmath::sqrt(dot(o, o));
    if (len != 0.0) {
        o.x /= len;
        o.y /= len;
        o.z /= len;
    }
    return len;
}
// The unit vector of v into out (left as it was when v is 0); returns |v|.
inline double unit_vector(dpoint3& out, const dpoint3& v)
{
    const double len = fpmath::sqrt(dot(v, v));
    if (len != 0.0) out = {v.x / len, v.y / len, v.z / len};
    return len;
}
// The fraction of the full sphere subtended at o by the trihedral angle
// towards p1, p2, p3.
double solid_angle(const dpoint3& o, const dpoint3& p1, const dpoint3& p2, const dpoint3& p3);
// The steps of solid_angle on the unit vectors a, b, c towards p1, p2, p3
// (as normalize leaves them), for a caller that keeps their products: the
// angle is 0 when trihedral_flat(a.b, a.c, b.c), else trihedral_angle of
// the dot products and the norms of the cross products a x b, a x c, b x c.
bool trihedral_flat(double ab, double ac, double bc);
double trihedral_angle(double ab, double ac, double bc, double nab, double nac, double nbc);

struct segment
{
    dpoint3 start;
    dpoint3 end;
};

// a x + b y + c = 0 on the line P1 P2, (a, b) the unit direction turned
// clockwise; returns |P2 - P1|. The points must differ.
double line_coefficients(double& a, double& b, double& c, const dpoint& p1, const dpoint& p2);
void set_segment(segment& s, const dpoint3& p1, const dpoint3& p2);
// The crossing of 2D segments a0 a1 and b0 b1 strictly inside both (beyond tol
// of the segment parameter from each end); false for parallel segments.
bool segment_cross(const dpoint& a0, const dpoint& a1, const dpoint& b0, const dpoint& b1,
                   dpoint& out, double tol);
// u along o -> q, v to its left, both in units of |q - o|.
void segment_coords(double& u, double& v, const dpoint& p, const dpoint& o, const dpoint& q);
// The point q of segment S0 S1 nearest p; returns |p - q|.
double nearest_on_segment(dpoint3& q, const dpoint3& p, const dpoint3& s0, const dpoint3& s1);
double point_segment_distance(const dpoint3& p, const dpoint3& s0, const dpoint3& s1);
// Closest points pa on A0 A1 and pb on B0 B1; returns their distance.
double segment_closest_points(dpoint3& pa, const dpoint3& a0, const dpoint3& a1, dpoint3& pb,
                              const dpoint3& b0, const dpoint3& b1);
double segment_distance(const dpoint3& a0, const dpoint3& a1, const dpoint3& b0, const dpoint3& b1);

} // namespace geom

// A ray walked across segments: the caller sets tmin = 1e300 and tmax = -1e300
// before a walk; every hit keeps them as running minimum and maximum.
struct ray
{
    double length = 0.0;
    dpoint3 origin;
    dpoint3 dir; // unit direction
    dpoint3 hit; // last hit point
    double tmin = 0.0;
    double tmax = 0.0;
    double tlast = 0.0;

    double from_points(const dpoint3& p1, const dpoint3& p2); // returns the length
    // Hit on segment P -> Q within tol of its parameter range; false when
    // parallel (hit set to 1e300 in each coordinate) or missed.
    bool hit_segment(const dpoint3& p, const dpoint3& q, double tol);
};
