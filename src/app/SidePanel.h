// SidePanel: the status lines of a problem page (label and value pairs such as
// "Elapsed Time" or "Nodes"), its progress box and its four status plots, and
// the layout the page's side column gives them. Any thread writes the lines
// under the panel's own lock; the GUI thread draws from copies, repainting on
// its timer while the repaint count lasts. The panel owns its lines, progress
// box and plots.
#pragma once

#include "baselib/Mutex.h"
#include "baselib/Progress.h"
#include "baselib/StatusPlot.h"

#include <climits>
#include <string>
#include <vector>

class SidePanel
{
public:
    struct line
    {
        std::string label;
        std::string value;
    };
    // The status plots, in the order of the column: nodes first.
    enum : int { conv_plot = 0, nodes_plot = 1, error_plot = 2, time_plot = 3 };
    static constexpr int status_plots = 4;
    static constexpr int margin = 5;

    // Where the column's parts go (pixels, relative to the panel).
    struct rect
    {
        int x = 0, y = 0, w = 0, h = 0;
    };
    struct geometry
    {
        int header = 16; // pixel size of the title line
        int row = 12;    // pixel size and height of a status line
        int plot = 0;    // height of a status plot
        int box = 50;    // height of the progress box
        int need = 0;    // height the column needs
        rect stars;      // the worker-thread stars
        rect progress;   // empty when the box is hidden
        rect plots[4];   // by enum above; empty when hidden
    };
    // The layout of a panel of that size: four passes shrink the fonts, the
    // box and the plots while the column does not fit.
    static geometry layout(int width, int height, int reserved_rows, bool progress_shown,
                           const bool plot_visible[status_plots]);

    SidePanel();

    // index 0 appends a line and returns its index; 1..count sets that line's
    // value (and its label when one is given) and returns the index; an index
    // beyond the lines changes nothing and returns 0. Integers show as "%d",
    // reals with at most 7 significant digits.
    int report(int index, const char* label, const char* value);
    int report(int index, const char* label, int value);
    int report(int index, const char* label, double value);
    // Removes the lines index and above (0 or 1: all of them).
    void report(int index);

    // Asks the page to lay the lines out again (without waiting).
    static void post_resize(SidePanel* panel);
    void GUIresize();         // on the GUI thread: the reserved rows reach the line count
    void reserve_rows(int n); // the layout leaves room for n lines (never fewer)
    void show_threads(int n);
    void set_plotwindow(int n);
    void refresh_on();  // the timer repaints while a command runs
    void refresh_off(); // ... and twice more once it is idle
    // One timer tick: whether it repaints (the count goes down by one).
    bool tick();

    Progress progress;
    StatusPlot plots[status_plots];

    // What the page shows.
    std::vector<line> lines() const;
    std::string value_of(const char* label) const; // empty when no such line
    int line_count() const;
    int laid_out() const; // the reserved rows
    int threads() const;
    int plotwindow() const;
    bool refreshing() const;
    int layouts() const; // how often the layout was asked for

private:
    mutable Mutex lock;
    std::vector<line> entries; // line i at i - 1
    int reserved = 0;
    int thread_count = 0;
    int window = 0;
    int repaints = 0;
    int nlayouts = 0;
    int set_line(int index, const char* label, const char* value);
};
