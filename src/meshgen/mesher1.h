// mesher1: the mesher driver of one-dimensional problems: lays nodes and line
// cells of the problem's basis along the edges of the built domain into the
// problem's mesh. The mesh and domain belong to the problem.
#pragma once

class pdedat;

namespace mesher1 {
// Fills the problem's mesh; returns the next run state.
int grid1d(pdedat* problem);
} // namespace mesher1
