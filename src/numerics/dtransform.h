// dtransform: a 3D affine map (3x3 matrix and translation) with a perspective
// projection onto the screen: the view of the 3D plots and the map between
// periodic or mirrored images. Row 0 gives screen x, row 1 depth, row 2 screen
// y. A plain record of sixteen values that owns nothing.
#pragma once

#include "baselib/points.h"

#include <cstdio>

struct dtransform
{
    double m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}; // row i: m_i0..m_i2, t_i
    double eye = 1e6;                                            // eye distance e
    double centre_u = 0.0;                                       // screen centre of x
    double spare[2] = {0.0, 0.0};                                // zero after reset and inversion

    void reset(); // identity, eye 1e6: a practically parallel projection
    void translate(double dx, double dy, double dz);
    void scale(double sx, double sy, double sz); // rows 0, 1, 2 by sx, sy, sz
    void rotate_x(double angle);
    void rotate_x_sc(double s, double c);
    void rotate_z(double angle);
    void rotate_z_sc(double s, double c);
    void apply(dpoint3& q, const dpoint3& p) const;
    // Makes this the inverse of source; false, this untouched, when singular.
    bool invert(const dtransform& source);
    // Screen point of p; returns depth + e.
    double project(dpoint& screen, const dpoint3& p) const;
    void print(FILE* stream, const char* title) const; // title may be null
};
