/*
 * Lays out one sparse row in a single pass: columns of the linked nodes first, then a contiguous
 * run, with at counting the entries written so far.
 */
#include "fem/loadingkernels.h"

namespace loadingkernels {

int node_row(const std::int32_t* links, int count, const std::int32_t* start,
             const std::uint8_t* counts, const std::uint8_t* keep, int from, int to,
             std::int32_t* idx, double* val, int room)
{
    int at = 0;
    // One variable a node: the links are the columns.
    if (!counts) {
        // Neither start nor keep is read on this path.
        if (count > room) return room + 1;
        for (int q = 0; q < count; ++q)
            idx[q + 1] = links[q];
        if (val)
            for (int q = 1; q <= count; ++q)
                val[q] = 0.0;
        at = count;
    }
    // Zero skips the general loop, so both cases share the tail below.
    const int general = counts ? count : 0;
    for (int q = 0; q < general; ++q) {
        const std::int32_t j = links[q];
        const std::int32_t first = start[j];
        const int k = counts[j];
        if (keep) {
            for (int f = 1; f <= k; ++f) {
                if (!keep[f]) continue;
                if (at == room) return room + 1;
                // Skipped variables leave gaps in the numbering: first = 10, k = 3 and keep[2] = 0
                // give columns 11 and 13.
                idx[++at] = first + f;
                if (val) val[at] = 0.0;
            }
            continue;
        }
        // Tested before the node's block is written; entries of earlier nodes stay in idx on
        // overflow.
        if (at + k > room) return room + 1;
        for (int f = 1; f <= k; ++f)
            idx[at + f] = first + f;
        if (val)
            for (int f = 1; f <= k; ++f)
                val[at + f] = 0.0;
        at += k;
    }
    if (to >= from) {
        if (at + (to - from + 1) > room) return room + 1;
        for (int c = from; c <= to; ++c)
            idx[++at] = c;
        if (val)
            for (int q = at - (to - from); q <= at; ++q)
                val[q] = 0.0;
    }
    return at;
}

} // namespace loadingkernels
