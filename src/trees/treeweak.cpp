/*
 * Splits an equation's expression into terms and sorts them into a body and a flux collector,
 * integrating by parts where the derivative order calls for it. galerkinize prepares and
 * classifies the tree, galerkint takes sums apart and picks a destination for each term, and
 * by_parts rewrites derivative terms through add_to_tbody and add_to_tgal. Subtrees are moved
 * rather than copied, except where one term feeds both collectors. combine_xyz is a separate step
 * that builds integrals from two filled flux collectors.
 */
#include "trees/treeweak.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/modifier.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/treeinit.h"
#include "trees/trees.h"
#include "trees/treesegregate.h"

#include <vector>

namespace {

// Detaches child k. Clearing the slot lets the emptied parent be deleted without taking the
// subtree along.
tree* take(tree* node, int k)
{
    tree* c = node->child(k);
    node->child(k) = nullptr;
    return c;
}

bool is_op(const tree* t, int op)
{
    return t && t->op == op;
}

// A null tree does not count as order 0. The answer relies on orderclass having been set by
// classify_order.
bool order0(const tree* t)
{
    return t && t->orderclass <= Order0;
}

// Takes ownership of both operands; where only lends its source position.
tree* joined(int op, tree* a, tree* b, const tree* where)
{
    tree* t = rdexpr::init_node(new tree, op, where ? where->pos : Thrower());
    t->child(1) = a;
    t->child(2) = b;
    return t;
}

// Wraps the accumulated body as left operand: body s and term t under subop become s - t. While
// child 1 is still null, the left operand is null too.
void add_to_body(tree* body, tree* term, int op)
{
    body->child(1) = joined(op, take(body, 1), term, term);
}

} // namespace

void treemods::galerkinize(modifier& m, tree* t, tree* body, tree* flux, bool firstparts)
{
    TraceGuard tg("treemods::galerkinize");
    // pullup may hand back a different root, and classification must follow it because galerkint
    // reads the order of the resulting nodes.
    t = pullup(m, t);
    treeclas::classify_order(m, t);
    galerkint(m, t, body, flux, false, firstparts);
}

// Sums and differences are walked with a work list of signed subtrees.
void treemods::galerkint(modifier& m, tree* t, tree* body, tree* flux, bool negative,
                         bool firstparts)
{
    TraceGuard tg("treemods::galerkint");
    std::vector<std::pair<tree*, bool>> work{{t, negative}};
    while (!work.empty()) {
        auto [n, neg] = work.back();
        work.pop_back();
        if (!n) continue;
        if (n->op == ops::negateop) {
            work.emplace_back(take(n, 1), !neg);
            trees::delete_tree(n);
            continue;
        }
        if (n->op == ops::addop || n->op == ops::subop) {
            // The right operand is pushed first so that the left one is popped first and terms
            // keep their written order. For a - (b - c), a is added, b subtracted, and c, flipped
            // twice, added.
            work.emplace_back(take(n, 2), n->op == ops::subop ? !neg : neg);
            work.emplace_back(take(n, 1), neg);
            trees::delete_tree(n);
            continue;
        }
        // Terms up to order 0 go straight to the body, and first-order ones do too unless
        // firstparts is set; the rest are integrated by parts.
        const int order = n->orderclass;
        if (order <= Order0 || (order == Order1 && !firstparts))
            add_to_body(body, n, neg ? ops::subop : ops::addop);
        else
            by_parts(m, n, body, flux, neg);
    }
}

void treemods::by_parts(modifier& m, tree* term, tree* body, tree* flux, bool negative)
{
    TraceGuard tg("treemods::by_parts");
    const int op = negative ? ops::subop : ops::addop;
    // The remainder of the product rule carries the opposite sign: -g dF/dk gives -d(F g)/dk + F
    // dg/dk.
    const int other = negative ? ops::addop : ops::subop;
    if (is_op(term, ops::deriv)) { // d(F)/dk: F goes to the flux
        const int k = term->dcoord[0];
        tree* F = take(term, 1);
        trees::delete_tree(term);
        add_to_tbody(m, flux, F, op, k);
        return;
    }
    if (is_op(term, ops::mulop)) {
        // Brings a derivative in second place to the front, so that one branch handles both g *
        // dF/dk and dF/dk * g.
        if (is_op(term->child(2), ops::deriv) && order0(term->child(1)))
            std::swap(term->child(1), term->child(2));
        tree* d = term->child(1);
        if (is_op(d, ops::deriv) && order0(term->child(2))) {
            // g dF/dk = d(F g)/dk - F dg/dk
            const int k = d->dcoord[0];
            // Reuses the product node: (dF/dk) * g turns into F * g.
            term->child(1) = take(d, 1);
            trees::delete_tree(d);
            // Copied before the flux call, which consumes term.
            tree* rest = trees::copy_tree(term);
            add_to_tbody(m, flux, term, op, k);
            add_to_tgal(m, body, rest, other, k);
            return;
        }
        // No order-0 factor beside a derivative was found, so the product enters the body whole.
        add_to_body(body, term, op);
        return;
    }
    if (is_op(term, ops::divop) && is_op(term->child(1), ops::deriv) && order0(term->child(2))) {
        // dF/dk / g = d(F / g)/dk - F d(1/g)/dk
        tree* d = term->child(1);
        const int k = d->dcoord[0];
        term->child(1) = take(d, 1);
        trees::delete_tree(d);
        tree* rest = trees::copy_tree(term);
        // The copy F / g is turned into F * (1/g), since add_to_tgal differentiates the second
        // factor of a product. The flux receives the plain quotient.
        rest->child(2) = trees::wrap_node(take(rest, 2), ops::recipop);
        trees::set_op(rest, ops::mulop);
        add_to_tbody(m, flux, term, op, k);
        add_to_tgal(m, body, rest, other, k);
        return;
    }
    add_to_body(body, term, op);
}

void treemods::add_to_tbody(modifier& m, tree* flux, tree* term, int op, int k)
{
    TraceGuard tg("treemods::add_to_tbody");
    (void)m;
    if (k < 1 || k > 3) {
        // The term is owned here, so dropping it means freeing it.
        trees::delete_tree(term);
        return;
    }
    flux->child(k) = joined(op, take(flux, k), term, term);
}

void treemods::add_to_tgal(modifier& m, tree* body, tree* product, int op, int k)
{
    TraceGuard tg("treemods::add_to_tgal");
    (void)m;
    // Turns F * g into F * dg/dk in place, so product must be a two-operand product with the
    // factor to differentiate second.
    tree* g = take(product, 2);
    tree* d = rdexpr::init_node(new tree, ops::deriv, g ? g->pos : product->pos);
    d->dcoord[0] = static_cast<std::uint8_t>(k);
    d->child(1) = g;
    product->child(2) = d;
    add_to_body(body, product, op);
}

tree* treemods::combine_xyz(modifier& m, const tree* flux1, const tree* flux2, int op)
{
    TraceGuard tg("treemods::combine_xyz");
    const int dimension = m.dimension(3);
    tree* sum = nullptr;
    // In two dimensions the result is I1 + I2, in three (I1 + I2) + I3. A dimension below 1 yields
    // null.
    for (int k = 1; k <= dimension && k <= 3; ++k) {
        tree* in = joined(ops::addop, trees::copy_tree(flux1->child(k)),
                          trees::copy_tree(flux2->child(k)), flux1);
        tree* integral = rdexpr::init_node(new tree, op, flux1->pos);
        integral->dcoord[0] = static_cast<std::uint8_t>(k);
        integral->child(1) = in;
        sum = sum ? joined(ops::addop, sum, integral, flux1) : integral;
    }
    return sum;
}
