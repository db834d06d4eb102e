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
int refine(compmesh& mesh, double split_limit, double merge_limit, int node_limit, bool merge);
// Undo the last split that made the cell when its family's errors are all
// below the limit; the number of cells removed (0: nothing merged).
int merge1(compmesh& mesh, int cell, double limit);
int merge2(compmesh& mesh, int cell, double limit);
} // namespace comprefine
