// loading: the equation numbering of a problem on its current mesh and the
// row structure of its space Jacobian. map_matrix numbers the unknowns (node
// unknowns node by node, then the active scalars, then the constraints),
// tabulates the boundary lists, links the nodes, renumbers them for a narrow
// band when asked and lays out every entry that assembly adds into. The
// results live in the problem's assembly record; nothing here owns anything.
#pragma once

class SparseMx;
class lvector;
class pdedat;

namespace loading {

// The whole preparation; status (0 none) is handed to the problem's status
// report after each phase.
void map_matrix(pdedat* problem, int status);
// The node graph of all n nodes of the mesh: row i lists the nodes of the
// cells around node i (itself included), with the periodic partners linked
// across their boundary; an inactive node links only itself.
void link_matrix(pdedat* problem, SparseMx& graph, int n, int basis);
// The graph of the cells of one region (filter > 0), one material (filter
// < 0) or all cells (0): nodes get local numbers in first-seen order; list
// receives the node of each local number and map the local number of each
// mesh node (0: not selected).
void link_matrix(pdedat* problem, SparseMx& graph, lvector& list, lvector& map, int filter,
                 int basis);

} // namespace loading
