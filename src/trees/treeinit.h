// treeinit: the construction (namespace rdexpr) of expression nodes at a script position,
// which the script reader's actions and the tree transformations share: a
// node made anywhere carries the position of the script text it stands for.
// The node record belongs to the caller.
#pragma once

class Thrower;
struct tree;

namespace rdexpr {
// Initialises the record in place as a node of `op` with index 0 (every other
// field cleared) at the given position of the script, and returns it.
tree* init_node(tree* node, int op, const Thrower& where);
// The same for a Real Value node holding the value.
tree* init_realval(tree* node, double value, const Thrower& where);
} // namespace rdexpr
