// fittags: points tied to the mesh. Point parameters and plot points that lie
// on a joint of the domain take the mesh node at that joint, so that they
// follow the mesh when it moves. Runs on the solver thread with the
// problem's point evaluator; the problem is borrowed.
#pragma once

class nvector;
class pdedat;
class treevector;

namespace fittags {

// Ties each point parameter that lies on a joint of the domain to the mesh
// node at that joint (the parameter's joint tag; 0 on no joint).
void tag_movable_points(pdedat* problem);
// The same for the points of a plot whose tag is above 0.
void tag_movable_atpoints(pdedat* problem, const treevector& points, nvector& tags);
// The mesh node at joint j of the domain, 0 none.
int joint_node(const pdedat* problem, int j);

} // namespace fittags
