// mesh3: the repair loop of the tetrahedron mesh of one layer region, run
// after the volume front has filled it. The front and the relaxer belong to
// the mesh generator, so the loop reaches them through the hooks given; it
// keeps no state.
#pragma once

#include <functional>
#include <vector>

class compmesh;
struct dpoint3;

namespace mesh3 {

struct repair_hooks
{
    // The target cell size at a point (the front's size field).
    std::function<double(const dpoint3& point)> size;
    // Relaxes the interior nodes of the region to the tolerance (nothing when
    // the run's 3D relaxation is off).
    std::function<void(double tolerance, int region)> relax;
    // Relaxes from the listed nodes (ascending; they may include nodes that
    // are not interior nodes of the region, which stay) outwards as far as
    // the moves reach. When given, the relaxation after a repair pass starts
    // from what the pass changed instead of taking the whole region.
    std::function<void(double tolerance, int region, const std::vector<int>& nodes)> relax_nodes;
    // Dead cells and nodes are compressed out at the end; a caller that
    // still holds node numbers of the mesh (the 3D driver between layers)
    // leaves them in place and compresses once when it is done.
    bool compress = true;
};

// Relaxes the region, then up to ten passes refresh the spacing of its
// interior nodes from the size field, repair flat cells and remove long
// edges (the length limit tightening by 0.025 a pass from 1.4), relaxing
// after every pass that changed something (from the nodes of the cells it
// changed and the nodes it moved, when the hooks can relax a list and those
// are at most half the region's interior nodes), until a pass changes
// nothing.
// Dead cells and nodes are compressed out when anything was repaired (and
// the hooks ask for it), so node and cell numbers change then. Returns the repairs made; 0 when the
// run was stopped meanwhile (the mesh is then not compressed).
int relax_hooks3(compmesh& mesh, int region, const repair_hooks& hooks);

} // namespace mesh3
