// mesher1: the mesher driver of one-dimensional problems: lays nodes and line
// cells of the problem's basis along the edges of the built domain into the
// problem's mesh. The mesh and domain belong to the problem.
#pragma once

class compmesh;
class pdedat;

namespace mesher1 {
// Fills the problem's mesh; true when it was made (a failure raises).
bool grid1d(pdedat* problem);
// Makes the problem's own mesh in the problem's basis on the active domain
// (dropping one made before) and makes it the run's mesh.
compmesh* new_mesh(pdedat* problem);

// What every driver starts from: the problem's mesh, tied to its active
// domain (an internal error without either), and its NGRID (the dimension's
// default when the script gives none).
compmesh& mesh_of(pdedat* problem);
int ngrid_of(const pdedat* problem);
} // namespace mesher1
