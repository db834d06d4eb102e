// heapbytes: allocation functions for benchmark programs that keep the
// bytes in use and their peak, so that a benchmark can show the memory an
// operation needs beyond what was there before it. Linked into a program, it
// replaces the standard allocation functions of the whole program.
#pragma once

namespace heapbytes {
// Bytes in use now.
long long current();
// Starts a new peak at the bytes in use now.
void reset_peak();
// The most bytes in use since the last reset.
long long peak();
} // namespace heapbytes
