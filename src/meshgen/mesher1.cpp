// mesher1: the 1D mesher driver.
#include "meshgen/mesher1.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh1.h"
#include "mesh/compmesh2.h"
#include "mesh/finder.h"
#include "mesh/gridinput.h"
#include "mesh/meshlog.h"
#include "problem/runsettings.h"

int mesher1::ngrid_of(const gridinput& in)
{
    // Zero and negative counts both mean that the script gave none.
    return in.ngrid > 0 ? in.ngrid : runsettings::ngrid_default(in.dimension);
}

compmesh& mesher1::mesh_of(const gridinput& in)
{
    if (!in.mesh || !in.active) Thrower::internal_error("Mesh Generation Without a Domain");
    // The tie is set again on each call, so the mesh follows whichever domain is active now. The
    // input is const, but the mesh it points to is not.
    in.mesh->dom = in.active;
    return *in.mesh;
}

bool mesher1::grid1d(const gridinput& in)
{
    TraceGuard tg("mesher1::grid1d");
    compmesh& m = mesh_of(in);
    domain& d = *m.dom;
    // The work goes from features to joints, edges and cells.
    d.build_features(ngrid_of(in));
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    compmesh1::oned_cells(m);
    return true;
}
