// tableinterp: a quantity given on a rectangular grid of one, two or three
// coordinates (the script's TABLE and TABULATE data): values interpolated
// linearly in each coordinate (or, for two coordinates, on the four triangles
// of each grid cell), first and second derivatives along a coordinate, and the
// local grid spacing. Outside the grid each coordinate clamps to its end value.
// The record owns its axes and data. The search state of a lookup (interval
// indices, start hints, the point) lives in a `tablecursor` that the caller
// owns: evaluators keep one per thread, so concurrent lookups of one table
// never write shared state. The forms without a cursor use the record's own
// and serve single-threaded owners (the domain's table grid, the 1D mesher).
#pragma once

#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "baselib/dvector3.h"

#include <cstdint>

struct tablecursor
{
    std::int32_t ix = 0, iy = 0, iz = 0;    // intervals of the last search per axis
    std::uint32_t hx = 0, hy = 0, hz = 0;   // where each axis's next search starts
    double lastx = 0, lasty = 0, lastz = 0; // the point of the last value lookup
};

class tableinterp
{
public:
    explicit tableinterp(bool triangulated = false);
    tableinterp(const tableinterp&) = delete;
    tableinterp& operator=(const tableinterp&) = delete;

    // By the dimensionality: data1 of nx, or data2 of ny rows of nx, or data3
    // of nz planes of ny rows of nx. The axes are the caller's to fill.
    void allocate(int nx, int ny, int nz);

    // The interval of v on an ascending axis of n values, the search starting
    // at the hint: 0 below the first value, n beyond the last, else i with
    // x_i <= v <= x_(i+1) (a grid value may land in either interval ending there).
    static int search(double v, const dvector& axis, std::uint32_t hint);

    // p: the point's coordinates, one per dimension. k: 1..dimensionality.
    double value(const double* p, tablecursor& c) const;
    double derivative(const double* p, int k, tablecursor& c) const;
    double curvature(const double* p, int k, tablecursor& c) const;
    // The local grid spacing at the point of the cursor's last value lookup.
    double spacing(const tablecursor& c) const;

    // The same on the record's own cursor (single-threaded owners only).
    double value(const double* p) { return value(p, own); }
    double derivative(const double* p, int k) { return derivative(p, k, own); }
    double curvature(const double* p, int k) { return curvature(p, k, own); }
    double spacing() const { return spacing(own); }

    std::int32_t dimensionality = 0; // 1..3; 0 for a table without data
    std::uint8_t triangulated = 0;   // two coordinates on the four triangles of each cell
    dvector xaxis, yaxis, zaxis;     // owned: ascending grid values
    dvector data1;                   // owned: one coordinate, [i]
    dvector2 data2;                  // owned: two coordinates, [j][i]
    dvector3 data3;                  // owned: three coordinates, [k][j][i]
    tablecursor own;                 // the cursor of the forms without one

    // The steps of the lookups; each takes the axes and data it works on.
    static double linear_1d(double x, const dvector& ax, const dvector& f, tablecursor& c);
    double linear_2d(double x, double y, const dvector2& f, tablecursor& c) const;
    double simplex_2d(double x, double y, tablecursor& c) const;
    double linear_3d(double x, double y, double z, tablecursor& c) const;
    static double slope_1d(double x, const dvector& ax, const dvector& f, tablecursor& c);
    double slope_2d(double x, double y, int k, const dvector2& f, tablecursor& c) const;
    double simplex_slope_2d(double x, double y, int k, tablecursor& c) const;
    double slope_3d(double x, double y, double z, int k, tablecursor& c) const;
    static double curv_1d(double x, const dvector& ax, const dvector& f, tablecursor& c);
    double curv_2d(double x, double y, int k, tablecursor& c) const;
    static double axis_spacing(const dvector& ax, double v, std::uint32_t hint);
};
