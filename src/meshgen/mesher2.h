// mesher2: the mesher driver of plane problems: lays out the boundary nodes
// of the built domain, builds the triangle mesh with the node front and its
// clean-up, adds the edge nodes of the problem's basis, pairs periodic nodes
// and splits contact boundaries. The mesh and domain belong to the problem.
#pragma once

class compmesh;
struct domain;
struct gridinput;

namespace mesher2 {
// Fills the problem's mesh; true when it was made. A front that fails raises
// "Mesh Generation Failed". A mesh import gives its start time and step back
// in the input.
bool grid2d(gridinput& input);
// The front decides sides and crossings from differences of coordinates: a
// boundary spacing (of the mesh's edge nodes on d's edges) of fewer than
// 10^8 steps of the numbers near the domain is refused at its edge, before
// meshing. The 3D surfaces are held to the same.
void check_resolution(const compmesh& mesh, const domain& d);
} // namespace mesher2
