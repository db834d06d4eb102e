#include "trees/treeterms.h"

#include "baselib/Thrower.h"
#include "baselib/nvector.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <algorithm>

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
// other has one; a product holds one when either factor does. Returns -1 for
// any other node.
template <class Select> int shared_rules(tree* node, Select select, bool single_product)
{
    switch (node->op) {
    case ops::negateop:
        return select(child_of(node, 1));
    case ops::addop:
    case ops::subop: {
        const bool a = select(child_of(node, 1));
        const bool b = select(child_of(node, 2));
        if (a && !b && node->child(2)) trees::make_constant(node->child(2), 0.0);
        if (b && !a && node->child(1)) trees::make_constant(node->child(1), 0.0);
        return a || b;
    }
    case ops::mulop: {
        const bool a = select(child_of(node, 1));
        const bool b = select(child_of(node, 2));
        if (a && b && single_product)
            trees::node_error(node, "Illegal Product of Time Derivatives");
        return a || b;
    }
    default:
        return -1;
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
tree* find_factor(tree* node, int var)
{
    TraceGuard tg("trees::find_factor"); // recursive: bounded by the traceback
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
    tree* f = is_product(l) ? find_factor(l, var) : nullptr;
    if (!f && is_product(r)) f = find_factor(r, var);
    return f;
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
    if (!t) return 0;
    int width = 0;
    if (t->op == ops::vector)
        width = owned_slots(t) == 3 && is_zero_constant(t->child(3)) ? 2 : owned_slots(t);
    for (int k = 1; k <= owned_slots(t); ++k)
        width = std::max(width, vector_width(t->child(k)));
    return width;
}

tree* trees::find_variable_use(tree* t, const nvector& list)
{
    TraceGuard tg("trees::find_variable_use");
    if (!t) return nullptr;
    switch (t->op) {
    case ops::varble:
    case ops::vardot:
    case ops::jump:
    case ops::varrayref:
    case ops::eigvec:
    case ops::error:
        return t->index >= 0 && t->index <= 0xffff && list.find(t->index) > 0 ? t : nullptr;
    default:
        for (int k = 1; k <= owned_slots(t); ++k)
            if (tree* hit = find_variable_use(t->child(k), list)) return hit;
        return nullptr;
    }
}

// ---------------------------------------------------------------- term selections

bool trees::coefficient_of(tree* t, int var, int c1, int c2)
{
    TraceGuard tg("trees::coefficient_of");
    if (!t) return false;
    auto select = [&](tree* c) { return coefficient_of(c, var, c1, c2); };
    if (int r = shared_rules(t, select, false); r >= 0) return r;
    if (t->op == ops::divop) return select(child_of(t, 1));
    if (variable_leaf(t) && t->index == var && t->dcoord[0] == c1 && t->dcoord[1] == c2) {
        make_constant(t, 1.0);
        return true;
    }
    return false;
}

bool trees::keep_time_basis(tree* t)
{
    TraceGuard tg("trees::keep_time_basis");
    if (!t) return false;
    if (int r = shared_rules(t, keep_time_basis, false); r >= 0) return r;
    if (t->op == ops::febasis) {
        const int e = time_entry(t);
        if (e >= 0) drop_derivative(t, e);
        return e >= 0;
    }
    if (variable_leaf(t)) {
        make_time_value(t);
        return false;
    }
    return first_selected(t, keep_time_basis);
}

bool trees::keep_space_basis(tree* t)
{
    TraceGuard tg("trees::keep_space_basis");
    if (!t) return false;
    if (int r = shared_rules(t, keep_space_basis, false); r >= 0) return r;
    if (t->op == ops::febasis) return t->dcoord[0] != T;
    if (variable_leaf(t)) {
        make_time_value(t);
        return false;
    }
    return first_selected(t, keep_space_basis);
}

bool trees::keep_time_terms(tree* t)
{
    TraceGuard tg("trees::keep_time_terms");
    if (!t) return false;
    if (int r = shared_rules(t, keep_time_terms, true); r >= 0) return r;
    if (t->op == ops::vardot) {
        set_op(t, ops::varble);
        return false;
    }
    if (variable_leaf(t) || t->op == ops::febasis) {
        const int e = time_entry(t);
        if (e < 0) return false;
        if (variable_leaf(t) && e == 0 && t->dcoord[1] == T)
            node_error(t, "Illegal Second Time Derivative");
        drop_derivative(t, e);
        return true;
    }
    return first_selected(t, keep_time_terms);
}

void trees::lambda_to_one(tree* t)
{
    TraceGuard tg("trees::lambda_to_one");
    if (!t) return;
    if (t->op == ops::lambda) {
        make_constant(t, 1.0);
        return;
    }
    for (int k = 1; k <= owned_slots(t); ++k)
        lambda_to_one(t->child(k));
}

void trees::basis_to_constant(tree* t)
{
    TraceGuard tg("trees::basis_to_constant");
    if (!t) return;
    if (t->op == ops::febasis) {
        make_constant(t, t->dcoord[0] == 0 ? 1.0 : 0.0);
        return;
    }
    for (int k = 1; k <= owned_slots(t); ++k)
        basis_to_constant(t->child(k));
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
