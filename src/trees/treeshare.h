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
// occurrence; called as share_repeats(t, t), which hashes: near-linear in the
// size of the tree. References and definitions already in the tree are left
// alone, so sharing a numbered tree again keeps its slots.
void share_repeats(tree* root, tree* node);
// The same by searching the root for each node: quadratic, kept as the
// reference that the hashed form must agree with.
void share_repeats_search(tree* root, tree* node);
// Gives every reference of the tree its slot in the table and turns each newly
// listed definition into a `subdef`; a definition that is already one keeps its
// slot.
void number_shared(tree* t, pvector& table);
// Empties the table. Its entries are views of definitions: whoever releases the
// trees that the table indexes (the formulation, at the end of each stage)
// clears it at the same time.
void clear_shared(pvector& table);

} // namespace trees
