// The input of the mesh generators, read from the problem record, and the
// problem's own mesh.
#include "mesh/gridinput.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "mesh/compmesh.h"
#include "problem/pdedat.h"

// Carries data between the problem record and the mesh generators. gridinput::of takes a snapshot
// of the controls and borrows pointers to the larger parts, new_mesh replaces the mesh the problem
// owns, and give_back returns the start time and step of an import. The fields an import sets keep
// their defaults in of, so give_back changes nothing until imported is set.
gridinput gridinput::of(pdedat* p)
{
    TraceGuard tg("gridinput::of");
    gridinput in;
    in.run = p;
    in.owner = p;
    in.title = p->title();
    in.dimension = p->dimension;
    in.basis = p->basis;
    in.stage = p->stage;
    in.run_mode = p->run_mode;
    // The settings are copied by value: a later change to the problem's controls does not reach
    // this record.
    const runsettings& s = p->ctl;
    in.ngrid = s.ngrid, in.ngridx = s.ngridx, in.ngridy = s.ngridy;
    in.nodelimit = s.nodelimit;
    in.relax2 = s.relax2, in.relax3 = s.relax3;
    in.gridarc = s.gridarc, in.aspect = s.aspect, in.grow3 = s.grow3, in.grow2 = s.grow2;
    in.curvature = s.curvature, in.curvefactor = s.curvefactor;
    in.bend_fraction = s.bend_fraction, in.excluderange = s.excluderange;
    in.relax = s.relax, in.breaks = s.breaks, in.proximity = s.proximity;
    in.sheetlinks = s.sheetlinks, in.regular_mesh = s.regular_mesh;
    in.align_mesh = s.align_mesh, in.print_grid = s.print_grid, in.curvegrid = s.curvegrid;
    in.debug_grid = s.debug[dbg::GRID], in.debug_grid3 = s.debug[dbg::GRID3];
    in.debug_domain = s.debug[dbg::DOMAIN];
    in.debug_linkcheck = s.debug[dbg::LINKCHECK], in.debug_linkhalt = s.debug[dbg::LINKHALT];
    in.description = p->domain_def.get();
    in.active = p->active_domain;
    // The address of a member of the problem, so the record must not outlive it.
    in.activity = &p->activity;
    in.formulation = p->formulation.get();
    in.transfer = p->mesh_transfer;
    in.mesh = p->mesh;
    return in;
}

compmesh* gridinput::new_mesh(pdedat* problem)
{
    TraceGuard tg("gridinput::new_mesh");
    // Cleared before the owner lets the mesh go, so that the problem does not keep a pointer to a
    // deleted mesh. A mesh owned elsewhere is merely unlinked, when the new one is stored below.
    if (problem->mesh && problem->mesh == problem->own_mesh.get()) problem->mesh = nullptr;
    problem->own_mesh.clear();
    auto* m = new compmesh(problem, problem->basis, true, true);
    // The deleter takes off the same sizeof(compmesh) that is added below, which keeps the
    // thread's byte count balanced over the life of the mesh.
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
    // A plain link beside the owning own_mesh; the caller gets the same pointer and must not
    // delete it.
    problem->mesh = m;
    return m;
}

void gridinput::give_back(pdedat* problem) const
{
    TraceGuard tg("gridinput::give_back");
    if (!imported) return;
    if (has_time) problem->ctl.starttime = time;
    if (has_dt) problem->dt = dt;
    // Applies to each import, also one that brought neither time nor step.
    problem->ctl.initgridlimit = 0;
}
