// The run status of a problem: the run log and the defect mark, the pool and
// random generator of the solver thread, the elapsed time and the side panel's
// status lines, the progress box and the status plots of the page.
#include "run/runstatus.h"
#include "evaluator/fitcompute.h"

#include <cstring>

#include "baselib/Mutex.h"
#include "baselib/StatusPlot.h"
#include "baselib/TraceGuard.h"
#include "baselib/platform.h"
#include "baselib/threadinfo.h"
#include "baselib/timer.h"
#include "graphics/canvaswindow.h"
#include "graphics/drawing.h"
#include "mesh/compmesh.h"
#include "plots/doplot.h"
#include "plots/doplot_history.h"
#include "plots/statusviews.h"
#include "problem/ccontrol.h"
#include "problem/pdedat.h"
#include "run/PDEThread.h"
#include "run/runpage.h"
#include "trees/plotbase.h"
#include "trees/plotkinds.h"
#include "trees/plotrec.h"

#include <cstdio>
#include <ctime>
#include <string>

// Ties a problem to the solver thread and the page of its run, either of which may be null; the
// calls that need the missing one then do nothing or return a neutral value. The object registers
// itself as the problem's report, which is how the static lookups find it again from the problem
// alone. A status call rebuilds the side panel under the problem's plot lock: begin, the lines of
// that kind of run, end. The line indices are kept in lines, so that later ticks and mesh counts
// change values in place. Plot requests are checked here and handed to doplot.
runstatus::runstatus(pdedat* owner, PDEThread* run_thread, runpage* run_page)
    : problem(owner), thread(run_thread), page(run_page)
{
    TraceGuard tg("runstatus::construct");
    problem->report = this;
    if (page) {
        page->serve(problem, true);
        for (int k = 0; k < 4; ++k)
            page->status_plot(k).clear();
    }
}

runstatus::~runstatus()
{
    // The canvas is detached while it still exists; as a member it is destroyed only after this
    // body.
    doplot::status_detach(problem, canvas.get());
    if (page) page->serve(problem, false);
    // Cleared only when it still points here: a later runstatus of the same problem may have
    // registered itself, and its entry must stay.
    if (problem->report == this) problem->report = nullptr;
}

runstatus* runstatus::of(const pdedat* p)
{
    // The cast gives null both for a problem without a report and for a report of another type, so
    // callers need just one test.
    return p ? dynamic_cast<runstatus*>(p->report) : nullptr;
}

PDEThread* runstatus::thread_of(const pdedat* p)
{
    runstatus* s = of(p);
    return s ? s->thread : nullptr;
}

runpage* runstatus::page_of(const pdedat* p)
{
    runstatus* s = of(p);
    return s ? s->page : nullptr;
}

void runstatus::log(const char* text, const char* tail)
{
    TraceGuard tg("runstatus::log");
    if (thread) thread->log_elapsed_time(text, tail);
}

void runstatus::defective(const char* line)
{
    TraceGuard tg("runstatus::defective");
    if (!thread) return;
    thread->defective.store(true);
    thread->log_elapsed_time("Run defective: ", line);
    // A null line is replaced by an empty text, since adding a null pointer to a std::string is
    // undefined.
    thread->note_failure((std::string("run defective: ") + (line ? line : "")).c_str());
}

ServicePool* runstatus::pool()
{
    return thread ? thread->pool : nullptr;
}

ranfstate* runstatus::random()
{
    return thread ? &thread->random : nullptr;
}

bool runstatus::may_ask()
{
    TraceGuard tg("runstatus::may_ask");
    // Either mode alone is enough to rule out a question to the user.
    return !ccontrol::silent_mode && !ccontrol::auto_mode;
}

void runstatus::fault_point()
{
    if (ccontrol::fault_level) platform::inject_fault(ccontrol::fault_level);
}

int runstatus::seconds()
{
    if (!thread) return 0;
    std::int32_t s = static_cast<std::int32_t>(std::time(nullptr)) - thread->start_seconds.load();
    // The wall clock can be set back during a run: a start of 1000 and a present time of 990 give
    // 0, not -10.
    return s < 0 ? 0 : s;
}

Progress* runstatus::progress()
{
    return page ? &page->progress() : nullptr;
}

StatusPlot* runstatus::status_plot(int k)
{
    return page ? &page->status_plot(k) : nullptr;
}

void runstatus::tick()
{
    TraceGuard tg("runstatus::tick");
    // Without an elapsed line there is nothing to update. Passing 0 on would append a new line
    // instead.
    if (lines.elapsed > 0) elapsed(lines.elapsed);
}

void runstatus::elapsed(int index)
{
    TraceGuard tg("runstatus::elapsed");
    std::int32_t e = 0; // a problem of no run shows no time passed
    if (thread) {
        std::int32_t now = static_cast<std::int32_t>(std::time(nullptr));
        e = now - thread->start_seconds.load();
        if (e < 0) e = 0;
        // An update is skipped until a new second has begun: with 12 shown last, 12 returns here
        // and 13 goes on. Index 0 is exempt because its line must be made whatever the time.
        if (index > 0 && thread->last_elapsed.load() >= e) return;
        thread->last_elapsed.store(e);
    }
    if (!page) return;
    bstring text;
    text.format_hms(static_cast<std::uint32_t>(e));
    if (index > 0)
        page->report(index, nullptr, text.c_str());
    else
        lines.elapsed = page->report(0, "Elapsed Time", text.c_str());
}

void runstatus::status(int kind)
{
    TraceGuard tg("runstatus::status");
    switch (kind) {
    case 1:
        ss_status();
        break;
    case 2:
        tr_status();
        break;
    case 3:
        eig_status();
        break;
    default:
        break;
    }
}

// Steps shared by the three rebuilds: all lines dropped, then the elapsed time.
void runstatus::status_begin()
{
    TraceGuard tg("runstatus::status_begin");
    // The callers have tested page already. Once the lines are cleared the stored indices mean
    // nothing, so they are reset before elapsed(0) appends the first line of the new list.
    page->clear_lines(0);
    lines = statuslines{};
    elapsed(0);
}

void runstatus::nodes_lines()
{
    TraceGuard tg("runstatus::nodes_lines");
    const compmesh* mesh = problem->mesh;
    // Before there is a mesh the counts show as zero.
    int nodes = mesh ? mesh->nnodes : 0;
    // The label changes as soon as the limit is reached, not only beyond it.
    lines.nodes = page->report(0, nodes >= problem->ctl.nodelimit ? "Nodes>Limit" : "Nodes", nodes);
    lines.cells = page->report(0, "Cells", mesh ? mesh->ncells : 0);
    // Variables count once per node, the scalars and constraints once in all: 1000 nodes, 3
    // variables, 2 scalars and 1 constraint give 3003.
    lines.unknowns = page->report(
        0, "Unknowns", nodes * problem->nvars + problem->nscalars + problem->nconstraints);
    // Whole units of 1024 bytes, rounded down: 5000000 bytes show as 4882.
    long long mem = threadinfo::current()->bytes.load() / 1024;
    lines.mem = page->report(0, "Mem(K)", static_cast<int>(mem));
}

void runstatus::mesh_counts(int nodes, int cells)
{
    if (!page) return;
    // An index of 0 means the line was not made; reporting to it would append a line.
    if (lines.nodes > 0) page->report(lines.nodes, nullptr, nodes);
    if (lines.cells > 0) page->report(lines.cells, nullptr, cells);
}

void runstatus::status_end(bool time_plot)
{
    TraceGuard tg("runstatus::status_end");
    // A new layout is asked for only when the list has outgrown the last one, so a rebuild with as
    // many lines reuses it.
    if (page->line_count() > page->laid_out()) page->lay_out();
    page->show_threads(thread ? static_cast<int>(thread->workers.load()) : 1);
    page->status_plot(3).set_visible(time_plot);
}

namespace {
// Appends one line in each case, a blank one for set 0, so the number of lines does not depend on
// eqset.
int set_line(runpage* page, int eqset)
{
    if (eqset > 0) return page->report(0, "PDE set", eqset);
    if (eqset < 0) return page->report(0, "Final set", "");
    return page->report(0, "", "");
}
} // namespace

void runstatus::ss_status()
{
    TraceGuard tg("runstatus::ss_status");
    if (!page) return;
    pdedat& p = *problem;
    // Held for the whole rebuild. The helpers called below take no lock of their own and rely on
    // this one.
    MutexGuard g(&p.plot_lock, "pdedat::ss_status");
    status_begin();
    if (p.ctl.stages > 0) lines.stage = page->report(0, "Stage", p.stage);
    lines.grid = page->report(0, "Grid", p.regrids);
    nodes_lines();
    lines.rms = page->report(0, "RMS Error", p.rms_error);
    lines.max = page->report(0, "Max Error", p.max_error);
    if (p.resolve.length() > 0) lines.resolve = page->report(0, "Resolve Error", p.resolve_error);
    lines.set = set_line(page, p.eqset);
    status_end(false);
}

void runstatus::tr_status()
{
    TraceGuard tg("runstatus::tr_status");
    if (!page) return;
    pdedat& p = *problem;
    MutexGuard g(&p.plot_lock, "pdedat::tr_status");
    status_begin();
    lines.cycle = page->report(0, "Cycle", p.cycle);
    lines.time = page->report(0, "Time", p.time);
    lines.dt = page->report(0, "Dt", p.dt);
    nodes_lines();
    lines.rms = page->report(0, "RMS XError", p.rms_error);
    lines.max = page->report(0, "Max XError", p.max_error);
    lines.rms_t = page->report(0, "RMS TError", p.rms_terror);
    lines.max_t = page->report(0, "Max TError", p.max_terror);
    lines.set = set_line(page, p.eqset);
    // Notes when this rebuild was done, on the millisecond timer.
    last_tr_status_ms = timer::elapsed_ms(0);
    status_end(true);
}

void runstatus::eig_status()
{
    TraceGuard tg("runstatus::eig_status");
    if (!page) return;
    pdedat& p = *problem;
    MutexGuard g(&p.plot_lock, "pdedat::eig_status");
    status_begin();
    lines.grid = page->report(0, "Grid", p.regrids);
    nodes_lines();
    lines.rms = page->report(0, "RMS Error", p.rms_error);
    lines.max = page->report(0, "Max Error", p.max_error);
    // The index goes into the slot that the other two kinds use for the equation set; the value
    // starts at 0.
    lines.set = page->report(0, "Mode", 0);
    status_end(false);
}

void runstatus::plot_group(int group, bool as_monitors)
{
    TraceGuard tg("runstatus::plot_group");
    if (!problem->records || !problem->mesh) return;
    // Groups count from 1, so 0 and anything above count() are ignored.
    if (group < 1 || group > problem->time_groups.count()) return;
    const plottimegroup& g = problem->time_groups[group];
    if (as_monitors) {
        // Drawn as monitors, the group's exports are not written.
        doplot::show_monitors(problem, g.plots, 0);
        return;
    }
    doplot::show_plots(problem, g.plots);
    doplot::do_exports(problem, g.exports);
}

void runstatus::plot_histories()
{
    TraceGuard tg("runstatus::plot_histories");
    if (!problem->records || !problem->mesh) return;
    doplot::show_monitors(problem, problem->histories, 0);
}

void runstatus::plot_meshes_stale()
{
    // Without plot bases there are no grids to mark as stale.
    if (problem->bases) problem->bases->invalidate_ongrids();
}

// Returns the milliseconds spent on eigenvalue monitors, or what doplot returns for the others; 0
// when nothing was drawn.
int runstatus::show_monitors(int interval)
{
    TraceGuard tg("runstatus::show_monitors");
    // A time-dependent run draws its monitors at the times of their groups.
    if (problem->timedep || !problem->records || !problem->mesh) return 0;
    if (problem->monitors.length() == 0) return 0;
    if (!problem->eigen) return doplot::show_monitors(problem, problem->monitors, interval);
    // The modes are drawn one after the other; the solver goes on at its own.
    const int mode = problem->mode;
    const std::uint32_t start = timer::elapsed_ms(0);
    doplot::show_eig_monitors(problem);
    // The mode is put back before the fits are invalidated, so that whatever is fitted next
    // belongs to the solver's own mode and not to the last one drawn.
    problem->mode = mode;
    fitcompute::invalidate_fits(problem, 3, 0);
    return static_cast<int>(timer::elapsed_ms(start));
}

int runstatus::show_grid_monitors()
{
    TraceGuard tg("runstatus::show_grid_monitors");
    if (problem->timedep || problem->eigen || !problem->records || !problem->mesh) return 0;
    // The monitors, then the other pictures of the nodal error (exports
    // are written with the plots only).
    nvector list;
    // A copy, so the additions below do not reach the problem's own monitors.
    list.assign(problem->monitors);
    for (const std::uint16_t k : problem->error_plots) {
        // The range test must come before the record is looked up; find gives 0 for a number not
        // in the list. With monitors 1 and 2, six records and error plots 2, 5 and 9, only 5 gets
        // past this line.
        if (k < 1 || k > problem->records->count() || list.find(k) != 0) continue;
        if (plotkind::is_export((*problem->records)[k]->kind)) continue;
        list.append(k);
    }
    return doplot::show_monitors(problem, list, 0);
}

void runstatus::history_point(double t)
{
    TraceGuard tg("runstatus::history_point");
    doplot::history_point(problem, t);
}

// Adds two lines, the heading and the file name without its folders, and returns the index of the
// first. Handing that index to drop_lines removes both.
int runstatus::show_writing(const char* path)
{
    TraceGuard tg("runstatus::show_writing");
    if (!page || !path) return 0;
    const char* slash = std::strrchr(path, '/');
    int first = page->report(0, "Writing:", "");
    page->report(0, slash ? slash + 1 : path, "");
    return first;
}

void runstatus::drop_lines(int index)
{
    TraceGuard tg("runstatus::drop_lines");
    // The test on index keeps the 0 of a show_writing that showed nothing from clearing the whole
    // list.
    if (page && index > 0) page->clear_lines(index);
}

void runstatus::status_refresh()
{
    TraceGuard tg("runstatus::status_refresh");
    // Under the plot lock: a turn of the pane draws on the same canvas.
    MutexGuard hold(&problem->plot_lock, "do_plot");
    doplot::status_refresh(problem);
}

void runstatus::show_panes(const nvector* panes)
{
    TraceGuard tg("runstatus::show_panes");
    if (page) page->display_panes(panes);
}

drawing* runstatus::status_canvas()
{
    TraceGuard tg("runstatus::status_canvas");
    // Made at the first call and kept for later ones. Without plot windows it is made with a null
    // window. The caller borrows the pointer, which ends with this object.
    if (!canvas) {
        canvaswindow* window =
            problem->plot_windows ? problem->plot_windows->plotwindow(0) : nullptr;
        canvas = doplot::status_canvas(problem, window);
    }
    return canvas.get();
}
