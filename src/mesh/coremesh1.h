// coremesh1: the operations of a mesh of line cells: the neighbour links,
// rebuilt from the node-cell lists, and the spreading of points along a line.
#pragma once

class coremesh;
class dvector;

namespace coremesh1 {
// Every neighbour entry rebuilt; the lines must run one way along the mesh
// ("Bad 1D Nabors" otherwise).
void resolve_nabors1(coremesh& mesh);
// Positions X and spacings W along a line of length L whose spacing grows at
// rate r from s0 at its start and s1 at its end, never above smax; at least
// cmin intervals. A length of 0 or less gives the single position 0.
void spreadout(dvector& X, dvector& W, double s0, double smax, double s1, double L, double r,
               int cmin);
} // namespace coremesh1
