// comprefine3: refinement and coarsening of tetrahedral computational meshes:
// the split of a cell's chosen edge in every cell of the ring around it (with
// the periodic image of the edge), and the merge of split edge rings back
// into the cells they came from. Nothing here keeps state.
#pragma once

class compmesh;

namespace comprefine3 {
// Splits the cell's chosen edge throughout its ring (and the image ring).
void subdivide3(compmesh& mesh, int cell);
// Merges the ring split that made the cell when every cell of it has an error
// not above the limit; the number of cell pairs merged (0: nothing merged).
int merge3(compmesh& mesh, int cell, double limit);
} // namespace comprefine3
