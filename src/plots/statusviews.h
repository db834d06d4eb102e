// doplot: the status views of a problem: its domain while it is built and
// its mesh as the generators and the refinement make it, drawn in the
// problem's status canvas (problem/statusview.h; none: nothing is drawn)
// and remembered so that a rotation or a refresh draws them again. Also the
// domain pictures of the domain build and the inspection of bad cells,
// installed for a run by status_attach. Everything runs on the calling
// thread; the canvas is shown through the GUI thread.
#pragma once

#include "baselib/points.h"

#include <memory>

class canvaswindow;
class coremesh;
class drawing;
class pdedat;
struct domain;

namespace doplot {
// Shows the mesh (k: its dimension, 0 the mesh's own; 1D meshes are not
// shown) under the caption, under the plot lock, and remembers it. The four
// values go to the 3D view: region, layer, colour count, fixed colour.
void status_mesh(const coremesh& mesh, int k, const char* caption, int region = 0, int layer = 0,
                 int colours = 0, int fixed = 0);
// Shows the domain under the caption, with the point marked "X" when given,
// and remembers it.
void status_domain(pdedat* problem, const domain& dom, const char* caption, int a = 0, int b = 0,
                   const dpoint3* point = nullptr);
// Draws the remembered status view again (nothing when none is remembered).
void status_refresh(pdedat* problem);
// The status view drawn again after its viewpoint was turned (GUI thread,
// under the plot lock): a bad cell under inspection, the domain, or the 3D
// mesh from the faces kept when it was shown (the mesh itself is not read).
void status_turn(pdedat* problem);
// The problem's status canvas, shown in the window (none: drawn unseen),
// made the canvas of the status views and of the mesh inspection; the caller
// owns it and lets go of it with status_detach before it goes.
std::unique_ptr<drawing> status_canvas(pdedat* problem, canvaswindow* window);
void status_detach(pdedat* problem, const drawing* canvas);
// For a run of the problem: the domain build shows its regions and outline
// in the status canvas (when it has one), a bad cell of a 3D mesh is shown
// there and asked about before the mesh check goes on, and so is the 3D
// front at a node the link check finds inside a cell (drawn again on a turn
// of the pane while it is on show).
void status_attach(pdedat* problem);
} // namespace doplot
