// runpage: what a run shows on the problem page it serves and asks of it: the
// status lines, progress box and status plots of the side panel, the panes and
// captions of the plot panel, and the script errors for the editor. The app's
// page implements it (app/PDEPage.h) and hands each call to its panels, through
// the task queue where the GUI thread must act: the run never touches a window.
// The page is borrowed by the run for as long as the page's thread lives.
#pragma once

class nvector;
class pdedat;
class Progress;
class StatusPlot;
class Thrower;

class runpage
{
public:
    virtual ~runpage() = default;

    // ---- the side panel
    // Index 0 appends a line and returns its index; a positive index sets that
    // line's value (and its label when one is given) and returns the index.
    // Integers show as "%d", reals with 7 significant digits.
    virtual int report(int index, const char* label, const char* value) = 0;
    virtual int report(int index, const char* label, int value) = 0;
    virtual int report(int index, const char* label, double value) = 0;
    virtual void clear_lines(int index) = 0; // the lines index and above (0 or 1: all)
    virtual int line_count() const = 0;
    virtual int laid_out() const = 0;
    virtual void lay_out() = 0; // asks for a new layout of the lines (without waiting)
    virtual void show_threads(int n) = 0;
    virtual void set_plotwindow(int n) = 0;
    virtual void refresh(bool on) = 0;
    virtual Progress& progress() = 0;
    virtual StatusPlot& status_plot(int k) = 0; // 0 convergence, 1 grid, 2 error, 3 time step

    // ---- the plot panel
    // The problem of the current run (the Stop menu sets its stop level);
    // serve(p, false) lets go of it when it is still p.
    virtual void serve(pdedat* problem, bool on) = 0;
    virtual void create_panes(int count, bool own_lists) = 0; // waits
    virtual void set_caption(int pane, const char* text) = 0;
    virtual void clear_panes(bool flag) = 0;
    // Shows only the panes listed, or every pane (none listed); waits.
    virtual void display_panes(const nvector* panes) { (void)panes; }

    // ---- the page
    // Shows a script error in the editor; waits until the page has it.
    virtual void parse_error(const Thrower& where, const char* message) = 0;
};
