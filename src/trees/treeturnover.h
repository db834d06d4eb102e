// The turnover of expression-tree nodes: the count of nodes made, destroyed
// or reshaped in place so far by every thread, kept by the node record's
// constructor, destructor and field copy (tree.cpp) and by the edits that
// turn a node into another in place (tree_reshaped). Whoever keeps something
// derived from trees between uses (the evaluator's flattened trees) sees by a
// change of it that a tree it knew may be gone, rebuilt or reshaped.
#pragma once

#include <cstdint>

std::uint64_t tree_turnover();
// Counts an edit that gives an existing node another operation or shape.
void tree_reshaped();
