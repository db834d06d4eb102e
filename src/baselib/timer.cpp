/*
 * Reads the monotonic clock in whole milliseconds and returns the distance from a caller's start
 * value.
 */
#include "baselib/timer.h"

#include "baselib/TraceGuard.h"

#include <time.h>

std::uint32_t timer::elapsed_ms(std::uint32_t start)
{
    TraceGuard tg("timer::elapsed_ms");
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                       static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Unsigned subtraction carries over a wrap: start 4294967290 and a count of 4 give 10.
    return static_cast<std::uint32_t>(ms) - start;
}
