// plotdata: the values of a plot on its plot mesh. Each plot cell loads its
// computational cell once; each plot node is evaluated once, in the first
// plot cell that holds it, with the tree of that cell's region; 2D values
// are taken a thousandth of the way toward the plot cell's centre, so that
// the two copies of a node on a material interface get the two one-sided
// values. Along a boundary path the normal points out of the cell each
// value is taken in, whichever way the boundary runs. The range block of the
// record (range and data minimum and maximum, where the data extremes lie)
// is kept up to date. An evaluation that fails stops the plot with the
// message at the plotted expression. Also the integrals of a plot over its
// plot mesh, and what a 2D plot draws from its data (plotdata_draw.cpp). The
// plot base, the canvas and the record's buffers are the caller's; nothing
// is kept here.
#pragma once

#include <cstdio>

class drawing;
class dpointvector;
class dvector;
class dvector2;
class treevector;
class treevector2;
struct plotbase;
struct plotrec;
struct tree;

namespace plotdata {
// The data minimum and maximum a builder starts from (1e37 in single
// precision, and its negative).
inline constexpr double no_minimum = 9.999999933815813e36;

// A 1D GRID plot: the position expression becomes each node's plot x, the
// values are the node numbers.
void build_meshplot1(plotbase& base, dvector& values, double range[8], const tree* position);
// An elevation: one buffer per function, the values at the nodes of the 1D
// plot mesh; trees: per function, per region.
bool build_line_data(plotbase& base, dvector2& values, double range[8], const treevector2& trees);
// One function on a 2D plot mesh (or a matrix over its grid); keep_range
// goes on from the data range found before (a second function).
bool build_contour_data(plotbase& base, dvector& values, double range[8], const treevector& trees,
                        bool surface_scale, bool keep_range);
// A vector function on a 2D plot mesh: its x and y components per node; on
// the cut plane of a 3D problem its components along the plane's two axes.
bool build_vector_data(plotbase& base, dpointvector& values, double range[8],
                       const treevector& trees);

// Integrals over the plot mesh: of each elevation curve along its path, of
// a 2D plot's nodal values over its area (in an axisymmetric problem, of
// the record's volume or surface kind, over the body of revolution).
void integrate_1dplot(const plotrec& rec, plotbase& base, dvector& integrals,
                      const dvector2& line_data);
double integrate_2dplot(const plotrec& rec, plotbase& base, const dvector& values);

// ---- drawing (plotdata_draw.cpp)
// The palette colour of feature edges for a FEATUREPLOT value: the greys
// by its size, 200 and above that palette index itself.
int feature_color(int featureplot);
// The boundary and feature edges of the plot mesh (face ids 1 and 2) in
// black and the feature colour.
void show_boundary(drawing& canvas, const plotbase& base);
// Each level's contour traced in its colour and labelled with the set
// number and the level's letter (set 0: the letter alone, below 0: no
// label), written as point lists to out when given; then the boundary.
void show_contours(drawing& canvas, const plotbase& base, const dvector& values,
                   const dvector& levels, dpointvector& label_positions, int set, FILE* out);
// The colour bands of every plot cell between the levels; then the boundary.
void paint_contours(drawing& canvas, const plotbase& base, const dvector& values,
                    const dvector& levels, bool no_floor);
} // namespace plotdata
