// A trap raised inside the run-time library's mathematics reaches a caller that
// has cleanups as an rt_exception, through the fpmath wrappers.
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

volatile double v_zero = 0.0;
volatile double v_two = 2.0;
volatile double v_big = 1000.0;
volatile double v_minus_one = -1.0;

// A caller with cleanups (a trace guard and a string): a throwing call inside
// it needs an unwind entry, which a call the compiler takes for non-throwing lacks.
double evaluate(double (*f)())
{
    TraceGuard tg("test::evaluate");
    std::string label = "evaluate";
    double r = f();
    label += "d";
    return r;
}

// A root taken in a frame that holds cleanups of its own. The compiler takes
// its builtin square root for a call that cannot throw, so a root made in
// place there would end the process on a trap; the wrapper's call unwinds.
double root_with_cleanups(double x)
{
    TraceGuard tg("test::root_with_cleanups");
    std::string label = "root";
    double r = fpmath::sqrt(x);
    label += "d";
    return label.size() > 4 ? r : 0.0;
}

TEST(fpmath, library_traps_arrive_as_errors)
{
    struct Row
    {
        const char* name;
        double (*f)();
        const char* text;
    } rows[] = {
        {"log(0)", [] { return fpmath::log(v_zero); }, "Floating-Point Divide by Zero"},
        {"log10(0)", [] { return fpmath::log10(v_zero); }, "Floating-Point Divide by Zero"},
        {"exp(1000)", [] { return fpmath::exp(v_big); }, "Floating-Point Overflow"},
        {"pow(0,-1)", [] { return fpmath::pow(v_zero, -1.0); }, "Floating-Point Divide by Zero"},
        {"acos(2)", [] { return fpmath::acos(v_two); }, "Invalid Floating-Point Operation"},
        {"cosh(1000)", [] { return fpmath::cosh(v_big); }, "Floating-Point Overflow"},
        {"fmod(1,0)", [] { return fpmath::fmod(1.0, v_zero); }, "Invalid Floating-Point Operation"},
        {"sqrt(-1)", [] { return fpmath::sqrt(v_minus_one); }, "Invalid Floating-Point Operation"},
        {"sqrt(-1) beside cleanups", [] { return root_with_cleanups(v_minus_one); },
         "Invalid Floating-Point Operation"},
        {"sqrt(4, -1)",
         [] {
             return fpmath::sqrt(dpair{4.0, v_minus_one})[0];
         },
         "Invalid Floating-Point Operation"},
    };
    platform::thread_fp_setup();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int depth = threadinfo::current()->stack->depth();
        try {
            evaluate(r.f);
            ADD_FAILURE() << "no trap";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, 1);
            EXPECT_EQ(e.errmsg, r.text);
        }
        EXPECT_EQ(threadinfo::current()->stack->depth(), depth);
    }
    EXPECT_DOUBLE_EQ(evaluate([] { return fpmath::log(v_two); }), 0.69314718055994529);
    EXPECT_EQ(evaluate([] { return root_with_cleanups(4.0); }), 2.0);
    EXPECT_EQ(evaluate([] { return fpmath::sqrt(dpair{v_two * 2, v_two * 4.5})[1]; }), 3.0);
    platform::fp_reset();
}

} // namespace
