// doplot3: the 3D views drawn as surface lists (graphics/surfplot.h): the
// outer faces of a tetrahedral mesh, or of the part of it in a selection of
// regions and layers, split into flat triangles that show a curved face by
// pieces through its nodes and outline only the whole face; every triangle
// of a mesh of triangles; and the 3D mesh view of the status pane. The
// mesh, canvas and viewpoint are borrowed.
#pragma once

class coremesh;
class drawing;
class lvector;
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
} // namespace doplot3
