// mesher2: the mesher driver of plane problems: lays out the boundary nodes
// of the built domain, builds the triangle mesh with the node front and its
// clean-up, adds the edge nodes of the problem's basis, pairs periodic nodes
// and splits contact boundaries. The mesh and domain belong to the problem.
#pragma once

class pdedat;

namespace mesher2 {
// Fills the problem's mesh; true when it was made. A front that fails raises
// "Mesh Generation Failed".
bool grid2d(pdedat* problem);
} // namespace mesher2
