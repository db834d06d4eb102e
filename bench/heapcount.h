// heapcount: a global operator new for benchmark programs that counts every
// heap allocation, so that a benchmark can show a warm loop allocating
// nothing. Linked into a program, it replaces the standard allocation
// functions of the whole program.
#pragma once

namespace heapcount {
// Heap allocations made by the program so far.
long long allocations();
} // namespace heapcount
