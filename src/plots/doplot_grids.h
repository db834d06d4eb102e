// doplot: the GRID plots of 1D and 3D problems, drawn by the plot driver on
// its canvas: the mesh nodes of a 1D problem at the positions one
// expression gives them, and the outer faces of a 3D mesh deformed by three
// position expressions. The record and canvas are borrowed.
#pragma once

class drawing;
class pdedat;
struct plotrec;

namespace doplot {
// The GRID of a 1D or 3D problem (kinds gridplot1 and gridplot3) on the
// canvas (none: nothing is drawn); true when a picture was drawn.
bool mesh_grid(plotrec& rec, pdedat* problem, drawing* canvas);
// The legend strip of a 3D GRID: its titles and the viewpoint it is seen from.
void grid_3d_legend(drawing& canvas, const plotrec& rec);
} // namespace doplot
