// meshview: the inspection views of a bad tetrahedron. When a mesh check
// finds an inverted cell it shows the cell in 3D on the problem's status
// canvas (the cells around its nodes, their node numbers, its neighbours)
// and asks whether to go on or back to the editor. The views are drawn from
// one inspection state for the whole program; the meshes, canvas and
// viewpoint in it are borrowed. A rotation of the status pane redraws the
// node view while a node view mesh is set, else the cell view while a cell
// view mesh is set.
#pragma once

#include "baselib/bvector.h"
#include "baselib/lvector.h"
#include "baselib/points.h"

#include <cstdint>

class coremesh;
class drawing;
struct viewpoint;

namespace meshview {

struct inspection
{
    coremesh* node_mesh = nullptr;  // borrowed: the node view's mesh
    coremesh* cell_mesh = nullptr;  // borrowed: the cell view's mesh
    drawing* canvas = nullptr;      // borrowed: the problem's status canvas
    viewpoint* view = nullptr;      // borrowed: the problem's viewpoint
    int cell = 0;                   // the cell inspected, 0 none
    int face = 0;                   // a face of that cell (cell view)
    lvector nodes;                  // the nodes listed
    std::uint8_t pairs = 0;         // join every two listed nodes by a line
    double margin = 0;              // added around each listed node for the box
    lvector loop;                   // a closed polygon of nodes
    std::uint8_t segment = 0;       // draw the segment of points 0 and 1
    std::uint8_t quadrilateral = 0; // draw the quadrilateral of points 0..3
    dpoint3 points[6];
    bvector cell_flags; // by cell: with a filter value, only cells flagged so
    std::uint8_t filter = 0;
    bvector node_flags; // by node: edges between flagged nodes stand out

    // Empties both views (the canvas and viewpoint stay); with the cell.
    void clear(bool with_cell);
};

// The inspection state of the program.
inspection& state();
// Shows the cell of the mesh in the node view and asks "Continue" or "Edit"
// with the message; the views are empty again afterwards, also when Edit
// ends the run.
void debug_cell(coremesh& mesh, int cell, int flag, const char* message);
// The node view of the state: the listed nodes (or the cell's), the cells
// around them, the cell's neighbours and the node numbers.
void show_nodes();
// The cell view of the state: every cell of the cell view mesh.
void show_cells();
// The edges of one tetrahedron as lines in space (curved edges through
// their edge nodes); other cells draw nothing.
void draw_cell(drawing& canvas, const coremesh& mesh, int cell);
} // namespace meshview
