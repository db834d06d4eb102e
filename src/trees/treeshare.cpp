#include "trees/treeshare.h"

#include "baselib/Thrower.h"
#include "baselib/pvector.h"
#include "reader/rdexpr.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/tree.h"
#include "trees/treekernels.h"
#include "trees/trees.h"

#include <algorithm>
#include <vector>

namespace {

int owned_slots(const tree* node)
{
    return std::min<int>(node->arity, 3);
}

bool is_constant(const tree* node)
{
    return node->op == ops::realzero || node->op == ops::realval;
}

// Children before their parent, left before right; x is answered as soon as it
// is reached. With `locate` the walk also passes through the children that the
// search does not look into, without taking matches there, so that a node
// inside them is still reached and only earlier nodes can match it. The walk
// itself is a kernel; its path lives in this thread's scratch, which grows
// until the deepest tree fits.
tree* first_equal(tree* root, tree* x, bool locate)
{
    thread_local std::vector<treekernels::walk_frame> path(64);
    for (;;) {
        bool overflow = false;
        tree* found = treekernels::first_equal(root, x, locate, path.data(),
                                               static_cast<int>(path.size()), &overflow);
        if (!overflow) return found;
        path.resize(2 * path.size());
    }
}

// Rewrites a node in place as a reference to an earlier occurrence.
void make_reference(tree* node, tree* definition)
{
    trees::free_children(node);
    trees::set_op(node, ops::subref);
    node->index = 0;
    node->dcoord[0] = node->dcoord[1] = node->dcoord[2] = 0;
    node->dvar = 0;
    node->slot[0].node = definition;
    node->slot[1].node = node->slot[2].node = nullptr;
}

// Rewrites a definition in place as a `subdef` of the slot; its former content
// moves into a new node at the definition's script position.
void make_definition(tree* def, int slot)
{
    tree* content = rdexpr::init_node(new tree, def->op, def->pos);
    *content = *def; // every field, children included
    trees::set_op(def, ops::subdef);
    def->index = slot;
    def->dcoord[0] = def->dcoord[1] = def->dcoord[2] = 0;
    def->dvar = 0;
    def->slot[0].node = content;
    def->slot[1].node = def->slot[2].node = nullptr;
}

} // namespace

tree* trees::find_match(tree* root, tree* x)
{
    TraceGuard tg("trees::find_match");
    if (!root || !x) return nullptr;
    return first_equal(root, x, false);
}

void trees::share_repeats(tree* root, tree* node)
{
    TraceGuard tg("trees::share_repeats");
    if (!root || !node) return;
    auto own_scope = [](tree* c) { share_repeats(c, c); };
    switch (node->op) {
    case ops::valop:
    case ops::evalop:
        if (owned_slots(node) >= 1) own_scope(node->child(1));
        break;
    case ops::ifthen:
    case ops::swageif:
    case ops::rampif:
        own_scope(node->child(1));
        own_scope(node->child(2));
        break;
    case ops::sumop:
        own_scope(node->child(3));
        break;
    default:
        for (int k = 1; k <= owned_slots(node); ++k)
            share_repeats(root, node->child(k));
        break;
    }
    if (is_constant(node)) return;
    tree* first = first_equal(root, node, true);
    if (first && first != node) make_reference(node, first);
}

void trees::number_shared(tree* t, pvector& table)
{
    TraceGuard tg("trees::number_shared");
    if (!t) return;
    for (int k = 1; k <= owned_slots(t); ++k)
        number_shared(t->child(k), table);
    if (t->op != ops::subref) return;
    tree* def = t->slot[0].node;
    if (!def) Thrower::internal_error("INVALID SUBREF");
    const int slot = table.enlist(def);
    if (slot < 0) node_error(t, "Common Subexpression Table has Overflowed.");
    t->index = slot;
    // A definition met for the first time: rewritten even when the table put it
    // into an empty slot rather than at its end.
    if (def->op != ops::subdef) make_definition(def, slot);
}
