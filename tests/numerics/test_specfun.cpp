// Special functions, complex helpers and the random generator. Reference values
// were computed to 60 digits or more from the functions' power series, Hankel
// expansions and integral recurrences, independently of the code under test.
#include "baselib/numconst.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"
#include "numerics/cmplx.h"
#include "numerics/mathfun.h"
#include "numerics/ranfstate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// |got - want| within rel * |want|, or within abs_floor for references at or near 0.
::testing::AssertionResult close_to(double got, double want, double rel, double abs_floor = 0.0)
{
    // With a NaN result the error is NaN too, and the comparison below is then false, so a NaN
    // fails. An infinite result against an equal infinite reference would form inf - inf, also
    // NaN; tests that expect an infinity therefore use EXPECT_EQ.
    const double err = std::fabs(got - want);
    // The larger of the two bounds decides. With want = 2, rel = 1e-9 and no floor the error may
    // reach 2e-9; with want = 0 the relative bound vanishes and just the floor leaves room for a
    // tiny non-zero result.
    if (err <= std::max(rel * std::fabs(want), abs_floor)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << got << ", want " << want << " (error " << err << ")";
}

// The error text a call raises, or "(no error)".
std::string error_of(const std::function<void()>& f)
{
    // Another exception type is not caught here and ends the test as a failure, so "(no error)"
    // means that f returned normally.
    try {
        f();
    } catch (const rt_exception& e) {
        return e.errmsg;
    }
    return "(no error)";
}

// Every case runs with the floating-point traps armed, as in every program
// thread: a spurious overflow, division by zero or invalid operation fails it.
class Specfun : public ::testing::Test
{
protected:
    void SetUp() override { platform::thread_fp_setup(); }
    // Random cases use plain TEST without this fixture, so the trap state set here must be undone
    // after each case instead of carrying over to whatever runs next on the same thread.
    void TearDown() override { platform::fp_reset(); }
};

// ---- error function, direction angle, cube root ----

// The error functions agree with the reference to round-off, relative also
// far out in the tail; half_erfc, the smooth step of UPULSE, stays within
// 1e-7 of erfc / 2.
TEST_F(Specfun, ErfAndErfcMatchTheReferenceToRoundOff)
{
    struct Case
    {
        // The columns run x, erfc, erf, with erfc first. The last two add up to 1 within
        // round-off: for x = -1, 1.8427... - 0.8427... = 1.
        double x, erfc, erf;
    };
    const Case cases[] = {
        {-3, 1.9999779095030015, -0.9999779095030014},
        {-1, 1.842700792949715, -0.8427007929497149},
        {-0.5, 1.5204998778130465, -0.5204998778130465},
        {0, 1.0, 0.0},
        {0.1, 0.8875370839817152, 0.1124629160182849},
        {0.5, 0.4795001221869535, 0.5204998778130465},
        {1, 0.15729920705028513, 0.8427007929497149},
        {2, 0.004677734981047265, 0.9953222650189527},
        {3, 2.2090496998585438e-05, 0.9999779095030014},
        {5, 1.5374597944280351e-12, 0.9999999999984626},
        {9.99, 2.5531576493095346e-45, 1.0},
        {26, 5.663192408856143e-296, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x);
        // The bound scales with the reference, because a fixed one would let a plain 0 pass in the
        // tail. At x = 26 it is about 2.3e-311, so the tiny value itself has to be right.
        EXPECT_NEAR(mathfun::erfc(c.x), c.erfc, 4e-16 * c.erfc);
        // Here the bound is absolute: erf stays within -1 to 1, and 4e-16 is a few units in the
        // last place near 1.
        EXPECT_NEAR(mathfun::erf(c.x), c.erf, 4e-16);
        // Leaves out the row at 26, which lies beyond the cut-off at 10 that the next test checks
        // exactly. At 9.99 the reference is so far below 1e-7 that a result of 0 would pass too.
        if (c.x < 10) {
            EXPECT_NEAR(mathfun::half_erfc(c.x), 0.5 * c.erfc, 1e-7);
        }
    }
    // The check against a tolerance would accept a result like 1e-17 at x = 0; this one demands
    // exactly 0.
    EXPECT_EQ(mathfun::erf(0.0), 0.0);
}

// Far arguments must give the exact limits without raising a trap. The two functions differ beyond
// 10: erfc goes on returning small positive values, while half_erfc jumps to exactly 0 above 10
// and to exactly 1 below -10.
TEST_F(Specfun, ErfcEndsAtItsLimitsAndHalfErfcCutsOffAboveTen)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(mathfun::erfc(inf), 0.0);
    // The square of 1e300 is too large for a double, so with the overflow trap armed an
    // implementation that forms x * x first would fail here.
    EXPECT_EQ(mathfun::erfc(1e300), 0.0);
    EXPECT_EQ(mathfun::erfc(-inf), 2.0);
    EXPECT_EQ(mathfun::erf(inf), 1.0);
    EXPECT_EQ(mathfun::erf(-inf), -1.0);
    EXPECT_GT(mathfun::erfc(10.0001), 0.0);
    EXPECT_GT(mathfun::half_erfc(10.0), 0.0); // exactly 10 is still computed
    EXPECT_EQ(mathfun::half_erfc(10.0001), 0.0);
    EXPECT_EQ(mathfun::half_erfc(-10.0001), 1.0);
    EXPECT_EQ(mathfun::half_erfc(-11.0), 1.0);
}

// The angle is that of the vector from (x1, y1) to (x2, y2), counter-clockwise from the positive x
// axis, in the half-open range from 0 up to but not including 2 pi. From (2, 3) to (3, 2) the
// vector is (1, -1), which gives 1.75 pi and not -0.25 pi.
TEST_F(Specfun, DirectionAngleLiesInZeroToTwoPi)
{
    const double pi = numconst::pi;
    struct Case
    {
        const char* name;
        double x1, y1, x2, y2, want;
    };
    const Case cases[] = {
        {"east", 0, 0, 1, 0, 0.0},
        {"north", 0, 0, 0, 1, pi / 2},
        {"west", 0, 0, -1, 0, pi},
        {"south", 0, 0, 0, -1, 1.5 * pi},
        {"south-west from (1,1)", 1, 1, 0, 0, 1.25 * pi},
        {"south-east", 2, 3, 3, 2, 1.75 * pi},
        // A tiny negative angle must not round up to 2 pi.
        {"just below east", 0, 0, 1, -1e-20, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double a = mathfun::direction_angle(c.x1, c.y1, c.x2, c.y2);
        // Between 4 and 8 neighbouring doubles are 8.9e-16 apart, so the south and south-east rows
        // may be off by one unit in the last place at most.
        EXPECT_NEAR(a, c.want, 1e-15);
        EXPECT_GE(a, 0.0);
        // Adding 2 pi to an angle of -1e-20 rounds to exactly 2 pi, which would break the
        // half-open range; the "just below east" row must come out as 0 instead.
        EXPECT_LT(a, numconst::two_pi);
    }
}

// The second argument is the starting value of the iteration, supplied by the caller. The square
// root can be far from the answer: for 1e300 it is 1e150 while the root is 1e100.
TEST_F(Specfun, CubeRootConvergesFromTheSquareRoot)
{
    // The last value, 5e-320, is subnormal and carries only about four significant digits. The
    // reference is the cube root of that same stored double, so the lost digits do not count as an
    // error.
    for (double a : {27.0, 8.0, 2.0, 0.001, 1e-300, 1e300, 5e-320}) {
        SCOPED_TRACE(testing::Message() << "a = " << a);
        EXPECT_TRUE(close_to(mathfun::cube_root(a, std::sqrt(a)), std::cbrt(a), 1e-9));
    }
    EXPECT_EQ(mathfun::cube_root(0.0, 0.0), 0.0);
    EXPECT_EQ(mathfun::cube_root(27.0, 0.0), 0.0); // a zero start gives 0 by rule
}

TEST_F(Specfun, CubeRootEndsForNegativeArguments)
{
    // Regression: the stopping test compared a signed iterate, so a negative
    // root never satisfied it and the loop never ended.
    EXPECT_TRUE(close_to(mathfun::cube_root(-27.0, 3.0), -3.0, 1e-9));
    // The sign of the root follows the argument and not the start: the cases around this one begin
    // on the wrong side of zero, with 3 for -27 and -5 for 27, while this one begins on the right
    // side.
    EXPECT_TRUE(close_to(mathfun::cube_root(-8.0, -1.0), -2.0, 1e-9));
    EXPECT_TRUE(close_to(mathfun::cube_root(27.0, -5.0), 3.0, 1e-9));
}

// ---- gamma and incomplete gamma ----

TEST_F(Specfun, GammaAndItsLogarithm)
{
    struct Case
    {
        // For whole x the gamma column is (x - 1)!, so x = 10 gives 9! = 362880. The row at 170
        // comes close to the largest double, about 1.8e308, which gamma passes before x reaches
        // 172.
        double x, gamma, lngamma;
    };
    const Case cases[] = {
        {0.1, 9.51350769866873, 2.25271265173421},
        {0.5, 1.7724538509, 0.5723649429247},
        {1, 1, 0},
        {1.5, 0.886226925452758, -0.120782237635245},
        {2, 1, 0},
        {3.7, 4.1706517837966, 1.42807232666539},
        {10, 362880, 12.8018274800815},
        {25.5, 3.0867705405287e+24, 56.3891676437199},
        {100, 9.33262154439442e+155, 359.134205369575},
        {170, 4.26906800900471e+304, 701.437263808737},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x);
        EXPECT_TRUE(close_to(mathfun::gamma(c.x), c.gamma, 1e-7));
        // The logarithm is 0 at x = 1 and x = 2, where a relative bound allows no error at all;
        // the floor of 1e-9 covers the round-off left there.
        EXPECT_TRUE(close_to(mathfun::lngamma(c.x), c.lngamma, 1e-7, 1e-9));
    }
}

// gammaq1 returns the integral from x to infinity without dividing by gamma(a). At x = 0 it is
// therefore the whole gamma function, such as 362880 for a = 10, and the regularised Q needs the
// division made at the end of this test.
TEST_F(Specfun, UpperIncompleteGamma)
{
    struct Case
    {
        double a, x, want;
    };
    const Case cases[] = {
        {0.5, 0, 1.77245385090552},
        {0.5, 0.1, 1.16046248479374},
        {0.5, 1, 0.278805585280662},
        {0.5, 2, 0.0806471179603177},
        {0.5, 5, 0.00277460326041281},
        {0.5, 12, 1.70750583976627e-06},
        {0.5, 30, 1.6813032086529e-14},
        {1, 0, 1},
        {1, 0.1, 0.90483741803596},
        {1, 1, 0.367879441171442},
        {1, 2, 0.135335283236613},
        {1, 5, 0.00673794699908547},
        {1, 12, 6.14421235332821e-06},
        {1, 30, 9.35762296884017e-14},
        {2, 0, 1},
        {2, 0.1, 0.995321159839555},
        {2, 1, 0.735758882342885},
        {2, 2, 0.406005849709838},
        {2, 5, 0.0404276819945128},
        {2, 12, 7.98747605932667e-05},
        {2, 30, 2.90086312034045e-12},
        {3.5, 0, 3.32335097044784},
        {3.5, 0.1, 3.32326736739723},
        {3.5, 1, 3.1898864208942},
        {3.5, 2, 2.59147400719107},
        {3.5, 5, 0.626695816261539},
        {3.5, 12, 0.00378646384623595},
        {3.5, 30, 5.01678207883978e-10},
        {10, 0, 362880},
        {10, 0.1, 362880},
        {10, 1, 362879.959565922},
        {10, 2, 362863.126778538},
        {10, 5, 351330.234564724},
        {10, 12, 87959.2676269955},
        {10, 30, 2.58434095309852},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a = " << c.a << ", x = " << c.x);
        // One relative bound serves values from 362880 down to 1.7e-14, so the small results at x
        // = 30 are held to as many digits as the large ones.
        EXPECT_TRUE(close_to(mathfun::gammaq1(c.a, c.x), c.want, 1e-7));
    }
    // Q(2, 1) = 2/e, and Gamma(1, x) = e^-x.
    EXPECT_TRUE(
        close_to(mathfun::gammaq1(2.0, 1.0) / mathfun::gamma(2.0), 2.0 / std::exp(1.0), 1e-7));
    EXPECT_TRUE(close_to(mathfun::gammaq1(1.0, 7.5), std::exp(-7.5), 1e-7));
}

TEST_F(Specfun, SeriesAndContinuedFractionOfTheRegularisedGamma)
{
    struct Case
    {
        // p is the lower regularised function P. Rows meant for the continued fraction store 1 -
        // Q, or 1 - Q built from the unnormalised value divided by gamma(a), and the loop turns p
        // back into Q.
        double a, x, p;
    };
    const Case cases[] = {
        {0.5, 0.2, 0.472910743134462},
        {1, 1.5, 0.77686983985157},
        {3, 2, 0.323323583816937},
        {10, 8, 0.283375741272989},
        {50, 45, 0.24680203440017},
        {2, 5, 1 - 0.0404276819945128},
        {0.5, 2, 1 - 0.0806471179603177 / 1.77245385090552},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a = " << c.a << ", x = " << c.x);
        // Both functions take ln gamma(a) as their third argument and rely on the caller to pass
        // the value that belongs to the same a.
        const double gln = mathfun::lngamma(c.a);
        // The series returns P and is used for x < a + 1; from there on the continued fraction
        // returns Q = 1 - P. For a = 3, x = 2 the test 2 < 4 picks the series and expects 0.3233;
        // for a = 2, x = 5 the test 5 < 3 fails and 0.0404 is expected from the fraction.
        if (c.x < c.a + 1) {
            EXPECT_TRUE(close_to(mathfun::gammap(c.a, c.x, gln), c.p, 1e-7));
        } else {
            EXPECT_TRUE(close_to(mathfun::gammaq_cf(c.a, c.x, gln), 1 - c.p, 1e-7));
        }
    }
    // P(a, 0) must be exactly 0. The third argument is the true one here, since gamma(2) = 1 and
    // its logarithm is 0.
    EXPECT_EQ(mathfun::gammap(2.0, 0.0, 0.0), 0.0);
}

// ---- exponential integrals ----

TEST_F(Specfun, ExponentialIntegralOfOrderN)
{
    struct Case
    {
        int n;
        double x, want;
    };
    // Two groups of rows follow simple formulas. Order 0 is e^-x / x, so x = 1 gives 0.3679; at x
    // = 0 an order n of 2 or more gives 1 / (n - 1), so n = 10 gives 1/9. Orders 0 and 1 are
    // infinite at x = 0, and the test of the error texts covers them.
    const Case cases[] = {
        {0, 0.01, 99.0049833749168},
        {0, 0.5, 1.21306131942527},
        {0, 1, 0.367879441171442},
        {0, 1.5, 0.148753440098953},
        {0, 5, 0.00134758939981709},
        {0, 20, 1.03057681121928e-10},
        {1, 0.01, 4.03792957653811},
        {1, 0.5, 0.559773594776161},
        {1, 1, 0.2193839344},
        {1, 1.5, 0.100019582406633},
        {1, 5, 0.00114829559127533},
        {1, 20, 9.83552529064988e-11},
        {2, 0.01, 0.949670537983787},
        {2, 0.5, 0.326643862324553},
        {2, 1, 0.148495506775922},
        {2, 1.5, 0.0731007865384808},
        {2, 5, 0.000996469042708838},
        {2, 20, 9.40485643085815e-11},
        {3, 0.01, 0.490276564184665},
        {3, 0.5, 0.221604364275178},
        {3, 1, 0.10969196719776},
        {3, 1.5, 0.0567394901703543},
        {3, 5, 0.000877800892770638},
        {3, 20, 9.0091168133464e-11},
        {5, 0.01, 0.246691502547203},
        {5, 0.5, 0.130977311695865},
        {5, 1, 0.0704542374617204},
        {5, 1.5, 0.0385299244254952},
        {5, 5, 0.000705760693424585},
        {5, 20, 8.30713059941769e-11},
        {10, 0.01, 0.109868226273602},
        {10, 0.5, 0.0634583004271272},
        {10, 1, 0.0363939940314164},
        {10, 1.5, 0.0209461403956525},
        {10, 5, 0.000469104807657812},
        {10, 20, 6.94439055541231e-11},
        {2, 0, 1.0},
        {3, 0, 0.5},
        {10, 0, 1.0 / 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n = " << c.n << ", x = " << c.x);
        // The table keeps n as int, so the cast makes the narrowing explicit; orders here run from
        // 0 to 10 and fit easily.
        EXPECT_TRUE(close_to(mathfun::expint(std::int16_t(c.n), c.x), c.want, 1e-7));
    }
}

TEST_F(Specfun, ExponentialIntegralEi)
{
    struct Case
    {
        double x, want;
    };
    // For tiny x the value is ln x + 0.5772 and hence negative: 1e-30 gives -69.0776 + 0.5772 =
    // -68.5004 in rounded terms. It turns positive between 0.1 and 1, and no row lies near enough
    // to that zero to need an absolute floor.
    const Case cases[] = {
        {1e-30, -68.5003371249198},   {1e-05, -10.9356998000437},
        {0.1, -1.62281281396928},     {1, 1.8951178164},
        {5, 40.1852753558032},        {20, 25615652.6640566},
        {20.7, 49738881.8237573},     {20.75, 52155843.0636063},
        {21, 66127186.3554849},       {25, 3005950906.52555},
        {40, 6.03971826361124e+15},   {100, 2.71555274485388e+41},
        {500, 2.81282139788629e+214},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x);
        EXPECT_TRUE(close_to(mathfun::ei(c.x), c.want, 1e-7));
    }
    // Below the continued-fraction guard only the logarithmic part is kept.
    EXPECT_EQ(mathfun::ei(1e-40), std::log(1e-40) + 0.5772156649);
}

// Checks both the code and the exact text of each error, so rewording a message in the library
// means changing this table too. The order-0 and order-1 exponential integrals at x = 0 belong
// here because they have no finite value, unlike the higher orders.
TEST_F(Specfun, FailuresRaiseInternalErrorsWithTheirTexts)
{
    struct Case
    {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    const Case cases[] = {
        {"gammap x < 0", [] { mathfun::gammap(1.0, -1.0, 0.0); }, "Gammap: X < 0"},
        {"gammap series too long", [] { mathfun::gammap(1000.0, 999.0, mathfun::lngamma(1000.0)); },
         "Gammap: Iteration failure"},
        {"gammaq1 a = 0", [] { mathfun::gammaq1(0.0, 1.0); }, "Gammaq1: Illegal argument"},
        {"gammaq1 a < 0", [] { mathfun::gammaq1(-1.0, 1.0); }, "Gammaq1: Illegal argument"},
        {"gammaq1 x < 0", [] { mathfun::gammaq1(1.0, -1.0); }, "Gammaq1: Illegal argument"},
        {"expint x < 0", [] { mathfun::expint(2, -1.0); }, "Expint: Bad Arguments"},
        {"expint E0(0)", [] { mathfun::expint(0, 0.0); }, "Expint: Bad Arguments"},
        {"expint E1(0)", [] { mathfun::expint(1, 0.0); }, "Expint: Bad Arguments"},
        {"ei 0", [] { mathfun::ei(0.0); }, "Ei: Bad Argument"},
        {"ei < 0", [] { mathfun::ei(-2.0); }, "Ei: Bad Argument"},
        {"corrupt generator",
         [] {
             // A new state is seeded from the clock and usable, so the overwritten field alone is
             // what makes the draw fail.
             ranfstate s;
             s.ix3 = -20; // drives the slot index below 0
             mathfun::ranf(s);
         },
         "BAD RANF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // error_of would give only the text; catching the exception here lets the test look at its
        // code as well.
        try {
            c.call();
            // ADD_FAILURE records the failure without leaving the function, so the remaining rows
            // still run.
            ADD_FAILURE() << "no error raised";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, rt_exception::error);
            EXPECT_EQ(e.errmsg, c.text);
        }
    }
}

// ---- Bessel functions ----

TEST_F(Specfun, BesselFunctionsOfOrderZeroAndOne)
{
    using F = double (*)(double);
    struct Case
    {
        const char* name;
        F f;
        double x, want;
    };
    // These locals also hide the POSIX functions j0, j1, y0 and y1 that math.h may declare with
    // the same signature. Without them the table could still compile and would test the platform's
    // library instead of mathfun.
    const F j0 = mathfun::bessj0, j1 = mathfun::bessj1, y0 = mathfun::bessy0, y1 = mathfun::bessy1;
    const F i0 = mathfun::bessi0, i1 = mathfun::bessi1, k0 = mathfun::bessk0, k1 = mathfun::bessk1;
    // Negative arguments check the symmetry: J0 and I0 are even, J1 and I1 odd. Close neighbours
    // such as 7.9 and 8, 3.74 and 3.75 or 2 and 2.01 help to show a formula that goes wrong on
    // just one side. Y and K appear with positive arguments only, as their other values trap.
    const Case cases[] = {
        {"J0", j0, -3, -0.260051954901933},
        {"J0", j0, 0, 1},
        {"J0", j0, 0.1, 0.99750156206604},
        {"J0", j0, 1, 0.7651976866},
        {"J0", j0, 3, -0.260051954901933},
        {"J0", j0, 5, -0.177596771314338},
        {"J0", j0, 7.9, 0.194361844841278},
        {"J0", j0, 8, 0.171650807137554},
        {"J0", j0, 8.5, 0.0419392518429345},
        {"J0", j0, 10, -0.245935764451348},
        {"J0", j0, 30, -0.0863679835810402},
        {"J0", j0, 100, 0.0199858503042231},
        {"J0", j0, 1000, 0.0247866861524202},
        {"J1", j1, -5, 0.327579137591465},
        {"J1", j1, 0, 0},
        {"J1", j1, 0.1, 0.049937526036242},
        {"J1", j1, 1, 0.440050585744933},
        {"J1", j1, 2, 0.576724807756873},
        {"J1", j1, 5, -0.327579137591465},
        {"J1", j1, 7.9, 0.219179399921751},
        {"J1", j1, 8, 0.234636346853915},
        {"J1", j1, 8.5, 0.273121963674054},
        {"J1", j1, 10, 0.0434727461688614},
        {"J1", j1, -30, 0.118751062616623},
        {"J1", j1, 100, -0.0771453520141122},
        {"J1", j1, 1000, 0.00472831190708952},
        {"Y0", y0, 0.01, -3.00545563708365},
        {"Y0", y0, 0.1, -1.53423865135037},
        {"Y0", y0, 1, 0.0882569642},
        {"Y0", y0, 2, 0.510375672649745},
        {"Y0", y0, 5, -0.308517625249034},
        {"Y0", y0, 7.9, 0.206520948144376},
        {"Y0", y0, 8, 0.223521489387566},
        {"Y0", y0, 8.5, 0.270205105365787},
        {"Y0", y0, 10, 0.0556711672835994},
        {"Y0", y0, 30, -0.117295731686664},
        {"Y0", y0, 100, -0.0772443133650832},
        {"Y0", y0, 1000, 0.00471591797762281},
        {"Y1", y1, 0.01, -63.6785962820607},
        {"Y1", y1, 0.1, -6.45895109470203},
        {"Y1", y1, 1, -0.781212821300289},
        {"Y1", y1, 2, -0.107032431540938},
        {"Y1", y1, 5, 0.147863143391227},
        {"Y1", y1, 7.9, -0.181721077280573},
        {"Y1", y1, 8, -0.158060461731247},
        {"Y1", y1, 8.5, -0.0261686793985375},
        {"Y1", y1, 10, 0.249015424206954},
        {"Y1", y1, 30, 0.0844255706617472},
        {"Y1", y1, 100, -0.0203723120027598},
        {"Y1", y1, 1000, -0.0247843312923518},
        {"I0", i0, -5, 27.2398718236044},
        {"I0", i0, 0, 1},
        {"I0", i0, 0.5, 1.06348337074132},
        {"I0", i0, 1, 1.2660658778},
        {"I0", i0, 3.74, 9.04149684901277},
        {"I0", i0, 3.75, 9.11894586084457},
        {"I0", i0, 5, 27.2398718236044},
        {"I0", i0, 20, 43558282.5595535},
        {"I0", i0, 100, 1.07375170713107e+42},
        {"I0", i0, 700, 1.52959334767187e+302},
        {"I1", i1, -5, -24.3356421424505},
        {"I1", i1, 0, 0},
        {"I1", i1, 0.5, 0.257894305390896},
        {"I1", i1, 1, 0.565159103992485},
        {"I1", i1, 3.74, 7.7098942152537},
        {"I1", i1, 3.75, 7.78001522982442},
        {"I1", i1, 5, 24.3356421424505},
        {"I1", i1, 20, 42454973.3851278},
        {"I1", i1, 100, 1.06836939033816e+42},
        {"I1", i1, 700, 1.5285003902339e+302},
        {"K0", k0, 0.01, 4.72124473016109},
        {"K0", k0, 0.5, 0.924419071227666},
        {"K0", k0, 1, 0.4210244382},
        {"K0", k0, 2, 0.113893872749533},
        {"K0", k0, 2.01, 0.112504360998728},
        {"K0", k0, 5, 0.00369109833404259},
        {"K0", k0, 20, 5.74123781533652e-10},
        {"K0", k0, 100, 4.6566282291759e-45},
        {"K0", k0, 700, 4.66977643168538e-306},
        {"K1", k1, 0.01, 99.9738941182962},
        {"K1", k1, 0.5, 1.6564411200033},
        {"K1", k1, 1, 0.601907230197235},
        {"K1", k1, 2, 0.139865881816522},
        {"K1", k1, 2.01, 0.138040877319208},
        {"K1", k1, 5, 0.00404461344545216},
        {"K1", k1, 20, 5.88305796955704e-10},
        {"K1", k1, 100, 4.67985373563691e-45},
        {"K1", k1, 700, 4.67311079670797e-306},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << "(" << c.x << ")");
        // The floor matters where the reference is 0, as for J1(0) and I1(0): the relative bound
        // is 0 there and would reject the smallest round-off.
        EXPECT_TRUE(close_to(c.f(c.x), c.want, 1e-7, 1e-300));
    }
}

TEST_F(Specfun, BesselFunctionsOfIntegerOrder)
{
    using F = double (*)(std::int32_t, double);
    struct Case
    {
        const char* name;
        F f;
        int n;
        double x, want;
    };
    const F j = mathfun::bessj, y = mathfun::bessy, i = mathfun::bessi, k = mathfun::bessk;
    // Orders lie both above and below |x|, as in J20(5) and J20(30), because a recurrence in the
    // order behaves differently on the two sides. Rows of order 0 and 1 check that the general
    // functions agree with the dedicated ones. For tiny x the reference is the leading term
    // (x/2)^n / n!, so J2(1e-40) = 1e-80 / 8 = 1.25e-81.
    const Case cases[] = {
        {"J", j, 2, 0.5, 0.0306040234586826},
        {"J", j, 2, 1, 0.1149034849319},
        {"J", j, 3, 5, 0.364831230613667},
        {"J", j, 3, -5, -0.364831230613667},
        {"J", j, 4, -5, 0.391232360458648},
        {"J", j, 5, 1, 0.000249757730211234},
        {"J", j, 5, 5, 0.26114054612017},
        {"J", j, 10, 10, 0.207486106633359},
        {"J", j, 10, 15, -0.0900718110476591},
        {"J", j, 20, 5, 2.77033005212894e-11},
        {"J", j, 20, 30, 0.00483101999340406},
        {"J", j, 50, 10, 1.7845136078716e-30},
        {"J", j, 0, -3, -0.260051954901933},
        {"J", j, 1, -5, 0.327579137591465},
        {"Y", y, 2, 0.5, -5.44137083717427},
        {"Y", y, 2, 1, -1.65068260681625},
        {"Y", y, 3, 5, 0.146267162693193},
        {"Y", y, 5, 1, -260.405866625812},
        {"Y", y, 5, 5, -0.453694822491102},
        {"Y", y, 10, 10, -0.359814152183403},
        {"Y", y, 10, 15, 0.219971413601956},
        {"Y", y, 20, 30, -0.168481539487427},
        {"Y", y, 1, 1, -0.781212821300289},
        {"I", i, 2, 0.5, 0.0319061491777383},
        {"I", i, 2, 1, 0.135747669767038},
        {"I", i, 3, -5, -10.3311501691511},
        {"I", i, 5, 1, 0.000271463155956972},
        {"I", i, 5, 5, 2.15797454732255},
        {"I", i, 10, 10, 21.8917061637234},
        {"I", i, 20, 5, 5.02423935797181e-11},
        {"I", i, 50, 0.01, 2.92028714843214e-180},
        {"I", i, 0, -5, 27.2398718236044},
        {"I", i, 1, -5, -24.3356421424505},
        // Regression: the downward recurrence started at an order fixed by n
        // alone, far too low for |x| well above n (I3(300) came out 16% low).
        {"I", i, 2, 100, 1.05238431932431e+42},
        {"I", i, 3, 300, 4.4091006095876e+128},
        {"I", i, 10, 600, 5.65449152210051e+258},
        // Regression: the recurrence grows by 2k/x a step; one rescaling per step
        // let it overflow for x below about 1e-30.
        {"J", j, 2, 1e-40, 1.25e-81},
        {"J", j, 3, -1e-100, -1e-300 / 48},
        {"I", i, 2, 1e-40, 1.25e-81},
        {"I", i, 5, 1e-50, 2.6041666666666667e-254},
        {"K", k, 2, 0.5, 7.55018355124087},
        {"K", k, 2, 1, 1.62483889863518},
        {"K", k, 3, 5, 0.00829176841523093},
        {"K", k, 5, 1, 360.960589601241},
        {"K", k, 5, 5, 0.0327062737120319},
        {"K", k, 10, 10, 0.00161425530039067},
        {"K", k, 20, 30, 1.23045164754425e-11},
        {"K", k, 2, 100, 4.75022530388864e-45},
        {"K", k, 0, 1, 0.4210244382},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << c.n << "(" << c.x << ")");
        EXPECT_TRUE(close_to(c.f(c.n, c.x), c.want, 1e-7, 1e-300));
    }
}

// The results here are conventions of the general functions and are compared exactly. A negative
// order gives 0, not the mathematical J(-1) = -J(1), and Y and K give 0 at x = 0 although they
// diverge there. The dedicated Y0, Y1 and K0 trap at 0 instead, as a later test shows.
TEST_F(Specfun, IntegerOrderBesselEdgeValues)
{
    using F = double (*)(std::int32_t, double);
    struct Case
    {
        const char* name;
        F f;
        int n;
        double x, want;
    };
    const Case cases[] = {
        {"J order < 0", mathfun::bessj, -1, 2.0, 0.0},
        {"Y order < 0", mathfun::bessy, -3, 2.0, 0.0},
        {"I order < 0", mathfun::bessi, -2, 2.0, 0.0},
        {"K order < 0", mathfun::bessk, -1, 2.0, 0.0},
        {"J0 at 0", mathfun::bessj, 0, 0.0, 1.0},
        {"J1 at 0", mathfun::bessj, 1, 0.0, 0.0},
        {"J2 at 0", mathfun::bessj, 2, 0.0, 0.0},
        {"I0 at 0", mathfun::bessi, 0, 0.0, 1.0},
        {"I2 at 0", mathfun::bessi, 2, 0.0, 0.0},
        {"Y0 at 0", mathfun::bessy, 0, 0.0, 0.0},
        {"Y5 at 0", mathfun::bessy, 5, 0.0, 0.0},
        {"K0 at 0", mathfun::bessk, 0, 0.0, 0.0},
        {"K3 at 0", mathfun::bessk, 3, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.f(c.n, c.x), c.want);
    }
    // The arguments fall on both sides of the orders 3 and 4. The comparisons are exact, so the
    // result for -x must have the very same bits as that for x, apart from the sign for odd
    // orders.
    for (double x : {0.3, 2.0, 7.0, 25.0}) {
        SCOPED_TRACE(testing::Message() << "x = " << x);
        EXPECT_EQ(mathfun::bessj(3, -x), -mathfun::bessj(3, x));
        EXPECT_EQ(mathfun::bessj(4, -x), mathfun::bessj(4, x));
        EXPECT_EQ(mathfun::bessi(3, -x), -mathfun::bessi(3, x));
    }
}

// Runs f once with the traps armed, as in every program thread, and once with
// them masked, where a NaN or an infinity flows on instead of trapping.
void in_both_trap_modes(const std::function<void()>& f)
{
    // The masked pass comes second. If f throws in the armed pass the exception leaves this
    // function and the masked pass is skipped.
    for (bool armed : {true, false}) {
        SCOPED_TRACE(armed ? "traps armed" : "traps masked");
        if (armed)
            platform::thread_fp_setup();
        else
            platform::fp_reset();
        // A failed EXPECT inside f does not stop the loop, and the trace above tells which of the
        // two modes it came from.
        f();
    }
    // The loop ends with the traps masked, so they are armed again to give the rest of the test
    // the state that SetUp promised.
    platform::thread_fp_setup();
}

// Regression: for |x| below about 1e-300 (subnormal x too) the recurrences of
// J and I raised "Floating-Point Overflow", and with the traps masked they
// looped for ever rescaling an infinity.
TEST_F(Specfun, IntegerOrderBesselOfTinyArgumentsTendsToTheLeadingTerm)
{
    const double dmin = std::numeric_limits<double>::denorm_min();
    struct Case
    {
        int n;
        double x, want; // J_n(x); I_n(x) has the same leading term
    };
    const Case cases[] = {
        {2, 1e-300, 0.0},
        {2, -1e-300, 0.0},
        {3, 1e-310, 0.0},
        {2, dmin, 0.0},
        {7, -dmin, -0.0},
        {1000, 1e-305, 0.0},
        {2, 1e-160, 1.25e-321}, // a subnormal result
        {3, -1e-101, -2.0833333333333333e-305},
        {2, 1e-100, 1.25e-201}, // at the switch: recurrence from here on
        {2, 1.1e-100, 1.5125e-201},
        {2, 1e-50, 1.25e-101},
        {5, 1e-20, 2.6041666666666667e-104},
    };
    in_both_trap_modes([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "n = " << c.n << ", x = " << c.x);
            const double j = mathfun::bessj(c.n, c.x);
            const double i = mathfun::bessi(c.n, c.x);
            // The floor of four smallest subnormals is needed for 1.25e-321, which is only about
            // 253 such steps, so that a relative bound of 1e-13 is less than one step.
            EXPECT_TRUE(close_to(j, c.want, 1e-13, 4 * dmin));
            EXPECT_TRUE(close_to(i, c.want, 1e-13, 4 * dmin));
            // Since -0.0 compares equal to 0.0, close_to cannot see a lost sign. Order 7 at a
            // negative x must give -0.0, and order 2 at -1e-300 must give +0.0.
            EXPECT_EQ(std::signbit(j), std::signbit(c.want));
            EXPECT_EQ(std::signbit(i), std::signbit(c.want));
        }
    });
}

// Regression: with the traps masked cube_root looped for ever on a NaN or an
// infinity; with them armed an infinite argument trapped as invalid.
TEST_F(Specfun, CubeRootOfNaNAndInfinityEnds)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    in_both_trap_modes([&] {
        // An exact comparison is needed, as close_to would subtract infinity from infinity, which
        // is an invalid operation and traps in the armed pass.
        EXPECT_EQ(mathfun::cube_root(inf, inf), inf);
        EXPECT_EQ(mathfun::cube_root(inf, 1.0), inf);
        EXPECT_EQ(mathfun::cube_root(-inf, 2.0), -inf);
        // A NaN is unequal even to itself, hence isnan. In the armed pass an ordered comparison
        // such as < on a quiet NaN may itself raise the invalid trap, so a NaN has to be sorted
        // out before the iterate is compared.
        EXPECT_TRUE(std::isnan(mathfun::cube_root(nan, nan)));
        EXPECT_TRUE(std::isnan(mathfun::cube_root(nan, 3.0)));
        // A NaN start makes the result NaN, although -8 has the real root -2.
        EXPECT_TRUE(std::isnan(mathfun::cube_root(-8.0, nan))); // the start sqrt(-8)
        // Unlike a NaN, an infinite start is no obstacle: for a finite argument the root must
        // still be found.
        EXPECT_TRUE(close_to(mathfun::cube_root(8.0, inf), 2.0, 1e-9));
        EXPECT_TRUE(close_to(mathfun::cube_root(1e300, inf), 1e100, 1e-9));
    });
}

TEST_F(Specfun, BesselYAndKOutsideTheirDomainTrap)
{
    // Y and K are not real for x <= 0: the logarithm traps as in any program thread.
    struct Case
    {
        const char* name;
        double (*f)(double);
        double x;
        const char* text;
    };
    // The two texts follow from the logarithm: at 0 it has a pole, which counts as a division by
    // zero, while for a negative number it has no real value and is an invalid operation.
    const Case cases[] = {
        {"Y0(0)", mathfun::bessy0, 0.0, "Floating-Point Divide by Zero"},
        {"Y1(0)", mathfun::bessy1, 0.0, "Floating-Point Divide by Zero"},
        {"Y0(-1)", mathfun::bessy0, -1.0, "Invalid Floating-Point Operation"},
        {"K0(0)", mathfun::bessk0, 0.0, "Floating-Point Divide by Zero"},
        {"K1(-1)", mathfun::bessk1, -1.0, "Invalid Floating-Point Operation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // If a call returned quietly, error_of would yield "(no error)" and the comparison would
        // fail, so the trap itself is required.
        EXPECT_EQ(error_of([&] { c.f(c.x); }), c.text);
    }
}

// ---- complex helpers ----

TEST_F(Specfun, ComplexHelpers)
{
    using Op = void (*)(cmplx&, cmplx&, const cmplx&);
    const double pi = numconst::pi;
    struct Case
    {
        const char* name;
        Op op;
        // z is the left operand on entry and receives the result, w is the right operand. For mul,
        // (1 + 2i)(3 + 4i) = (3 - 8) + (4 + 6)i = -5 + 10i. For log, exp and sqrt the expected
        // value depends on w alone, so z starts out empty.
        cmplx z, w, want;
    };
    // Some rows fix a choice of branch. The logarithm of -e has the angle +pi, and the root of -4
    // - 0i is +2i, where the C library's complex root would follow the negative zero to -2i. The
    // row for exp of i pi expects sin(pi) and not 0, since the stored pi is rounded and its sine
    // is about 1.2e-16.
    const Case cases[] = {
        {"mul", cmplx::mul, {1, 2}, {3, 4}, {-5, 10}},
        {"mul by i", cmplx::mul, {2, -3}, {0, 1}, {3, 2}},
        {"div", cmplx::div, {1, 2}, {3, 4}, {11.0 / 25, 2.0 / 25}},
        {"div real", cmplx::div, {-5, 10}, {3, 4}, {1, 2}},
        {"log i", cmplx::log, {}, {0, 1}, {0, pi / 2}},
        {"log -e", cmplx::log, {}, {-std::exp(1.0), 0}, {1, pi}},
        {"exp i pi", cmplx::exp, {}, {0, pi}, {-1, std::sin(pi)}},
        {"exp 1 + i pi/2",
         cmplx::exp,
         {},
         {1, pi / 2},
         {std::exp(1.0) * std::cos(pi / 2), std::exp(1.0)}},
        {"sqrt -4", cmplx::sqrt, {}, {-4, 0}, {0, 2}},
        {"sqrt -4 - 0i", cmplx::sqrt, {}, {-4, -0.0}, {0, 2}},
        {"sqrt 3 - 4i", cmplx::sqrt, {}, {3, -4}, {2, -1}},
        {"sqrt 3 + 4i", cmplx::sqrt, {}, {3, 4}, {2, 1}},
        {"sqrt 0", cmplx::sqrt, {}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The value 99 occurs in no expected result, so an operation that leaves its second
        // argument unwritten is caught below.
        cmplx z = c.z, result{99, 99};
        c.op(z, result, c.w);
        EXPECT_NEAR(z.re, c.want.re, 1e-14);
        EXPECT_NEAR(z.im, c.want.im, 1e-14);
        // Both outputs must hold the same number exactly, not just to within the tolerance.
        EXPECT_EQ(result.re, z.re);
        EXPECT_EQ(result.im, z.im);
    }
}

TEST_F(Specfun, ComplexHelpersAcceptTheSameObjectEverywhere)
{
    cmplx z{1, 2};
    // With one object in all three places, writing z.re also changes w. If the real part -3 were
    // stored before the imaginary part was computed, that would become -3 * 2 + 2 * -3 = -12
    // instead of 4.
    cmplx::mul(z, z, z); // (1 + 2i)^2
    EXPECT_EQ(z.re, -3.0);
    EXPECT_EQ(z.im, 4.0);
    // Undoes the square: the root of -3 + 4i with a positive real part is 1 + 2i, which the
    // division by itself then turns into 1.
    cmplx::sqrt(z, z, z);
    EXPECT_NEAR(z.re, 1.0, 1e-15);
    EXPECT_NEAR(z.im, 2.0, 1e-15);
    cmplx::div(z, z, z);
    EXPECT_NEAR(z.re, 1.0, 1e-15);
    EXPECT_NEAR(z.im, 0.0, 1e-15);
    // The logarithm undoes the exponential only while the imaginary part lies within -pi to pi, as
    // -1.25 does; a start of 4 would come back as 4 - 2 pi.
    cmplx w{0.5, -1.25};
    cmplx::exp(w, w, w);
    cmplx::log(w, w, w);
    EXPECT_NEAR(w.re, 0.5, 1e-15);
    EXPECT_NEAR(w.im, -1.25, 1e-15);
}

TEST_F(Specfun, ComplexZeroDivisorAndLogarithmOfZeroTrap)
{
    cmplx z{1, 1}, r;
    // The quotient (1 + i) / 0 has the numerator 1 * 0 + 1 * 0 over 0 * 0 + 0 * 0, and 0 / 0 is an
    // invalid operation, not a division by zero. The logarithm of 0 is a pole, hence the other
    // text.
    EXPECT_EQ(error_of([&] { cmplx::div(z, r, cmplx{0, 0}); }), "Invalid Floating-Point Operation");
    EXPECT_EQ(error_of([&] { cmplx::log(z, r, cmplx{0, 0}); }), "Floating-Point Divide by Zero");
}

// ---- random numbers ----

std::vector<double> draws(ranfstate& s, int n)
{
    // The state is taken by reference and advanced, so a second call on the same state continues
    // the sequence; a test that wants the same numbers again must seed first.
    std::vector<double> v(n);
    for (double& x : v)
        x = mathfun::ranf(s);
    return v;
}

TEST(Random, ReseedingRepeatsTheSequence)
{
    ranfstate a, b;
    for (std::uint32_t seed : {0u, 1u, 12345u, 4294967295u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        mathfun::seed_ranf(a, seed);
        const std::vector<double> first = draws(a, 1000);
        mathfun::seed_ranf(b, 999u);
        draws(b, 17); // a state in any condition is fully reset by seeding
        mathfun::seed_ranf(b, seed);
        EXPECT_EQ(draws(b, 1000), first);
        // The seed is unsigned, so for 4294967295 the sum wraps to 0 and the sequence is compared
        // with that of seed 0.
        mathfun::seed_ranf(b, seed + 1);
        EXPECT_NE(draws(b, 1000), first);
    }
}

TEST(Random, KnownSequences)
{
    // Worked out by hand from the generator's rules (the seed's sum wraps in
    // unsigned 32-bit arithmetic); pins the sequence that a script's seed gives.
    struct Case
    {
        std::uint32_t seed;
        double first[4];
        // The 200th draw depends on the state left by the 199 before it, so it catches a slip in
        // the state update that the first four draws do not yet show.
        double draw200;
    };
    const Case cases[] = {
        {1u,
         {0.3900425101203423, 0.17114841363267583, 0.64238390409006163, 0.86885223997850136},
         0.33801824026534544},
        {4294967295u,
         {0.86528170392104031, 0.39648833023855806, 0.44900738206178975, 0.77040869966318781},
         0.6364853257045584},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed);
        ranfstate s;
        mathfun::seed_ranf(s, c.seed);
        const std::vector<double> v = draws(s, 200);
        for (int k = 0; k < 4; ++k)
            EXPECT_DOUBLE_EQ(v[k], c.first[k]);
        // Index 199 is the 200th draw, as the vector counts from 0. EXPECT_DOUBLE_EQ allows four
        // units in the last place.
        EXPECT_DOUBLE_EQ(v[199], c.draw200);
    }
}

TEST(Random, DrawsAreUniformInUnitInterval)
{
    ranfstate s;
    // A fixed seed makes the outcome the same on every run, so the statistical bounds below cannot
    // fail by chance now and then.
    mathfun::seed_ranf(s, 2024u);
    const int n = 200000;
    int bins[10] = {};
    double sum = 0.0;
    for (int k = 0; k < n; ++k) {
        const double x = mathfun::ranf(s);
        // These are ASSERTs because x picks the bin next: a draw of exactly 1.0 would give index
        // 10 and write past the end of bins, so the test has to stop first.
        ASSERT_GE(x, 0.0);
        ASSERT_LT(x, 1.0);
        sum += x;
        ++bins[int(x * 10)];
    }
    // A uniform draw has a standard deviation of 0.289, so the mean of 200000 draws has 0.289 /
    // 447 = 0.00065, and the bound is about 4.6 times that.
    EXPECT_NEAR(sum / n, 0.5, 0.003);
    for (int b = 0; b < 10; ++b) {
        SCOPED_TRACE(testing::Message() << "tenth " << b);
        EXPECT_NEAR(bins[b], n / 10, 600); // about 4.5 standard deviations
    }
}

TEST(Random, NewStateIsSeededFromTheClock)
{
    // The clock may move to the next second while the state is built. Reading it before and after
    // brackets the seed, and the loop tries each second in between.
    const std::time_t before = std::time(nullptr);
    ranfstate made;
    const std::time_t after = std::time(nullptr);
    const std::vector<double> got = draws(made, 50);
    bool matched = false;
    for (std::time_t t = before; t <= after && !matched; ++t) {
        ranfstate ref;
        mathfun::seed_ranf(ref, std::uint32_t(t));
        // Fifty equal draws in a row leave practically no room for a chance match with a wrong
        // seed.
        matched = draws(ref, 50) == got;
    }
    EXPECT_TRUE(matched);
}

TEST(Random, ProgramWideGeneratorServesThreadsWithoutRacing)
{
    // Each generated number leaves the shuffle table exactly once, so a run
    // has no repeats; two threads taking the same slot at once would show one.
    const int threads = 8, per_thread = 20000;
    // The outer vector has its full size before a thread starts and is not resized later, so each
    // thread can fill its own element without a lock.
    std::vector<std::vector<double>> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&got, t] {
            // The index t is captured by value because the loop goes on changing its own copy,
            // while got is captured by reference and outlives the threads, which are joined below.
            got[t].reserve(per_thread);
            for (int k = 0; k < per_thread; ++k)
                got[t].push_back(mathfun::random());
        });
    // Joining must come before got is read: it ends the writes and makes them visible here. A
    // std::thread destroyed while still joinable would also terminate the program.
    for (std::thread& th : pool)
        th.join();
    std::vector<double> all;
    for (const auto& v : got)
        all.insert(all.end(), v.begin(), v.end());
    // Expects 8 * 20000 = 160000 values. It is an ASSERT because the minimum and maximum below are
    // dereferenced, which an empty vector would not allow.
    ASSERT_EQ(all.size(), std::size_t(threads * per_thread));
    EXPECT_GE(*std::min_element(all.begin(), all.end()), 0.0);
    EXPECT_LT(*std::max_element(all.begin(), all.end()), 1.0);
    // Sorting brings equal values together, so comparing neighbours finds a repeat no matter which
    // threads drew it.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a value was drawn twice";
}

} // namespace
