// comprefine: adaptive regridding of a computational mesh from its per-cell
// error estimate. count_splits says whether regridding is due; refine merges
// cells whose error is far below the target back into the cells they were
// split from and bisects cells whose error is above it, sweep after sweep,
// until nothing more is split. The 1D and 2D merges of single split pairs
// live here too; the 3D ones in comprefine3. Nothing here keeps state.
#pragma once

class compmesh;

namespace comprefine {
// Live cells whose error is strictly above the split limit, plus those not
// above it and strictly below the merge limit.
int count_splits(const compmesh& mesh, double split_limit, double merge_limit);
// Coarsens and refines by the error vector; cells split plus cells removed.
// The problem of the mesh (when it has one) gives the progress box, the
// interrupt poll, the debug levels and DEADSHARE.
int refine(compmesh& mesh, double split_limit, double merge_limit, int node_limit, bool merge);
// Undo the last split that made the cell when its family's errors are all
// below the limit; the number of cells removed (0: nothing merged).
int merge1(compmesh& mesh, int cell, double limit);
int merge2(compmesh& mesh, int cell, double limit);
// Whether the split that made the node can be undone under the limit: every
// cell of the node is live, has an error not above the limit and a last
// history code naming the node. For triangles the node's cells are then left
// in ring order from child 1.
bool can_merge1(const compmesh& mesh, int node, double limit);
bool can_merge2(compmesh& mesh, int node, double limit);
} // namespace comprefine
