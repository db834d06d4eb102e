// The heap report for diagnosis: the allocator's used and free totals and the
// byte counters of all program threads. The allocator gives totals, not a walk
// of its blocks, so the report shows the totals and an "end of heap" status.
#pragma once

#include <cstdio>

namespace heap {
void dump(FILE* stream, bool with_free);     // stream: borrowed
bool check(FILE* stream, const char* label); // true when the heap is sound
} // namespace heap
