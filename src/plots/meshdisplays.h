// plot: the pictures of a mesh: its cells filled in the colours of their
// values (region or material) and outlined, or as a wire frame, over the
// whole mesh or one region, framed with axes. The mesh and the canvas are
// the caller's.
#pragma once

class coremesh;
class drawing;
class dpoint3vector;
class lvector;

namespace plot {
// Cells of the mesh (of the region filter; 0 all) at the given node
// coordinates: painted, each cell filled in the level colour of its value
// among count colours and outlined in black (a cell of region 0 is the
// internal error "ZERO REGION"); otherwise a wire frame whose sides are
// drawn once, in the colour of the cell that draws them.
void draw_mesh(const coremesh& mesh, drawing& canvas, const dpoint3vector& xyz,
               const lvector& values, int region, bool painted, int count);
// The mesh (or its cells of one region) over its box widened by 5% with the
// aspect kept, axes with the two labels; nothing for a mesh without nodes.
void show_mesh(const coremesh& mesh, drawing& canvas, const double box[4], const dpoint3vector& xyz,
               const char* xlabel, const char* ylabel, const lvector& values, bool painted,
               int count);
void show_compmesh(const coremesh& mesh, drawing& canvas, const double box[4], const char* xlabel,
                   const char* ylabel, const lvector& values, bool painted, int count);
void show_region_mesh(const coremesh& mesh, drawing& canvas, int region, const dpoint3vector& xyz,
                      const char* xlabel, const char* ylabel, const lvector& values, bool painted,
                      int count);
} // namespace plot
