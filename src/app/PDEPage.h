// PDEPage: the problem page of a job: its plot panel (with the side panel and
// the progress box) and its solver thread. The page owns both; the job is
// borrowed. It is the page its thread's runs show their status on (runpage),
// through its panels. Script errors of a run reach it through catch_parserror;
// the editor shows them once the windows exist, until then the page keeps them.
#pragma once

#include "baselib/Thrower.h"
#include "run/runpage.h"

#include <string>

class PDEPanel;
class PDEThread;
struct PageJob;

class PDEPage : public runpage
{
public:
    PDEPage(PageJob* job, PDEThread* thread); // thread: taken over
    ~PDEPage() override;                      // ends the thread (waiting for it), then the panel
    PDEPage(const PDEPage&) = delete;
    PDEPage& operator=(const PDEPage&) = delete;

    PageJob* job;      // borrowed
    PDEThread* thread; // owned
    PDEPanel* panel;   // owned
    bool batch_child = false;

    // Starts a run: the thread's run mode, state 2, run-control word 0.
    void runjob(int run_mode);
    // From the solver thread: shows the script error and waits.
    static void catch_parserror(PDEPage* page, const Thrower& where, const char* message);
    void GUIcatch_parserror(const Thrower* where, const char* message);
    // The Stop menu's entries 1 to 3 for the problem of the current run:
    // their texts and stop levels, and whether a restart dump can be asked
    // for. False when no run exists (the entries stay as they were).
    struct stop_menu
    {
        const char* text[3];
        int level[3];
        bool dump_allowed;
    };
    bool stop_entries(stop_menu& out) const;
    // Stores the level in the current run's problem; false without a run.
    bool set_stop_level(int level);
    int stop_level() const; // of the current run's problem; 0 without a run
    bool queryclose();      // whether the page may close
    void terminate();       // asks the thread to quit; wakes it when idle

    // What the runs show and ask (runpage): the side panel's lines, progress
    // box and status plots, the plot panel's panes, the script errors.
    int report(int index, const char* label, const char* value) override;
    int report(int index, const char* label, int value) override;
    int report(int index, const char* label, double value) override;
    void clear_lines(int index) override;
    int line_count() const override;
    int laid_out() const override;
    void lay_out() override;
    void show_threads(int n) override;
    void set_plotwindow(int n) override;
    void refresh(bool on) override;
    Progress& progress() override;
    StatusPlot& status_plot(int k) override;
    void serve(pdedat* problem, bool on) override;
    void create_panes(int count, bool own_lists) override;
    void set_caption(int pane, const char* text) override;
    void clear_panes(bool flag) override;
    void display_panes(const nvector* panes) override;
    void parse_error(const Thrower& where, const char* message) override;

    // The last script error shown: line, column and message; count of them.
    int error_line = 0;
    int error_col = 0;
    std::string error_message;
    int errors = 0;
};
