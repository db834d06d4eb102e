// compmesh1: the boundary node layout of a computational mesh before any cell
// exists: a node at every domain joint, graded nodes along every boundary
// edge (image edges copy their source), and in one dimension the line cells
// along the laid-out edges. Each works on the compmesh passed in, whose
// domain must be attached; none keeps state.
#pragma once

class compmesh;

namespace compmesh1 {
// A node at every live joint; periodic partner joints give partner nodes.
void joint_nodes(compmesh& mesh);
// Every live boundary edge (sheet 0 for a plane domain), then the image edges.
void grid_edges(compmesh& mesh, int sheet);
// Nodes along one edge at the spacing of its samples.
void edge_layout(compmesh& mesh, int edge);
// Nodes along one edge of a domain meshed on its table grid: where the edge
// crosses the grid lines, at the table's heights.
void edge_table(compmesh& mesh, int edge);
// The image edge of every periodic pair receives its source's nodes.
void copy_periodics(compmesh& mesh);
// Line cells of the problem's basis along every laid-out edge, linked, with
// jump points doubled.
void oned_cells(compmesh& mesh);
} // namespace compmesh1
