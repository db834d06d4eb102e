// coremesh1: the operations of a mesh of line cells: the neighbour links,
// rebuilt from the node-cell lists.
#pragma once

class coremesh;

namespace coremesh1 {
// Every neighbour entry rebuilt; the lines must run one way along the mesh
// ("Bad 1D Nabors" otherwise).
void resolve_nabors1(coremesh& mesh);
} // namespace coremesh1
