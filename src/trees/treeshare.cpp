#include "trees/treeshare.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/pvector.h"
#include "baselib/threadinfo.h"
#include "trees/tree.h"
#include "trees/treehash.h"
#include "trees/treeinit.h"
#include "trees/treekernels.h"
#include "trees/trees.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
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
// The node's children must have been taken.
void make_reference(tree* node, tree* definition)
{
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
    content->assign_fields(*def); // every field: the children move into the content
    trees::set_op(def, ops::subdef);
    def->index = slot;
    def->dcoord[0] = def->dcoord[1] = def->dcoord[2] = 0;
    def->dvar = 0;
    def->slot[0].node = content;
    def->slot[1].node = def->slot[2].node = nullptr;
}

bool is_shared(const tree* node)
{
    return node->op == ops::subref || node->op == ops::subdef;
}

// ---------------------------------------------------------------- hashed sharing

// The scopes of sharing: the operand of VAL and EVAL, each alternative of a
// conditional and the summand of a sum are matched within themselves; the
// selecting expression of a conditional and the bounds of a sum are not
// shared at all, nor is the second operand of EVAL.
enum class visit { same_scope, own_scope, not_shared };

visit child_visit(const tree* node, int k)
{
    switch (node->op) {
    case ops::valop:
    case ops::evalop:
        return k == 1 ? visit::own_scope : visit::not_shared;
    case ops::ifthen:
    case ops::swageif:
    case ops::rampif:
        return k == 3 ? visit::not_shared : visit::own_scope;
    case ops::sumop:
        return k == 3 ? visit::own_scope : visit::not_shared;
    default:
        return visit::same_scope;
    }
}

// Whether a node can be the earlier occurrence that a later node refers to:
// constants are never shared, references and definitions stay as they are, and
// nodes that compare equal to nothing never match.
bool candidate(const tree* node)
{
    return !is_constant(node) && !is_shared(node) && node->op != ops::argchain;
}

// One scope: its earlier first occurrences by hash, in the order met.
struct scope
{
    std::unordered_map<std::uint64_t, std::vector<tree*>> seen;
};

// Nodes cut from the tree while the walk runs. They stay allocated until the
// walk ends, marked so that no scope takes them as a match, and are released
// then, also when the walk fails.
class graveyard
{
public:
    graveyard() = default;
    ~graveyard()
    {
        for (tree*& t : dead)
            trees::release_tree(t);
    }
    graveyard(const graveyard&) = delete;
    graveyard& operator=(const graveyard&) = delete;

    // The children of the node leave the tree; the node keeps no owned child.
    void bury_children(tree* node)
    {
        for (int k = 1; k <= owned_slots(node); ++k) {
            tree* c = node->child(k);
            node->child(k) = nullptr;
            if (!c) continue;
            mark(c);
            dead.push_back(c);
        }
    }
    static bool is_dead(const tree* node) { return node->opclass == dead_mark; }

private:
    static constexpr std::uint8_t dead_mark = 0xff;
    static void mark(tree* t)
    {
        std::vector<tree*> work{t};
        while (!work.empty()) {
            tree* n = work.back();
            work.pop_back();
            for (int k = 1; k <= owned_slots(n); ++k)
                if (n->child(k)) work.push_back(n->child(k));
            n->opclass = dead_mark;
        }
    }
    std::vector<tree*> dead;
};

// Sharing within the scope of root, hashed. One walk in the search order
// (children before their parent, left before right): each node that sharing
// visits looks up the earlier occurrences of its hash in its scope and takes
// the first that same_tree confirms; each node that the search may find is
// entered in every scope that sees it. A node is seen by the scopes from the
// outermost one whose search reaches it to the innermost one it lies in.
void share_hashed(tree* root)
{
    struct frame
    {
        tree* node;
        int next;
        int scope;   // the scope that visits the node, -1 when none does
        int seen_lo; // the scopes that see it, seen_lo..seen_hi; none when lo > hi
        int seen_hi;
        bool opens; // the node is the root of the scope `scope`
        std::uint64_t kids[3];
    };
    treehash hasher;
    graveyard cut;
    std::vector<scope> scopes(1);
    std::vector<frame> path;
    path.push_back(
        {root, 0, 0, 0, 0, true, {treehash::null_hash, treehash::null_hash, treehash::null_hash}});
    while (!path.empty()) {
        frame& f = path.back();
        const int n = owned_slots(f.node);
        if (f.next < n) {
            const int k = ++f.next;
            tree* c = f.node->child(k);
            if (!c) continue;
            frame cf{c,
                     0,
                     -1,
                     1,
                     0,
                     false,
                     {treehash::null_hash, treehash::null_hash, treehash::null_hash}};
            const bool searched_here = f.seen_lo <= f.seen_hi && treekernels::searched(f.node, k);
            if (searched_here) cf.seen_lo = f.seen_lo, cf.seen_hi = f.seen_hi;
            if (f.scope >= 0) {
                switch (child_visit(f.node, k)) {
                case visit::same_scope:
                    cf.scope = f.scope;
                    break;
                case visit::own_scope:
                    scopes.emplace_back();
                    cf.scope = static_cast<int>(scopes.size()) - 1;
                    cf.opens = true;
                    if (!searched_here) cf.seen_lo = cf.scope;
                    cf.seen_hi = cf.scope;
                    break;
                case visit::not_shared:
                    break;
                }
            }
            path.push_back(cf);
            continue;
        }
        tree* x = f.node;
        const std::uint64_t h = hasher.combine(x, f.kids);
        hasher.remember(x, h);
        bool matched = false;
        if (f.scope >= 0 && !f.opens && candidate(x)) {
            auto at = scopes[f.scope].seen.find(h);
            if (at != scopes[f.scope].seen.end()) {
                for (tree* earlier : at->second) {
                    if (graveyard::is_dead(earlier) || !trees::same_tree(earlier, x)) continue;
                    cut.bury_children(x);
                    make_reference(x, earlier);
                    matched = true;
                    break;
                }
            }
        }
        if (!matched && candidate(x))
            for (int s = f.seen_lo; s <= f.seen_hi; ++s)
                scopes[s].seen[h].push_back(x);
        const bool opened = f.opens;
        path.pop_back();
        if (opened) scopes.pop_back();
        if (!path.empty()) path.back().kids[path.back().next - 1] = h;
    }
}

} // namespace

tree* trees::find_match(tree* root, tree* x)
{
    TraceGuard tg("trees::find_match");
    if (!root || !x) return nullptr;
    return first_equal(root, x, false);
}

// A whole tree is shared by the hashed walk; the general form (a node matched
// against a root that holds it) by the search.
void trees::share_repeats(tree* root, tree* node)
{
    TraceGuard tg("trees::share_repeats");
    if (!root || !node) return;
    if (root == node) return share_hashed(root);
    share_repeats_search(root, node);
}

void trees::share_repeats_search(tree* root, tree* node)
{
    TraceGuard tg("trees::share_repeats_search");
    if (!root || !node) return;
    auto own_scope = [](tree* c) { share_repeats_search(c, c); };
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
            share_repeats_search(root, node->child(k));
        break;
    }
    if (is_constant(node) || is_shared(node)) return;
    tree* first = first_equal(root, node, true);
    if (first && first != node) {
        trees::free_children(node);
        make_reference(node, first);
    }
}

// References are numbered in the order of a walk that visits children before
// their parent, left before right; the walk keeps its own stack.
void trees::number_shared(tree* t, pvector& table)
{
    TraceGuard tg("trees::number_shared");
    if (!t) return;
    struct frame
    {
        tree* node;
        int next;
    };
    std::vector<frame> path{{t, 0}};
    while (!path.empty()) {
        frame& f = path.back();
        if (f.next < owned_slots(f.node)) {
            tree* c = f.node->child(++f.next);
            if (c) path.push_back({c, 0});
            continue;
        }
        tree* ref = f.node;
        path.pop_back();
        if (ref->op != ops::subref) continue;
        tree* def = ref->slot[0].node;
        if (!def) Thrower::internal_error("INVALID SUBREF");
        // A definition already numbered carries its slot; one met for the first
        // time is appended. The table is never searched by address, so a node
        // that reuses the address of a released definition cannot take its slot.
        if (def->op == ops::subdef) {
            ref->index = def->index;
            continue;
        }
        const int slot = table.length() + 1;
        if (slot > containers::max_capacity)
            node_error(ref, "Common Subexpression Table has Overflowed.");
        const int cap = table.capacity();
        table.Resize(slot, slot > cap ? containers::grown_capacity(pvector::class_name, cap) : 0);
        table[slot] = def;
        ref->index = slot;
        make_definition(def, slot);
    }
}

void trees::clear_shared(pvector& table)
{
    TraceGuard tg("trees::clear_shared");
    table.Resize(0, 0);
}
