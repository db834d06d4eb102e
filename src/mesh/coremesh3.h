// coremesh3: the operations of a mesh of tetrahedra: neighbour links of one
// cell, around a node and over a region, and the tetrahedron constructor.
#pragma once

class coremesh;
class lvector;

namespace coremesh3 {
// Relinks the four faces of a cell; work: scratch list. Returns the cell.
int cell_nabors3(coremesh& mesh, int cell, lvector& work);
// Relinks every live cell of the region (0: all).
void resolve_nabors3(coremesh& mesh, int region);
// Relinks every cell around the node.
void node_nabors3(coremesh& mesh, int node, lvector& work);
void renabor_node3(coremesh& mesh, int node);
// A new tetrahedron (a, b, c, d) of the region, listed at its nodes; its signed
// volume joins the mesh's running total.
int new_tet(coremesh& mesh, int a, int b, int c, int d, int region);
} // namespace coremesh3
