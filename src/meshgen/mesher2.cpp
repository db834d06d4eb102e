// mesher2: the 2D mesher driver.
#include "meshgen/mesher2.h"
#include "meshgen/impmesh.h"
#include "meshgen/mesher1.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh1.h"
#include "mesh/compmesh2.h"
#include "mesh/finder.h"
#include "mesh/meshlog.h"
#include "mesh/xferrec.h"
#include "meshgen/compmesh2_newmesh.h"
#include "problem/pdedat.h"

using mesher1::mesh_of;
using mesher1::ngrid_of;

bool mesher2::grid2d(pdedat* problem)
{
    TraceGuard tg("mesher2::grid2d");
    compmesh& m = mesh_of(problem);
    domain& d = *m.dom;
    // The size field evaluates the spacing controls at every new node: one
    // evaluation workspace serves them all when the thread has none.
    const domaineval::scope evaluation(d);
    m.set_basis(basis::tri3);
    m.problem_basis = problem->basis;
    if (m.locator) m.locator->release();
    m.has_images = d.periodics.count() > 0 || d.jump_edges.length() > 0;
    m.nodes_resized();
    const xferrec* transfer = problem->mesh_transfer;
    if (transfer && transfer->mesh_mode) {
        // The mesh of an earlier run takes the place of generation.
        if (!impmesh::importmesh(m, *transfer)) Thrower::run_halted("Mesh Generation Failed");
    } else {
        const int ngrid = ngrid_of(problem);
        d.build_features(ngrid);
        compmesh1::joint_nodes(m);
        compmesh1::grid_edges(m, 0);
        if (!compmesh2::newmesh(m, ngrid, ngrid != 0, problem->title(), problem->ctl.relax2, 1, 0))
            Thrower::run_halted("Mesh Generation Failed");
    }
    for (int j = 1; j <= d.joints.count(); ++j)
        d.joints.joint(j).number = j;
    if (problem->ctl.print_grid || problem->ctl.debug[dbg::GRID])
        m.print(meshlog::stream(), "FINAL", 0);
    m.check_mesh(m.basis, 127);
    if (problem->run_mode == 1) problem->pause_quit("Final Mesh");
    m.blist.Release();
    return true;
}
