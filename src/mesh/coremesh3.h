// coremesh3: the operations of a mesh of tetrahedra: neighbour links of one
// cell, around a node and over a region, the tetrahedron constructor, and the
// smoother by weighted centroids.
#pragma once

class coremesh;
class dvector;
class lvector;

namespace coremesh3 {
// Relinks the four faces of a cell; work: scratch list. Returns the cell.
int cell_nabors3(coremesh& mesh, int cell, lvector& work);
// Relinks every live cell of the region (0: all).
void resolve_nabors3(coremesh& mesh, int region);
// Relinks every cell around the node.
void node_nabors3(coremesh& mesh, int node, lvector& work);
// Relinks every cell of the list.
void cells_nabors3(coremesh& mesh, const lvector& cells);
void renabor_node3(coremesh& mesh, int node);
// A new tetrahedron (a, b, c, d) of the region, listed at its nodes; its signed
// volume joins the mesh's running total.
int new_tet(coremesh& mesh, int a, int b, int c, int d, int region);
// Moves every live interior node (of the region, 0: all) half-way to the
// centroid of its cells' centroids weighted by their squared distances in
// units of the cell's mean node spacing, pass after pass while the root mean
// square of the moves, each in units of its node's spacing, is not below the
// tolerance, at most 101 passes. Returns the passes made.
int stretch_mesh3(coremesh& mesh, double tolerance, int region, const dvector& scales);
} // namespace coremesh3
