// StatusPlot: the data of one of the status plots of a problem page (nodes,
// convergence, error, time step): up to five curves of (x, y) points on a
// linear or logarithmic axis (a logarithmic plot stores natural logarithms),
// the data ranges, optional fixed bounds and a target line, and the window of
// points each curve keeps. Any thread writes it under the plot's own lock and
// sets the dirty flag; the page's painter reads a copy and clears the flag.
// Nothing is drawn here. The plot owns its curves; titles are borrowed texts.
#pragma once

#include "baselib/Mutex.h"

#include <string>
#include <utility>
#include <vector>

class StatusPlot
{
public:
    static constexpr int max_curves = 5;
    static constexpr float empty_min = 1e37f;
    static constexpr float log_floor = -50.0f; // a value <= 0 on a logarithmic axis
    using curve = std::vector<std::pair<double, double>>;

    // What the painter needs, copied under the lock.
    struct picture
    {
        std::vector<std::vector<float>> x, y; // one per curve in use
        float xmin = empty_min, xmax = -empty_min, ymin = empty_min, ymax = -empty_min;
        float target = 0;
        bool target_shown = false;
        bool logarithmic = false;
        bool dirty = false;
        int curves = 0;
    };

    // The convergence plot: its lower bound (fixed when > 0) and curve count;
    // every curve in use starts at (1, 1).
    void setup(double lower, int curves);
    // A logarithmic plot with a target line and a lower bound (fixed when
    // > 0); its curves start at (1, 1).
    void setup(double target, double lower, int curves);
    // A logarithmic plot of that many curves, emptied.
    void setup(int curves);
    void set_curves(int count); // empties the curves; the axis stays
    void clear();               // empties the curves, keeps fixed bounds
    void push_xy(int curve, double x, double y);
    // Appends the next point (x = that curve's last x + 1) to curves 0, 1 and
    // 2 as far as the plot has them, then syncs.
    void push_next(double a, double b);
    void push_next(double a, double b, double c);
    void rename(const char* title);
    void sync(); // trims every curve to the window
    void plotwindow(int n);
    void set_logarithmic(bool on);
    void set_visible(bool on);

    int curve_count() const;
    double last_x(int curve) const;
    int points() const; // point count of curve 0
    std::string title() const;
    std::vector<curve> curves() const; // a copy, stored values
    int syncs() const;
    bool visible() const;
    bool dirty() const;
    int window() const;
    bool target_line() const; // a target line is shown
    // A copy for the painter; clears the dirty flag.
    picture snapshot();

private:
    mutable Mutex lock;
    std::string name;
    std::vector<float> xs[max_curves], ys[max_curves];
    float last[max_curves] = {0, 0, 0, 0, 0};
    float xmin = empty_min, xmax = -empty_min, ymin = empty_min, ymax = -empty_min;
    float target = 0;
    int ncurves = 0;
    int nsyncs = 0;
    int keep = 200;
    bool shown = true;
    bool target_shown = false;
    bool logarithmic = false;
    bool lower_fixed = false;
    bool upper_fixed = false;
    bool changed = false;
    void push_locked(int k, double x, double y);
    void clear_locked();
    void sync_locked();
    void fix_bounds_locked(double lower);
};
