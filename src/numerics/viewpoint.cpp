// The camera record of 3D plots: the default view and the two setters of the script.
#include "numerics/viewpoint.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/numconst.h"

viewpoint::viewpoint() : polar(numconst::pi / 3), azimuth(1.375 * numconst::pi), mode(angles)
{
    abs_distance = distance * fpmath::cos(polar);
}

void viewpoint::set_angles(double dist, double polar_degrees, double azimuth_degrees)
{
    TraceGuard tg("viewpoint::set_angles");
    distance = dist;
    polar = polar_degrees * numconst::degree;
    azimuth = azimuth_degrees * numconst::degree;
    mode = angles;
}

void viewpoint::set_position(double cx, double cy, double elevation_degrees)
{
    TraceGuard tg("viewpoint::set_position");
    x = cx;
    y = cy;
    polar = numconst::half_pi - elevation_degrees * numconst::degree;
    mode = elevation;
}
