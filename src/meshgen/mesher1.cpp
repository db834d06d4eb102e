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
#include "mesh/meshlog.h"
#include "problem/pdedat.h"

int mesher1::ngrid_of(const pdedat* p)
{
    return p->ctl.ngrid > 0 ? p->ctl.ngrid : runsettings::ngrid_default(p->dimension);
}

compmesh& mesher1::mesh_of(pdedat* p)
{
    if (!p->mesh || !p->active_domain) Thrower::internal_error("Mesh Generation Without a Domain");
    p->mesh->dom = p->active_domain;
    return *p->mesh;
}

compmesh* mesher1::new_mesh(pdedat* problem)
{
    TraceGuard tg("mesher1::new_mesh");
    if (problem->mesh && problem->mesh == problem->own_mesh.get()) problem->mesh = nullptr;
    problem->own_mesh.clear();
    auto* m = new compmesh(problem, problem->basis, true, true);
    problem->own_mesh.reset(m, [](compmesh* c) {
        delete c;
        threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(compmesh)));
    });
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(compmesh)));
    m->keep_history = 0;
    m->periodic_refine = 1;
    // SELECT CURVEGRID and CURVEALL (a mesh mover sets CURVEALL): boundary
    // nodes on curves and curved cells along them, or everywhere.
    m->curvegrid = problem->ctl.curvegrid;
    m->curveall = problem->ctl.curveall;
    m->subsplits =
        problem->ctl.subsplits; // SELECT SUBSPLITS: tetrahedra refine their longest edges first
    m->problem_basis = problem->basis;
    m->dom = problem->active_domain;
    problem->mesh = m;
    return m;
}

bool mesher1::grid1d(pdedat* problem)
{
    TraceGuard tg("mesher1::grid1d");
    compmesh& m = mesh_of(problem);
    domain& d = *m.dom;
    d.build_features(ngrid_of(problem));
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    compmesh1::oned_cells(m);
    return true;
}
