// Tick spacings of axes and the contour levels of plots: steps of 1, 2, 3 or
// 5 times a power of ten, decades with sub-ticks on logarithmic axes.
#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "graphics/drawing.h"
#include "graphics/ticks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double ln10 = std::numbers::ln10;
constexpr int max_levels = 64;

// An index as a tick count can hold it.
std::int32_t index_of(double v)
{
    return static_cast<std::int32_t>(std::clamp(v, -2e9, 2e9));
}

// A range too narrow for ticks (a flat or identically zero function) is
// widened about its middle before levels are made.
void widen_flat(double& min, double& max)
{
    const double m = std::max(std::fabs(min), std::fabs(max));
    // Both tests are needed: for a range of two zeros m is 0 and the first test holds, so max >
    // min is what sends it on to be widened.
    if (max - min >= 1e-6 * m && max > min) return;
    const double mid = (min + max) / 2;
    const double half = mid != 0 ? 0.1 * std::fabs(mid) : 1.0;
    min = mid - half;
    max = mid + half;
}

} // namespace

// Scales the raw step into g and a power of ten, picks a multiplier for g, then finds the first
// and last multiple of the step in the range, give or take tolerance steps. From 0 to 10 with
// target 5, g is 10 / 7.5 = 1.33, so the step is 1 and the indexes run from 0 to 10: target steers
// the count but does not bound it.
void drawing::nice_ticks(double a, double b, int target, double tolerance, ticks& t)
{
    TraceGuard tg("drawing::nice_ticks");
    const double lo = std::min(a, b), hi = std::max(a, b);
    t = ticks{};
    double m = std::max(std::fabs(lo), std::fabs(hi));
    if (m == 0) m = 1;
    // The negated test also sends a NaN end here, to a single tick that holds hi as its
    // multiplier.
    if (!(std::fabs(hi - lo) >= 1e-6 * m)) {
        t.multiplier = hi;
        t.first = t.last = 1;
        t.minor = 1;
        return;
    }
    double g = (hi - lo) / (1.5 * std::max(target, 1));
    for (int k = 0; g < 1 && k < 400; ++k) {
        g *= 10;
        t.exponent--;
        t.power /= 10;
    }
    for (int k = 0; g >= 7.071 && k < 400; ++k) {
        g /= 10;
        t.exponent++;
        t.power *= 10;
    }
    if (g > 3.162) {
        t.multiplier = 5, t.minor = 5;
    } else if (g > 1.732) {
        t.multiplier = 3, t.minor = 3;
    } else if (g > 1.414) {
        t.multiplier = 2, t.minor = 5;
    } else {
        t.multiplier = 1, t.minor = 5;
    }
    const double step = t.multiplier * t.power;
    // The magnitude is rounded up, which moves a negative end away from zero, and the test after
    // it corrects that: at step 1 and tolerance 0.01, lo = -2.5 gives -3 and then -2, while -2.995
    // keeps -3.
    t.first = index_of(std::trunc(std::fabs(lo / step) + 0.9999));
    if (lo < 0) t.first = -t.first;
    if (lo > (t.first + tolerance) * step) t.first++;
    t.last = index_of(std::trunc(std::fabs(hi / step) + 0.9999));
    if (hi < 0) t.last = -t.last;
    if (hi < (t.last - tolerance) * step) t.last--;
    // The printed numbers: as few digits as the indexes allow.
    auto big = [&](std::int32_t i) { return std::fabs(i * t.multiplier) >= 10; };
    auto small = [&](std::int32_t i) { return std::fabs(i * t.multiplier) < 1; };
    // Moves tens from the multiplier to the power, leaving the step as it was: indexes 1000 to
    // 1010 with multiplier 1 end with 0.001 and three more on the exponent, so the numbers run
    // from 1 to 1.01.
    for (int k = 0; big(t.first) && big(t.last) && k < 400; ++k) {
        t.multiplier /= 10;
        t.power *= 10;
        t.exponent++;
    }
    if (small(t.first)) {
        for (int k = 0; small(t.last) && small(t.first) && k < 400; ++k) {
            t.multiplier *= 10;
            t.power /= 10;
            t.exponent--;
        }
    }
}

void drawing::log_ticks(double ln_a, double ln_b, int target, ticks& t)
{
    TraceGuard tg("drawing::log_ticks");
    const double lo = std::min(ln_a, ln_b) / ln10, hi = std::max(ln_a, ln_b) / ln10;
    t = ticks{};
    // Rounded outwards, so the whole decades enclose the range; make_log_levels needs this to find
    // a level below its lower end.
    t.first = index_of(std::floor(lo));
    t.last = index_of(std::ceil(hi));
    const double span = hi - lo;
    if (span > target)
        t.density = 1;
    else if (span > target / 2.0)
        t.density = 2;
    else if (span > target / 4.0)
        t.density = 3;
    else
        t.density = 4;
    t.minor = 1;
}

int drawing::make_levels(double min, double max, int target, dvector& levels, bool extend,
                         bool pin_ends)
{
    TraceGuard tg("drawing::make_levels");
    widen_flat(min, max);
    int c = std::max(target, 1);
    ticks t;
    int i = 0, j = 0;
    for (;;) {
        nice_ticks(min, max, c, 0.01, t);
        const double step = t.step();
        i = t.first;
        j = t.last;
        if (extend) {
            // A range end that lies on a level but for rounding (a uniform
            // field's largest arrow, 1 + 1e-15) is on it: it added a level
            // past the end, which the legend listed above its "max".
            const double slack = 1e-6 * step;
            if (min < i * step - slack) i--;
            if (max > j * step + slack) j++;
        }
        if (j - i + 1 <= max_levels || c <= 1) break;
        c--;
    }
    levels.resize(0, max_levels + 1);
    const double step = t.step();
    for (int k = i; k <= j && levels.length() < max_levels; ++k)
        levels.append(k * step);
    if (levels.length() == 0) levels.append(min);
    int n = levels.length();
    if (pin_ends && n >= 2) {
        // A min that all but reaches the second level would leave two nearly equal levels once
        // pinned, so the first is dropped. With extend, 0.3 to 4.7 in steps of 1 ends as 0.3, 1,
        // 2, 3, 4, 4.7.
        if ((min - levels[1]) / (levels[2] - levels[1]) > 0.99999) {
            levels.remove_at(1);
            n--;
        }
        levels[1] = min;
    }
    if (pin_ends && n >= 2) {
        if ((max - levels[n - 1]) / (levels[n] - levels[n - 1]) < 1e-4) {
            levels.remove_at(n);
            n--;
        }
        levels[n] = max;
    }
    return levels.length();
}

int drawing::make_log_levels(double min, double max, int target, dvector& levels, bool extend)
{
    TraceGuard tg("drawing::make_log_levels");
    // Nothing positive to take logarithms of: linear levels instead.
    if (!(max > 0)) return make_levels(min, max, target, levels, extend, false);
    // A zero or negative min has no logarithm, so the range starts at most 18 decades below max.
    double lo = std::max(min, 1e-18 * max);
    if (!(max > lo * (1 + 1e-6))) { // flat: one decade about the value
        const double root10 = 3.1622776601683795;
        // lo is taken before max changes: a flat 10 becomes 3.16 to 31.6.
        lo = max / root10;
        max *= root10;
    }
    ticks t;
    log_ticks(fpmath::log(lo), fpmath::log(max), std::max(target, 1), t);
    const decadeticks& d = decade_ticks[t.density];
    levels.resize(0, max_levels + 1);
    double previous = 0;
    bool have_previous = false;
    bool done = false;
    // The extra decade may be needed for the level above max when max ends the last one, as 100
    // does; the loop stops at the first value beyond max.
    const int last_decade = extend ? t.last + 1 : t.last;
    for (int i = t.first; i <= last_decade && !done; ++i) {
        for (int k = 0; k < d.count; ++k) {
            const double v = fpmath::exp(i * ln10 + d.offset[k]);
            if (v > max) {
                if (extend) levels.append(v);
                done = true;
                break;
            }
            if (v >= lo) {
                // As the values rise, this holds at most once, for the first level in the range:
                // after it previous is no longer below lo.
                if (extend && have_previous && previous < lo) levels.append(previous);
                levels.append(v);
            }
            previous = v;
            have_previous = true;
        }
    }
    return levels.length();
}

int drawing::scale_exponent(double x)
{
    TraceGuard tg("drawing::scale_exponent");
    const double a = std::fabs(x);
    if (x == 0 || (a >= 0.1 && a <= 999.999)) return 0;
    const double l = fpmath::log10(a);
    if (a > 999.999) return static_cast<int>(std::trunc(l));
    // 0.05 has the logarithm -1.3, cut to 1, and gives -2, so that it is shown as 5.
    return -1 - static_cast<int>(std::trunc(std::fabs(l)));
}
