/*
 * Sets the calling thread's precision through the platform layer and measures the precision
 * actually in force.
 */
#include "baselib/fputil.h"

#include "baselib/TraceGuard.h"
#include "baselib/platform.h"
#include "baselib/threadinfo.h"

#include <cstdio>

void fputil::set_precision()
{
    TraceGuard tg("fputil::set_precision");
    platform::fp_double_precision();
}

void fputil::fp_precision()
{
    TraceGuard tg("fputil::fp_precision");
    // Volatile forces each value through a stored double, so wider registers cannot hide the
    // rounding.
    volatile double x = 1;
    int i;
    for (i = 1; i < 20; ++i)
        x = x / 2;
    for (i = 20; i <= 64; ++i) {
        x = x / 2;
        volatile double sum = 1 + x;
        // In double precision 1 + 2^-53 rounds to 1, so the loop stops at i = 53 and 2^-52 is
        // printed.
        if (sum - 1 != x) break;
    }
    if (i > 64) return;
    FILE* f = thread_table.main_debug;
    if (!f) return;
    std::fprintf(f, "FP precision=%g\n", 2 * x);
    std::fflush(f);
}
