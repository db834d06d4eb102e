// loadingkernels: the inner loop of the Jacobian's layout (the columns of a
// node's rows). Compiled without non-call exceptions and free of cleanups,
// like every kernel; loading::map_matrix checks the counts and calls it.
#pragma once

#include <cstdint>

namespace loadingkernels {

// The entries of one node row: for each linked node j = links[0..count) the
// columns start[j] + f, f = 1 .. counts[j], of the variables the row meets
// (keep[f] nonzero; every one when keep is null), then the columns from..to,
// written at idx[1..], val[1..] (values 0; none written when val is null,
// for values already 0). Returns the number of entries, writing none beyond
// room (room + 1 when there would be more). Null counts: every node has one
// variable, start[j] = j - 1, and the node columns are the links themselves.
int node_row(const std::int32_t* links, int count, const std::int32_t* start,
             const std::uint8_t* counts, const std::uint8_t* keep, int from, int to,
             std::int32_t* idx, double* val, int room);

} // namespace loadingkernels
