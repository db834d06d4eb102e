/*
 * Differentiates expression trees symbolically by rewriting them. treedif::differ sends a node
 * through dispatch to the rule for its operator class, and the rules come back to it through D for
 * their operands. The selector k runs through all of it: 1 to 3 stand for x, y and z, 4 for time,
 * and a negative k for the variable numbered -k. A rule takes over the tree it is given and
 * returns its replacement, so operands needed twice are copied first. differ_tree resolves the
 * deriv nodes inside a tree, while gradient3 works on copies.
 */
#include "trees/treedif.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "problem/variablevector.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/tables.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/treeinit.h"
#include "trees/treemods.h"
#include "trees/treeparams.h"
#include "trees/trees.h"
#include "trees/treesimp.h"
#include "trees/treeterms.h"

#include <algorithm>
#include <vector>

namespace {

// About 0.4343. Since log10(u) is ln(u) / ln(10), differ_ln scales the natural-log derivative by
// this.
const double inv_ln10 = 1.0 / fpmath::log(10.0);
// 4 atan(1) is pi, which makes this about 1.1284.
const double two_over_sqrt_pi = 2.0 / fpmath::sqrt(4.0 * fpmath::atan(1.0));

// Child slots are numbered from 1. The cap keeps loops over the children within three slots, even
// where the arity is larger.
int owned_slots(const tree* node)
{
    return std::min<int>(node->arity, 3);
}

// Detaches child k and clears its slot, so that the child can live on in a new tree after the node
// has been deleted.
tree* take(tree* node, int k)
{
    tree* c = node->child(k);
    node->child(k) = nullptr;
    return c;
}

// Needed wherever an operand occurs twice in a result, because a node must hang from one parent
// only.
tree* copy(const tree* t)
{
    return trees::copy_tree(t);
}

// New operator nodes take the position of the node being differentiated.
tree* binary(int op, tree* a, tree* b, const tree* where)
{
    // Only the position is read from where, so a caller may pass a node that is also one of the
    // operands, as in binary(ops::mulop, node, du, node).
    tree* t = rdexpr::init_node(new tree, op, where->pos);
    t->child(1) = a;
    t->child(2) = b;
    return t;
}

tree* unary(int op, tree* a, const tree* where)
{
    tree* t = rdexpr::init_node(new tree, op, where->pos);
    t->child(1) = a;
    return t;
}

tree* real(double v)
{
    return trees::value_node(v);
}

// Turns the node itself into the constant, so the rule can return the pointer it already holds.
tree* zero(tree* node)
{
    trees::make_constant(node, 0.0);
    return node;
}

tree* one(tree* node)
{
    trees::make_constant(node, 1.0);
    return node;
}

// Never returns, which lets the switch defaults below end without a result.
[[noreturn]] void cannot(const tree* node)
{
    trees::node_error(node, "Can't Differentiate This Function");
}

// Takes over t. The old pointer must not be used afterwards, as the result may be a different
// node.
tree* D(modifier& m, tree* t, int k)
{
    return treedif::differ(m, t, k);
}

// Differentiates child k of the node in place.
void D_child(modifier& m, tree* node, int c, int k)
{
    // take clears the slot first, so the node does not keep a pointer to a tree that the rule has
    // consumed. A null child stays null, because differ returns null for it.
    node->child(c) = D(m, take(node, c), k);
}

// A number outside 1 to count, or a context without variables, counts as not global.
bool global_variable(const modifier& m, int v)
{
    const variablevector* vars = m.variables();
    if (!vars || v < 1 || v > vars->count()) return false;
    return (*vars)[v]->global != 0;
}

int basis(const modifier& m)
{
    return m.basis();
}

fitting* fit_table(const modifier& m)
{
    if (!m.formulation) Thrower::internal_error("No fit table for differentiation");
    return &m.formulation->fits;
}

// Child 1 is the value when the condition holds, child 2 the value when it does not, and child 3
// the condition. weird_rule relies on this order.
tree* if_then(tree* then, tree* otherwise, tree* condition, const tree* where)
{
    tree* t = rdexpr::init_node(new tree, ops::ifthen, where->pos);
    t->child(1) = then;
    t->child(2) = otherwise;
    t->child(3) = condition;
    return t;
}

// ---------------------------------------------------------------- leaves

tree* variable_leaf(modifier& m, tree* node, int k)
{
    const bool global = global_variable(m, node->index);
    if (k < 0) {
        // Variables are independent of one another: by variable 2 (k = -2), a leaf with index 3
        // gives 0.
        if (-k != node->index) return zero(node);
        // The operator and the variable number are saved because the node may be overwritten
        // below, where its index becomes the basis number.
        const int op = node->op;
        const int var = node->index;
        tree* result;
        // By itself a global variable gives 1; any other variable gives a febasis leaf that
        // carries the basis number of the context.
        if (global) {
            result = one(node);
        } else {
            trees::set_op(node, ops::febasis);
            node->index = basis(m);
            node->slot[0].node = nullptr;
            result = node;
        }
        if (op == ops::vardot)
            return binary(ops::mulop, result, trees::new_node(new tree, ops::dotwate, 0), result);
        // The factor node needs the variable number saved above, since by now node->index may hold
        // the basis number.
        if (op == ops::jump) {
            tree* j = trees::new_node(new tree, ops::jump1, 0);
            j->index = var;
            return binary(ops::mulop, result, j, result);
        }
        return result;
    }
    // A global variable does not vary in space, so of the coordinate derivatives only the one by
    // time is kept.
    if (global && k != 4) return zero(node);
    trees::add_derivative(node, k);
    return node;
}

// An integral of the fit record, differentiated when the problem asks for
// derivatives of integrals and the integral covers the current compartment.
tree* integral_leaf(modifier& m, tree* node, int k, int op)
{
    fitting* fits = fit_table(m);
    const fitrec* rec =
        node->index >= 1 && node->index <= fits->count() ? (*fits)[node->index] : nullptr;
    // An index without a record also gives zero. The null test on rec has to come before its
    // regions are read.
    if (!m.derivative_integrals() || !rec || !rec->regions.test(m.compartment)) return zero(node);
    // The fit table keeps its own tree, so the derivative is built on a copy.
    tree* operand = copy(fits->find_fit_tree(node->index, m.compartment, 0, "treedif::differ"));
    tree* t = unary(op, D(m, operand, k), node);
    // The new integral still refers to the same fit record.
    t->index = node->index;
    trees::delete_tree(node);
    return t;
}

tree* val_leaf(modifier& m, tree* node, int k)
{
    // Only derivatives by a variable (k < 0) are accepted; a coordinate derivative stops with this
    // message.
    if (k >= 0)
        trees::node_error(node, "VAL cannot be differentiated.\nUse EVAL or embed the derivative "
                                "in the VAL argument.");
    // The derivative tree is not returned. It is filed in the fit record by compartment and
    // variable, and the leaf is only marked as differentiated. With compartment 2 and k = -3 the
    // tree goes to entry 3 of dtrees[2].
    fitting* fits = fit_table(m);
    tree* arg = copy(fits->find_fit_tree(node->index, m.compartment, 0, "treedif::differ"));
    tree* d = D(m, arg, k);
    treeclas::classify_rhs(m, d);
    fitrec* rec = (*fits)[node->index];
    const int nvars = m.variables() ? m.variables()->count() : -k;
    const int comps = std::max({m.compartments(), m.compartment, 1});
    const int c = std::max(m.compartment, 1);
    // The tables only grow, so derivatives stored earlier for other compartments and variables
    // keep their places. Taking the maximum with -k leaves room for the entry even when the
    // context has no variable list.
    if (rec->dtrees.count() < comps) rec->dtrees.resize(comps, comps);
    treevector& row = rec->dtrees[c];
    if (row.count() < std::max(nvars, -k)) row.resize(std::max(nvars, -k), 0);
    row.put(-k, d);
    if (rec->values.length() < nvars) rec->values.Resize(nvars, nvars);
    rec->derivative = 1;
    trees::add_derivative(node, k);
    return node;
}

tree* leaf(modifier& m, tree* node, int k)
{
    switch (node->op) {
    case ops::undef:
    case ops::realzero:
    case ops::realval:
    case ops::arrayref:
    case ops::matrixref:
    case ops::stageval:
    case ops::voljac:
    case ops::lambda:
    case ops::treestring:
    case ops::globalmin:
    case ops::globalmax:
    case ops::minspot:
    case ops::maxspot:
    case ops::jelem:
    case ops::sumvar:
    case ops::cellsize:
    case ops::unormx:
    case ops::unormy:
    case ops::unormz:
        return zero(node);
    case ops::xcoord:
    case ops::ycoord:
    case ops::zcoord:
    case ops::tcoord:
        // Depends on the four coordinate operators being numbered consecutively in this order:
        // ycoord gives 1 for k = 2 and 0 for every other k.
        return node->op - ops::xcoord + 1 == k ? one(node) : zero(node);
    case ops::varble:
    case ops::vardot:
    case ops::jump:
    case ops::eigvec:
        return variable_leaf(m, node, k);
    case ops::param:
    case ops::stageparam:
        // Parameters have to be substituted before differentiation, as differ_arg does with
        // copy_params. illegal_operator must not return, or control would fall into the febasis
        // case.
        treemods::illegal_operator(node);
    case ops::febasis:
        // A basis function can only be differentiated by a coordinate or time; reaching it with
        // any other k is an internal error.
        if (k <= 0) Thrower::internal_error("BASIS.U");
        trees::add_derivative(node, k);
        return node;
    case ops::tableval:
        return treedif::differ_table(m, node, k);
    case ops::xferval:
        if (k < 0 || k == 4) return zero(node);
        trees::add_derivative(node, k);
        return node;
    case ops::fitfun:
    case ops::SAVE:
    case ops::LUMP:
        // These values do not depend on the variables, so a negative k gives zero. With k = 0 the
        // leaf comes back unmarked.
        if (k < 0) return zero(node);
        if (k > 0) trees::add_derivative(node, k);
        return node;
    case ops::volint:
        return integral_leaf(m, node, k, ops::integral);
    case ops::surfint:
    case ops::bdryint:
        return integral_leaf(m, node, k, ops::bintegral);
    case ops::timeint: {
        // By time, the integral over time gives back its integrand, copied from the fit table; by
        // anything else it counts as constant.
        if (k != 4) return zero(node);
        tree* t =
            copy(fit_table(m)->find_fit_tree(node->index, m.compartment, 0, "treedif::differ"));
        trees::delete_tree(node);
        return t;
    }
    case ops::valop:
        return val_leaf(m, node, k);
    default:
        cannot(node);
    }
}

// ---------------------------------------------------------------- one operand

tree* unary_rule(modifier& m, tree* node, int k)
{
    tree* u = node->child(1);
    switch (node->op) {
    case ops::negateop:
    case ops::lognot:
        D_child(m, node, 1, k);
        return node;
    case ops::intpower:
        return treedif::differ_intpower(m, node, k);
    case ops::square: { // 2 (u Du)
        // Du is built on a copy because u itself moves into the product on the next line.
        tree* du = D(m, copy(u), k);
        tree* r = binary(ops::mulop, real(2.0), binary(ops::mulop, take(node, 1), du, node), node);
        trees::delete_tree(node);
        return r;
    }
    case ops::sqrt:
        return treedif::differ_sqrt(m, node, k);
    case ops::abs: { // sign(u) D(u)
        tree* du = D(m, copy(u), k);
        // The node is reused as sign(u) with u still in it, which is why Du came from a copy.
        trees::set_op(node, ops::signop);
        return binary(ops::mulop, node, du, node);
    }
    case ops::asinop:
    case ops::acosop:
    case ops::atanop:
        return treedif::differ_asin(m, node, k);
    case ops::besjop:
    case ops::besyop:
    case ops::besiop:
    case ops::beskop:
        return treedif::differ_bes(m, node, k);
    case ops::cosop:    // -sin(u) D(u)
    case ops::coshop:   // sinh(u) D(u)
    case ops::sinop:    // cos(u) D(u)
    case ops::sinhop: { // cosh(u) D(u)
        tree* du = D(m, copy(u), k);
        // Saved before set_op changes it, because the sign below depends on the old operator: only
        // the cosine needs a negation.
        const int op = node->op;
        trees::set_op(node, op == ops::cosop    ? ops::sinop
                            : op == ops::coshop ? ops::sinhop
                            : op == ops::sinop  ? ops::cosop
                                                : ops::coshop);
        tree* f = op == ops::cosop ? unary(ops::negateop, node, node) : node;
        return binary(ops::mulop, f, du, node);
    }
    case ops::tanop:
        return treedif::differ_tan(m, node, k, ops::cosop);
    case ops::tanhop:
        return treedif::differ_tanh(m, node, k);
    case ops::expop: { // exp(u) D(u)
        tree* du = D(m, copy(u), k);
        return binary(ops::mulop, node, du, node);
    }
    case ops::logop:
    case ops::log10op:
        return treedif::differ_ln(m, node, k);
    case ops::recipop: { // -(Du / u^2)
        tree* du = D(m, copy(u), k);
        // The node keeps its operand and becomes u^2, the divisor of the result.
        trees::set_op(node, ops::square);
        return unary(ops::negateop, binary(ops::divop, du, node, node), node);
    }
    case ops::erfop:
    case ops::erfcop:
        return treedif::differ_erf(m, node, k);
    case ops::passive:
        // Derivatives by a variable stop here. Coordinate derivatives pass through but leave the
        // wrapper in place, so a later derivative by a variable still gives zero.
        if (k <= 0) return zero(node);
        D_child(m, node, 1, k);
        return node;
    case ops::gamma:
    case ops::eifun:
    case ops::expint:
        // There is no rule for these functions, so only a constant operand is accepted, with
        // derivative zero. The class may not have been set yet and is worked out first.
        if (u && u->rhsclass == NoRHSclass) treeclas::classify_rhs(m, u);
        if (u && u->rhsclass == Constex) return zero(node);
        cannot(node);
    case ops::fuzzop:
        return treedif::differ_fuzz(m, node, k);
    case ops::signop:
    case ops::ustepf:
    case ops::arrayix:
    case ops::bxposop:
    case ops::byposop:
    case ops::bzposop:
        return zero(node);
    default:
        cannot(node);
    }
}

// ---------------------------------------------------------------- two operands

tree* binary_rule(modifier& m, tree* node, int k)
{
    tree* a = node->child(1);
    tree* b = node->child(2);
    switch (node->op) {
    case ops::addop:
    case ops::subop:
        D_child(m, node, 1, k);
        D_child(m, node, 2, k);
        return node;
    case ops::mulop: { // a Db + Da b
        // Must be copied while the node still holds both operands, since each of the two products
        // differentiates a different one.
        tree* second = copy(node);
        D_child(m, node, 2, k);
        D_child(m, second, 1, k);
        return binary(ops::addop, node, second, node);
    }
    case ops::divop: { // Da / b - Db (a / b^2)
        // Everything that reads a is built before slot 1 is differentiated, because that step
        // consumes a. The divisor b stays in the node. For x / y by y (k = 2) this gives 0 / y - 1
        // (x / y^2).
        tree* db = D(m, copy(b), k);
        tree* rest =
            binary(ops::mulop, db,
                   binary(ops::divop, copy(a), unary(ops::square, copy(b), node), node), node);
        D_child(m, node, 1, k);
        return binary(ops::subop, node, rest, node);
    }
    case ops::modop: {
        // Between the jumps of the quotient, a mod b changes exactly as a does, so Da is the whole
        // result and b is deleted with the node.
        tree* da = D(m, take(node, 1), k);
        trees::delete_tree(node);
        return da;
    }
    case ops::powerop:
        return treedif::differ_power(m, node, k);
    case ops::atan2op: { // (Da b - a Db) / (a^2 + b^2)
        // The numerator works on copies, which leaves the original operands free to be moved into
        // the denominator below.
        tree* num = binary(ops::subop, binary(ops::mulop, D(m, copy(a), k), copy(b), node),
                           binary(ops::mulop, copy(a), D(m, copy(b), k), node), node);
        tree* den = binary(ops::addop, unary(ops::square, take(node, 1), node),
                           unary(ops::square, take(node, 2), node), node);
        tree* r = binary(ops::divop, num, den, node);
        trees::delete_tree(node);
        return r;
    }
    case ops::minop:
    case ops::maxop: { // IF a < b THEN Da ELSE Db (MAX: a > b)
        tree* da = D(m, copy(a), k);
        tree* db = D(m, copy(b), k);
        // The node is reused as the condition and keeps a and b. When they are equal the
        // comparison fails and Db is chosen.
        trees::set_op(node, node->op == ops::minop ? ops::ltnop : ops::gtrop);
        return if_then(da, db, node, node);
    }
    case ops::urampf: { // IF a < 0 THEN 0 ELSE (IF b < 0 THEN D(a / (a - b)) ELSE 0)
        // For a >= 0 and b < 0 this quotient lies between 0 and 1: a = 1 and b = -3 give 1 / 4.
        // Outside that range both branches are constant and their derivative is 0.
        tree* inner = binary(ops::divop, copy(a), binary(ops::subop, copy(a), copy(b), node), node);
        tree* second = if_then(D(m, inner, k), real(0.0),
                               binary(ops::ltnop, take(node, 2), real(0.0), node), node);
        tree* r =
            if_then(real(0.0), second, binary(ops::ltnop, take(node, 1), real(0.0), node), node);
        trees::delete_tree(node);
        return r;
    }
    case ops::upulsef:
        return zero(node);
    default:
        cannot(node);
    }
}

// ---------------------------------------------------------------- derivatives

// A `deriv` node: its operand by the node's own coordinates (the third, the
// second, then the first), then by k; the node is dropped.
tree* derivative_node(modifier& m, tree* node, int k, bool with_variable)
{
    // Taking the operand out first lets the deriv node be deleted at the end without touching the
    // result.
    tree* operand = take(node, 1);
    for (int i = 2; i >= 0; --i)
        if (node->dcoord[i]) operand = D(m, operand, node->dcoord[i]);
    if (with_variable && node->dvar) operand = D(m, operand, -int(node->dvar));
    trees::delete_tree(node);
    // differ_tree calls with k = 0 and with_variable set, and wants just the derivatives recorded
    // in the node. dispatch passes false and has its own k applied on top.
    return k == 0 && with_variable ? operand : D(m, operand, k);
}

// ---------------------------------------------------------------- complex values

tree* complex_rule(modifier& m, tree* node, int k)
{
    tree* x = node->child(1);
    switch (node->op) {
    case ops::complex0:
        return node;
    case ops::complexval:
        D_child(m, node, 1, k);
        D_child(m, node, 2, k);
        return node;
    case ops::realpart:
    case ops::imagpart:
    case ops::conjg:
        D_child(m, node, 1, k);
        return node;
    case ops::cexpf2:
        return treedif::differ_cexp(m, node, k);
    case ops::cexpf:
        // The two parts can be separated only if the argument is already written as a complexval
        // pair.
        if (!x || x->op != ops::complexval) cannot(node);
        trees::set_op(node, ops::cexpf2);
        // Both parts are moved out of x before it is deleted, so only the empty pair node goes.
        node->child(1) = take(x, 1);
        node->child(2) = take(x, 2);
        trees::delete_tree(x);
        return treedif::differ_cexp(m, node, k);
    case ops::cargf: {
        if (!x || x->op != ops::complexval) cannot(node);
        // The argument of a + ib is atan2(b, a), so the second part comes first.
        tree* r = binary(ops::atan2op, take(x, 2), take(x, 1), node);
        trees::delete_tree(node);
        return D(m, r, k);
    }
    case ops::cabsf:
        // The modulus is the length of the pair (re, im), and differ_vlength reads the components
        // of child 1 whatever its operator is.
        trees::set_op(node, ops::vlength);
        return treedif::differ_vlength(m, node, k);
    case ops::cabs2: {
        // Here the two parts are the node's own children, while differ_vlength expects them below
        // child 1, so they are packed into a pair.
        tree* pair = binary(ops::complexval, take(node, 1), take(node, 2), node);
        trees::set_op(node, ops::vlength2);
        node->child(1) = pair;
        return treedif::differ_vlength(m, node, k);
    }
    case ops::csqrtf: {
        std::uint8_t changed = 0;
        if (!x || x->op != ops::complexval) cannot(node);
        // There is no direct rule for the complex root. It relies on simplify_node rewriting the
        // node into one with two parts, which are then differentiated separately; if nothing
        // changes, that is an error.
        tree* r = treesimp::simplify_node(m, node, changed);
        if (!changed || r->arity < 2) cannot(r);
        D_child(m, r, 1, k);
        D_child(m, r, 2, k);
        return r;
    }
    default:
        cannot(node);
    }
}

// ---------------------------------------------------------------- vectors

tree* vector_rule(modifier& m, tree* node, int k)
{
    switch (node->op) {
    case ops::nullvector:
        return node;
    case ops::vector:
        if (k > 0) return treesimp::dervec(m, node, k);
        // By a variable each component is differentiated in its own slot, and empty slots stay
        // empty.
        for (int c = 1; c <= owned_slots(node); ++c)
            if (node->child(c)) D_child(m, node, c, k);
        return node;
    case ops::vdot:
    case ops::vcross: { // a op Db + Da op b
        // Both products keep a on the left and b on the right, because a cross product changes
        // sign when its operands are swapped.
        tree* second = copy(node);
        D_child(m, node, 2, k);
        D_child(m, second, 1, k);
        return binary(ops::addop, node, second, node);
    }
    case ops::vlength:
    case ops::vlength2:
        return treedif::differ_vlength(m, node, k);
    case ops::vxcomp:
    case ops::vycomp:
    case ops::vzcomp:
    case ops::vncomp:
    case ops::vtcomp:
        D_child(m, node, 1, k);
        return node;
    case ops::unormop:
        trees::set_op(node, ops::nullvector);
        return node;
    default:
        cannot(node);
    }
}

tree* weird_rule(modifier& m, tree* node, int k)
{
    switch (node->op) {
    case ops::ifthen:
        // Only the two branches are differentiated. The condition in child 3 stays as it is, so a
        // jump where it switches adds nothing.
        D_child(m, node, 1, k);
        D_child(m, node, 2, k);
        return node;
    case ops::swageif:
    case ops::rampif:
        return treedif::differ_switch(m, node, k);
    case ops::pointval:
    case ops::nodexyz:
        return zero(node);
    case ops::sumop:
        // The derivative of a sum is the sum of the derivatives, so only child 3 changes and the
        // other slots are kept.
        D_child(m, node, 3, k);
        return node;
    case ops::evalop:
        if (k <= 0) return zero(node);
        D_child(m, node, 1, k);
        return node;
    case ops::kkkxyz:
        for (int c = 1; c <= 3; ++c)
            if (node->child(c)) D_child(m, node, c, k);
        return node;
    default:
        cannot(node);
    }
}

// The default is reached by classes up to weirdop only, since differ has rejected anything above
// that before calling.
tree* dispatch(modifier& m, tree* node, int k)
{
    switch (node->opclass) {
    case leafop:
        return leaf(m, node, k);
    case unop:
        return unary_rule(m, node, k);
    case binop:
        return binary_rule(m, node, k);
    case integrop:
        D_child(m, node, 1, k);
        return node;
    case derivop:
        if (node->op != ops::deriv) cannot(node);
        return derivative_node(m, node, k, false);
    case complexop:
        return complex_rule(m, node, k);
    case vectorop:
        return vector_rule(m, node, k);
    default:
        return weird_rule(m, node, k);
    }
}

// A chain of sums and differences: the derivative of each side operand, and
// each sum simplified on the way up, without a recursion level per term.
tree* differ_sum_chain(modifier& m, tree* t, int k)
{
    auto additive = [](const tree* n) { return n && (n->op == ops::addop || n->op == ops::subop); };
    // Each outer sum is stored with the number of the child through which the walk went down, so
    // the way back up knows which slot to refill.
    std::vector<std::pair<tree*, int>> spine;
    tree* n = t;
    while (additive(n)) {
        // If both operands are sums, the left one is followed and the right one becomes a side
        // operand with a differ call of its own. For (a + b) + c the list holds the outer sum with
        // child 1, and n ends at a + b.
        const int c = additive(n->child(1)) ? 1 : additive(n->child(2)) ? 2 : 0;
        if (c == 0) break;
        spine.emplace_back(n, c);
        n = n->child(c);
    }
    // n is the innermost sum: its operands are not sums
    D_child(m, n, 1, k);
    D_child(m, n, 2, k);
    std::uint8_t changed = 0;
    tree* result = treesimp::simplify_node(m, n, changed);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
        tree* s = it->first;
        // Gives 2 for 1 and 1 for 2, the operand that was not followed.
        const int other = 3 - it->second;
        // The slot must be refilled before s is simplified: simplify_node may have replaced the
        // sum it pointed to.
        s->child(it->second) = result;
        D_child(m, s, other, k);
        result = treesimp::simplify_node(m, s, changed);
    }
    return result;
}

} // namespace

tree* treedif::differ(modifier& m, tree* t, int k)
{
    TraceGuard tg("treedif::differ");
    if (!t) return nullptr;
    // Has to run before dispatch, which would send an unknown operator class to weird_rule.
    if (!legal_op(t->op) || t->opclass > weirdop) treemods::illegal_operator(t);
    // The chain routine has already simplified each of its sums, so the simplify call below is not
    // needed for them.
    if (t->op == ops::addop || t->op == ops::subop) return differ_sum_chain(m, t, k);
    return treesimp::simplify(m, dispatch(m, t, k));
}

tree* treedif::differ_tree(modifier& m, tree* t)
{
    TraceGuard tg("treedif::differ_tree");
    tree* root = t;
    // The stack holds the links to nodes rather than the nodes, so a replacement can be written
    // straight into its parent, or into root for the top node. An explicit stack also keeps deep
    // trees from using up the call stack.
    std::vector<tree**> work{&root};
    while (!work.empty()) {
        tree** slot = work.back();
        work.pop_back();
        tree* n = *slot;
        if (!n) continue;
        // A deriv whose operand is an fargop stays in the tree, though the walk still goes on into
        // its children.
        if (n->op == ops::deriv && !(n->child(1) && n->child(1)->op == ops::fargop)) {
            n = *slot = treesimp::simplify(m, derivative_node(m, n, 0, true));
            // After a replacement the walk goes on through the children of the new tree, so deriv
            // nodes further down are found too.
            if (!n) continue;
        }
        // Pushed from last to first, so that child 1 is handled first.
        for (int c = owned_slots(n); c >= 1; --c)
            work.push_back(&n->child(c));
    }
    return root;
}

tree* treedif::gradient3(modifier& m, const tree* t)
{
    TraceGuard tg("treedif::gradient3");
    tree* v = trees::new_node(new tree, ops::vector, 0);
    if (t && t->op == ops::vector) { // (d gx/dx, d gx/dy, d gy/dy)
        const tree* gx = owned_slots(t) >= 1 ? t->child(1) : nullptr;
        const tree* gy = owned_slots(t) >= 2 ? t->child(2) : nullptr;
        v->child(1) = differ(m, copy(gx), 1);
        v->child(2) = differ(m, copy(gx), 2);
        v->child(3) = differ(m, copy(gy), 2);
    } else {
        for (int k = 1; k <= 3; ++k)
            v->child(k) = differ(m, copy(t), k);
    }
    // differ returns null for a missing component. Each empty slot gets a 0 so that the vector is
    // complete before it is classified.
    for (int k = 1; k <= 3; ++k)
        if (!v->child(k)) v->child(k) = real(0.0);
    treeclas::classify_rhs(m, v);
    treeclas::classify_value(m, v);
    return v;
}

// ---------------------------------------------------------------- rule routines

// 0.5 (Du / sqrt(u))
tree* treedif::differ_sqrt(modifier& m, tree* node, int k)
{
    TraceGuard tg("treedif::differ_sqrt");
    // The node itself, still sqrt(u), becomes the divisor, so Du has to come from a copy.
    tree* du = D(m, copy(node->child(1)), k);
    return binary(ops::mulop, real(0.5), binary(ops::divop, du, node, node), node);
}

// |v|' = (sum c Dc) / |v|; (|v|^2)' = 2 sum c Dc
tree* treedif::differ_vlength(modifier& m, tree* node, int k)
{
    TraceGuard tg("treedif::differ_vlength");
    tree* v = node->child(1);
    tree* sum = nullptr;
    // The components are the children of v, whether it is a vector or a complex pair. With none
    // present the sum is 0.
    const int n = v ? owned_slots(v) : 0;
    std::vector<tree*> terms;
    for (int c = 1; c <= n; ++c) {
        tree* comp = v->child(c);
        if (!comp) continue;
        terms.push_back(binary(ops::mulop, copy(comp), D(m, copy(comp), k), node));
    }
    if (terms.size() == 3) {
        tree* s = trees::new_node(new tree, ops::vector, 0);
        for (int c = 1; c <= 3; ++c)
            s->child(c) = terms[c - 1];
        sum = trees::sum_components(s);
    } else if (terms.size() == 2) {
        sum = binary(ops::addop, terms[0], terms[1], node);
    } else if (terms.size() == 1) {
        sum = terms[0];
    } else {
        sum = real(0.0);
    }
    // The node is still |v| and is reused as the divisor. For (x, y) by x the result is (x 1 + y
    // 0) / |v|.
    if (node->op == ops::vlength) return binary(ops::divop, sum, node, node);
    trees::delete_tree(node);
    return binary(ops::mulop, sum, real(2.0), sum);
}

// Du / cos(u)^2 (tan)
tree* treedif::differ_tan(modifier& m, tree* node, int k, int cosine_op)
{
    TraceGuard tg("treedif::differ_tan");
    tree* du = D(m, copy(node->child(1)), k);
    // The node keeps u and changes from the tangent to the cosine, which is squared below.
    trees::set_op(node, cosine_op);
    return binary(ops::divop, du, unary(ops::square, node, node), node);
}

// Du (1 - tanh(u)^2): as Du / cosh(u)^2, without the overflow of cosh for
// |u| beyond about 355, where the derivative is tiny.
tree* treedif::differ_tanh(modifier& m, tree* node, int k)
{
    TraceGuard tg("treedif::differ_tanh");
    tree* du = D(m, copy(node->child(1)), k);
    // The node is still tanh(u) when it goes under the square. The slope stays between 0 and 1 and
    // equals 1 at u = 0.
    tree* slope = binary(ops::subop, real(1.0), unary(ops::square, node, node), node);
    return binary(ops::mulop, du, slope, node);
}

// asin: Du / sqrt(1 - u^2); acos: -(that); atan: Du / (1 + u^2)
tree* treedif::differ_asin(modifier& m, tree* node, int k)
{
    TraceGuard tg("treedif::differ_asin");
    const int op = node->op;
    tree* du = D(m, copy(node->child(1)), k);
    tree* sq = unary(ops::square, take(node, 1), node);
    tree* r;
    if (op == ops::atanop) {
        r = binary(ops::divop, du, binary(ops::addop, real(1.0), sq, node), node);
    } else {
        r = binary(ops::divop, du, unary(ops::sqrt, binary(ops::subop, real(1.0), sq, node), node),
                   node);
        if (op == ops::acosop) r = unary(ops::negateop, r, node);
    }
    // The node is deleted last because it supplies the position of the new nodes. Its operand has
    // already moved into sq.
    trees::delete_tree(node);
    return r;
}

// ln: recip(u) Du; log10: (1 / ln 10) (recip(u) Du)
tree* treedif::differ_ln(modifier& m, tree* node, int k)
{
    TraceGuard tg("treedif::differ_ln");
    const bool base10 = node->op == ops::log10op;
    tree* du = D(m, copy(node->child(1)), k);
    // The node becomes 1 / u with its operand kept, so the original u is not copied again.
    trees::set_op(node, ops::recipop);
    tree* r = binary(ops::mulop, node, du, node);
    return base10 ? binary(ops::mulop, real(inv_ln10), r, r) : r;
}

// erf: Du ((2 / sqrt(pi)) exp(-(u^2))); erfc: -(that)
tree* treedif::differ_erf(modifier& m, tree* node, int k)
{
    TraceGuard tg("treedif::differ_erf");
    const bool complement = node->op == ops::erfcop;
    tree* du = D(m, copy(node->child(1)), k);
    tree* e = unary(ops::expop, unary(ops::negateop, unary(ops::square, take(node, 1), node), node),
                    node);
    tree* r = binary(ops::mulop, du, binary(ops::mulop, real(two_over_sqrt_pi), e, node), node);
    trees::delete_tree(node);
    // The node is gone by now, so the position is taken from r.
    return complement ? unary(ops::negateop, r, r) : r;
}

// cexp2(a, b)' = cexp2(a, b) (Da, Db)
tree* treedif::differ_cexp(modifier& m, tree* node, int k)
{
    TraceGuard tg("treedif::differ_cexp");
    tree* pair =
        binary(ops::complexval, D(m, copy(node->child(1)), k), D(m, copy(node->child(2)), k), node);
    return binary(ops::mulop, node, pair, node);
}

// J, Y, K: Du ((n / u) B_n(u) - B_n+1(u)); I: Du ((n / u) I_n(u) + I_n+1(u))
tree* treedif::differ_bes(modifier& m, tree* node, int k)
{
    TraceGuard tg("treedif::differ_bes");
    const int n = node->index;
    tree* du = D(m, copy(node->child(1)), k);
    // Copied before the node goes into the first product, so that order n + 1 gets a node of its
    // own. For J with n = 0 the result is Du ((0 / u) J_0(u) - J_1(u)), which is -J_1(u) Du.
    tree* next = copy(node);
    next->index = n + 1;
    tree* first =
        binary(ops::mulop, binary(ops::divop, real(n), copy(node->child(1)), node), node, node);
    tree* inner = binary(node->op == ops::besiop ? ops::addop : ops::subop, first, next, first);
    return binary(ops::mulop, du, inner, inner);
}

// n = 0: 0; 1: Du; 2: 2 (u Du); 3: 3 (u^2 Du); else n (u^(n-1) Du)
tree* treedif::differ_intpower(modifier& m, tree* node, int k)
{
    TraceGuard tg("treedif::differ_intpower");
    const int n = node->index;
    if (n == 0) return zero(node);
    tree* du = D(m, copy(node->child(1)), k);
    if (n == 1) {
        trees::delete_tree(node);
        return du;
    }
    tree* base;
    if (n == 2) {
        base = take(node, 1);
        trees::delete_tree(node);
    } else if (n == 3) {
        trees::set_op(node, ops::square);
        // The exponent stored in the index no longer applies once the node is a square.
        node->index = 0;
        base = node;
    } else {
        // The node is reused with its exponent lowered: u^5 gives 5 (u^4 Du). Negative exponents
        // work too, so n = -1 gives -1 (u^-2 Du).
        node->index = n - 1;
        base = node;
    }
    // The position comes from du because the node has been deleted when n is 2.
    return binary(ops::mulop, real(n), binary(ops::mulop, base, du, du), du);
}

// (a^b)' = a^b ((Da b) / a), plus a^b ln(a) Db for an exponent that varies
tree* treedif::differ_power(modifier& m, tree* node, int k)
{
    TraceGuard tg("treedif::differ_power");
    tree* a = node->child(1);
    tree* b = node->child(2);
    // The test below reads the class of the exponent, so it has to be set first.
    if (b->rhsclass == NoRHSclass) treeclas::classify_rhs(m, b);
    // By a coordinate or time, an exponent that is not constant needs the logarithmic term; by a
    // variable, only one of class Varex does. Leaving the term out for a constant exponent also
    // keeps ln(a) away from negative bases.
    const bool logarithmic = b->rhsclass != Constex && (k > 0 || (k < 0 && b->rhsclass == Varex));
    // For x^3 by x this is (1 * 3) / x, which times x^3 is 3 x^2.
    tree* term =
        binary(ops::divop, binary(ops::mulop, D(m, copy(a), k), copy(b), node), copy(a), node);
    if (logarithmic)
        term = binary(ops::addop, term,
                      binary(ops::mulop, unary(ops::logop, copy(a), node), D(m, copy(b), k), node),
                      node);
    return binary(ops::mulop, node, term, node);
}

// blend(Dc1, Dc2, s) + (c2 - c1) Ds
tree* treedif::differ_switch(modifier& m, tree* node, int k)
{
    TraceGuard tg("treedif::differ_switch");
    // The spread and Ds need the undifferentiated operands, so both are built before children 1
    // and 2 are replaced.
    tree* spread = binary(ops::subop, copy(node->child(2)), copy(node->child(1)), node);
    tree* ds = D(m, copy(node->child(3)), k);
    D_child(m, node, 1, k);
    D_child(m, node, 2, k);
    return binary(ops::addop, node, binary(ops::mulop, spread, ds, node), node);
}

// variant 0: IF |u| < 0.5 THEN Du ELSE 0;
// variant 1: IF |u| < 5 THEN Du / (1 + (3.00864232 u)^2) ELSE 0
tree* treedif::differ_fuzz(modifier& m, tree* node, int k)
{
    TraceGuard tg("treedif::differ_fuzz");
    const int variant = node->index;
    if (variant != 0 && variant != 1) return zero(node);
    tree* u = node->child(1);
    tree* du = D(m, copy(u), k);
    if (variant == 1)
        du = binary(
            ops::divop, du,
            binary(ops::addop, real(1.0),
                   unary(ops::square, binary(ops::mulop, real(3.00864232), copy(u), node), node),
                   node),
            node);
    // u is taken out only now, because the divisor of variant 1 still had to copy it.
    tree* cond = binary(ops::ltnop, unary(ops::abs, take(node, 1), node),
                        real(variant == 0 ? 0.5 : 5.0), node);
    tree* r = if_then(du, real(0.0), cond, node);
    trees::delete_tree(node);
    return r;
}

tree* treedif::differ_table(modifier& m, tree* node, int k)
{
    TraceGuard tg("treedif::differ_table");
    // Tested before the table is looked up, so an undefined table number is not reported in this
    // case.
    if (node->dcoord[1] != 0) return zero(node);
    const Tablevec* set = m.params ? &m.params->tables : nullptr;
    if (!set || node->index < 1 || node->index > set->count())
        Thrower::internal_error(threadinfo::format("Table %d is undefined", node->index));
    const tablerec* rec = (*set)[node->index];
    if (rec->args[0] == 0) return node;
    tree* sum = nullptr;
    // Chain rule over at most three arguments, with a 0 ending the list early: each term is the
    // table's derivative by argument j times the derivative of that argument by k.
    for (int j = 1; j <= 3 && rec->args[j - 1] != 0; ++j) {
        // Every term needs its own table node, since each is marked with a different argument.
        // Here j counts arguments, not coordinates.
        tree* t = copy(node);
        trees::add_derivative(t, j);
        tree* term = binary(ops::mulop, t, differ_arg(m, rec->args[j - 1], k, node), node);
        sum = sum ? binary(ops::addop, sum, term, node) : term;
    }
    trees::delete_tree(node);
    return sum;
}

// The descriptor is only a number: 1 to 100 are read as coordinates and variables, and above 100
// it names parameter descriptor - 100, so 103 is parameter 3. The result is a new tree that
// belongs to the caller.
tree* treedif::differ_arg(modifier& m, int descriptor, int k, const tree* where)
{
    TraceGuard tg("treedif::differ_arg");
    if (descriptor >= 1 && descriptor <= 100) {
        if (k > 0) return real(descriptor == k ? 1.0 : 0.0);
        // Variable v has descriptor 4 + v. By variable 2 (k = -2) only descriptor 6 goes on, and
        // the others give 0.
        if (k == 0 || descriptor != 4 - k) return real(0.0);
        if (global_variable(m, -k)) return real(1.0);
        // Without a node to point to, a default position is used.
        tree* b = rdexpr::init_node(new tree, ops::febasis, where ? where->pos : Thrower());
        b->index = basis(m);
        return b;
    }
    if (descriptor <= 100) return real(0.0);
    const tree* def = params::get_param(m.params, descriptor - 100, m.compartment);
    // The definition stays with the parameter table, so a copy is worked on. Its parameters are
    // substituted before differ sees it, because differ treats a parameter leaf as an illegal
    // operator.
    tree* t = treemods::copy_params(m, copy(def));
    t = differ(m, t, k);
    t = treesimp::simplify(m, t);
    // Resolves deriv nodes still left in the result, and the last simplify tidies what that
    // produces.
    t = differ_tree(m, t);
    return treesimp::simplify(m, t);
}
