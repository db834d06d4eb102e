// viewpoint: where a 3D plot is seen from: the eye distance in units of the
// box scaled to unit extents, the polar angle from +z and the azimuth, or a
// camera position given in world units that resolve turns into angles. A plain
// record that owns nothing; each plot record holds one.
#pragma once

struct bounds;

struct viewpoint
{
    enum mode_kind { not_set = 0, by_angles = 1, by_position = 2, by_ground_point = 3 };

    double distance = 3.0;              // eye distance, scaled box units
    double polar = 1.0471975511965976;  // radians from +z (pi/3)
    double azimuth = 4.319689898685965; // radians (1.375 pi)
    double absolute_distance = 1.5;     // world units
    double camera_x = 0.0, camera_y = 0.0, camera_z = 0.0;
    int mode = by_angles;

    viewpoint() = default;
    // Angles in degrees.
    void set_angles(double dist, double polar_degrees, double azimuth_degrees);
    // Camera over the ground point (x, y), looking down by the elevation.
    void set_position(double x, double y, double elevation_degrees);
    // Brings every mode to angles (mode 1) and places the camera.
    void resolve(const bounds& box);
    // Places the camera at distance times the box diagonal (with z or without).
    void locate(const bounds& box, bool include_z);

private:
    void place_camera(const bounds& box, double length);
};
