// heapcount: a global operator new for benchmark programs that counts every
// heap allocation and the bytes the heap holds for them, so that a benchmark
// can show a warm loop allocating nothing and the memory a structure keeps.
// Linked into a program, it replaces the standard allocation functions of the
// whole program.
#pragma once

namespace heapcount {
// Heap allocations made by the program so far.
long long allocations();
// Bytes held by live allocations of operator new, as the allocator sizes
// the blocks: the usable size and the allocator's size word of each.
long long bytes();
} // namespace heapcount
