// treemods: the tree transformations' shared services. Here the one report
// that every transformation gives for an operator it does not accept; the
// node stays owned by the caller's tree.
#pragma once

struct tree;

namespace treemods {

// "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (%s)" with the
// operator's display name, logged and raised as a script error at the node.
[[noreturn]] void illegal_operator(const tree* node);

} // namespace treemods
