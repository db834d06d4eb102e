#include "trees/treeterms.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/nvector.h"
#include "baselib/threadinfo.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int T = 4; // the time coordinate among the derivative entries

int owned_slots(const tree* node)
{
    return std::min<int>(node->arity, 3);
}

tree* child_of(const tree* node, int k)
{
    return node && k <= owned_slots(node) ? node->child(k) : nullptr;
}

[[noreturn]] void bad_address(const tree* node)
{
    Thrower::internal_error(threadinfo::format("Invalid Tree Address %p", (const void*)node));
}

bool is_zero_constant(const tree* t)
{
    return t && (t->op == ops::realzero || (t->op == ops::realval && t->slot[0].real == 0.0));
}

// The operands of a node to distribute over: two or three present children.
tree* spread_operand(tree* node, int k)
{
    if (!node) bad_address(node);
    tree* r = node->child(k);
    if (!r) bad_address(r);
    if (owned_slots(r) < 2) trees::node_error(r, "Illegal Leaf Selector");
    return r;
}

// first OP second, taking class fields and position from the first.
tree* joined(int op, tree* first, tree* second)
{
    tree* t = trees::wrap_node(first, op);
    t->child(2) = second;
    return t;
}

// Removes derivative entry k (0 or 1); the later ones move up.
void drop_derivative(tree* leaf, int k)
{
    for (int i = k; i < 2; ++i)
        leaf->dcoord[i] = leaf->dcoord[i + 1];
    leaf->dcoord[2] = 0;
}

// Position (0 or 1) of a T among the first two derivative entries, -1 when none.
int time_entry(const tree* leaf)
{
    return leaf->dcoord[0] == T ? 0 : leaf->dcoord[1] == T ? 1 : -1;
}

bool variable_leaf(const tree* t)
{
    return t->op == ops::varble || t->op == ops::eigvec;
}

// A variable with a time derivative becomes its time derivative value; two
// time derivatives are refused.
void make_time_value(tree* leaf)
{
    const int e = time_entry(leaf);
    if (e < 0) return;
    if (e == 0 && leaf->dcoord[1] == T) trees::node_error(leaf, "Illegal Second Time Derivative");
    drop_derivative(leaf, e);
    trees::set_op(leaf, ops::vardot);
}

// The rules that every term selection shares: a negation passes its operand's
// result; a sum or difference drops the side without a selected term when the
// other has one; a product holds one when either factor does. These nodes are
// walked with a stack of open nodes, so that a long sum (ten thousand terms
// from a REPEAT) takes no recursion level per term; their operands are
// selected in order, first then second, and the node's rule runs after them.
// Any other node goes to `own`, the selection's rule for it.
bool shared_node(const tree* t)
{
    return t && (t->op == ops::negateop || t->op == ops::addop || t->op == ops::subop ||
                 t->op == ops::mulop);
}

template <class Own> bool select_terms(tree* root, Own own, bool single_product)
{
    if (!shared_node(root)) return root && own(root);
    struct opennode
    {
        tree* node;
        int next;     // the operand to select next
        bool held[2]; // whether operands 1 and 2 hold a selected term
    };
    std::vector<opennode> open{{root, 1, {false, false}}};
    while (true) {
        opennode& top = open.back();
        tree* node = top.node;
        const int operands = node->op == ops::negateop ? 1 : 2;
        if (top.next <= operands) {
            const int k = top.next++;
            tree* operand = child_of(node, k);
            if (shared_node(operand)) {
                open.push_back({operand, 1, {false, false}});
                continue;
            }
            top.held[k - 1] = operand && own(operand);
            continue;
        }
        const bool a = top.held[0], b = top.held[1];
        const bool result = a || b;
        if (node->op == ops::addop || node->op == ops::subop) {
            if (a && !b && node->child(2)) trees::make_constant(node->child(2), 0.0);
            if (b && !a && node->child(1)) trees::make_constant(node->child(1), 0.0);
        } else if (node->op == ops::mulop && a && b && single_product) {
            trees::node_error(node, "Illegal Product of Time Derivatives");
        }
        open.pop_back();
        if (open.empty()) return result;
        open.back().held[open.back().next - 2] = result;
    }
}

// Children in order up to the first that holds a selected term.
template <class Select> bool first_selected(tree* node, Select select)
{
    for (int k = 1; k <= owned_slots(node); ++k)
        if (select(node->child(k))) return true;
    return false;
}

bool is_product(const tree* t)
{
    return t && (t->op == ops::mulop || t->op == ops::divop);
}

bool is_deriv(const tree* t)
{
    return t && t->op == ops::deriv;
}

// A `deriv` of a reference to the variable.
bool deriv_of(const tree* t, int var)
{
    const tree* v = is_deriv(t) ? child_of(t, 1) : nullptr;
    return v && variable_leaf(v) && v->index == var;
}

// The derivative factor of a product or quotient, or null; nothing is changed.
// Nested products are searched left operand first, the whole of it before the
// right one, with a stack of their own (a long product takes no recursion).
tree* find_factor(tree* product, int var)
{
    TraceGuard tg("trees::find_factor");
    std::vector<tree*> pending{product};
    while (!pending.empty()) {
        tree* node = pending.back();
        pending.pop_back();
        tree* l = child_of(node, 1);
        tree* r = child_of(node, 2);
        if (node->op == ops::mulop) {
            if (is_deriv(r) && l && l->orderclass == Order0) return r;
            if (is_deriv(l) && r && r->orderclass == Order0) return l;
            if (deriv_of(r, var)) return r;
            if (deriv_of(l, var)) return l;
        }
        if (is_deriv(l)) return l;
        if (is_deriv(r)) return r;
        if (is_product(r)) pending.push_back(r);
        if (is_product(l)) pending.push_back(l);
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- distribution

tree* trees::distribute_left(tree* node)
{
    TraceGuard tg("trees::distribute_left");
    tree* r = spread_operand(node, 2);
    tree* p = node->child(1);
    const int op = node->op;
    tree* second = joined(op, copy_tree(p), r->child(2));
    tree* third = nullptr;
    if (owned_slots(r) == 3 && r->child(3)) third = joined(op, copy_tree(p), r->child(3));
    node->child(2) = r->child(1);
    r->child(1) = node;
    r->child(2) = second;
    if (third) r->child(3) = third;
    return r;
}

tree* trees::distribute_right(tree* node)
{
    TraceGuard tg("trees::distribute_right");
    tree* l = spread_operand(node, 1);
    tree* p = node->child(2);
    const int op = node->op;
    tree* second = joined(op, l->child(2), copy_tree(p));
    tree* third = nullptr;
    if (owned_slots(l) == 3 && l->child(3)) third = joined(op, l->child(3), copy_tree(p));
    node->child(1) = l->child(1);
    l->child(1) = node;
    l->child(2) = second;
    if (third) l->child(3) = third;
    return l;
}

tree* trees::sum_components(tree* node)
{
    TraceGuard tg("trees::sum_components");
    if (!node) bad_address(node);
    if (owned_slots(node) == 3 && node->child(3)) {
        tree* sum = pair_node(ops::addop, node, node->child(3));
        node->child(3) = nullptr;
        set_op(node, ops::addop);
        return sum;
    }
    if (owned_slots(node) < 2) node->slot[1].node = nullptr; // not owned: leaf data
    node->slot[2].node = nullptr;
    set_op(node, ops::addop);
    return node;
}

// A vector's third component is a constant 0 when it has only two.
int trees::vector_width(const tree* t)
{
    TraceGuard tg("trees::vector_width");
    int width = 0;
    std::vector<const tree*> pending{t};
    while (!pending.empty()) {
        const tree* n = pending.back();
        pending.pop_back();
        if (!n) continue;
        if (n->op == ops::vector) {
            const bool planar = owned_slots(n) == 3 && is_zero_constant(n->child(3));
            width = std::max(width, planar ? 2 : owned_slots(n));
        }
        for (int k = 1; k <= owned_slots(n); ++k)
            pending.push_back(n->child(k));
    }
    return width;
}

// The nodes in prefix order, children first to last, with a stack of their own.
tree* trees::find_variable_use(tree* t, const nvector& list)
{
    TraceGuard tg("trees::find_variable_use");
    std::vector<tree*> pending{t};
    while (!pending.empty()) {
        tree* n = pending.back();
        pending.pop_back();
        if (!n) continue;
        switch (n->op) {
        case ops::varble:
        case ops::vardot:
        case ops::jump:
        case ops::varrayref:
        case ops::eigvec:
        case ops::error:
            if (n->index >= 0 && n->index <= 0xffff && list.find(n->index) > 0) return n;
            break;
        default:
            for (int k = owned_slots(n); k >= 1; --k)
                pending.push_back(n->child(k));
            break;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- term selections

bool trees::coefficient_of(tree* t, int var, int c1, int c2)
{
    TraceGuard tg("trees::coefficient_of");
    auto own = [&](tree* n) {
        if (n->op == ops::divop) return coefficient_of(child_of(n, 1), var, c1, c2);
        if (variable_leaf(n) && n->index == var && n->dcoord[0] == c1 && n->dcoord[1] == c2) {
            make_constant(n, 1.0);
            return true;
        }
        return false;
    };
    return select_terms(t, own, false);
}

bool trees::keep_time_basis(tree* t)
{
    TraceGuard tg("trees::keep_time_basis");
    auto own = [](tree* n) {
        if (n->op == ops::febasis) {
            const int e = time_entry(n);
            if (e >= 0) drop_derivative(n, e);
            return e >= 0;
        }
        if (variable_leaf(n)) {
            make_time_value(n);
            return false;
        }
        return first_selected(n, keep_time_basis);
    };
    return select_terms(t, own, false);
}

bool trees::keep_space_basis(tree* t)
{
    TraceGuard tg("trees::keep_space_basis");
    auto own = [](tree* n) {
        if (n->op == ops::febasis) return n->dcoord[0] != T;
        if (variable_leaf(n)) {
            make_time_value(n);
            return false;
        }
        return first_selected(n, keep_space_basis);
    };
    return select_terms(t, own, false);
}

bool trees::keep_time_terms(tree* t)
{
    TraceGuard tg("trees::keep_time_terms");
    auto own = [](tree* n) {
        if (n->op == ops::vardot) {
            set_op(n, ops::varble);
            return false;
        }
        if (variable_leaf(n) || n->op == ops::febasis) {
            const int e = time_entry(n);
            if (e < 0) return false;
            if (variable_leaf(n) && e == 0 && n->dcoord[1] == T)
                node_error(n, "Illegal Second Time Derivative");
            drop_derivative(n, e);
            return true;
        }
        return first_selected(n, keep_time_terms);
    };
    return select_terms(t, own, true);
}

void trees::lambda_to_one(tree* t)
{
    TraceGuard tg("trees::lambda_to_one");
    std::vector<tree*> pending{t};
    while (!pending.empty()) {
        tree* n = pending.back();
        pending.pop_back();
        if (!n) continue;
        if (n->op == ops::lambda) {
            make_constant(n, 1.0);
            continue;
        }
        for (int k = 1; k <= owned_slots(n); ++k)
            pending.push_back(n->child(k));
    }
}

void trees::basis_to_constant(tree* t)
{
    TraceGuard tg("trees::basis_to_constant");
    std::vector<tree*> pending{t};
    while (!pending.empty()) {
        tree* n = pending.back();
        pending.pop_back();
        if (!n) continue;
        if (n->op == ops::febasis) {
            make_constant(n, n->dcoord[0] == 0 ? 1.0 : 0.0);
            continue;
        }
        for (int k = 1; k <= owned_slots(n); ++k)
            pending.push_back(n->child(k));
    }
}

// The factor is looked for in both operands of nested products before the
// term is given up, so that a factor in the right operand is never lost.
tree* trees::derivative_factor(tree* node, int var)
{
    TraceGuard tg("trees::derivative_factor");
    if (!node) bad_address(node);
    tree* f = is_product(node) ? find_factor(node, var) : nullptr;
    if (f) return f;
    make_constant(node, 0.0);
    return node;
}
