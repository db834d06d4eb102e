// comprefine3: refinement and coarsening of tetrahedral computational meshes:
// the split of a cell's chosen edge in every cell of the ring around it (with
// the periodic image of the edge), and the merge of split edge rings back
// into the cells they came from. Nothing here keeps state.
#pragma once

class compmesh;
class lvector;

namespace comprefine3 {
// Splits the cell's chosen edge throughout its ring (and the image ring).
void subdivide3(compmesh& mesh, int cell);
// Merges the ring split that made the cell when every cell of it has an error
// not above the limit; the number of cell pairs merged (0: nothing merged).
// Splits of 4-node tetrahedra are never merged (0).
int merge3(compmesh& mesh, int cell, double limit);
// Whether the split of the edge k-M (M its new vertex) can be undone: every
// cell around the edge and its sibling across the face opposite k carry the
// codes of that split, are live and have errors not above the limit. Fills
// ring and codes (edge_ring) and the siblings in ring order.
bool can_merge3(compmesh& mesh, int k, int M, lvector& ring, lvector& siblings, lvector& codes,
                double limit);
// Merges each listed parent with its sibling; the number of pairs merged.
int merge_tet10(compmesh& mesh, const lvector& parents);
int merge_tet20(compmesh& mesh, const lvector& parents);
// After the image ring of a split on a periodic boundary was split: links the
// new cells of both sides across the boundary and makes the new nodes on it
// each other's images (left: the image side, right: the first side).
void pair_periodic_split3(compmesh& mesh);
} // namespace comprefine3
