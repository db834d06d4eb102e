/*
 * Connects a job's solver thread with the panels that show its run. Most methods pass a run's
 * output on to the side panel or the plot panel. In the other direction, runjob and terminate
 * steer the thread through its atomic words and a semaphore, and set_stop_level writes into the
 * problem that serve has registered with the panel. Without a registered problem, the stop methods
 * report that there is no run. Script errors are handed over as a task that the caller waits for,
 * and GUIcatch_parserror records them and tells the editor.
 */
#include "app/PDEPage.h"

#include "app/PDEPanel.h"
#include "app/PageStack.h"
#include "app/TaskList.h"
#include "baselib/TraceGuard.h"
#include "baselib/nvector.h"
#include "baselib/textfile.h"
#include "problem/pdedat.h"
#include "run/PDEThread.h"

#include <vector>

PDEPage::PDEPage(PageJob* j, PDEThread* t) : job(j), thread(t), panel(new PDEPanel())
{
    TraceGuard tg("PDEPage::constructor");
    // Done in the body, after the panel has been created, so a thread that sees the page also
    // finds its panel.
    if (thread) thread->page.store(this);
}

PDEPage::~PDEPage()
{
    TraceGuard tg("PDEPage::destructor");
    // The thread has to go first: its run reports through this page into the panel, which must
    // outlive it.
    delete thread; // waits for it to end
    thread = nullptr;
    delete panel;
}

void PDEPage::runjob(int run_mode)
{
    TraceGuard tg("PDEPage::runjob");
    if (!thread) return;
    // Mode, state and control word are all stored before the signal, so the woken thread finds the
    // new values and not those of the run before.
    thread->run_mode.store(static_cast<std::uint8_t>(run_mode));
    thread->run_state.store(PDEThread::st_open);
    thread->control_word->store(PDEThread::rc_run);
    thread->command_sem.signal();
}

void PDEPage::catch_parserror(PDEPage* page, const Thrower& where, const char* message)
{
    TraceGuard tg("PDEPage::catch_parserror");
    if (!page) return;
    // The task holds only the address of where, which stays good because the caller is blocked
    // until the task is done.
    TaskList::push_wait(tasks::parse_error{page, &where, message ? message : ""});
}

int PDEPage::report(int index, const char* label, const char* value)
{
    return panel->side.report(index, label, value);
}

int PDEPage::report(int index, const char* label, int value)
{
    return panel->side.report(index, label, value);
}

int PDEPage::report(int index, const char* label, double value)
{
    return panel->side.report(index, label, value);
}

void PDEPage::clear_lines(int index)
{
    panel->side.report(index);
}

int PDEPage::line_count() const
{
    return panel->side.line_count();
}

int PDEPage::laid_out() const
{
    return panel->side.laid_out();
}

void PDEPage::lay_out()
{
    SidePanel::post_resize(&panel->side);
}

void PDEPage::show_threads(int n)
{
    panel->side.show_threads(n);
}

void PDEPage::set_plotwindow(int n)
{
    panel->side.set_plotwindow(n);
}

void PDEPage::refresh(bool on)
{
    if (on)
        panel->side.refresh_on();
    else
        panel->side.refresh_off();
}

Progress& PDEPage::progress()
{
    // The reference points into the panel, so it is good only as long as the page lives.
    return panel->side.progress;
}

StatusPlot& PDEPage::status_plot(int k)
{
    // The index is passed on unchecked; the caller must keep it in range.
    return panel->side.plots[k];
}

void PDEPage::serve(pdedat* problem, bool on)
{
    TraceGuard tg("PDEPage::serve");
    if (on) {
        // Links both ways: the panel finds the problem for the stop menu and for turning plots,
        // and the problem finds the panel for its plots.
        panel->problem.store(problem);
        problem->plot_windows = panel;
    } else {
        // Clears the link only if it still points to this problem. If A was served, then B, a late
        // switch-off for A leaves B registered. The copy is needed because a failed exchange
        // overwrites its expected value.
        pdedat* p = problem;
        panel->problem.compare_exchange_strong(p, nullptr);
        if (problem->plot_windows == panel) problem->plot_windows = nullptr;
    }
}

void PDEPage::create_panes(int count, bool own_lists)
{
    PDEPanel::createplotpanel(panel, count, own_lists);
}

void PDEPage::set_caption(int pane, const char* text)
{
    PDEPanel::post_setcaption(panel, pane, text);
}

void PDEPage::clear_panes(bool flag)
{
    PDEPanel::post_clearplotpanel(panel, flag);
}

void PDEPage::display_panes(const nvector* panes)
{
    TraceGuard tg("PDEPage::display_panes");
    // Null asks for all panes, while an empty list is passed on as an empty group.
    if (!panes) {
        PDEPanel::post_displayall(panel);
        return;
    }
    std::vector<int> group;
    // The vector is indexed from 1.
    for (int i = 1; i <= panes->length(); ++i)
        group.push_back((*panes)[i]);
    PDEPanel::post_displayplotgroup(panel, group);
}

void PDEPage::parse_error(const Thrower& where, const char* message)
{
    catch_parserror(this, where, message);
}

void PDEPage::GUIcatch_parserror(const Thrower* where, const char* message)
{
    TraceGuard tg("PDEPage::GUIcatch_parserror");
    // Recorded before the editor is looked up, so the error is kept even when there is no view to
    // show it. Both the position and its file may be null.
    error_line = where ? where->line : 0;
    error_col = where ? where->col : 0;
    error_message = message ? message : "";
    ++errors;
    PageStack* stack = PageStack::instance();
    if (stack && stack->get_view() && job)
        stack->get_view()->parse_error(job, where && where->file ? where->file->name().c_str() : "",
                                       error_line, error_col, error_message.c_str());
}

// A time-dependent problem first, then a staged one, then an eigenvalue
// problem, else steady state.
bool PDEPage::stop_entries(stop_menu& out) const
{
    TraceGuard tg("PDEPage::stop_entries");
    pdedat* problem = panel->problem.load();
    if (!problem) return false;
    // The third entry sends finish_grid, the same level that the other menus offer as "Finish
    // Grid".
    static const stop_menu timedep = {
        {"Stop Solver", "Finish Iteration", "Finish Timestep"},
        {pdedat::stop_solver, pdedat::finish_iteration, pdedat::finish_grid},
        true};
    static const stop_menu staged = {
        {"Finish Iteration", "Finish Grid", "Finish Stage"},
        {pdedat::finish_iteration, pdedat::finish_grid, pdedat::finish_stage},
        true};
    // The only one of the four menus that doesn't allow a restart dump.
    static const stop_menu eigen = {
        {"Finish Modes", "Finish Iteration", "Finish Grid"},
        {pdedat::finish_modes, pdedat::finish_iteration, pdedat::finish_grid},
        false};
    static const stop_menu steady = {
        {"Stop Solver", "Finish Iteration", "Finish Grid"},
        {pdedat::stop_solver, pdedat::finish_iteration, pdedat::finish_grid},
        true};
    // The first match wins: a time-dependent problem with 3 stages gets the time-dependent menu,
    // and a staged eigenvalue problem the staged one.
    out = problem->timedep          ? timedep
          : problem->ctl.stages > 1 ? staged
          : problem->eigen          ? eigen
                                    : steady;
    return true;
}

bool PDEPage::set_stop_level(int level)
{
    TraceGuard tg("PDEPage::set_stop_level");
    pdedat* problem = panel->problem.load();
    // Levels start at 1, since 0 is what stop_level gives without a run.
    if (!problem || level <= 0) return false;
    problem->stop_level.store(level);
    return true;
}

int PDEPage::stop_level() const
{
    pdedat* problem = panel->problem.load();
    return problem ? problem->stop_level.load() : 0;
}

bool PDEPage::queryclose()
{
    TraceGuard tg("PDEPage::queryclose");
    // The page never objects to closing, even during a run.
    return true;
}

void PDEPage::terminate()
{
    TraceGuard tg("PDEPage::terminate");
    if (!thread) return;
    // The word first, then the state: an idle thread that read the word before
    // it was written is seen idle here and woken.
    thread->control_word->store(PDEThread::rc_quit);
    int state = thread->run_state.load();
    // In any other state no signal is sent, and the thread is left to find the word by itself.
    if (state == PDEThread::st_start || state == PDEThread::st_idle) thread->command_sem.signal();
}
