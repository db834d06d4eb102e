// plottimegroup: when a group of plots and exports of a time-dependent run is
// due: one per FOR selector of a script ("CYCLE" with an interval, or "TIME"
// with a list or range of times), listing the records it governs. A group
// owns its lists. plottimegroupvector: the problem's 1-based vector of groups
// (owned storage); groups move when it grows, so hold indexes, not pointers.
#pragma once

#include "baselib/dvector.h"
#include "baselib/nvector.h"

#include <cstdint>

struct plottimegroup
{
    std::uint8_t monitors = 0;   // the group belongs to MONITORS
    std::int32_t cycle = 0;      // the CYCLE interval; 0 when the group lists times
    std::int32_t next_cycle = 0; // the cycle at which the group is next due
    std::int32_t next_time = 0;  // 1-based index of the next listed time not reached; 0 counts as 1
    dvector times;               // the listed times in script order
    nvector plots;               // graphic records of the group
    nvector exports;             // export records of the group
};

class plottimegroupvector
{
public:
    plottimegroupvector() = default;
    ~plottimegroupvector();
    plottimegroupvector(const plottimegroupvector&) = delete;
    plottimegroupvector& operator=(const plottimegroupvector&) = delete;

    int count() const { return n; }
    int capacity() const { return cap; }
    // Group i, 1..count.
    plottimegroup& operator[](int i) const;

    // Moves the groups into new storage of capacity + 1 groups (at least
    // count + 1) and sets the count; new groups are empty.
    void resize(int count, int capacity);
    // Appends an empty group, growing to capacity x 6 / 5 + 10 when full;
    // returns its index.
    int append();
    void release(); // every group and the storage

private:
    std::int32_t n = 0;
    std::int32_t cap = 0;
    plottimegroup* groups = nullptr; // owned: cap + 1 groups, slot 0 unused
};
