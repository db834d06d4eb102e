// prefetch: a hint to fetch the cache line at p ahead of its use.
//
// Kernel files are built without non-call exceptions, and there the
// compiler drops __builtin_prefetch where nothing else depends on it (a
// loop of hints alone, an address taken from a load): the shared factor
// sweep and the renumbering walks lost every hint they had. On x86 the hint
// is the instruction itself, which the compiler keeps as written.
#pragma once

inline void prefetch(const void* p)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}
