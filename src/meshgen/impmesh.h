// impmesh: installs the mesh of a mesh transfer (TRANSFERMESH) as the
// problem's mesh in place of mesh generation, after checking the saved
// vertex, edge and region descriptions against the domain of the script. The
// transfer record stays its owner's; the mesh gets copies of everything.
#pragma once

class compmesh;
struct gridinput;
struct xferrec;

namespace impmesh {
// Fills the mesh (domain attached, empty) from the record, renumbering the
// saved nodes and cells through the record's maps; gives the problem's start
// time and time step back in the input when the record carries them (none: a
// mesh of no problem). True when installed; a mismatch with the domain is a
// script error at the transfer declaration.
bool importmesh(compmesh& mesh, const xferrec& record, gridinput* input);
} // namespace impmesh
