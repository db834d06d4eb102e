// rdexpr: the script reader's construction of expression nodes at a script
// position. The node record belongs to the caller.
#pragma once

#include "baselib/Thrower.h"

struct tree;

namespace rdexpr {

// Initialises the record in place as a node of `op` with index 0 (every other
// field cleared) at the given position of the script, and returns it.
tree* init_node(tree* node, int op, const Thrower& where);

} // namespace rdexpr
