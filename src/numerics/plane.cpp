#include "numerics/plane.h"
#include "baselib/fpmath.h"

#include "numerics/geom.h"

#include <cmath>
#include <numbers>

namespace {
dpoint3 normal_of(const plane& pl)
{
    return dpoint3{pl.nx, pl.ny, pl.nz};
}
} // namespace

bool plane::from_points(const dpoint3& a, const dpoint3& b, const dpoint3& c)
{
    dpoint3 n = geom::cross(geom::sub(b, a), geom::sub(c, a));
    cross = geom::normalize(n); // a zero normal stays zero
    valid = cross != 0.0 ? 1 : 0;
    nx = n.x;
    ny = n.y;
    nz = n.z;
    d = geom::dot(n, a);
    return valid != 0;
}

void plane::project(dpoint3& q, const dpoint3& p) const
{
    const dpoint3 n = normal_of(*this);
    q = geom::add_scaled(p, -(geom::dot(n, p) - d), n);
}

double plane::distance(double nx, double ny, double nz, double offset, const dpoint3& p)
{
    return nx * p.x + ny * p.y + nz * p.z - offset;
}

bool patch::init(const dpoint3& pa, const dpoint3& pb, const dpoint3& pc)
{
    a = pa;
    b = pb;
    c = pc;
    return from_points(pa, pb, pc);
}

// The foot in the plane when it qualifies (no inside test, or inside the
// triangle), else the nearest of the three edge points when edges are allowed.
double patch::nearest(dpoint3& q, const dpoint3& p, bool inside_test, bool use_edges)
{
    if (cross != 0.0) {
        const dpoint3 n = normal_of(*this);
        const double e = geom::dot(n, p) - d;
        q = geom::add_scaled(p, -e, n);
        if (!inside_test) return std::fabs(e);
        geom::bary_weights(wa, wb, wc, q, a, b, c);
        if (wa >= 0.0 && wb >= 0.0 && wc >= 0.0) return std::fabs(e);
    } else {
        q = p;
    }
    if (!use_edges) return 1e300;
    dpoint3 qa;
    dpoint3 qb;
    dpoint3 qc;
    const double da = geom::nearest_on_segment(qa, p, b, c);
    const double db = geom::nearest_on_segment(qb, p, c, a);
    const double dc = geom::nearest_on_segment(qc, p, a, b);
    if (da < db && da < dc) {
        q = qa;
        return da;
    }
    if (db < dc) {
        q = qb;
        return db;
    }
    q = qc;
    return dc;
}

double patch::angle(const patch& other, const dpoint3& e) const
{
    const dpoint3 n = normal_of(*this);
    const dpoint3 m = normal_of(other);
    const double g = -geom::dot(n, m);
    if (g < -0.999999) return std::numbers::pi; // the normals agree
    if (1.0 - g < 1e-12) return 0.0;            // the normals are opposite
    // n x m has the length of the sine of the angle between the normals; its
    // component along e gives the sine its sign.
    const double s = geom::dot(geom::cross(n, m), e) / fpmath::sqrt(geom::dot(e, e));
    const double t = fpmath::atan2(s, g);
    return t < 0.0 ? t + 2.0 * std::numbers::pi : t;
}

double patch::intersect(const dpoint3& p, const dpoint3& dir, double limit, double tol,
                        bool front_only)
{
    const dpoint3 n = normal_of(*this);
    const double g = geom::dot(n, p) - d;
    const double nd = geom::dot(n, dir);
    if (std::fabs(g) >= std::fabs(nd) * limit) return limit; // also nd = 0
    const double t = -g / nd;
    if (front_only && (g <= 0.0 || nd >= 0.0 || t <= 1e-6 * limit)) return limit;
    hit = geom::add_scaled(p, t, dir);
    geom::bary_weights(wa, wb, wc, hit, a, b, c);
    return (wa >= -tol && wb >= -tol && wc >= -tol) ? t : limit;
}
