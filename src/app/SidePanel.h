// SidePanel: the status lines of a problem page (label and value pairs such as
// "Elapsed Time" or "Nodes"), its progress box and its four status plots. The
// solver thread writes the lines under the panel's own lock; the page redraws
// from copies. The panel owns its lines, progress box and plots.
#pragma once

#include "baselib/Mutex.h"
#include "baselib/Progress.h"
#include "baselib/StatusPlot.h"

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
    static constexpr int status_plots = 4; // convergence, grid, error, time step

    // index 0 appends a line and returns its index; a positive index sets that
    // line's value (and its label when one is given) and returns the index.
    // Integers show as "%d", reals with 7 significant digits.
    int report(int index, const char* label, const char* value);
    int report(int index, const char* label, int value);
    int report(int index, const char* label, double value);
    // Removes the lines index and above (0 or 1: all of them).
    void report(int index);

    // Asks the page to lay the lines out again (without waiting).
    static void post_resize(SidePanel* panel);
    void GUIresize(); // on the GUI thread: the laid-out count follows the lines
    void show_threads(int n);
    void set_plotwindow(int n);
    void refresh_on();
    void refresh_off();

    Progress progress;
    StatusPlot plots[status_plots];

    // What the page would show.
    std::vector<line> lines() const;
    std::string value_of(const char* label) const; // empty when no such line
    int line_count() const;
    int laid_out() const;
    int threads() const;
    int plotwindow() const;
    bool refreshing() const;

private:
    mutable Mutex lock;
    std::vector<line> entries; // line i at i - 1
    int layout_count = 0;
    int thread_count = 0;
    int window = 0;
    bool refresh = true;
    int set_line(int index, const char* label, const char* value);
};
