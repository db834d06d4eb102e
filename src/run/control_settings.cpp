// control: the settings steps of a run: the defaults of every control before a
// parse (preset), the values derived after it (sizes), and the small settings
// steps of a run.
#include "run/control.h"

#include "baselib/Progress.h"
#include "baselib/TraceGuard.h"
#include "baselib/numconst.h"
#include "baselib/threadinfo.h"
#include "baselib/timerec.h"
#include "domain/domain.h"
#include "evaluator/evalworkspace.h"
#include "mesh/compmesh.h"
#include "problem/config.h"
#include "problem/pdedat.h"
#include "problem/runsettings.h"
#include "run/PDEThread.h"
#include "run/runpage.h"
#include "run/runstatus.h"
#include "trees/idtable.h"
#include "trees/metrics.h"

#include <algorithm>

// The row is the dimension and the column the order, both counted from 1: dimension 2 with order 2
// reads table[1][1] and gives 5. The 3D row starts at 8, so 7 is never returned.
int control::basis_of(int dimension, int order)
{
    static const int table[3][3] = {{1, 2, 3}, {4, 5, 6}, {8, 9, 10}};
    if (dimension < 1 || dimension > 3 || order < 1 || order > 3) return 0;
    return table[dimension - 1][order - 1];
}

// parse_file calls this once the script is open and before the parse reads it, so a script parsed
// again for a later stage starts from the same defaults. The stage number is not touched here.
void control::preset(pdedat* problem)
{
    TraceGuard tg("control::preset");
    runsettings& c = problem->ctl;
    double starttime = c.starttime; // not a preset: kept from construction
    // Replaces the whole settings record at once. Controls that are still zero or negative after
    // the parse are mostly filled in by sizes, which reads such values as not set.
    c = runsettings{};
    c.starttime = starttime;
    problem->plots_shown = problem->panel_all = 0;
    problem->monitors_shown = 0;
    problem->timedep = 0;
    problem->eigen = 0;
    problem->coords->angle = numconst::two_pi; // the revolution of cylindrical coordinates
    // The selector of dimension 2, order 2 in basis_of. It is provisional, since sizes replaces it
    // once dimension and order are known.
    problem->basis = 5;
    for (bstring& n : problem->coord_names)
        n.assign_cstr("");
    problem->fourth_name.assign_cstr("");
    problem->movers.resize(3, -1);
    problem->movers.fill(0);
    problem->nvars = problem->nscalars = problem->nconstraints = 0;
    problem->nvs = problem->nunknowns_and_constraints = problem->nregions = 0;
    problem->cycle = 0;
    problem->subspace = 0;
    problem->nstagevalues = 0;
    problem->eqset = 0;
    problem->rms_error = problem->max_error = 1;
    problem->symbols.release(true);
    preset_job(problem);
    // Gives the thread the default count for the time of the parse; hand_job stores the count
    // again afterwards.
    if (PDEThread* t = runstatus::thread_of(problem))
        t->workers.store(static_cast<std::uint32_t>(problem->job.threads));
}

void control::preset_job(pdedat* problem)
{
    TraceGuard tg("control::preset_job");
    jobsettings& j = problem->job;
    j.batch_list.create(0, 0);
    j.batch_delay = 1;
    j.batch_script = 0;
    j.delete_list.create(0, 0);
    j.threads = config::threads < 1 ? 1 : config::threads;
    j.seeded = 0;
}

// Runs straight after the parse, because do_parse tests the thread's batch_script next to choose
// the batch state. Without a solver thread the job record simply stays with the problem.
void control::hand_job(pdedat* problem)
{
    TraceGuard tg("control::hand_job");
    PDEThread* t = runstatus::thread_of(problem);
    if (!t) return;
    jobsettings& j = problem->job;
    t->batch_script.store(j.batch_script);
    if (j.batch_script) {
        // Emptied before the names are appended, so a repeated parse does not list its scripts
        // twice.
        t->batch_list.create(0, 0);
        for (int i = 1; i <= j.batch_list.length(); ++i)
            t->batch_list.append(j.batch_list[i]);
        t->batch_delay = j.batch_delay;
        t->batch_abort.store(0);
    }
    // This list is added to, not replaced: names from earlier parses stay, and a name already
    // found is not entered again.
    for (int i = 1; i <= j.delete_list.length(); ++i)
        if (t->remove_list.ifind(j.delete_list[i]) == 0) t->remove_list.append(j.delete_list[i]);
    t->workers.store(static_cast<std::uint32_t>(j.threads < 1 ? 1 : j.threads));
    // Without a seed from the job, the thread keeps the random state it has.
    if (j.seeded) t->random = j.random;
}

// do_gridgen calls this after the parse and before meshing. The order inside matters, as several
// defaults are taken from controls settled a few lines earlier.
void control::sizes(pdedat* problem)
{
    TraceGuard tg("control::sizes");
    runsettings& c = problem->ctl;
    if (c.gridarc == 0) c.gridarc = 30;
    if (c.aspect == 0) c.aspect = 2;
    if (c.grow3 == 0) c.grow3 = 0.25;
    // Needs grow3 settled first: with both unset, grow2 becomes 0.25 in 3D and 0.3 otherwise.
    if (c.grow2 == 0) c.grow2 = problem->dimension == 3 ? c.grow3 : 0.3;
    if (c.ngrid == 0) c.ngrid = runsettings::ngrid_default(problem->dimension);
    if (c.mergerr < 0) c.mergerr = 0.01;
    // Only a negative value counts as unset here, so an explicit 0 is kept. With gridarc unset as
    // well, the result is 30.
    if (c.curvature < 0) c.curvature = c.gridarc;

    int basis = basis_of(problem->dimension, c.order);
    if (basis == 0) Thrower::internal_error(threadinfo::format("ILLEGAL BASIS=%d", c.order));
    problem->basis = static_cast<std::uint8_t>(basis);
    problem->linear_basis = static_cast<std::uint8_t>(basis_of(problem->dimension, 1));

    // The analysis formulates every region of the domain.
    if (problem->active_domain) problem->nregions = problem->active_domain->regions.count();
    problem->gridlimit_work = c.gridlimit;
    // With 2 variables, 1 scalar and 1 constraint, nvs is 3 and the total 4. The vectors below are
    // sized from these sums, so they must be computed first.
    problem->nvs = problem->nvars + problem->nscalars;
    problem->nunknowns_and_constraints = problem->nvs + problem->nconstraints;

    // Barycentric coordinates of the cell centre: dimension + 1 equal weights that add up to 1,
    // with the unused places zero.
    static const double centres[3][4] = {
        {0.5, 0.5, 0, 0}, {1.0 / 3, 1.0 / 3, 1.0 / 3, 0}, {0.25, 0.25, 0.25, 0.25}};
    if (problem->dimension >= 1 && problem->dimension <= 3)
        std::copy(centres[problem->dimension - 1], centres[problem->dimension - 1] + 4,
                  problem->centre);
    if (problem->workspace) problem->workspace->set_quadrature(problem->dimension, c.order);

    for (dvector& w : problem->work_vsc)
        w.resize(problem->nunknowns_and_constraints, -1);
    problem->work_vs.resize(problem->nvs, -1);
    problem->solution.Resize(problem->nvs, -1);
    problem->work_c.resize(problem->nconstraints, -1);
    problem->work_c.fill(1.0);

    if (problem->timedep) {
        for (dvector2& level : problem->levels)
            level.Resize(problem->nvs, -1);
        problem->udot.Resize(problem->nvs, -1);
        if (c.changelim < 0) c.changelim = 0.1;
        problem->tr_status();
    } else if (problem->eigen) {
        // Unless set, the subspace is twice the modes for up to 8 modes and 8 more than the modes
        // beyond that: 3 modes give 6, 20 give 28.
        problem->subspace = c.subspace > 0 ? c.subspace : std::min(c.modes + 8, 2 * c.modes);
        problem->eigenvalues.resize(problem->subspace, -1);
        problem->eigvecs.resize_all(problem->subspace, problem->nvars);
        if (c.changelim < 0) c.changelim = 0.5;
        problem->eig_status();
    } else {
        if (c.changelim < 0) c.changelim = 0.5;
        problem->ss_status();
    }
    runpage* page = runstatus::page_of(problem);
    if (page) page->set_plotwindow(c.status_window > 0 ? c.status_window : 200);

    // Left undecided, the choice depends on the number of variables alone: 4 give 0, 5 give 1.
    // Scalars do not count.
    if (c.squeeze == tristate::on)
        c.squeeze_matrix = 1;
    else if (c.squeeze == tristate::off)
        c.squeeze_matrix = 0;
    else
        c.squeeze_matrix = problem->nvars > 4 ? 1 : 0;

    if (Progress* progress = problem->progress()) progress->activate();
    if (page) page->lay_out();

    if (c.endtime == 0) c.endtime = problem->default_endtime;
    if (c.overshoot <= 0) c.overshoot = problem->eigen ? 1e-6 : 0.0005;
    // Must follow the overshoot default, which it copies when unset.
    if (c.degradecg < 0) c.degradecg = c.overshoot;
}

void control::set_debug(pdedat* problem)
{
    TraceGuard tg("control::set_debug");
    if (problem->mesh) problem->mesh->debug_grid = problem->ctl.print_grid;
}

// Fills only names that are still empty. coord_names counts from 0 and coord_list from 1, hence
// the shifted index.
void control::aliases(pdedat* problem)
{
    TraceGuard tg("control::aliases");
    const bstringvector& list = problem->coord_list;
    for (int i = 0; i < 3; ++i)
        if (problem->coord_names[i].empty() && list.length() > i)
            problem->coord_names[i] = list[i + 1];
    if (!problem->fourth_name.empty()) return;
    // In a staged run STAGE takes the fourth name even when the list has a fourth entry.
    if (problem->ctl.stages > 0)
        problem->fourth_name.assign_cstr("STAGE");
    else if (list.length() >= 4)
        problem->fourth_name = list[4];
}

// The solution vectors join the mesh's list of node vectors, so that they
// follow its regridding.
void control::ulinks(pdedat* problem)
{
    TraceGuard tg("control::ulinks");
    compmesh* mesh = problem->mesh;
    if (!mesh) return;
    const int v = problem->nvars;
    // Starts from an empty list, so calling this again does not link a vector twice.
    mesh->ulist.resize(0, -1);
    if (problem->timedep) {
        for (int i = 1; i <= v && i <= problem->solution.length(); ++i) {
            // The address is stored, not a copy, so mesh and problem work on the same vector. Only
            // the first nvars entries are linked, although solution has nvs.
            mesh->ulist.append(&problem->solution[i]);
            for (dvector2& level : problem->levels)
                if (i <= level.length()) mesh->ulist.append(&level[i]);
            if (i <= problem->udot.length()) mesh->ulist.append(&problem->udot[i]);
        }
    } else if (problem->eigen) {
        // Every vector of the subspace is linked, including those beyond the requested modes.
        for (int m = 1; m <= problem->eigvecs.length(); ++m)
            for (int i = 1; i <= v && i <= problem->eigvecs[m].length(); ++i)
                mesh->ulist.append(&problem->eigvecs[m][i]);
    } else {
        for (int i = 1; i <= v && i <= problem->solution.length(); ++i)
            mesh->ulist.append(&problem->solution[i]);
    }
    for (int i = 1; i <= mesh->ulist.length(); ++i) {
        dvector* u = mesh->ulist[i];
        // The length becomes the node count, while the capacity is never asked to shrink: 100
        // nodes, a node capacity of 150 and a vector capacity of 200 give resize(100, 200).
        u->resize(mesh->nnodes, std::max(mesh->node_capacity, u->capacity()));
    }
}

// Looks in symbol scope 1 only. A record that is not an idrec fails the cast and gives 0, the same
// answer as a missing scope.
int control::find_magic(pdedat* problem, const char* symbol)
{
    TraceGuard tg("control::find_magic");
    SYMtable* scope = problem->symbols.scope(1);
    if (!scope || !symbol) return 0;
    bstring key(symbol);
    auto* rec = dynamic_cast<idrec*>(scope->find(key, static_cast<int>(key.hash())));
    return rec ? rec->index : 0;
}

// do_parse calls this before it opens the script, since the START line of the log prints the
// header right after the folder.
void control::build_header(pdedat* problem)
{
    TraceGuard tg("control::build_header");
    timerec now(0);
    // The clock is read once, so run_start and the start text in the header name the same moment.
    if (PDEThread* t = runstatus::thread_of(problem)) t->run_start = now.time;
    now.format(problem->start_text);
    problem->run_header.concat(problem->name.c_str(), ".pde  ", problem->start_text.c_str());
}

void control::time_text(bstring& out)
{
    TraceGuard tg("control::time_text");
    timerec now(0);
    now.format(out);
}
