// Built without non-call exceptions: nothing here may have a cleanup.
#include "trees/treekernels.h"

#include "trees/tree.h"
#include "trees/trees.h"

namespace {

int owned_slots(const tree* node)
{
    return node->arity < 3 ? node->arity : 3;
}

// Nodes of different operators are never equal unless one refers to the
// other: the comparison is made only where it can succeed.
bool may_equal(const tree* a, const tree* x)
{
    return a->op == x->op || a->op == ops::subref || x->op == ops::subref;
}

} // namespace

// Whether the search for matches looks into child k of a node: a conditional
// only into its selecting expression; VAL, EVAL, integrals and array-, matrix-
// and tensor-valued nodes into none of their children.
bool treekernels::searched(const tree* node, int k)
{
    switch (node->op) {
    case ops::ifthen:
    case ops::swageif:
    case ops::rampif:
        return k == 3;
    case ops::valop:
    case ops::evalop:
    case ops::integral:
    case ops::bintegral:
        return false;
    default:
        return node->valueclass != Array && node->valueclass != Matrix &&
               node->valueclass != Tensor;
    }
}

tree* treekernels::first_equal(tree* root, tree* x, bool locate, walk_frame* stack, int capacity,
                               bool* overflow)
{
    *overflow = false;
    if (root == x) return x;
    int depth = 0;
    stack[depth++] = {root, 0, false};
    while (depth > 0) {
        walk_frame& f = stack[depth - 1];
        if (f.next < owned_slots(f.node)) {
            const int k = ++f.next;
            tree* c = f.node->child(k);
            if (!c) continue;
            const bool hidden = f.hidden || !searched(f.node, k);
            if (hidden && !locate) continue;
            if (c == x) return x;
            if (depth == capacity) {
                *overflow = true;
                return nullptr;
            }
            stack[depth++] = {c, 0, hidden};
            continue;
        }
        const walk_frame done = f;
        --depth;
        if (!done.hidden && may_equal(done.node, x) && trees::same_tree(done.node, x))
            return done.node;
    }
    return nullptr;
}
