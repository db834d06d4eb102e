// viewpoint: where the camera of a 3D plot stands: its distance in box units,
// its polar angle from +z and its azimuth (radians), its absolute distance and
// position in world units, and how it was given. A plain record owned by
// whoever holds it (each plot record, and the problem for the script's
// default view); it owns nothing.
#pragma once

#include <cstdint>

struct viewpoint
{
    // How the view was given.
    enum : std::int32_t { unset = 0, angles = 1, camera = 2, elevation = 3 };

    double distance = 3;        // eye distance, in units of the box scaled to unit extents
    double polar = 0;           // radians from +z
    double azimuth = 0;         // radians
    double abs_distance = 0;    // world units
    double x = 0, y = 0, z = 0; // camera position, world units
    std::int32_t mode = unset;

    viewpoint(); // the default view: distance 3, polar pi/3, azimuth 1.375 pi

    // Distance (box units) and the two angles in degrees; mode angles.
    void set_angles(double dist, double polar_degrees, double azimuth_degrees);
    // Camera x and y (world units) and its elevation above the plane in
    // degrees; mode elevation.
    void set_position(double cx, double cy, double elevation_degrees);
};
