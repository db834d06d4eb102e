// The turnover of expression-tree nodes: the count of nodes made and
// destroyed so far by every thread, kept by the node record's constructor and
// destructor (tree.cpp). Whoever keeps something derived from trees between
// uses (the evaluator's flattened trees) sees by a change of it that a tree it
// knew may be gone or rebuilt.
#pragma once

#include <cstdint>

std::uint64_t tree_turnover();
