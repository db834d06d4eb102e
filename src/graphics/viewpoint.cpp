/*
 * Brings a view given by angles, by a world position or by a ground point to one form: angles and
 * a camera position. The setters only record what was given and its mode; the camera is placed
 * once resolve or locate is called with a box.
 */
#include "graphics/viewpoint.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "numerics/bounds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double pi = std::numbers::pi;
} // namespace

void viewpoint::set_angles(double dist, double polar_degrees, double azimuth_degrees)
{
    TraceGuard tg("viewpoint::set_angles");
    distance = dist;
    polar = polar_degrees * pi / 180;
    azimuth = azimuth_degrees * pi / 180;
    mode = by_angles;
}

void viewpoint::set_position(double x, double y, double elevation_degrees)
{
    TraceGuard tg("viewpoint::set_position");
    camera_x = x;
    camera_y = y;
    polar = pi / 2 - elevation_degrees * pi / 180;
    mode = by_ground_point;
}

void viewpoint::resolve(const bounds& box)
{
    TraceGuard tg("viewpoint::resolve");
    const double ground = fpmath::sqrt(box.dx * box.dx + box.dy * box.dy);
    const double hx = camera_x - box.cx;
    const double hy = camera_y - box.cy;
    switch (mode) {
    case not_set:
        distance = 3;
        absolute_distance = 3;
        polar = pi / 3;
        azimuth = 1.375 * pi;
        break;
    case by_position: {
        const double hz = camera_z - box.cz;
        azimuth = fpmath::atan2(hy, hx);
        // At least the ground diagonal, so a camera given too close is moved out. It is also never
        // shorter than hz, which keeps the quotient for acos within -1..1.
        absolute_distance = std::max(fpmath::sqrt(hx * hx + hy * hy + hz * hz), ground);
        distance = absolute_distance / ground;
        polar = fpmath::acos(hz / absolute_distance);
        break;
    }
    case by_ground_point:
        azimuth = fpmath::atan2(hy, hx);
        // Snaps the azimuth to steps of pi/128, about 1.4 degrees: 10.6 steps become 11.09 and are
        // cut to 11.
        azimuth = std::trunc(azimuth * 128 / pi + 0.49) * pi / 128;
        absolute_distance = fpmath::sqrt(hx * hx + hy * hy);
        distance = 3;
        break;
    default:
        break;
    }
    // From here the angles count, so a second resolve keeps them and only places the camera again.
    mode = by_angles;
    place_camera(box, absolute_distance);
}

void viewpoint::locate(const bounds& box, bool include_z)
{
    TraceGuard tg("viewpoint::locate");
    double d2 = box.dx * box.dx + box.dy * box.dy;
    if (include_z) d2 += box.dz * box.dz;
    // With distance 3 and a box of 3 by 4 the length is 15; a dz of 12 taken in makes it 39.
    place_camera(box, distance * fpmath::sqrt(d2));
}

void viewpoint::place_camera(const bounds& box, double length)
{
    TraceGuard tg("viewpoint::place_camera");
    camera_x = box.cx + length * fpmath::cos(azimuth);
    camera_y = box.cy + length * fpmath::sin(azimuth);
    camera_z = box.cz + length * fpmath::cos(polar);
}
