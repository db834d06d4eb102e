// The vector of plot-time groups.
#include "plots/plottimegroup.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <algorithm>

namespace {

// Moves a group into an empty slot; from is left empty.
void move_group(plottimegroup& to, plottimegroup& from)
{
    // These four values are copied and also stay behind in the source, which resize discards right
    // after.
    to.monitors = from.monitors;
    to.cycle = from.cycle;
    to.next_cycle = from.next_cycle;
    to.next_time = from.next_time;
    to.times.move_from(from.times);
    to.plots.move_from(from.plots);
    to.exports.move_from(from.exports);
}

} // namespace

plottimegroupvector::~plottimegroupvector()
{
    // Without storage cap is 0, yet nothing was charged; the test keeps the size of one group from
    // being subtracted.
    if (groups)
        threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) * sizeof(plottimegroup));
    delete[] groups;
}

plottimegroup& plottimegroupvector::operator[](int i) const
{
    // Checked against the count, not the capacity, so spare slots and slot 0 are refused.
    if (i < 1 || i > n) rt_exception::raise_trap_fmt("plot-time group %d outside 1..%d", i, n);
    return groups[i];
}

void plottimegroupvector::resize(int new_count, int capacity)
{
    TraceGuard tg("plottimegroupvector::resize");
    if (new_count < 0) Thrower::internal_error("plot-time groups: negative count");
    // A capacity below the count is raised to it: resize(5, 2) allocates 6 groups, slot 0
    // included.
    const int to = std::max(capacity, new_count);
    // Allocated before any member changes, so a failed allocation leaves the old groups in place.
    auto* fresh = new plottimegroup[to + 1];
    threadinfo::count_bytes(static_cast<std::int64_t>(to + 1) * sizeof(plottimegroup));
    // When shrinking, groups past new_count are not moved and go with the old array.
    for (int i = 1; i <= std::min(n, new_count); ++i)
        move_group(fresh[i], groups[i]);
    if (groups)
        threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) * sizeof(plottimegroup));
    delete[] groups;
    groups = fresh;
    cap = to;
    n = new_count;
}

// Growth uses integer arithmetic: capacity runs 0, 10, 22, 36. A growing call invalidates
// references obtained earlier from operator[].
int plottimegroupvector::append()
{
    TraceGuard tg("plottimegroupvector::append");
    // Slots beyond the count are empty: groups are never removed singly.
    if (n >= cap)
        resize(n + 1, cap * 6 / 5 + 10);
    else
        ++n;
    return n;
}

void plottimegroupvector::release()
{
    TraceGuard tg("plottimegroupvector::release");
    if (groups)
        threadinfo::count_bytes(-static_cast<std::int64_t>(cap + 1) * sizeof(plottimegroup));
    delete[] groups;
    // Cleared so that the destructor neither frees nor discounts the storage again, and append can
    // start afresh.
    groups = nullptr;
    n = cap = 0;
}
