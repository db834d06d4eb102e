/*
 * Stores the worker count and preset text; reset restores both defaults.
 */
#include "app/config.h"

#include "baselib/TraceGuard.h"

namespace config {
int threads = 1;
std::string presets;
} // namespace config

void config::reset()
{
    TraceGuard tg("config::reset");
    threads = 1;
    presets.clear();
}
