// plotbase2: the plot mesh of a 2D plot (contour, surface, vector): the cells
// of the plot domain copied from the computational mesh, refined to the
// requested resolution, made linear, trimmed to a zoom or frame box, with the
// boundary and feature edges marked and the nodes split at material
// interfaces; nodes moved to their ON GRID positions; the grid of a matrix
// plot; world points kept off the axis of symmetry. Each works on the plot
// base passed in (trees/plotbase.h), which owns what is built.
#pragma once

class plotmesh;
struct plotbase;

namespace plotbase2 {
// Builds the plot mesh of a 2D plot from the selected cells.
void copy_2d_cells(plotbase& base);
// Selects the cells and nodes of the plot domain and finds the corner cells.
void map_2dplot_cells(plotbase& base);
// Selects a cell of the source mesh with its nodes.
void include_cell(plotbase& base, int cell);
// The source cell holding (x, y), selected with its nodes; 0 when none does.
int include_point(plotbase& base, double x, double y);
// Moves every plot node to its ON GRID position.
void move_plot_grid(plotbase& base);
// The grid of a matrix plot of rows x columns values over its VS arrays.
bool build_matrixgrid(plotbase& base, int rows, int columns);
// World points at least the domain's tolerance off the axis: code 5 (radius
// along y) raises y, code 6 (radius along x) raises x.
void off_axis2(plotbase& base, int code);
// Face ids of a finished mesh of triangles: 1 on domain and material
// boundaries, 2 on feature lines inside one material (0 when feature lines
// are not drawn: featureplot 255), 0 elsewhere.
void normalise_faceids(plotmesh& mesh, int featureplot);
} // namespace plotbase2
