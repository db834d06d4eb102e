// arcrec: the curve data of an arc or elliptic-arc edge: centre, tilt, the two
// semi-axes, start angle and signed sweep, with the forms in which a script
// asks for an arc and the on-arc test. A plain record that owns nothing.
//
// Angles are eccentric: the point at angle t is the centre plus the tilt
// rotation of (rx cos t, ry sin t); the angle of a point is measured in the
// untilted frame of the ellipse, in [0, 2 pi).
#pragma once

#include "baselib/Thrower.h"
#include "baselib/points.h"

#include <cstdint>

struct box3;
struct bounds;
class jointvec;

struct arcrec
{
    static constexpr int arc_kind = 1; // edge kinds the form routines return
    static constexpr int erc_kind = 2;

    double cx = 0.0, cy = 0.0;
    double cos_tilt = 1.0, sin_tilt = 0.0;
    double rx = 0.0, ry = 0.0;
    double start = 0.0; // angle of the start joint, [0, 2 pi)
    double sweep = 0.0; // signed angle from start to end joint, positive counter-clockwise
    double tilt = 0.0;  // radians
    std::uint8_t tilted = 0;

    // The form routines fill a fresh record and return the edge kind (1 arc,
    // 2 erc); data that do not determine the arc set `ambiguous`.
    int through_points(const dpoint& s, const dpoint& e, const dpoint& t, bool& ambiguous);
    int from_centre(const dpoint& s, const dpoint& e, const dpoint& c, double tilt_degrees,
                    bool& ambiguous);
    // A radius shorter than half the chord (beyond tol) is the script error
    // "Radius too small for distance." at `where`.
    int from_radius(const dpoint& s, const dpoint& e, double radius, double tol, bool& ambiguous,
                    const Thrower& where);
    // From joint s about c through `angle` radians; returns the end joint,
    // found or added in the joints.
    int about_centre(jointvec& joints, int s, const dpoint& c, double angle, bounds& b);

    void set_angles(const dpoint& s, const dpoint& e);
    // 0 off the arc, 1 at the start, 2 at the end, 3 inside; the relative
    // tolerance widens (negative: narrows) the accepted span at both ends.
    int on_arc(double x, double y, double tol) const;
    void extend_box(box3& box) const; // the on-arc axis-extreme points

    // Kernels.
    double angle_of(double x, double y) const;
    dpoint point_at(double angle) const;
    void untilt(double& u, double& v, double dx, double dy) const; // offset into the ellipse frame
    // Angle of a point from the start in the direction of the sweep, in
    // (-(2 pi - |sweep|)/2, |sweep| + (2 pi - |sweep|)/2]: points before the
    // start come out negative.
    double along(double x, double y) const;
};
