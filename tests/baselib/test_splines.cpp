// Interval search on ascending abscissae (with and without a remembered
// interval), the natural cubic spline, point interpolation along a parameter,
// and numutil::dmax.
#include "baselib/dpoint3vector.h"
#include "baselib/dvector.h"
#include "baselib/numutil.h"
#include "baselib/threadinfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

void load(dvector& v, const std::vector<double>& values)
{
    v.create(static_cast<int>(values.size()), 0);
    for (size_t i = 0; i < values.size(); ++i)
        v[static_cast<int>(i) + 1] = values[i];
}

TEST(IntervalSearch, locate_without_a_hint_clamps_to_the_end_intervals)
{
    dvector x;
    load(x, {0, 1, 2, 3});
    struct Row
    {
        double v;
        int expected;
    };
    const Row rows[] = {{-5, 1},  {0, 1},     {0.5, 1}, {1.0, 2}, {1.5, 2},
                        {2.0, 3}, {2.999, 3}, {3, 3},   {9, 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE("v = " + std::to_string(r.v));
        EXPECT_EQ(x.locate(r.v), r.expected);
        int none = 0;
        EXPECT_EQ(x.locate(r.v, &none), r.expected);
        EXPECT_EQ(none, r.expected); // a hint below 1 receives the result
    }
}

TEST(IntervalSearch, a_hint_is_used_first_and_updated)
{
    dvector x;
    load(x, {0, 1, 2, 3});
    struct Row
    {
        int hint;
        double v;
        int expected;
    };
    const Row rows[] = {
        {1, 1.0, 1},  // inside the hinted interval, right end included
        {2, 1.0, 2},  // left end of the hinted interval
        {2, 2.0, 2},  // right end of the hinted interval
        {3, 2.0, 3},  // left end of the last interval
        {1, 2.5, 3},  // above: bisection from the hint up
        {1, 7, 3},    // above the last abscissa
        {3, 0.5, 1},  // below: bisection from 1 up to the hint
        {3, 1.0, 2},  // below, on an abscissa
        {3, -4, 1},   // below the first abscissa
        {-3, 1.0, 2}, // below 1: no hint
        {9, 1.0, 2},  // beyond the last interval (abscissae changed): no hint
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("hint " + std::to_string(r.hint) + ", v = " + std::to_string(r.v));
        int hint = r.hint;
        EXPECT_EQ(x.locate(r.v, &hint), r.expected);
        EXPECT_EQ(hint, r.expected);
    }
}

TEST(IntervalSearch, binary_search_between_given_positions)
{
    dvector x;
    load(x, {0, 1, 2, 3, 4, 5});
    struct Row
    {
        double v;
        int lo, hi, expected;
    };
    const Row rows[] = {
        {2.5, 0, 0, 3}, {-1, 0, 0, 1},  {7, 0, 0, 5},
        {5, 0, 0, 5},   {2.0, 3, 0, 2}, // at x[lo]: the interval before it
        {4.5, 2, 4, 4},                 // at or above x[hi]: hi, at most n - 1
        {3.5, 2, 6, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("v = " + std::to_string(r.v) + " in " + std::to_string(r.lo) + ".." +
                     std::to_string(r.hi));
        EXPECT_EQ(x.binary_search(r.v, r.lo, r.hi), r.expected);
    }
}

// Whatever the hint, the answer is an interval holding v; away from the
// abscissae it is the one interval that does.
TEST(IntervalSearch, every_hint_gives_an_interval_holding_v)
{
    std::mt19937 gen(77);
    std::uniform_real_distribution<double> step(0.01, 1.0);
    dvector x;
    x.create(40, 0);
    x[1] = -3.0;
    for (int i = 2; i <= 40; ++i)
        x[i] = x[i - 1] + step(gen);
    std::uniform_real_distribution<double> at(x[1] - 1, x[40] + 1);
    for (int trial = 0; trial < 300; ++trial) {
        const double v = trial % 10 == 0 ? x[1 + trial % 40] : at(gen);
        const int plain = x.locate(v);
        for (int h = -1; h <= 41; ++h) {
            SCOPED_TRACE("v = " + std::to_string(v) + ", hint " + std::to_string(h));
            int hint = h;
            const int i = x.locate(v, &hint);
            ASSERT_EQ(hint, i);
            ASSERT_GE(i, 1);
            ASSERT_LE(i, 39);
            if (v <= x[1]) {
                EXPECT_EQ(i, 1);
            } else if (v >= x[40]) {
                EXPECT_EQ(i, 39);
            } else {
                EXPECT_LE(x[i], v);
                EXPECT_LE(v, x[i + 1]);
                if (v != x[i + 1]) {
                    EXPECT_EQ(i, plain);
                }
            }
        }
    }
}

TEST(CubicSpline, natural_spline_through_three_points)
{
    const std::int64_t base = threadinfo::current()->bytes.load();
    dvector x, y, y2;
    load(x, {0, 1, 2});
    load(y, {0, 1, 0});
    y2.create(7, 0); // another length: resized to 3
    y.spline_setup(y2, x);
    ASSERT_EQ(y2.length(), 3);
    EXPECT_DOUBLE_EQ(y2[1], 0.0);
    EXPECT_DOUBLE_EQ(y2[2], -3.0);
    EXPECT_DOUBLE_EQ(y2[3], 0.0);
    struct Row
    {
        double v, expected;
    };
    const Row rows[] = {{0.5, 0.6875}, {1.5, 0.6875}, {1.0, 1.0}, {0, 0}, {2, 0}, {-1, 0}, {5, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE("v = " + std::to_string(r.v));
        EXPECT_DOUBLE_EQ(y.spline_value(r.v, y2, x), r.expected);
    }
    x.release(), y.release(), y2.release();
    EXPECT_EQ(threadinfo::current()->bytes.load(), base); // the work vector went back
}

// On uneven knots the spline interpolates, is twice continuously
// differentiable with the computed second derivatives, is natural at the ends,
// and follows a smooth function closely.
TEST(CubicSpline, interpolates_with_continuous_derivatives)
{
    const std::vector<double> knots = {0.0, 0.3, 0.5, 1.1, 1.4, 2.0, 2.2, 2.9, 3.3, 4.0};
    dvector x, y, y2;
    load(x, knots);
    y.create(x.length(), 0);
    for (int i = 1; i <= x.length(); ++i)
        y[i] = std::sin(x[i]);
    y.spline_setup(y2, x);
    const int n = x.length();
    EXPECT_EQ(y2[1], 0.0);
    EXPECT_EQ(y2[n], 0.0);
    auto s = [&](double v) { return y.spline_value(v, y2, x); };
    const double e = 1e-4;
    for (int k = 1; k <= n; ++k) {
        SCOPED_TRACE("knot " + std::to_string(k));
        EXPECT_NEAR(s(x[k]), y[k], 1e-14);
        if (k == 1 || k == n) continue;
        // one-sided slopes differ by e s'' only: no kink at the knot
        const double left = (s(x[k]) - s(x[k] - e)) / e;
        const double right = (s(x[k] + e) - s(x[k])) / e;
        EXPECT_NEAR(right - left, e * y2[k], 1e-7);
        const double second = (s(x[k] + e) - 2 * s(x[k]) + s(x[k] - e)) / (e * e);
        EXPECT_NEAR(second, y2[k], 1e-3);
    }
    for (double v = 0.5; v <= 3.5; v += 0.05)
        EXPECT_NEAR(s(v), std::sin(v), 2e-2) << "v = " << v;

    // A straight line comes back exactly: every second derivative is zero.
    for (int i = 1; i <= n; ++i)
        y[i] = 2.0 * x[i] - 1.0;
    y.spline_setup(y2, x);
    for (int i = 1; i <= n; ++i)
        EXPECT_NEAR(y2[i], 0.0, 1e-12) << i;
    EXPECT_NEAR(s(1.7), 2.4, 1e-12);
}

TEST(CubicSpline, a_hinted_walk_gives_the_same_values)
{
    dvector x, y, y2;
    load(x, {0, 1, 2, 3, 4, 5});
    load(y, {1, 3, 2, 5, 4, 0});
    y.spline_setup(y2, x);
    int hint = 0;
    for (double v = -0.5; v <= 5.5; v += 0.125) {
        SCOPED_TRACE("v = " + std::to_string(v));
        EXPECT_EQ(y.spline_value(v, y2, x, &hint), y.spline_value(v, y2, x));
    }
}

TEST(PointInterpolation, linear_between_neighbouring_parameters)
{
    dpoint3vector pts;
    pts.create(3, 0);
    pts[1] = {0, 0, 0};
    pts[2] = {2, 2, 2};
    pts[3] = {2, 6, -2};
    dvector par;
    load(par, {0, 1, 3});
    struct Row
    {
        double t;
        dpoint3 expected;
    };
    const Row rows[] = {{0.25, {0.5, 0.5, 0.5}}, {-1, {0, 0, 0}}, {1, {2, 2, 2}},
                        {2, {2, 4, 0}},          {3, {2, 6, -2}}, {8, {2, 6, -2}}};
    for (int with_hint = 0; with_hint <= 1; ++with_hint) {
        int hint = 0;
        for (const Row& r : rows) {
            SCOPED_TRACE("t = " + std::to_string(r.t) + (with_hint ? " with hint" : ""));
            dpoint3 out{9, 9, 9};
            const dpoint3& got = pts.interpolate(out, r.t, par, with_hint ? &hint : nullptr);
            EXPECT_EQ(&got, &out);
            EXPECT_DOUBLE_EQ(out.x, r.expected.x);
            EXPECT_DOUBLE_EQ(out.y, r.expected.y);
            EXPECT_DOUBLE_EQ(out.z, r.expected.z);
        }
    }
}

TEST(NumUtil, dmax_prefers_a_unless_it_is_below_b)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(numutil::dmax(1, 2), 2);
    EXPECT_EQ(numutil::dmax(2, 1), 2);
    EXPECT_EQ(numutil::dmax(-3, -3), -3);
    EXPECT_EQ(numutil::dmax(1, nan), 1);
    EXPECT_TRUE(std::isnan(numutil::dmax(nan, 1)));
}

} // namespace
