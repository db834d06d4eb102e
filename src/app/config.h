// config: the program settings that a run reads: THREADS (the worker count,
// 1 by default) and PRESETS (text read before every script). The settings file
// fills them at start-up; until it is read they keep their defaults.
#pragma once

#include <string>

namespace config {
extern int threads;          // THREADS
extern std::string presets;  // PRESETS; empty: none
void reset();                // the defaults
} // namespace config
