// heapbytes: allocation functions for benchmark programs that keep the
// bytes in use and their peak, so that a benchmark can show the memory an
// operation needs beyond what was there before it. Unlike heapcount, which
// counts what operator new holds, it replaces the C allocation functions
// (malloc, realloc, free...), which the sparse matrix's blocks use; linked
// into a program, it replaces them for the whole program. Under a sanitizer
// nothing is replaced and every count is 0.
#pragma once

namespace heapbytes {
// Bytes in use now.
long long current();
// Starts a new peak at the bytes in use now.
void reset_peak();
// The most bytes in use since the last reset.
long long peak();
} // namespace heapbytes
