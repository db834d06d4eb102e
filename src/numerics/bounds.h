// bounds: the extent record of a domain, a mesh or a plot canvas. Its data box
// (a box3, the first six fields) grows point by point; the extents, centre,
// grid quantum and steps are derived from it. A plain record that owns nothing;
// the window box and the two user values belong to the modules that set them.
#pragma once

#include "baselib/points.h"
#include "numerics/boxes.h"

struct bounds : box3
{
    // The data box is the box3 part: lower corner +1e300, upper -1e300 after
    // reset. The window is the box the plot canvas places around it.
    box3 window{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    double dx = 0.0, dy = 0.0, dz = 0.0;    // extents, max - min per axis
    double cx = 0.0, cy = 0.0, cz = 0.0;    // centre
    double sx = 0.0, sy = 0.0, sz = 0.0;    // grid step per axis
    double rsx = 0.0, rsy = 0.0, rsz = 0.0; // requested steps; positive overrides
    double smallest = 1e300;                // minimum size kept by the domain code
    double user1 = 0.0;
    double quantum = 0.0; // grid quantum, a power of ten tied to the largest extent
    double min_quantum = 0.0;
    double tolerance = 0.001; // relative tolerance of the record
    double user2 = 0.0;
    double largest = 0.0; // the largest extent
    double step = 0.0;    // the common grid step
    double rstep = 0.0;   // requested common step; positive overrides

    bounds() : box3{1e300, 1e300, 1e300, -1e300, -1e300, -1e300} {}

    void reset();
    void adjust_bounds(); // extents, largest extent and centre from the data box
    void check_bounds_xy(double x, double y);
    void check_bounds(double x, double y, double z);
    void check_bounds_point(const dpoint3& p);
    void check_bounds_box(const bounds& other);
};
