// plotbase3: the flat plot mesh of a 3D plot: the section of the tetrahedra
// by a cut plane (ON x = ..., or any plane a x + b y + c z = d), or the faces
// of the tetrahedra on an extrusion surface. The cells near the plane or on
// the surface are selected, copied, refined to the plot's resolution, made
// linear and trimmed; then the plane's section of every tetrahedron (or the
// surface's faces) becomes a mesh of triangles whose nodes are drawn at
// their plot coordinates and evaluated at their points in space. Each works
// on the plot base passed in (trees/plotbase.h), which owns what is built.
#pragma once

#include "baselib/points.h"

class plotmesh;
struct plotbase;

namespace plotbase3 {
// The cut plane of the ON equation, its side and its in-plane axes.
void infer_cutplane(plotbase& base);
// Plot coordinates of a point in space: its components along the axes.
dpoint project(const plotbase& base, const dpoint3& p);
// The point of the cut plane drawn at the plot coordinates.
dpoint3 unproject(const plotbase& base, const dpoint& s);
// The point in space that a point of the plot mesh stands for: on a cut
// plane mapped back into space, on a surface (x, y) with the height of the
// surface there (from the cell of the mesh that holds it, 0 none), else
// (x, y, 0).
dpoint3 space_point(const plotbase& base, const plotmesh& mesh, int cell, const dpoint& s);
// The plot box widened to take the projection of a point.
void project_corner(plotbase& base, double x, double y, double z);
// The plot box becomes the projection of a box (minima, then maxima).
void project_box(plotbase& base, const double box[6]);

// Builds the plot mesh of a cut-plane plot.
void cut_3d_cells(plotbase& base);
// Builds the plot mesh of a plot on an extrusion surface.
void copy_3d_surface(plotbase& base);

// Steps of the two builders.
// Selects the cells that the plane passes through, with their nodes.
void map_3dcut_cells(plotbase& base);
// Selects the cells with a face on the surface, with their nodes.
void map_3dsurface_cells(plotbase& base);
// Splits the plot mesh's cells down to the size (0: no splits) and keeps
// only the cells the plane passes through (or with a face on the surface).
void refine_3d_plotmesh(plotbase& base, double size);
// The plane's section of the linear tetrahedra becomes the plot mesh.
void flatten_3dcut(plotbase& base);
// The surface's faces of the linear tetrahedra become the plot mesh.
void flatten_3dsurface(plotbase& base);
// Adds the triangle (a, b, c) of the region to the mesh, turned to face the
// same way as the cut plane. 0 when two nodes are equal or the mesh holds
// the triangle already; the new cell, negated when b and c were swapped.
int flat_cell(const plotbase& base, plotmesh& mesh, int a, int b, int c, int region);
} // namespace plotbase3
