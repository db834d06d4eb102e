// doplot3: the 3D views drawn as surface lists (graphics/surfplot.h): the
// outer faces of a tetrahedral mesh, or of the part of it in a selection of
// regions and layers, split into flat triangles that show a curved face by
// pieces through its nodes and outline only the whole face; every triangle
// of a mesh of triangles; and the 3D mesh view of the status pane. The
// mesh, canvas and viewpoint are borrowed.
#pragma once

class coremesh;
class compmesh;
class drawing;
class lvector;
struct domain;
struct plotbase;
struct plotrec;
struct surfplot;
struct viewpoint;

namespace doplot3 {
// Adds the outer faces of the tetrahedra to the list: faces without a
// neighbour, or, with region or layer lists (empty: not used), faces of the
// cells that pass them whose neighbour does not. Painted faces take the level
// colour of the fixed colour (when positive), else of the cell's brick (by
// brick) or material, out of the colour count; unpainted faces are white.
void surface_list(const coremesh& mesh, drawing& canvas, surfplot& list, bool paint, bool by_brick,
                  int fixed_color, int color_count, const lvector& regions, const lvector& layers);
// Adds every live triangle of a mesh of linear triangles, outlined whole.
void triangle_list(const coremesh& mesh, drawing& canvas, surfplot& list, bool paint, bool by_brick,
                   int fixed_color, int color_count);
// The 3D mesh view on list 1 of the canvas (region, layer: 0 all; colour
// count 0: the domain's bricks or materials), seen from the viewpoint.
void show_3d_mesh(const coremesh& mesh, drawing& canvas, viewpoint& vp, bool paint, bool by_brick,
                  int region, int layer, int color_count, int fixed_color);
// Its two halves: the faces of the view into the list (emptied first; false
// when there are none), and the list drawn on list 1 inside its box.
bool mesh_surface(const coremesh& mesh, drawing& canvas, surfplot& list, bool paint, bool by_brick,
                  int region, int layer, int color_count, int fixed_color);
void show_surface(drawing& canvas, surfplot& list, viewpoint& vp);
// The 3D GRID of the record (doplot3_grid.cpp): the outer faces of the
// mesh (of the plot base's ON REGION and ON LAYER selection) with every
// node moved to where the record's three position expressions put it,
// painted by brick or material when the record is painted, seen from the
// record's viewpoint on list 1. The faces stay in the record for a redraw
// from another viewpoint. False when the selection has no faces.
bool show_3d_grid(compmesh& mesh, drawing& canvas, plotrec& rec, plotbase& base, const char* xlabel,
                  const char* ylabel, const char* zlabel);
// The faces kept by the record's last 3D GRID drawn again from its (turned)
// viewpoint on list 1; false when the record kept none.
bool redraw_3d_grid(drawing& canvas, plotrec& rec);
// The wire frame of an extruded 3D domain on list 1: its box with the three
// coordinate names, every live edge of each extrusion surface in that
// surface's colour and the vertical edges between the surfaces in black,
// seen from the viewpoint.
void show_3d_domain(const domain& dom, drawing& canvas, viewpoint& vp, const char* xlabel,
                    const char* ylabel, const char* zlabel);
} // namespace doplot3
