/*
 * Collects the points of a plot's curves with their x and y ranges, cuts old points away and hands
 * copies to a painter. push_xy and push_next go through push_locked, which takes the logarithm
 * where needed and widens the ranges; push_next then trims through sync_locked, while callers of
 * push_xy have to call sync themselves. The flag changed links both sides: pushes set it,
 * sync_locked skips its work without it, and snapshot clears it. Public methods take the lock, and
 * the ones ending in _locked count on their caller holding it.
 */
#include "baselib/StatusPlot.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"

#include <algorithm>
#include <cstddef>

namespace {
// Natural logarithm of 10, matching the values stored on a logarithmic axis.
constexpr double ln10 = 2.302585092994045684;
}

// Fixes the top at ln 10, one decade above the starting value 1, whose logarithm is 0. A lower
// bound of 0 or less has no logarithm and leaves ymin and lower_fixed as they were.
void StatusPlot::fix_bounds_locked(double lower)
{
    if (lower > 0) {
        lower_fixed = true;
        ymin = static_cast<float>(fpmath::log(lower));
    }
    ymax = static_cast<float>(ln10);
    upper_fixed = true;
}

void StatusPlot::setup(double lower, int curves)
{
    TraceGuard tg("StatusPlot::setup");
    MutexGuard g(&lock, "StatusPlot::setup");
    name = "log Convergence";
    ncurves = std::clamp(curves, 0, max_curves);
    logarithmic = true;
    fix_bounds_locked(lower);
    // Clearing sets last[k] to 0, so the first point below gets x = 1; with logarithmic already
    // set, its y of 1.0 is stored as 0.
    clear_locked();
    for (int k = 0; k < 2 && k < ncurves; ++k)
        push_locked(k, last[k] + 1.0, 1.0);
    sync_locked();
}

void StatusPlot::setup(double target_value, double lower, int curves)
{
    TraceGuard tg("StatusPlot::setup");
    MutexGuard g(&lock, "StatusPlot::setup");
    name.clear();
    ncurves = std::clamp(curves, 0, max_curves);
    logarithmic = true;
    fix_bounds_locked(lower);
    clear_locked();
    target_shown = true;
    // A target without a logarithm is put at log_floor, as push_locked does with points.
    target = target_value > 0 ? static_cast<float>(fpmath::log(target_value)) : log_floor;
    for (int k = 0; k < ncurves; ++k)
        push_locked(k, last[k] + 1.0, 1.0);
    sync_locked();
}

// Leaves the bound flags alone, so a range fixed by an earlier setup still holds.
void StatusPlot::setup(int curves)
{
    TraceGuard tg("StatusPlot::setup");
    MutexGuard g(&lock, "StatusPlot::setup");
    name.clear();
    ncurves = std::clamp(curves, 0, max_curves);
    logarithmic = true;
    clear_locked();
}

void StatusPlot::set_curves(int count)
{
    TraceGuard tg("StatusPlot::set_curves");
    MutexGuard g(&lock, "StatusPlot::set_curves");
    clear_locked();
    ncurves = std::clamp(count, 0, max_curves);
}

void StatusPlot::clear()
{
    TraceGuard tg("StatusPlot::clear");
    MutexGuard g(&lock, "StatusPlot::clear");
    clear_locked();
}

// Empties all max_curves curves, not just the ncurves in use, since push_locked also accepts
// points for the unused ones.
void StatusPlot::clear_locked()
{
    for (int k = 0; k < max_curves; ++k) {
        xs[k].clear();
        ys[k].clear();
        last[k] = 0;
    }
    // The range starts inverted, so the first point sets both ends: x = 1 gives min(1e37, 1) = 1
    // and max(-1e37, 1) = 1.
    xmin = empty_min;
    xmax = -empty_min;
    if (!lower_fixed) ymin = empty_min;
    if (!upper_fixed) ymax = -empty_min;
    changed = true;
}

// An index outside 0 to max_curves - 1 is dropped silently. One from ncurves up is stored and
// widens the ranges, but sync_locked, curves and snapshot pass over it.
void StatusPlot::push_locked(int k, double x, double y)
{
    if (k < 0 || k >= max_curves) return;
    xs[k].push_back(static_cast<float>(x));
    last[k] = static_cast<float>(x);
    if (logarithmic) y = y > 0 ? fpmath::log(y) : log_floor;
    ys[k].push_back(static_cast<float>(y));
    xmin = static_cast<float>(std::min<double>(xmin, x));
    xmax = static_cast<float>(std::max<double>(xmax, x));
    // A fixed bound is not widened; points beyond it are stored but lie outside the range given to
    // the painter.
    if (!lower_fixed) ymin = static_cast<float>(std::min<double>(ymin, y));
    if (!upper_fixed) ymax = static_cast<float>(std::max<double>(ymax, y));
    changed = true;
}

void StatusPlot::push_xy(int k, double x, double y)
{
    TraceGuard tg("StatusPlot::push_xy");
    MutexGuard g(&lock, "StatusPlot::push_xy");
    push_locked(k, x, y);
}

void StatusPlot::push_next(double a, double b)
{
    TraceGuard tg("StatusPlot::push_next");
    MutexGuard g(&lock, "StatusPlot::push_next");
    // Each curve counts on from its own last x, and a value whose curve is not in use is ignored.
    const double v[2] = {a, b};
    for (int k = 0; k < 2 && k < ncurves; ++k)
        push_locked(k, last[k] + 1.0, v[k]);
    sync_locked();
}

void StatusPlot::push_next(double a, double b, double c)
{
    TraceGuard tg("StatusPlot::push_next");
    MutexGuard g(&lock, "StatusPlot::push_next");
    const double v[3] = {a, b, c};
    for (int k = 0; k < 3 && k < ncurves; ++k)
        push_locked(k, last[k] + 1.0, v[k]);
    sync_locked();
}

void StatusPlot::rename(const char* title)
{
    TraceGuard tg("StatusPlot::rename");
    MutexGuard g(&lock, "StatusPlot::rename");
    name = title ? title : "";
    changed = true;
}

void StatusPlot::sync()
{
    TraceGuard tg("StatusPlot::sync");
    MutexGuard g(&lock, "StatusPlot::sync");
    sync_locked();
}

// Trims the curves to the window: the longest curve keeps its last window + 1
// points from the cut on; the others lose what lies before the cut, a point
// straddling it moved onto it with its value interpolated. The y range keeps
// the extremes seen since the last clear.
void StatusPlot::sync_locked()
{
    // Counts every call, including those that find nothing to trim.
    ++nsyncs;
    if (!changed) return;
    int longest = -1;
    std::size_t length = 0;
    for (int k = 0; k < ncurves; ++k)
        if (xs[k].size() > length) {
            length = xs[k].size();
            longest = k;
        }
    if (longest < 0 || keep < 1) return;
    // With keep = 200 and 203 points at x = 1 to 203, excess is 3 and the cut is xs[2] = 3, which
    // leaves 3 to 203, that is 201 points. With an excess of 1 the cut is the first point and the
    // longest curve loses nothing.
    const std::ptrdiff_t excess = static_cast<std::ptrdiff_t>(length) - keep;
    if (excess <= 0) return;
    const float cut = xs[longest][static_cast<std::size_t>(excess - 1)];
    xmin = cut;
    for (int k = 0; k < ncurves; ++k) {
        std::vector<float>& x = xs[k];
        std::vector<float>& y = ys[k];
        // A curve of fewer than two points stays as it is, and so does one that already starts at
        // or after the cut.
        if (x.size() < 2 || !(x.front() < cut)) continue;
        const std::size_t n = x.size();
        for (std::size_t j = 0; j < n; ++j) {
            if (!(x[j] < cut)) continue;
            if (j + 1 < n && x[j + 1] > cut && x[j + 1] > x[j]) {
                // For (2, 10) and (6, 30) with the cut at 3, y becomes 10 + 20 * 1 / 4 = 15. This
                // has to come before x[j] is overwritten, because the formula needs the old x[j].
                y[j] += (y[j + 1] - y[j]) * (cut - x[j]) / (x[j + 1] - x[j]);
                x[j] = cut;
            } else if (j + 1 == n) {
                // When the curve ends before the cut, its last point moves onto the cut with y
                // unchanged, so the curve does not become empty.
                x[j] = cut;
            }
        }
        // Compacts in place: w never passes j, so no entry is overwritten before it is read.
        std::size_t w = 0;
        for (std::size_t j = 0; j < n; ++j)
            if (x[j] >= cut) {
                x[w] = x[j];
                y[w] = y[j];
                ++w;
            }
        x.resize(w);
        y.resize(w);
    }
}

// Trims nothing itself; setting changed makes the next sync do it. A window below 1 turns trimming
// off.
void StatusPlot::plotwindow(int n)
{
    TraceGuard tg("StatusPlot::plotwindow");
    MutexGuard g(&lock, "StatusPlot::plotwindow");
    keep = n;
    changed = true;
}

// Affects later pushes only; values already stored are not converted.
void StatusPlot::set_logarithmic(bool on)
{
    TraceGuard tg("StatusPlot::set_logarithmic");
    MutexGuard g(&lock, "StatusPlot::set_logarithmic");
    logarithmic = on;
}

void StatusPlot::set_visible(bool on)
{
    TraceGuard tg("StatusPlot::set_visible");
    MutexGuard g(&lock, "StatusPlot::set_visible");
    shown = on;
}

int StatusPlot::curve_count() const
{
    TraceGuard tg("StatusPlot::curve_count");
    MutexGuard g(&lock, "StatusPlot::curve_count");
    return ncurves;
}

// Gives the x last pushed, which trimming does not alter, or 0 for an emptied curve or an index
// out of range.
double StatusPlot::last_x(int k) const
{
    TraceGuard tg("StatusPlot::last_x");
    MutexGuard g(&lock, "StatusPlot::last_x");
    if (k < 0 || k >= max_curves) return 0;
    return last[k];
}

int StatusPlot::points() const
{
    TraceGuard tg("StatusPlot::points");
    MutexGuard g(&lock, "StatusPlot::points");
    return ncurves > 0 ? static_cast<int>(xs[0].size()) : 0;
}

std::string StatusPlot::title() const
{
    TraceGuard tg("StatusPlot::title");
    MutexGuard g(&lock, "StatusPlot::title");
    return name;
}

std::vector<StatusPlot::curve> StatusPlot::curves() const
{
    TraceGuard tg("StatusPlot::curves");
    MutexGuard g(&lock, "StatusPlot::curves");
    std::vector<curve> out(static_cast<std::size_t>(ncurves));
    for (int k = 0; k < ncurves; ++k)
        for (std::size_t j = 0; j < xs[k].size(); ++j)
            out[static_cast<std::size_t>(k)].emplace_back(xs[k][j], ys[k][j]);
    return out;
}

int StatusPlot::syncs() const
{
    TraceGuard tg("StatusPlot::syncs");
    MutexGuard g(&lock, "StatusPlot::syncs");
    return nsyncs;
}

bool StatusPlot::visible() const
{
    TraceGuard tg("StatusPlot::visible");
    MutexGuard g(&lock, "StatusPlot::visible");
    return shown;
}

bool StatusPlot::dirty() const
{
    TraceGuard tg("StatusPlot::dirty");
    MutexGuard g(&lock, "StatusPlot::dirty");
    return changed;
}

int StatusPlot::window() const
{
    TraceGuard tg("StatusPlot::window");
    MutexGuard g(&lock, "StatusPlot::window");
    return keep;
}

bool StatusPlot::target_line() const
{
    TraceGuard tg("StatusPlot::target_line");
    MutexGuard g(&lock, "StatusPlot::target_line");
    return target_shown;
}

StatusPlot::picture StatusPlot::snapshot()
{
    TraceGuard tg("StatusPlot::snapshot");
    MutexGuard g(&lock, "StatusPlot::snapshot");
    picture p;
    p.curves = ncurves;
    for (int k = 0; k < ncurves; ++k) {
        p.x.push_back(xs[k]);
        p.y.push_back(ys[k]);
    }
    p.xmin = xmin;
    p.xmax = xmax;
    p.ymin = ymin;
    p.ymax = ymax;
    p.target = target;
    p.target_shown = target_shown;
    p.logarithmic = logarithmic;
    // The flag is copied and cleared under the same lock as the points, so a push that comes later
    // sets it again and shows up in the next snapshot.
    p.dirty = changed;
    changed = false;
    return p;
}
