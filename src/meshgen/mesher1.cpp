// mesher1: the 1D mesher driver.
#include "meshgen/mesher1.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "domain/domain.h"
#include "domain/finder.h"
#include "fem/PDEThread.h"
#include "fem/basistable.h"
#include "fem/control.h"
#include "fem/pdedat.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh1.h"
#include "mesh/compmesh2.h"
#include "mesh/meshlog.h"

int mesher1::ngrid_of(const pdedat* p)
{
    return p->ctl.ngrid > 0 ? p->ctl.ngrid : control::ngrid_default(p->dimension);
}

compmesh& mesher1::mesh_of(pdedat* p)
{
    if (!p->mesh || !p->active_domain) Thrower::internal_error("Mesh Generation Without a Domain");
    p->mesh->dom = p->active_domain;
    return *p->mesh;
}

int mesher1::grid1d(pdedat* problem)
{
    TraceGuard tg("mesher1::grid1d");
    compmesh& m = mesh_of(problem);
    domain& d = *m.dom;
    d.build_features(ngrid_of(problem));
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    compmesh1::oned_cells(m);
    return PDEThread::st_analyze;
}
