// treeshare: shared subexpressions of the trees module. Repeated subtrees of a
// formula become `subref` nodes that point to their first occurrence, and the
// definitions are numbered in the problem's table of shared subexpressions,
// where each first occurrence becomes a `subdef`. Trees are edited in place;
// a `subref` never owns its definition and the table holds views.
#pragma once

class pvector;
struct tree;

namespace trees {

// The first subtree of root, in the search order of sharing, that is x itself
// or structurally equal to it; null when none.
tree* find_match(tree* root, tree* x);
// Replaces every later repetition within root by a reference to its first
// occurrence; called as share_repeats(t, t).
void share_repeats(tree* root, tree* node);
// Gives every reference of the tree its slot in the table and turns each newly
// listed definition into a `subdef`.
void number_shared(tree* t, pvector& table);

} // namespace trees
