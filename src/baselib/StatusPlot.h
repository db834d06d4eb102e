// StatusPlot: one of the status plots of a problem page (convergence, grid,
// error, time step): at most five curves of (x, y) points with a title and
// targets. The solver thread writes it under the plot's own lock; the page
// reads a copy to draw. The plot owns its curves.
#pragma once

#include "baselib/Mutex.h"

#include <string>
#include <utility>
#include <vector>

class StatusPlot
{
public:
    static constexpr int max_curves = 5;
    using curve = std::vector<std::pair<double, double>>;

    // The convergence plot ("log Convergence"), the error plot with its
    // target(s), and the plot of one integer series (time step).
    void setup(double target, int curves);
    void setup(double target, double second, int curves);
    void setup(int curves);
    void set_curves(int count); // empties the curves
    void clear();               // empties the curves, keeps their count
    void push_xy(int curve, double x, double y);
    // Appends the next point (x = that curve's last x + 1) to curves 0, 1 and
    // 2 as far as the plot has them, then syncs.
    void push_next(double a, double b);
    void push_next(double a, double b, double c);
    void rename(const char* title);
    void sync();
    void set_visible(bool on);

    int curve_count() const;
    double last_x(int curve) const;
    int points() const; // point count of curve 0
    std::string title() const;
    std::vector<curve> curves() const; // a copy
    int syncs() const;
    bool visible() const;

private:
    mutable Mutex lock;
    std::string name;
    double targets[2] = {0, 0};
    int ncurves = 0;
    std::vector<curve> data;
    int nsyncs = 0;
    bool shown = true;
    void push_next_locked(const double* values, int n);
};
