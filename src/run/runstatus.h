// runstatus: the report of one problem to its run (problem/runreport.h): the
// run log, the defect mark, the worker pool, the random generator and the clock
// of the solver thread, and the status lines, progress box and status plots of
// the page the thread serves. The solver thread makes one with each problem
// and drops it before the problem; tests make one for a page alone. The
// problem, the thread and the page are borrowed.
#pragma once

#include "problem/runreport.h"

#include <cstdint>
#include <memory>

class drawing;
class PDEThread;
class pdedat;
class runpage;

class runstatus : public runreport
{
public:
    // The problem reports to it from here on; thread and page may be null.
    // The page serves the problem and its status plots start empty.
    runstatus(pdedat* problem, PDEThread* thread, runpage* page);
    ~runstatus() override; // the page and the problem let go of it
    runstatus(const runstatus&) = delete;
    runstatus& operator=(const runstatus&) = delete;

    pdedat* const problem;
    PDEThread* const thread;
    runpage* const page;

    // The indexes of the side panel's status lines, and the clock of the last
    // time-step report.
    struct statuslines
    {
        std::int32_t elapsed = 0, grid = 0, nodes = 0, cells = 0, unknowns = 0, mem = 0;
        std::int32_t rms = 0, max = 0, rms_t = 0, max_t = 0, resolve = 0, set = 0;
        std::int32_t stage = 0, time = 0, dt = 0, cycle = 0;
    } lines;
    std::uint32_t last_tr_status_ms = 0;

    // The run status a problem reports to, with its thread and page; none for
    // a problem of no run.
    static runstatus* of(const pdedat* problem);
    static PDEThread* thread_of(const pdedat* problem);
    static runpage* page_of(const pdedat* problem);

    void log(const char* text, const char* tail) override;
    void defective(const char* line) override;
    ServicePool* pool() override;
    ranfstate* random() override;
    int seconds() override;
    // Asks nobody in a silent or automatic run (/S); injects the faults of
    // the start-up's level (/B<n>) at each fault point.
    bool may_ask() override;
    void fault_point() override;
    void elapsed(int index) override;
    void tick() override;
    void status(int kind) override;
    Progress* progress() override;
    StatusPlot* status_plot(int k) override;
    int show_writing(const char* path) override;
    void mesh_counts(int nodes, int cells) override;
    void drop_lines(int index) override;
    // A time group's plots and exports as the time loop finds them due, or
    // its records drawn as monitors.
    void plot_group(int group, bool as_monitors) override;
    // The HISTORIES drawn as monitors (AUTOHIST).
    void plot_histories() override;
    // A point of every HISTORY at time t.
    void history_point(double t) override;
    void plot_meshes_stale() override;
    int show_monitors(int interval) override;
    void status_refresh() override;
    void show_panes(const nvector* panes) override;
    // The canvas of the status pane, made once for the problem (the plot
    // set-up asks for it): shown in pane 0 of the page, drawn unseen
    // without windows.
    drawing* status_canvas();
    int show_grid_monitors() override;

    // The status rebuilds of the three kinds of problem.
    void ss_status();
    void tr_status();
    void eig_status();

private:
    std::unique_ptr<drawing> canvas; // owned: the status canvas
    void status_begin();
    void status_end(bool time_plot);
    void nodes_lines();
};
