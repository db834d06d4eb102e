#include "baselib/StatusPlot.h"

#include "baselib/TraceGuard.h"

#include <algorithm>

void StatusPlot::setup(double target, int curves)
{
    TraceGuard tg("StatusPlot::setup");
    MutexGuard g(&lock, "StatusPlot");
    name = "log Convergence";
    targets[0] = target;
    targets[1] = 0;
    ncurves = std::clamp(curves, 0, max_curves);
    data.assign(ncurves, curve());
}

void StatusPlot::setup(double target, double second, int curves)
{
    TraceGuard tg("StatusPlot::setup");
    MutexGuard g(&lock, "StatusPlot");
    targets[0] = target;
    targets[1] = second;
    ncurves = std::clamp(curves, 0, max_curves);
    data.assign(ncurves, curve());
}

void StatusPlot::setup(int curves)
{
    TraceGuard tg("StatusPlot::setup");
    MutexGuard g(&lock, "StatusPlot");
    targets[0] = targets[1] = 0;
    ncurves = std::clamp(curves, 0, max_curves);
    data.assign(ncurves, curve());
}

void StatusPlot::set_curves(int count)
{
    TraceGuard tg("StatusPlot::set_curves");
    MutexGuard g(&lock, "StatusPlot");
    ncurves = std::clamp(count, 0, max_curves);
    data.assign(ncurves, curve());
}

void StatusPlot::clear()
{
    TraceGuard tg("StatusPlot::clear");
    MutexGuard g(&lock, "StatusPlot");
    for (curve& c : data)
        c.clear();
}

void StatusPlot::push_xy(int k, double x, double y)
{
    TraceGuard tg("StatusPlot::push_xy");
    MutexGuard g(&lock, "StatusPlot");
    if (k < 0 || k >= ncurves) return;
    data[k].emplace_back(x, y);
}

void StatusPlot::push_next_locked(const double* values, int n)
{
    for (int k = 0; k < n && k < ncurves; ++k) {
        double x = data[k].empty() ? 1 : data[k].back().first + 1;
        data[k].emplace_back(x, values[k]);
    }
    ++nsyncs;
}

void StatusPlot::push_next(double a, double b)
{
    TraceGuard tg("StatusPlot::push_next");
    MutexGuard g(&lock, "StatusPlot");
    const double v[2] = {a, b};
    push_next_locked(v, 2);
}

void StatusPlot::push_next(double a, double b, double c)
{
    TraceGuard tg("StatusPlot::push_next");
    MutexGuard g(&lock, "StatusPlot");
    const double v[3] = {a, b, c};
    push_next_locked(v, 3);
}

void StatusPlot::rename(const char* title)
{
    TraceGuard tg("StatusPlot::rename");
    MutexGuard g(&lock, "StatusPlot");
    name = title ? title : "";
}

void StatusPlot::sync()
{
    TraceGuard tg("StatusPlot::sync");
    MutexGuard g(&lock, "StatusPlot");
    ++nsyncs;
}

void StatusPlot::set_visible(bool on)
{
    TraceGuard tg("StatusPlot::set_visible");
    MutexGuard g(&lock, "StatusPlot");
    shown = on;
}

int StatusPlot::curve_count() const
{
    TraceGuard tg("StatusPlot::curve_count");
    MutexGuard g(&lock, "StatusPlot");
    return ncurves;
}

double StatusPlot::last_x(int k) const
{
    TraceGuard tg("StatusPlot::last_x");
    MutexGuard g(&lock, "StatusPlot");
    if (k < 0 || k >= ncurves || data[k].empty()) return 0;
    return data[k].back().first;
}

int StatusPlot::points() const
{
    TraceGuard tg("StatusPlot::points");
    MutexGuard g(&lock, "StatusPlot");
    return ncurves > 0 ? static_cast<int>(data[0].size()) : 0;
}

std::string StatusPlot::title() const
{
    TraceGuard tg("StatusPlot::title");
    MutexGuard g(&lock, "StatusPlot");
    return name;
}

std::vector<StatusPlot::curve> StatusPlot::curves() const
{
    TraceGuard tg("StatusPlot::curves");
    MutexGuard g(&lock, "StatusPlot");
    return data;
}

int StatusPlot::syncs() const
{
    TraceGuard tg("StatusPlot::syncs");
    MutexGuard g(&lock, "StatusPlot");
    return nsyncs;
}

bool StatusPlot::visible() const
{
    TraceGuard tg("StatusPlot::visible");
    MutexGuard g(&lock, "StatusPlot");
    return shown;
}
