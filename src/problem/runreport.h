// runreport: what the engine asks of the run its problem belongs to: the run
// log, the mark of a defective run, the worker pool, the random generator, and
// the problem page's elapsed time, status lines, progress box and status
// plots. The run control implements it (run/runstatus.h) and shows the status
// on the page through the app's panels; a problem of no run (tools, tests) has
// none, and then nothing is shown. The engine never reaches a page, a panel or
// the solver thread in any other way. Also here: the values of the run-control
// word that the GUI thread writes and the engine polls.
#pragma once

#include "baselib/Dialog.h"

struct ranfstate;
class nvector;
class Progress;
class ServicePool;
class StatusPlot;

// The run-control word: 0 run, 1 pause, 2 interrupt, 3 quit, 4 stop.
namespace runword {
enum : int { run = 0, pause = 1, interrupt = 2, quit = 3, stop = 4 };
}

class runreport
{
public:
    virtual ~runreport() = default;

    // The run log: text, then tail (which also flushes the log), after the
    // elapsed-time prefix. Nothing without a run log.
    virtual void log(const char* text, const char* tail) = 0;
    // Marks the run defective (a silent run then exits with a nonzero status)
    // and writes "Run defective: " with the line to the run log.
    virtual void defective(const char* line) = 0;
    // The run's worker pool; none: loops run on the calling thread.
    virtual ServicePool* pool() = 0;
    // The run's own random generator, drawn from under the problem's random
    // lock; none: the program's generator.
    virtual ranfstate* random() = 0;
    // Whole seconds since the run started (0 before the clock started).
    virtual int seconds() = 0;
    // Whether the engine may put a question to the user and wait for the
    // answer; when not (a silent or automatic run), it takes the question's
    // default and says so in the log. A report that does not decide leaves it
    // to the boxes, which ask nobody when they are silent.
    virtual bool may_ask() { return !Dialog::silent(); }
    // A point of the engine where a robustness run injects its faults; the
    // run decides whether and how often. Nothing by default.
    virtual void fault_point() {}

    // The elapsed time in the status lines: line index > 0 refreshes that line
    // (once a second at most), 0 appends the line. tick() refreshes the line
    // the status rebuilds made, if any.
    virtual void elapsed(int index) = 0;
    virtual void tick() = 0;
    // Rebuilds the status lines for the kind of problem: 1 steady state,
    // 2 time-dependent, 3 eigenvalues; any other kind does nothing.
    virtual void status(int kind) = 0;
    // The page's progress box and status plot k (0 convergence, 1 grid,
    // 2 error, 3 time step); none without a page.
    virtual Progress* progress() = 0;
    virtual StatusPlot* status_plot(int k) = 0;
    // A file being written: the status lines "Writing:" and the file's name
    // (without its folder); the index of the first, 0 when nothing is shown.
    // drop_lines removes the lines from that index on once the file is done.
    virtual int show_writing(const char* path) { return (void)path, 0; }
    // The node and cell counts of the mesh being made, in the status lines
    // that show them.
    virtual void mesh_counts(int nodes, int cells) { (void)nodes, (void)cells; }
    virtual void drop_lines(int index) { (void)index; }

    // The plots of a time-dependent run as the time loop finds them due:
    // time group g of the problem (its plots, then its exports; or its
    // monitors), the HISTORIES drawn as monitors, a history point at time t,
    // and the plot meshes that follow the solution made stale. Nothing is
    // drawn until the plot driver takes these over.
    virtual void plot_group(int group, bool as_monitors) { (void)group, (void)as_monitors; }
    virtual void plot_histories() {}
    virtual void history_point(double t) { (void)t; }
    virtual void plot_meshes_stale() {}
    // The MONITORS of a steady or eigenvalue run between its iterations: not
    // drawn again before interval ms have passed since the last drawing
    // (unless BUSYMON). Returns the ms the drawing took, 0 when none.
    virtual int show_monitors(int interval) { return (void)interval, 0; }
    // The mesh changed under the status pane's view: it is drawn again.
    virtual void status_refresh() {}
    // The problem page shows only the plot panes listed (none: every pane),
    // and returns once it does.
    virtual void show_panes(const nvector* panes) { (void)panes; }
    // The MONITORS of a steady run once a grid is solved, drawn at once, with
    // the plots of the nodal error, which hold for that grid alone. Returns
    // the ms the drawing took.
    virtual int show_grid_monitors() { return show_monitors(0); }
};
