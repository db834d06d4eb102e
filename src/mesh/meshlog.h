// meshlog: diagnostic lines of the mesh code on the calling thread's debug
// log (nothing when the thread has none), and the call chain after them.
#pragma once

#include <cstdio>

namespace meshlog {
FILE* stream(); // borrowed: the thread's debug stream, or none
void line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void chain(int entries); // the current call chain, up to that many entries
void flush();
} // namespace meshlog
