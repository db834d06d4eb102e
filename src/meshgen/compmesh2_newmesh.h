// compmesh2 (generation): the 2D meshes that the node front makes: a plane
// domain's mesh from its laid-out boundary, the mesh of one extrusion sheet,
// and the clean-up by relaxation method. They drive the front and the relaxer
// and leave the mesh's own steps (boundary ids, edge nodes, periodic pairs,
// contact splits: mesh/compmesh2.h) to the mesh. The meshes and domains are
// the callers'.
#pragma once

class compmesh;
struct gridinput;
class dvector;
class lvector;
class treeval;
class treevector;

namespace compmesh2 {
// Builds the triangle mesh of a plane domain whose boundary is laid out:
// the front, boundary ids, the clean-up by the relaxation method and option,
// edge nodes of the problem basis when asked, periodic pairs and contact
// splits. False when the front failed. The input is the problem's (none: a
// mesh of no problem).
bool newmesh(compmesh& mesh, const gridinput* input, int count, bool midsides, const char* name,
             int method, int option, int surface);
// The mesh of extrusion sheet k (the mesh's domain is its surface domain,
// boundary nodes laid out on the sheet): named "Surface '<name>' Mesh" or
// "Surface <k> Mesh", no edge nodes, clean-up by stretching; the domain's
// bounds grow over the nodes. False when the front failed.
bool grid_surface(compmesh& mesh, const gridinput* input, int k);
// Relaxation by method: 1 stretching, 2 apex relaxation, 3 the barrier
// relaxer; skip: regions whose cells do not pull (stretching). With sheet
// functions, gradients and the evaluator, methods 1 and 2 keep the nodes on
// the sheets (see coremesh2::stretch_mesh).
void relax_select(compmesh& mesh, double tolerance, int method, int option, const dvector& scales,
                  const lvector& skip, const treevector* funs = nullptr,
                  const treevector* grads = nullptr, treeval* ev = nullptr);
} // namespace compmesh2
