// pair_exp against the library's exponentials: within one unit in the last
// place over (-inf, 600] and beyond, the edges exact, and no trapped
// exception anywhere on the way.
#include "baselib/pairexp.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The unit in the last place of the double nearest v (v > 0), subnormals
// included.
long double ulp_at(long double v)
{
    int e;
    std::frexp(static_cast<double>(v), &e);
    return std::ldexp(1.0L, std::max(e - 53, -1074));
}

struct Errors
{
    long double worst = 0; // against the long double exponential, in ulps
    double worst_at = 0;
    long double worst_normal = 0;  // the same where e^x is a normal double
    long double library_worst = 0; // the library's exp against the same
    int library_apart = 0;         // results not the library's bits
    int library_gap = 0;           // the largest distance from them, in ulps
    long count = 0;

    void add(double x, double got)
    {
        ++count;
        const long double ref = std::exp(static_cast<long double>(x));
        const double lib = std::exp(x);
        if (ref == 0) {
            EXPECT_EQ(got, 0.0) << x;
            return;
        }
        const long double u = ulp_at(ref);
        const long double err = std::fabs(got - ref) / u;
        if (err > worst) worst = err, worst_at = x;
        if (ref >= std::ldexp(1.0L, -1022)) worst_normal = std::max(worst_normal, err);
        library_worst = std::max(library_worst, std::fabs(lib - ref) / u);
        if (got != lib) {
            ++library_apart;
            library_gap = std::max(library_gap, static_cast<int>(std::fabs(got - lib) / u + 0.5L));
        }
    }
};

void sweep(const std::vector<double>& xs, Errors& errors)
{
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
        const dpair e = pair_exp(dpair{xs[i], xs[i + 1]});
        errors.add(xs[i], e[0]);
        errors.add(xs[i + 1], e[1]);
    }
}

std::vector<double> sweep_inputs()
{
    std::vector<double> xs;
    // Evenly over the whole range, the subnormal results and near 0 densely,
    // and at random.
    for (double x = -746; x <= 600; x += 1.0 / 2048)
        xs.push_back(x);
    for (double x = -745.5; x <= -706; x += 1.0 / 16384)
        xs.push_back(x);
    for (double x = -0.01; x <= 0.01; x += 1.0e-7)
        xs.push_back(x);
    std::mt19937_64 random(44);
    std::uniform_real_distribution<double> any(-746, 600), small(-4, 1);
    for (int i = 0; i < 1000000; ++i)
        xs.push_back(any(random)), xs.push_back(small(random));
    if (xs.size() % 2 == 1) xs.push_back(600);
    return xs;
}

TEST(pairexp, table)
{
    // (hi + lo)^128 = 2^j: an entry off by one unit of hi is off by 2^-45.
    for (int j = 0; j < 128; ++j) {
        SCOPED_TRACE(j);
        const double hi = pairexp::table_hi[j], lo = pairexp::table_lo[j];
        EXPECT_LE(std::fabs(lo), std::ldexp(1.0, -53)) << "the rest is below half a unit of hi";
        long double v = static_cast<long double>(hi) + lo;
        for (int s = 0; s < 7; ++s)
            v *= v;
        EXPECT_NEAR(static_cast<double>(v / std::ldexp(1.0L, j)), 1.0, 0x1p-54);
    }
}

TEST(pairexp, within_one_ulp_without_traps)
{
    const std::vector<double> xs = sweep_inputs();
    Errors errors;
    platform::thread_fp_setup();
    try {
        sweep(xs, errors);
    } catch (const rt_exception& e) {
        ADD_FAILURE() << "trap: " << e.errmsg;
    }
    platform::fp_reset();
    std::printf("pair_exp: %ld inputs in [-746, 600]: largest error %.3Lf ulp (at %.17g), "
                "%.3Lf where e^x is normal; the library's %.3Lf; %d results differ from the "
                "library's, by at most %d ulp\n",
                errors.count, errors.worst, errors.worst_at, errors.worst_normal,
                errors.library_worst, errors.library_apart, errors.library_gap);
    EXPECT_LT(errors.worst, 1.0L);
    EXPECT_LE(errors.library_gap, 1);
}

TEST(pairexp, edges)
{
    struct Row
    {
        double x;
        double want; // NaN: a NaN; -1: within one ulp of the library's
    } rows[] = {
        {0.0, 1.0},       {-0.0, 1.0},  {1e-300, 1.0}, {-1e-300, 1.0}, {4.9e-324, 1.0},
        {-745.2, -1},     {-745.0, -1}, {-746.0, 0.0}, {-1e300, 0.0},  {-inf, 0.0},
        {600.0, -1},      {nan, nan},   {-nan, nan},   {-707.0, -1},   {706.99999, -1},
        {-706.99999, -1}, {707.0, -1},  {709.78, -1},  {-708.4, -1},   {-744.44007192138122, -1},
        {inf, inf},
    };
    platform::thread_fp_setup();
    // Every pair of rows, so that each input meets each other in a lane,
    // inline and out of line.
    for (const Row& a : rows)
        for (const Row& b : rows) {
            dpair e{};
            try {
                e = pair_exp(dpair{a.x, b.x});
            } catch (const rt_exception& ex) {
                ADD_FAILURE() << a.x << ", " << b.x << ": trap " << ex.errmsg;
                continue;
            }
            for (int l = 0; l < 2; ++l) {
                const Row& r = l == 0 ? a : b;
                SCOPED_TRACE(r.x);
                if (std::isnan(r.want)) {
                    EXPECT_TRUE(std::isnan(e[l]));
                } else if (r.want != -1) {
                    EXPECT_EQ(e[l], r.want);
                } else {
                    const double lib = std::exp(r.x);
                    EXPECT_LE(std::fabs(e[l] - lib), ulp_at(lib));
                }
            }
        }
    // Above 709.78 the result overflows, trapped as the library's is.
    try {
        pair_exp(dpair{1.0, 1000.0});
        ADD_FAILURE() << "no trap";
    } catch (const rt_exception& ex) {
        EXPECT_EQ(ex.errmsg, "Floating-Point Overflow");
    }
    platform::fp_reset();
}

} // namespace
