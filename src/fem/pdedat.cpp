/*
 * Sets up and tears down the state of one problem: its formulas, domain, mesh and links to the
 * running thread and its panel. A problem built with an owner stores itself in the panel and binds
 * the workspace of the calling thread; the destructor withdraws both links before freeing what it
 * owns. new_mesh replaces the owned mesh, and earlier pointers to it become invalid. Jobs go to
 * the owner's pool or run inline, and the fit flags are exchanged between threads through atomic
 * access.
 */
#include "fem/pdedat.h"

#include "app/PDEPage.h"
#include "app/PDEPanel.h"
#include "app/SidePanel.h"
#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domainspec.h"
#include "fem/PDEThread.h"
#include "fem/evalworkspace.h"
#include "mesh/compmesh.h"
#include "reader/rdpde.h"
#include "trees/formulas.h"
#include "trees/trees.h"

#include <cstdio>

// Without an owner the problem still gets its formulas and domain, but no workspace is bound and
// jobs run inline.
pdedat::pdedat() : pdedat(nullptr, "", "", 0, false) {}

pdedat::pdedat(PDEThread* owner, const char* problem_name, const char* problem_folder,
               int stage_number, bool batch)
{
    TraceGuard tg("pdedat::construct");
    thread = owner;
    if (owner) {
        control_word = owner->control_word;
        page_link = owner->page_link;
        page = owner->page.load();
        if (page) {
            panel = page->panel;
            side = &panel->side;
            progress = &side->progress;
            panel->problem.store(this);
            for (StatusPlot& p : side->plots)
                p.clear();
        }
    }
    stage = stage_number;
    batch_child = batch ? 1 : 0;
    name.assign_cstr(problem_name);
    folder.assign_cstr(problem_folder);
    formulation = new formulas(this);
    // Each count made beside an allocation has its negative beside the matching delete, so the two
    // must be changed together.
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(formulas)));
    domain_def = new domainspec(this);
    active_domain = domain_def;
    // The solver thread's own workspace serves the problem on that thread.
    if (owner) {
        workspace = threadinfo::current()->evalws;
        if (workspace) workspace->bind(this);
    }
    frames();
    set_textsize(35, 42);
}

pdedat::~pdedat()
{
    if (panel) {
        pdedat* me = this;
        // Clears the panel's pointer only if it still refers to this problem; a newer problem
        // stored there meanwhile is kept.
        panel->problem.compare_exchange_strong(me, nullptr);
    }
    if (workspace && workspace->problem == this) workspace->problem = nullptr;
    if (own_mesh) {
        // mesh may alias the owned mesh or point to another one. Only the alias is cleared, and a
        // foreign mesh is not deleted.
        if (mesh == own_mesh) mesh = nullptr;
        delete own_mesh;
        threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(compmesh)));
    }
    delete domain_def;
    trees::release_tree(halt_condition);
    trees::release_tree(fit_mass);
    trees::release_tree(fit_stiff);
    trees::release_tree(fit_bdry);
    delete reader;
    delete formulation;
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(formulas)));
    records.release();
    delete eigen_summary;
}

compmesh* pdedat::new_mesh()
{
    TraceGuard tg("pdedat::new_mesh");
    // The old mesh is freed before the new one is built, so the two never occupy memory together.
    if (own_mesh) {
        if (mesh == own_mesh) mesh = nullptr;
        delete own_mesh;
        own_mesh = nullptr;
        threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(compmesh)));
    }
    own_mesh = new compmesh(this, basis, true, true);
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(compmesh)));
    own_mesh->keep_history = 0;
    own_mesh->periodic_refine = 1;
    // SELECT CURVEGRID and CURVEALL (a mesh mover sets CURVEALL): boundary
    // nodes on curves and curved cells along them, or everywhere.
    own_mesh->curvegrid = ctl.curvegrid;
    own_mesh->curveall = ctl.curveall;
    own_mesh->problem_basis = basis;
    own_mesh->dom = active_domain;
    mesh = own_mesh;
    return mesh;
}

void pdedat::log(const char* text, const char* tail)
{
    TraceGuard tg("pdedat::log");
    if (thread) thread->log_elapsed_time(text, tail);
}

void pdedat::mark_defective(int kind, const char* what)
{
    TraceGuard tg("pdedat::mark_defective");
    // Kinds are bits that accumulate: 1 followed by 4 leaves 5. They are recorded even without a
    // thread, and must fit in eight bits.
    defect |= static_cast<std::uint8_t>(kind);
    if (!thread) return;
    thread->defective.store(true);
    char line[256];
    std::snprintf(line, sizeof line, "%s\n", what ? what : "");
    thread->log_elapsed_time("Run defective: ", line);
}

ServicePool* pdedat::pool() const
{
    return thread ? thread->pool : nullptr;
}

void pdedat::parallel_for(servicejob job, void* data, int n, const char* job_name)
{
    TraceGuard tg("pdedat::parallel_for");
    ServicePool* p = pool();
    if (!p || p->workers() < 2) {
        // The job gets the whole range 1..n as worker 1. With n = 0 it is still called, with the
        // empty range 1..0.
        job(data, 1, n, 1);
        return;
    }
    p->parallel_for(job, data, n, job_name);
}

// Stores the set as the active one in every case; the result only says whether it must be solved
// as nonlinear.
bool pdedat::select_set(const nvector& vars)
{
    TraceGuard tg("pdedat::select_set");
    active.assign(vars);
    if (ctl.nonlinear != 0) return true;
    // A set is nonlinear as soon as one of its variables is.
    for (int k = 1; k <= vars.length(); ++k) {
        const int v = vars[k];
        if (v >= 1 && v <= variables.count() && (variables[v]->flags & varflag::nonlinear))
            return true;
    }
    return false;
}

int pdedat::node_count() const
{
    return mesh ? mesh->nnodes : 0;
}

int pdedat::cell_count() const
{
    return mesh ? mesh->ncells : 0;
}

bool pdedat::fit_current(int f) const
{
    if (f < 1 || f > fit_valid.length()) return false;
    // atomic_ref needs a non-const object, hence the cast; the flag is only read. The acquire
    // pairs with the release in set_fit_current, so a reader that sees 1 also sees what was
    // written before the flag was set.
    auto& flag = const_cast<std::uint8_t&>(fit_valid.store()[f]);
    return std::atomic_ref<std::uint8_t>(flag).load(std::memory_order_acquire) != 0;
}

void pdedat::set_fit_current(int f, bool current)
{
    TraceGuard tg("pdedat::set_fit_current");
    // Setting a flag out of range is an error, whereas fit_current simply answers false for it.
    if (f < 1 || f > fit_valid.length())
        Thrower::internal_error(threadinfo::format("Fit %d has no storage", f));
    std::atomic_ref<std::uint8_t>(fit_valid.store()[f])
        .store(current ? 1 : 0, std::memory_order_release);
}
