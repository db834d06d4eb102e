// treekernels: the inner loops over expression trees, built without non-call
// exceptions and free of cleanups (see "Hot loops" in CONTRIBUTING.md). The
// traced callers own the scratch these loops work in.
#pragma once

struct tree;

namespace treekernels {

// One node of a walk in progress: the next child to visit and whether the
// node lies where the search does not look.
struct walk_frame
{
    tree* node;
    int next;
    bool hidden;
};

// Whether the search for matches looks into child k of a node.
bool searched(const tree* node, int k);

// The first node equal to x (trees::same_tree) in a walk of root that visits
// children before their parent, left before right, answering x itself as soon
// as it is reached; with `locate` the walk also passes through the children
// the search does not look into, without taking matches there. The walk keeps
// its path in stack[0 .. capacity - 1]; when that is too short it stops with
// *overflow set, and the caller tries again with more room.
tree* first_equal(tree* root, tree* x, bool locate, walk_frame* stack, int capacity,
                  bool* overflow);

} // namespace treekernels
