// plot: the field plots drawn from the data a plot base built for a record:
// contour lines or painted bands (and a second contour set), the surface
// view, the deformed-mesh GRID, vector arrows and elevations along a path,
// with the shown range, its levels and the reversion of log axes over
// values that are not positive; and the page of a plot with nothing to draw.
// The canvas, the record and its plot base are the caller's. Solver thread.
#pragma once

#include <string>

class compmesh;
class drawing;
class dpointvector;
class dvector;
class dvector2;
struct plotrec;
struct viewpoint;

namespace plot {
// The shown range from the range block (range and data minimum and
// maximum); a flat function gets a widened range and few levels. Returns
// the level count to use.
int fix_range(plotrec& rec, double range[8], int n);
// Clears the log bit of each of the first k axes (x, y, value) whose lowest
// value is not positive, with a warning the first time for the record.
void check_logs(plotrec& rec, double x, double y, double z, int k);
// The levels of a 2D plot: the record's explicit levels, or automatic ones
// over the shown range (kept in the record's automatic-level store).
const dvector& choose_levels(plotrec& rec, double range[8], bool painted);

// CONTOUR: one function over the box (x0, y0, x1, y1); two: the first of
// two contour sets.
void contour_plot(drawing& canvas, plotrec& rec, const double box[4], double range[8],
                  const dvector& values, bool two);
// The second set of a two-function CONTOUR, over the first.
void add_contour_plot(drawing& canvas, plotrec& rec, double range[8], const dvector& values);
// SURFACE: the 3D view of a function over the plot mesh, painted by level
// bands (MESH: a white mesh), farthest triangles first.
void surface_plot(drawing& canvas, plotrec& rec, double range[8], const dvector& values);
// GRID: the cells of the plot mesh at the positions given per node.
void grid_plot(drawing& canvas, plotrec& rec, const double box[4], const dvector& gx,
               const dvector& gy);
// VECTOR: arrows at the plot base's arrow points, coloured by magnitude.
void vector_plot(drawing& canvas, plotrec& rec, const double box[4], double range[8],
                 const dpointvector& data);
// ELEVATION: the curves of the functions along the path, the path's break
// points numbered, and the inset map with the labels in the legend strip.
void elevation(drawing& canvas, plotrec& rec, double range[8], const dvector2& curves);
// The outline of a 2D mesh (its boundaries and region interfaces) in black,
// in the lower half of a window twice as tall as wide that it sets over the
// current list; false, drawing nothing, for another dimension.
bool mesh_outline(drawing& canvas, const compmesh& mesh);
// "EMPTY PLOT DOMAIN" (or another text) in red, centred in the plot frame.
void empty_page(drawing& canvas, const char* text);
// "viewpoint(x,y,elevation)" of a 3D view.
std::string viewpoint_label(const viewpoint& vp);
} // namespace plot
