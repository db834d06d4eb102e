// sliverrepair: the last repair of a region's tetrahedra after its front and
// repair passes. A sliver (four nearly coplanar nodes: a tiny radius ratio
// with no short edge) spoils the conditioning of the system and the error
// estimate. Each cell of the region below the goal is worked on by the
// local changes that keep the boundary: two cells across an inner face
// become three (face swap), the ring of cells around an inner edge is
// retriangulated without the edge (edge removal), an interior node moves
// within its cells, a node inside a flat outer face slides in its plane and
// one on a crease of an outer face along the crease (the boundary, and so
// the volume, stay as they are), and, where asked, a node on the line
// between two flat outer faces slides along it and an edge is split at its
// middle. Where asked, a node that no aimed move
// lifts searches its neighbourhood step by step first. A change is made
// only when it raises the smallest score (the radius ratio, see repair) of
// the cells it replaces.
#pragma once

#include <vector>

class compmesh;

namespace sliverrepair {

// The radius ratio 3 r / R of the tetrahedron of the four nodes (1 for the
// regular one), or -1 when its volume is not positive.
double ratio(const compmesh& mesh, int a, int b, int c, int d);
// The same for a live cell.
double cell_ratio(const compmesh& mesh, int cell);

// Repairs the cells of the region whose score is below the goal; the
// changes made. A cell's score is its radius ratio; with a floor angle
// (radians), a cell of ratio above 0.15 whose smallest dihedral angle is
// below the floor scores below the goal too (in proportion to the angle,
// and no lower than 0.15), so that the repair lifts small angles as well and
// trades neither for the other. A node inside a flat face of the boundary
// ids `outer` (faces with no cells of another region to come) may slide in
// its plane. With `split_below` set, a cell that none of these lifts has
// each of its nodes in turn step along the axes (in its plane, if it
// slides) to where its cells score best; a cell below `split_below` that
// none of these lifts has the
// edge split (inside the region, or on the line, crease or flat outer face
// it lies on) whose halves lift its ring of cells most, when they do. With a floor
// angle, a cell of ratio 0.15 or more whose nodes all lie on the boundary
// is left once a pass cannot lift it.
int repair(compmesh& mesh, int region, double goal, const std::vector<int>& outer,
           double floor_angle = 0, double split_below = 0);

} // namespace sliverrepair
