// mesher1: the mesher driver of one-dimensional problems: lays nodes and line
// cells of the problem's basis along the edges of the built domain into the
// problem's mesh. The mesh and domain belong to the problem; the drivers read
// the problem through the input of its mesh (mesh/gridinput.h), which the
// grid step fills as it starts.
#pragma once

class compmesh;
struct gridinput;

namespace mesher1 {
// Fills the problem's mesh; true when it was made (a failure raises).
bool grid1d(const gridinput& input);

// What every driver starts from: the problem's mesh, tied to its active
// domain (an internal error without either), and its NGRID (the dimension's
// default when the script gives none).
compmesh& mesh_of(const gridinput& input);
int ngrid_of(const gridinput& input);
} // namespace mesher1
