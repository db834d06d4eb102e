/*
 * Builds and tears down the problem record, and gives the engine its shared services: names for
 * the run log, parallel loops, the active variable set and the validity flags of the fits. The
 * constructor leaves the parts empty for others to fill, while the destructor releases them in a
 * fixed order. Worker threads meet the fit flags only through fit_current and set_fit_current,
 * which pair their memory ordering.
 */
#include "problem/pdedat.h"

#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"

#include <cstdio>

pdedat::pdedat() : pdedat("", "", 0, false) {}

pdedat::pdedat(const char* problem_name, const char* problem_folder, int stage_number, bool batch)
{
    TraceGuard tg("pdedat::construct");
    // Points into this very record, so the controls read through the base are always those in ctl.
    controls = &ctl;
    stage = stage_number;
    batch_child = batch ? 1 : 0;
    name.assign_cstr(problem_name);
    folder.assign_cstr(problem_folder);
    frames();
    set_textsize(35, 42);
}

// The parts go first, in the order the record always dropped them: the mesh
// (never left as the run's mesh) after the assembled system, the domain description, the trees, the
// script reader, the formulation and the plot records; the transfer records
// and the metric go with the members.
pdedat::~pdedat()
{
    if (release_system) release_system(system);
    system = nullptr;
    // Cleared before the owned mesh is released, so the plain pointer never dangles.
    if (mesh && mesh == own_mesh.get()) mesh = nullptr;
    own_mesh.clear();
    active_domain = nullptr;
    domain_def.clear();
    halt_condition.clear();
    fit_mass.clear();
    fit_stiff.clear();
    fit_bdry.clear();
    reader.clear();
    formulation.clear();
    records.clear();
    transfers.clear();
    coords.clear();
}

treeinput* tree_input(pdedat* problem)
{
    return problem;
}

const treeinput* tree_input(const pdedat* problem)
{
    return problem;
}

domaininput* domain_input(pdedat* problem)
{
    return problem;
}

const domaininput* domain_input(const pdedat* problem)
{
    return problem;
}

std::string pdedat::written_name(const char* folder, const std::string& path)
{
    TraceGuard tg("pdedat::written_name");
    const std::string dir = folder ? folder : "";
    // With folder "/a/", "/a/out/x.txt" is logged as "out/x.txt", but "/a/../b.txt" counts as
    // outside because of the "../" after the prefix. An empty folder makes every path outside.
    const bool inside = !dir.empty() && path.size() > dir.size() &&
                        path.compare(0, dir.size(), dir) == 0 &&
                        path.find("../", dir.size()) == std::string::npos;
    return inside ? path.substr(dir.size()) + "\n" : path + written_outside + "\n";
}

void pdedat::note_written(const std::string& path)
{
    TraceGuard tg("pdedat::note_written");
    this->log("Wrote ", written_name(folder.c_str(), path).c_str());
}

void pdedat::parallel_for(servicejob job, void* data, int n, const char* job_name)
{
    TraceGuard tg("pdedat::parallel_for");
    ServicePool* p = pool();
    // Serial fallback: one chunk 1..n as worker 1. With n = 0 the job is still called, with the
    // empty range 1..0.
    if (!p || p->workers() < 2) {
        job(data, 1, n, 1);
        return;
    }
    p->parallel_for(job, data, n, job_name);
}

void pdedat::parallel_for_any(servicejob job, void* data, int n, const char* job_name)
{
    TraceGuard tg("pdedat::parallel_for_any");
    ServicePool* p = pool();
    if (!p || p->workers() < 2) {
        job(data, 1, n, 1);
        return;
    }
    p->parallel_for_any(job, data, n, job_name);
}

bool pdedat::select_set(const nvector& vars)
{
    TraceGuard tg("pdedat::select_set");
    // Stored before the early return, so the set changes whichever answer is given.
    active.assign(vars);
    if (ctl.nonlinear != 0) return true;
    // A set is nonlinear as soon as one of its variables is.
    for (int k = 1; k <= vars.length(); ++k) {
        const int v = vars[k];
        // Numbers outside the variable table are passed over, not reported.
        if (v >= 1 && v <= variables.count() && (variables[v]->flags & varflag::nonlinear))
            return true;
    }
    return false;
}

bool pdedat::fit_current(int f) const
{
    // An unknown fit number reads as not current, whereas set_fit_current raises an internal error
    // for it.
    if (f < 1 || f > fit_valid.length()) return false;
    // atomic_ref needs a non-const object; the flag is only loaded here.
    auto& flag = const_cast<std::uint8_t&>(fit_valid.store()[f]);
    return std::atomic_ref<std::uint8_t>(flag).load(std::memory_order_acquire) != 0;
}

void pdedat::set_fit_current(int f, bool current)
{
    TraceGuard tg("pdedat::set_fit_current");
    if (f < 1 || f > fit_valid.length())
        Thrower::internal_error(threadinfo::format("Fit %d has no storage", f));
    // The fit's result must be stored before this call, since the release publishes only earlier
    // writes.
    std::atomic_ref<std::uint8_t>(fit_valid.store()[f])
        .store(current ? 1 : 0, std::memory_order_release);
}
