/*
 * Rewrites equation trees into simpler equivalent ones, folding constants, cancelling and merging
 * terms, and spreading operators over complex pairs, vectors and tensors. The driver `simplify`
 * works from the bottom up: it hands each node to `settle`, which simplifies the children, applies
 * the one rule chosen by the node's operator, and repeats for as long as that rule reports a
 * rewrite. Rules own the node they are given, may edit, replace or delete it, and return the root
 * that takes its place, so a caller must store the result and forget the old pointer. Two signals
 * steer the loop: the `changed` flag that a rule sets to ask for another pass, and the per-thread
 * `clean_result`, which ends the loop early. Rules rely on simplified operands, in which a zero
 * constant is a `realzero` node and an owned slot is not empty. `tensorize` and `vectorize` bring
 * an operand into explicit component form for the rules that need components.
 */
#include "trees/treesimp.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/numutil.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "numerics/mathfun.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/treeexpand.h"
#include "trees/treeinit.h"
#include "trees/treemods.h"
#include "trees/trees.h"
#include "trees/treeterms.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// The arc tangent of 1 is pi/4, so eight times it is 2 pi; `funeval2` adds it to negative angles.
const double two_pi = 8.0 * fpmath::atan(1.0);
// Divisor that turns a natural logarithm into a decimal one in `funeval`.
const double ln10 = fpmath::log(10.0);

// The number of children that loops may visit: the arity, capped at the three slots of a node.
int owned_slots(const tree* node)
{
    return std::min<int>(node->arity, 3);
}

// Reads a child without preconditions: a null node, or a k beyond the owned slots, gives null. The
// matrix code uses it for rows and components that may be absent.
tree* child_of(const tree* node, int k)
{
    return node && k <= owned_slots(node) ? node->child(k) : nullptr;
}

// A constant has two forms, `realzero` and `realval`. Code that accepts both must read the number
// through `value`, not from the slot.
bool is_const(const tree* t)
{
    return t && (t->op == ops::realzero || t->op == ops::realval);
}

bool is_zero(const tree* t)
{
    return t && t->op == ops::realzero;
}

// The node must satisfy `is_const`. For another operator the slot does not hold a number.
double value(const tree* t)
{
    return t->op == ops::realzero ? 0.0 : t->slot[0].real;
}

// An exact comparison with no tolerance. A `realzero` node never matches, so zero has to be tested
// with `is_zero`.
bool is_real(const tree* t, double v)
{
    return t && t->op == ops::realval && t->slot[0].real == v;
}

bool is_op(const tree* t, int op)
{
    return t && t->op == op;
}

bool is_neg(const tree* t)
{
    return is_op(t, ops::negateop);
}

bool is_sum(const tree* t)
{
    return t && (t->op == ops::addop || t->op == ops::subop);
}

bool is_pair(const tree* t)
{
    return is_op(t, ops::complexval);
}

bool is_vec(const tree* t)
{
    return is_op(t, ops::vector);
}

bool is_tensor(const tree* t)
{
    return is_op(t, ops::tensor);
}

bool is_coord(const tree* t)
{
    return t && (t->op == ops::xcoord || t->op == ops::ycoord || t->op == ops::zcoord);
}

bool same(const tree* a, const tree* b)
{
    return trees::same_tree(a, b);
}

// A new node of `op` over two operands (taken over) at the script position of
// `where`.
tree* pair_at(int op, tree* a, tree* b, const tree* where)
{
    // Only the script position is read from `where`, so that may be the node about to be
    // dismantled, or one of the operands. Without it the new node gets an empty position.
    tree* t = rdexpr::init_node(new tree, op, where ? where->pos : Thrower());
    t->child(1) = a;
    t->child(2) = b;
    return t;
}

tree* unary_at(int op, tree* a, const tree* where)
{
    // Passing the same node as operand and as `where` is the usual way to wrap a node:
    // `unary_at(ops::negateop, node, node)` puts a negation above it at the same script position.
    tree* t = rdexpr::init_node(new tree, op, where ? where->pos : Thrower());
    t->child(1) = a;
    return t;
}

tree* constant(double v)
{
    tree* t = trees::value_node(v);
    // Zero is stored in its own form so that `is_zero` recognises it. The comparison also holds
    // for -0.0, which thereby loses its sign.
    if (v == 0.0) t->op = ops::realzero, t->slot[0].real = 0.0;
    return t;
}

// The node becomes a one-operand node of `op` over `operand` (taken over,
// and not among the node's children any more); its other children go.
void become_unary(tree* node, int op, tree* operand)
{
    // The operand must have been detached before this call, since everything still hanging on the
    // node is released here. Callers write `take(node, k)` as the argument, which empties the slot
    // before the function starts.
    trees::free_children(node);
    trees::set_op(node, op);
    node->child(1) = operand;
    // Clears the slots that a one-operand node does not use, so that no pointer to a released
    // child stays behind.
    for (int k = 2; k <= 3; ++k)
        node->slot[k - 1].node = nullptr;
}

// Takes child k out of the node, leaving the slot empty.
tree* take(tree* node, int k)
{
    // Ownership passes to the caller. The emptied slot lets the parent be deleted later without
    // taking the child along, which is why rules take what they want to keep before they call
    // `delete_tree`.
    tree* c = node->child(k);
    node->child(k) = nullptr;
    return c;
}

// The node is replaced by its child k; the rest of it is released.
tree* keep_child(tree* node, int k)
{
    return trees::unwrap_child(node, k);
}

// Turns the node itself into the constant and returns it, so that a rule can fold and return in
// one statement. The former children are not to be used afterwards.
tree* to_constant(tree* node, double v)
{
    trees::make_constant(node, v);
    return node;
}

// Does not return. The rules place it in front of the computation it guards and carry on without
// an else branch.
[[noreturn]] void fail(const tree* node, const char* text)
{
    trees::node_error(node, text);
}

// ln of the largest number: a power whose logarithm exceeds it has no value;
// nor has COSH or SINH beyond ln 2 more.
constexpr double largest_log = 709.782712893384;
// For large arguments both functions are close to e^x / 2, so the argument may go ln 2 further
// than that of the exponential: 709.7827 + 0.6931 = 710.4759.
constexpr double largest_cosh = 710.4758600739439;

// The sum, difference, product or quotient of two constants, or the error at
// the node when it lies beyond the range of numbers.
double folded(const tree* node, char op, double a, double b)
{
    // The range is tested on the sizes of the operands before anything is computed, so the
    // operation itself never has to overflow to be noticed.
    constexpr double top = std::numeric_limits<double>::max();
    const double x = std::fabs(a), y = std::fabs(b);
    bool over = false;
    switch (op) {
    case '+':
        // A sum can only leave the range when both operands have the same sign. Comparing x with
        // top - y avoids forming x + y, which could overflow in the test itself.
        over = (a > 0) == (b > 0) && x > top - y;
        break;
    case '-':
        // The mirror of the sum: a difference grows in size only when the signs differ.
        over = (a > 0) != (b > 0) && x > top - y;
        break;
    case '*':
        // With y at most 1 the product is no larger than x, so no test is needed; with y above 1
        // the quotient top / y stays in range.
        over = y > 1 && x > top / y;
        break;
    default:
        // Only a divisor below 1 enlarges the result. For 1e10 / 1e-300 the bound is about 1.8e8,
        // which 1e10 exceeds, so the quotient is refused. The quotient rule rejects a zero divisor
        // before it calls this.
        over = y < 1 && x > top * y;
        break;
    }
    if (over) fail(node, threadinfo::format("Value is too large (%g %c %g)", a, op, b));
    switch (op) {
    case '+':
        return a + b;
    case '-':
        return a - b;
    case '*':
        return a * b;
    default:
        return a / b;
    }
}

// A power of two constants that has a value, else the error at the node: a
// negative power of zero, a fractional power of a negative number, or a
// power beyond the range of numbers.
void check_power(const tree* node, double a, double b)
{
    // Zero is settled first, because the logarithm further down has no value for it.
    if (a == 0.0) {
        if (b < 0.0) fail(node, "Negative Power of Zero");
        return;
    }
    if (a < 0.0 && b != std::trunc(b))
        fail(node, threadinfo::format("Fractional Power(%g)\nof Negative Number(%g)", b, a));
    // Works on the logarithm of the result, so the power need not be computed. For 10^400 it is
    // 400 * 2.3026 = 921, beyond 709.78. A very small result gives a negative number and passes.
    if (b * fpmath::log(std::fabs(a)) > largest_log)
        fail(node, threadinfo::format("Power is too large (%g^%g)", a, b));
}

int dimension(const modifier& m)
{
    return m.dimension(2);
}

// Set by a rule that returns one of the node's own children untouched: that
// child is already simplified, so the driver need not look at it again.
thread_local bool clean_result = false;

tree* untouched_child(tree* node, int k, std::uint8_t& changed)
{
    // Both signals are needed: `changed` reports the rewrite to the caller, while the thread flag
    // tells `settle` not to process the returned child again. Use it only for a child that this
    // rule has left as it was; a child edited by the rule needs the further pass.
    changed = 1;
    clean_result = true;
    return keep_child(node, k);
}

// ---------------------------------------------------------------- one-operand rules

bool folds(int op)
{
    // Operators that `unary_rule` may fold on a constant operand. The list has to agree with the
    // cases of `funeval`, which ends in `illegal_operator` for an operator it does not know.
    switch (op) {
    case ops::square:
    case ops::sqrt:
    case ops::abs:
    case ops::cosop:
    case ops::coshop:
    case ops::acosop:
    case ops::erfcop:
    case ops::expop:
    case ops::log10op:
    case ops::logop:
    case ops::ustepf:
    case ops::asinop:
    case ops::atanop:
    case ops::erfop:
    case ops::recipop:
    case ops::signop:
    case ops::sinop:
    case ops::sinhop:
    case ops::tanop:
    case ops::tanhop:
        return true;
    default:
        return false;
    }
}

bool even_function(int op)
{
    // For these f(-x) equals f(x), so `unary_rule` can drop a negation of the argument.
    return op == ops::abs || op == ops::cosop || op == ops::coshop;
}

bool odd_function(int op)
{
    // For these `unary_rule` moves a negation of the argument to the outside, where it can meet
    // and cancel other signs higher up.
    switch (op) {
    case ops::asinop:
    case ops::atanop:
    case ops::erfop:
    case ops::recipop:
    case ops::signop:
    case ops::sinop:
    case ops::sinhop:
    case ops::tanop:
    case ops::tanhop:
        return true;
    default:
        return false;
    }
}

tree* square_rule(modifier& m, tree* node, std::uint8_t& changed)
{
    tree* x = node->child(1);
    if (is_neg(x)) { // (-x)^2 -> x^2
        // `keep_child` lifts the operand out and releases the negation node around it, so the slot
        // is simply overwritten with the result.
        node->child(1) = keep_child(x, 1);
        changed = 1;
        return node;
    }
    if (is_vec(x)) {
        // The square of an explicit vector is its squared length. Only the operator changes here;
        // `length_rule` expands it on the next pass.
        trees::set_op(node, ops::vlength2);
        changed = 1;
        return node;
    }
    if (is_op(x, ops::sqrt)) { // (sqrt x)^2 -> x
        changed = 1;
        // The order matters: the operand is lifted out first, then the slot is cleared because its
        // former content is gone, and only then is the node deleted.
        tree* inner = keep_child(x, 1);
        node->child(1) = nullptr;
        trees::delete_tree(node);
        return inner;
    }
    if (is_pair(x)) { // (a, b)^2 -> (a^2 - b^2, 2 (a b))
        // The parts a and b appear twice in the result. Copies go into the squares and the
        // originals into the product, and the emptied pair node x is reused as the root. For
        // example (3, 2)^2 becomes (9 - 4, 2 * 6) = (5, 12).
        tree* a = take(x, 1);
        tree* b = take(x, 2);
        tree* re = pair_at(ops::subop, unary_at(ops::square, trees::copy_tree(a), node),
                           unary_at(ops::square, trees::copy_tree(b), node), node);
        tree* im = pair_at(ops::mulop, constant(2.0), pair_at(ops::mulop, a, b, node), node);
        x->child(1) = re;
        x->child(2) = im;
        // Without this the deletion of the square would also release x, which is the result.
        node->child(1) = nullptr;
        trees::delete_tree(node);
        changed = 1;
        return x;
    }
    (void)m;
    return node;
}

tree* unary_rule(modifier& m, tree* node, std::uint8_t& changed)
{
    tree* x = node->child(1);
    // Folding comes before the structural rules, so those only meet operands that are not
    // constants.
    if (folds(node->op) && is_const(x)) {
        changed = 1;
        return to_constant(node, treesimp::funeval(m, node, value(x)));
    }
    switch (node->op) {
    case ops::square:
        return square_rule(m, node, changed);
    case ops::sqrt:
        if (is_op(x, ops::vlength2)) { // single-step rules: the flag stays
            // Reuses the operand node as the result: the root of a squared length is the length.
            // As `changed` is not set, `settle` returns the node at once without another pass.
            trees::set_op(x, ops::vlength);
            node->child(1) = nullptr;
            trees::delete_tree(node);
            return x;
        }
        if (is_op(x, ops::square)) {
            // The root of a square is the absolute value, not x itself: for x = -3 the square is 9
            // and the root 3.
            trees::set_op(node, ops::abs);
            node->child(1) = keep_child(x, 1);
            return node;
        }
        return node;
    default:
        break;
    }
    if (is_neg(x) && even_function(node->op)) { // f(-x) -> f(x)
        node->child(1) = keep_child(x, 1);
        changed = 1;
        return node;
    }
    if (is_neg(x) && odd_function(node->op)) { // f(-x) -> -f(x)
        node->child(1) = keep_child(x, 1);
        changed = 1;
        // The node, now f(x), becomes the operand of a new negation, so the caller receives a
        // different root.
        return unary_at(ops::negateop, node, node);
    }
    return node;
}

// ---------------------------------------------------------------- derivatives

tree* derivative_rule(modifier& m, tree* node, std::uint8_t& changed)
{
    tree* x = node->child(1);
    // `settle` fills empty operands with zero before it calls a rule, so this concerns direct
    // calls.
    if (!x) return node;
    if (node->op == ops::deriv && (is_coord(x) || is_op(x, ops::tcoord))) {
        // The axis number comes from the distance between the opcodes, so `xcoord` gives 1. This
        // depends on the coordinate operators keeping their order in the operator list.
        const int axis = x->op - ops::xcoord + 1;
        changed = 1;
        // A coordinate differentiated by itself gives 1 and by another coordinate 0.
        return to_constant(node, node->dcoord[0] == axis ? 1.0 : 0.0);
    }
    if (is_const(x) || is_op(x, ops::nullvector)) {
        changed = 1;
        return to_constant(node, 0.0);
    }
    if (is_neg(x)) { // op(-x) -> -(op x)
        node->child(1) = keep_child(x, 1);
        changed = 1;
        // These operators are linear, so the sign moves out, and the operand beneath is seen
        // without it on the next pass.
        return unary_at(ops::negateop, node, node);
    }
    if (is_op(x, ops::complex0)) {
        changed = 1;
        return keep_child(node, 1);
    }
    if (is_pair(x)) { // op(a, b) -> (op a, op' b)
        // Each part needs an operator node of its own. A copy of the node serves the second part,
        // the node itself the first, and the emptied pair x becomes the root. Overwriting the
        // node's child with the first part also unhooks x from the node, which now lies beneath
        // it.
        tree* second = trees::copy_node(node);
        second->child(1) = take(x, 2);
        tree* first = node;
        first->child(1) = take(x, 1);
        x->child(1) = first;
        x->child(2) = second;
        changed = 1;
        return x;
    }
    // The result starts as the node itself. A helper that returns another root has expanded the
    // operator; getting the same pointer back counts as no change.
    tree* result = node;
    if (is_vec(x)) {
        switch (node->op) {
        case ops::deriv:
            result = treesimp::dervec(m, node);
            break;
        case ops::vdiv:
            result = treemods::expand_vdiv(m, node);
            break;
        case ops::grad:
            result = treemods::expand_grad(m, node);
            break;
        case ops::vcurl:
            result = treemods::expand_vcurl(m, node);
            break;
        case ops::del2:
            result = treesimp::del2vec(m, node);
            break;
        default:
            break;
        }
        if (result != node) changed = 1;
        return result;
    }
    if (is_tensor(x)) {
        // For a tensor only the divergence and the Laplacian have an expansion here; gradient,
        // curl and single derivatives leave the node as it is.
        if (node->op == ops::vdiv) result = treemods::expand_vdiv(m, node);
        if (node->op == ops::del2) result = treesimp::del2vec(m, node);
        if (result != node) changed = 1;
        return result;
    }
    if (node->op == ops::vcurl && treeclas::classify_value(m, x) == Scalar) {
        // A scalar is accepted under the curl only in two dimensions, where it stands for a vector
        // with just a third component.
        if (dimension(m) != 2) fail(node, "Vector Argument Required");
        tree* v = rdexpr::init_node(new tree, ops::vector, x->pos);
        v->child(1) = trees::value_node(0.0);
        v->child(2) = trees::value_node(0.0);
        v->child(3) = x;
        // The class is set by hand so that the new vector counts as one before the tree is
        // classified again.
        v->valueclass = Vector;
        node->child(1) = v;
        // Asks for another pass: the operand is now an explicit vector (0, 0, x), and the vector
        // branch above then expands the curl.
        changed = 1;
    }
    return node;
}

// ---------------------------------------------------------------- complex values

int scalar_class(modifier& m, tree* t)
{
    return treeclas::classify_value(m, t);
}

tree* complex_rule(modifier& m, tree* node, std::uint8_t& changed)
{
    tree* x = child_of(node, 1);
    switch (node->op) {
    case ops::complexval: {
        tree* a = node->child(1);
        tree* b = node->child(2);
        // A pair whose parts are both free of complex values is already in its final form.
        // Continuing here would rebuild the same pair without end.
        if (scalar_class(m, a) != Complex && scalar_class(m, b) != Complex) return node;
        // (a, b) with a complex part -> a + (0, 1) b
        tree* i = pair_at(ops::complexval, constant(0.0), constant(1.0), node);
        // Uses (a, b) = a + i b with i = (0, 1). For b = (c, d) the product gives (-d, c), and a
        // scalar a then joins the first part: (a - d, c).
        tree* sum =
            pair_at(ops::addop, take(node, 1), pair_at(ops::mulop, i, take(node, 2), node), node);
        trees::delete_tree(node);
        changed = 1;
        // The new nodes are classified before they are simplified, since the rules choose by value
        // class.
        treeclas::classify_value(m, sum);
        return treesimp::simplify(m, sum, changed);
    }
    case ops::realpart:
    case ops::imagpart: // single-step
        // Both parts must be scalar, otherwise the first slot would not be the whole real part.
        // The selected part is already simplified and `changed` stays unset, so `settle` ends
        // here.
        if (is_pair(x) && scalar_class(m, x->child(1)) == Scalar &&
            scalar_class(m, x->child(2)) == Scalar) {
            tree* part = take(x, node->op == ops::realpart ? 1 : 2);
            trees::delete_tree(node);
            return part;
        }
        return node;
    case ops::cexpf:
    case ops::clogf:
    case ops::csqrtf:
        if (is_pair(x)) {
            const int op = node->op == ops::cexpf   ? ops::cexpf2
                           : node->op == ops::clogf ? ops::clog2
                                                    : ops::csqrtf2;
            // The pair node itself becomes the two-operand form, with its parts as the operands.
            // The case below expands that form on the next pass once both operands are scalars.
            trees::set_op(x, op);
            node->child(1) = nullptr;
            trees::delete_tree(node);
            changed = 1;
            return x;
        }
        return node;
    case ops::cexpf2:
    case ops::clog2:
    case ops::csqrtf2: {
        tree* a = node->child(1);
        tree* b = node->child(2);
        // The formulas hold for real a and b only, so the node waits unchanged while either
        // operand is not a scalar.
        if (!a || !b || scalar_class(m, a) != Scalar || scalar_class(m, b) != Scalar) return node;
        tree* result;
        if (node->op == ops::cexpf2) { // exp(a) (cos b, sin b)
            // b is used twice: the copy goes under the sine and the original under the cosine.
            tree* bc = trees::copy_tree(b);
            tree* cs = pair_at(ops::complexval, unary_at(ops::cosop, take(node, 2), node),
                               unary_at(ops::sinop, bc, node), node);
            result = pair_at(ops::mulop, unary_at(ops::expop, take(node, 1), node), cs, node);
        } else if (node->op == ops::clog2) { // (ln sqrt(a^2 + b^2), atan2(b, a))
            // The modulus is built from copies, because the original operands are moved into the
            // arc tangent below. For (0, 1) the result is (ln 1, atan2(1, 0)) = (0, pi/2).
            tree* r2 = pair_at(ops::addop, unary_at(ops::square, trees::copy_tree(a), node),
                               unary_at(ops::square, trees::copy_tree(b), node), node);
            tree* re = unary_at(ops::logop, unary_at(ops::sqrt, r2, node), node);
            tree* im = pair_at(ops::atan2op, take(node, 2), take(node, 1), node);
            result = pair_at(ops::complexval, re, im, node);
        } else { // (sqrt((m + a) / 2), sign(b) sqrt((m - a) / 2)), m = |(a, b)|
            // Builds a fresh tree at each call, because the modulus occurs in both parts and a
            // node can have only one parent. Worked for (3, 4): m = 5, so the root is (sqrt(8 /
            // 2), sqrt(2 / 2)) = (2, 1), and (2, 1)^2 is (3, 4) again.
            auto modulus = [&] {
                return unary_at(ops::sqrt,
                                pair_at(ops::addop,
                                        unary_at(ops::square, trees::copy_tree(a), node),
                                        unary_at(ops::square, trees::copy_tree(b), node), node),
                                node);
            };
            tree* re = unary_at(ops::sqrt,
                                pair_at(ops::mulop,
                                        pair_at(ops::addop, modulus(), trees::copy_tree(a), node),
                                        constant(0.5), node),
                                node);
            // The sign of b selects the sign of the imaginary part. Taking a out of the node only
            // empties its slot, so `modulus` can still copy a through the local pointer whichever
            // argument is evaluated first.
            tree* im = pair_at(
                ops::mulop, unary_at(ops::signop, trees::copy_tree(b), node),
                unary_at(ops::sqrt,
                         pair_at(ops::mulop, pair_at(ops::subop, modulus(), take(node, 1), node),
                                 constant(0.5), node),
                         node),
                node);
            result = pair_at(ops::complexval, re, im, node);
        }
        // Operands that were taken are safe from this call; those that were only copied are
        // released with the node.
        trees::delete_tree(node);
        changed = 1;
        return result;
    }
    case ops::conjg:
        if (is_pair(x) && scalar_class(m, x->child(1)) == Scalar &&
            scalar_class(m, x->child(2)) == Scalar) {
            // Only the imaginary part changes its sign. The pair itself becomes the root, so it is
            // detached before the operator above it is deleted.
            x->child(2) = unary_at(ops::negateop, x->child(2), x->child(2));
            node->child(1) = nullptr;
            trees::delete_tree(node);
            changed = 1;
            return x;
        }
        return node;
    default:
        return node;
    }
}

// ---------------------------------------------------------------- vectors

tree* null_vector(tree* node)
{
    // The children are released while the node still has its old operator; afterwards the slots
    // are cleared, as a null vector has no components.
    trees::free_children(node);
    trees::set_op(node, ops::nullvector);
    node->slot[0].node = node->slot[1].node = node->slot[2].node = nullptr;
    return node;
}

tree* vector_rule(modifier& m, tree* node, std::uint8_t& changed)
{
    (void)m;
    // One component that is not zero ends the search and keeps the explicit form, so a null vector
    // arises only when each owned slot holds a `realzero`.
    for (int k = 1; k <= owned_slots(node); ++k)
        if (!is_zero(node->child(k))) return node;
    changed = 1;
    return null_vector(node);
}

tree* length_rule(modifier& m, tree* node, std::uint8_t& changed)
{
    // Kept only to compare addresses. `vectorize` may release the old operand, so this pointer
    // must not be followed after the call.
    tree* before = node->child(1);
    node->child(1) = treesimp::vectorize(m, take(node, 1));
    if (node->child(1) != before) changed = 1;
    tree* v = node->child(1);
    if (is_op(v, ops::nullvector) || is_zero(v)) {
        changed = 1;
        return to_constant(node, 0.0);
    }
    if (is_neg(v)) {
        node->child(1) = keep_child(v, 1);
        changed = 1;
        return node;
    }
    if (!is_vec(v)) return node;
    const int n = owned_slots(v);
    // The components are checked before the first one is taken out, so an error is raised while
    // the vector is still whole.
    for (int k = 1; k <= n; ++k)
        if (v->child(k) && treeclas::classify_value(m, v->child(k)) != Scalar)
            fail(v->child(k), "Vector components must be scalar");
    tree* sum = nullptr;
    for (int k = 1; k <= n; ++k) {
        tree* c = take(v, k);
        if (!c) continue;
        // The components are moved, not copied, into the squares. The vector (3, 4) gives 3^2 +
        // 4^2 = 25, and the length adds a root over the sum, giving 5.
        tree* sq = unary_at(ops::square, c, node);
        sum = sum ? pair_at(ops::addop, sum, sq, node) : sq;
    }
    if (!sum) sum = constant(0.0);
    if (node->op == ops::vlength) sum = unary_at(ops::sqrt, sum, node);
    // By now the sum owns the components, so this releases just the operator and the emptied
    // vector.
    trees::delete_tree(node);
    changed = 1;
    return sum;
}

tree* component_rule(modifier& m, tree* node, std::uint8_t& changed)
{
    (void)m;
    tree* x = node->child(1);
    // A component of a null vector is the scalar 0, so the node turns into a constant and does not
    // pass the null vector on.
    if (is_op(x, ops::nullvector) || is_zero(x)) {
        changed = 1;
        return to_constant(node, 0.0);
    }
    if (is_neg(x)) {
        node->child(1) = keep_child(x, 1);
        changed = 1;
        return unary_at(ops::negateop, node, node);
    }
    return node;
}

// ---------------------------------------------------------------- conditionals

tree* conditional_rule(modifier& m, tree* node, std::uint8_t& changed)
{
    (void)m;
    if (node->op == ops::ifthen) {
        tree* c = node->child(3);
        // Child 3 is the condition, child 1 the value when it holds and child 2 the value when it
        // does not. A constant zero has become a `realzero` by now, so a `realval` here is
        // nonzero.
        if (is_zero(c)) return untouched_child(node, 2, changed);
        if (is_op(c, ops::realval)) return untouched_child(node, 1, changed);
    }
    // Applies to all three forms: with equal alternatives the selecting expression has no
    // influence and is released with the node.
    if (same(node->child(1), node->child(2))) return untouched_child(node, 1, changed);
    return node;
}

tree* shared_rule(modifier& m, tree* node, std::uint8_t& changed)
{
    (void)m;
    // A `subdef` owns its content as a child, while a `subref` merely points to its definition, so
    // the pointer is read from the slot and nothing is taken from it.
    const tree* c = node->op == ops::subdef ? node->child(1) : node->slot[0].node;
    // The definition that a reference points to may itself have become a `subdef`; its content is
    // then one level further down.
    if (c && c->op == ops::subdef) c = c->child(1);
    if (!is_const(c)) return node;
    changed = 1;
    // The constant is written into this node by value. The definition stays where it is, for the
    // other references to it.
    return to_constant(node, value(c));
}

tree* two_constants_rule(modifier& m, tree* node, std::uint8_t& changed)
{
    tree* a = node->child(1);
    tree* b = node->child(2);
    if (!is_const(a) || !is_const(b)) return node;
    changed = 1;
    return to_constant(node, treesimp::funeval2(m, node, value(a), value(b)));
}

tree* integral_rule(modifier& m, tree* node, std::uint8_t& changed)
{
    (void)m;
    tree* x = node->child(1);
    // The integral of zero is zero, and below a sign is taken outside, where it can combine with
    // the terms around the integral.
    if (is_zero(x)) {
        changed = 1;
        return to_constant(node, 0.0);
    }
    if (is_neg(x)) {
        node->child(1) = keep_child(x, 1);
        changed = 1;
        return unary_at(ops::negateop, node, node);
    }
    return node;
}

tree* apply_rule(modifier& m, tree* node, std::uint8_t& changed)
{
    using namespace treesimp;
    // Operators with a rule of their own are chosen here first. What falls through is chosen after
    // the switch by opcode range and then by class, so a case added here takes precedence over
    // those.
    switch (node->op) {
    case ops::realval:
        // Brings a zero into its `realzero` form. The other rules depend on this, because
        // `is_zero` looks at the operator only.
        if (node->slot[0].real == 0.0) {
            changed = 1;
            return to_constant(node, 0.0);
        }
        return node;
    case ops::negateop:
        return negations(m, node, changed);
    case ops::intpower:
        return intpowers(m, node, changed);
    case ops::addop:
        return sums(m, node, changed);
    case ops::subop:
        return differences(m, node, changed);
    case ops::mulop:
        return products(m, node, changed);
    case ops::divop:
        return quotients(m, node, changed);
    case ops::modop:
    case ops::atan2op:
    case ops::minop:
    case ops::maxop:
    case ops::urampf:
    case ops::upulsef:
        return two_constants_rule(m, node, changed);
    case ops::powerop:
        return powerfuns(m, node, changed);
    case ops::mulmulop: {
        const tree* a = node->child(1);
        const tree* b = node->child(2);
        // Two tensors under this operator make the same contraction as under `vdot`, so the node
        // is renamed and passed on at once. The class is tested as well as the operator, so a
        // tensor-valued expression that is not yet explicit also qualifies.
        if (a && b && (a->valueclass == Tensor || is_tensor(a)) &&
            (b->valueclass == Tensor || is_tensor(b))) {
            trees::set_op(node, ops::vdot);
            changed = 1;
            return v_products(m, node, changed);
        }
        return node;
    }
    case ops::ltnop:
    case ops::leqop:
    case ops::equop:
    case ops::neqop:
    case ops::geqop:
    case ops::gtrop:
    case ops::logor:
    case ops::logand:
        return relations(m, node, changed);
    case ops::integral:
    case ops::bintegral:
        return integral_rule(m, node, changed);
    case ops::deriv:
    case ops::vdiv:
    case ops::grad:
    case ops::vcurl:
    case ops::del2:
        return derivative_rule(m, node, changed);
    case ops::vector:
    case ops::tensor:
        return vector_rule(m, node, changed);
    case ops::vdot:
    case ops::vcross:
        return v_products(m, node, changed);
    case ops::vlength:
    case ops::vlength2:
        return length_rule(m, node, changed);
    case ops::vxcomp:
    case ops::vycomp:
    case ops::vzcomp:
        return v_select(m, node, changed);
    case ops::vncomp:
    case ops::vtcomp:
        return component_rule(m, node, changed);
    case ops::ifthen:
    case ops::swageif:
    case ops::rampif:
        return conditional_rule(m, node, changed);
    case ops::sumop:
        // Child 3 is the summand; when it is zero the bounds no longer matter.
        if (is_zero(node->child(3))) {
            changed = 1;
            return to_constant(node, 0.0);
        }
        return node;
    case ops::subdef:
    case ops::subref:
        return shared_rule(m, node, changed);
    default:
        break;
    }
    // Relies on the tensor component operators forming one unbroken block of opcodes, which
    // `t_select` decodes by division.
    if (node->op >= ops::txxcomp && node->op <= ops::tzzcomp) return t_select(m, node, changed);
    if (node->opclass == complexop) return complex_rule(m, node, changed);
    if (node->opclass == unop) return unary_rule(m, node, changed);
    return node;
}

// ---------------------------------------------------------------- the driver

// The rule of the node, where a constant that has no value (an overflow, say)
// is an error at the node's place in the script rather than a bare trap. The
// rules check the arguments of their functions; this catches the rest.
tree* rule_at(modifier& m, tree* node, std::uint8_t& changed)
{
    // Copied before the rule runs, because the rule may delete the node and its position with it.
    const Thrower where = node->pos;
    try {
        return apply_rule(m, node, changed);
    } catch (const rt_exception& e) {
        // Only a floating-point trap at a known script position becomes a script error. Other
        // exceptions, among them the errors raised through `fail`, continue unchanged.
        if (!SEHmapper::is_fp_trap(e) || !where.file) throw;
        where.parse_error(e.errmsg.c_str());
    }
}

// The operand of a two-operand node through which a chain of one kind of
// operator continues (sums and differences, or products and quotients); 0 at
// the end of the chain.
int chain_child(const tree* node)
{
    // Gives the two kinds of chain the numbers 1 and 2, and 0 to the rest. Sums mix freely with
    // differences and products with quotients, but a sum under a product starts a chain of its
    // own.
    auto family = [](int op) {
        return op == ops::addop || op == ops::subop   ? 1
               : op == ops::mulop || op == ops::divop ? 2
                                                      : 0;
    };
    const int f = family(node->op);
    if (f == 0) return 0;
    const tree* l = node->child(1);
    const tree* r = node->child(2);
    // The left operand has priority, which is the deep side in a chain such as ((a + b) + c) + d.
    // The operand not followed is reached by the ordinary recursion in `settle`.
    if (l && family(l->op) == f) return 1;
    if (r && family(r->op) == f) return 2;
    return 0;
}

// The fixed point at one node. On the first pass child `done` is already
// simplified; later passes (after the rule rewrote the node) simplify every
// child again. A pass in which only children changed needs no repetition:
// the rule has just seen them.
tree* settle(modifier& m, tree* node, int done, std::uint8_t& changed)
{
    for (;;) {
        // Collects changes among the children apart from those of the rule, since only the latter
        // call for another pass.
        std::uint8_t local = 0;
        for (int k = 1; k <= owned_slots(node); ++k) {
            // Bit k stands for child k, so a child that is done on the left has mask 2 and one on
            // the right mask 4.
            if (done & (1 << k)) continue;
            tree*& c = node->child(k);
            if (!c) {
                // An empty operand counts as zero. This is what allows the rules to read their
                // operands without testing for null.
                c = trees::new_node(new tree, ops::realzero, 0);
                local = 1;
                continue;
            }
            // The slot is overwritten through the reference, since simplifying may return another
            // root and delete the old one.
            c = treesimp::simplify(m, c, local);
        }
        // The mask holds for the first pass only; once a rule has rewritten the node, its children
        // may be new.
        done = 0;
        if (local) changed = 1;
        std::uint8_t rewrote = 0;
        // Cleared right before the rule, because simplifying the children above may have left it
        // set.
        clean_result = false;
        node = rule_at(m, node, rewrote);
        // The fixed point: the rule has seen the final children and left the node alone. Rules
        // must therefore not report a change when they return the same form, or this loop would
        // not end.
        if (!rewrote) return node;
        changed = 1;
        // The rule returned a child that was already simplified on this pass, so another round
        // could find nothing new.
        if (clean_result) return node;
    }
}

} // namespace

tree* treesimp::simplify(modifier& m, tree* t, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::simplify");
    if (!t) return nullptr;
    // Holds each node of the chain with the operand through which it continues. Walking the chain
    // in a loop keeps a sum of thousands of terms from using one level of call stack per term.
    std::vector<std::pair<tree*, int>> spine;
    tree* n = t;
    for (int k = chain_child(n); k != 0; k = chain_child(n)) {
        spine.emplace_back(n, k);
        n = n->child(k);
    }
    // The lowest node of the chain is settled first, with none of its children done. In ((a + b) +
    // c) + d that is a + b, while the two nodes above it wait in the spine.
    tree* result = settle(m, n, 0, changed);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
        // The result below may have a new root, so it is hung in before its parent is settled. The
        // mask then keeps `settle` from walking down the finished side again, which would make
        // long chains quadratic.
        it->first->child(it->second) = result;
        result = settle(m, it->first, 1 << it->second, changed);
    }
    return result;
}

tree* treesimp::simplify_node(modifier& m, tree* t, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::simplify_node");
    if (!t) return nullptr;
    // Marks the children that are present as done, so the first pass goes straight to the rule.
    // They must already be simplified. Empty slots stay unmarked and are filled with zero as
    // usual.
    int done = 0;
    for (int k = 1; k <= owned_slots(t); ++k)
        if (t->child(k)) done |= 1 << k;
    return settle(m, t, done, changed);
}

tree* treesimp::simplify(modifier& m, tree* t)
{
    // For callers that do not need to know whether something changed; the flag is dropped.
    std::uint8_t changed = 0;
    return simplify(m, t, changed);
}

// ---------------------------------------------------------------- negations and signs

tree* treesimp::negations(modifier& m, tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::negations");
    tree* c = node->child(1);
    if (!c) return node;
    if (is_zero(c)) {
        changed = 1;
        return to_constant(node, 0.0);
    }
    if (c->op == ops::realval) {
        // The sign goes into the number itself, and the constant replaces the negation.
        c->slot[0].real = -c->slot[0].real;
        changed = 1;
        return keep_child(node, 1);
    }
    if (is_neg(c)) {
        changed = 1;
        // Two negations cancel. The inner operand is lifted out of c first, which releases c, so
        // the slot of the outer negation must be cleared before that node is deleted.
        tree* x = keep_child(c, 1);
        node->child(1) = nullptr;
        trees::delete_tree(node);
        return x;
    }
    if (c->op == ops::subop) {
        // Swapping the operands negates a difference at no cost: -(x - y) becomes y - x.
        std::swap(c->child(1), c->child(2));
        changed = 1;
        return keep_child(node, 1);
    }
    if (c->op == ops::mulop) {
        // Wraps factor k in a negation and resolves it by calling the rule directly. Its own flag
        // is ignored, because the caller below reports the change in any case.
        auto flip = [&](int k) {
            tree* neg = unary_at(ops::negateop, c->child(k), c->child(k));
            std::uint8_t dummy = 0;
            c->child(k) = negations(m, neg, dummy);
        };
        tree* a = c->child(1);
        tree* b = c->child(2);
        // The sign enters a product only where it disappears, in a difference or another negation,
        // so -(a (b - c)) becomes a (c - b). In other products it stays outside, where
        // `mult_signs` also puts it; moving it in would make the two rules undo each other.
        if (b && (b->op == ops::subop || is_neg(b)))
            flip(2);
        else if (a && (a->op == ops::subop || is_neg(a)))
            flip(1);
        else
            return node;
        changed = 1;
        return keep_child(node, 1);
    }
    // Null values are their own negatives, so the negation is just dropped.
    if (is_op(c, ops::complex0) || is_op(c, ops::nullvector)) {
        changed = 1;
        return keep_child(node, 1);
    }
    if (is_pair(c) || is_vec(c) || is_tensor(c)) {
        // The sign is spread over the components as new negations. They are not resolved here: the
        // reported change makes `settle` simplify the components again.
        for (int k = 1; k <= owned_slots(c); ++k)
            if (c->child(k)) c->child(k) = unary_at(ops::negateop, c->child(k), c->child(k));
        changed = 1;
        return keep_child(node, 1);
    }
    return node;
}

tree* treesimp::mult_signs(modifier& m, tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::mult_signs");
    (void)m;
    tree* a = node->child(1);
    tree* b = node->child(2);
    // Handles the signs of products and quotients alike, as both rules obey -a * -b = a * b and
    // (-a) / b = -(a / b). Two signs cancel within the node.
    if (is_neg(a) && is_neg(b)) {
        node->child(1) = keep_child(a, 1);
        node->child(2) = keep_child(b, 1);
        changed = 1;
        return node;
    }
    if (is_neg(a)) {
        node->child(1) = keep_child(a, 1);
        changed = 1;
        // The returned root is the new negation and no longer the product or quotient. A caller
        // that sees the flag set must return it at once without reading its operands as factors.
        return unary_at(ops::negateop, node, node);
    }
    if (is_neg(b)) {
        node->child(2) = keep_child(b, 1);
        changed = 1;
        return unary_at(ops::negateop, node, node);
    }
    return node;
}

// ---------------------------------------------------------------- products

namespace {

// The `realval` factor of a product (its right operand looked at first, or the
// left first), or 0 for none.
int real_factor(const tree* p, bool right_first)
{
    if (!is_op(p, ops::mulop)) return 0;
    // The other operand is always 3 - first, as the two are numbered 1 and 2. Only `realval`
    // counts, so the caller may scale the number in the slot directly.
    const int first = right_first ? 2 : 1;
    if (is_op(p->child(first), ops::realval)) return first;
    if (is_op(p->child(3 - first), ops::realval)) return 3 - first;
    return 0;
}

// A constant factor of a product: its left operand looked at first.
int constant_factor(const tree* p)
{
    if (!is_op(p, ops::mulop)) return 0;
    // Unlike `real_factor` this accepts a `realzero` too; the caller moves the whole node and does
    // not touch the number.
    if (is_const(p->child(1))) return 1;
    if (is_const(p->child(2))) return 2;
    return 0;
}

// The node becomes a quotient num / den (both taken over).
tree* become_quotient(tree* node, tree* num, tree* den)
{
    // The former operands must already be held elsewhere, because both slots are overwritten
    // without being released.
    trees::set_op(node, ops::divop);
    node->child(1) = num;
    node->child(2) = den;
    return node;
}

// x / (a^2) or x / (a^n): the power of a in the denominator lowered by one.
// Returns true when den was such a power of a (den is rewritten in place).
bool lower_power(tree*& den, const tree* a)
{
    if (is_op(den, ops::square) && same(den->child(1), a)) {
        // The square gives way to its base, so y / a^2 times a becomes y / a. The reference writes
        // the new root straight into the quotient's slot.
        den = keep_child(den, 1);
        return true;
    }
    if (is_op(den, ops::intpower) && same(den->child(1), a)) {
        // For example a^3 becomes a^2. The node remains an integer power, and an exponent that
        // reaches 1 or 0 is resolved by `intpowers` on the next pass.
        den->index -= 1;
        return true;
    }
    return false;
}

bool is_vector_like(const tree* t)
{
    // The explicit forms over which a constant factor can be spread component by component.
    return is_pair(t) || is_vec(t) || is_tensor(t);
}

// a b with a or b a constant: folded, dropped at 1, a negation at -1, taken
// into a real factor of the other, or spread over a vector.
tree* product_by_constant(tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::product_by_constant");
    tree* a = node->child(1);
    tree* b = node->child(2);
    if (is_const(a)) {
        // Expects that at least one operand is a constant, which the caller has checked. With a
        // constant on the left the right operand may be one too; past this block only b can be the
        // constant.
        const double k = value(a);
        if (is_const(b)) {
            changed = 1;
            return to_constant(node, folded(node, '*', k, value(b)));
        }
        // The cases of 1 and -1 come before the general ones, so no needless factor is carried
        // into a product or a vector.
        if (k == 1.0) return untouched_child(node, 2, changed);
        if (k == -1.0) {
            changed = 1;
            // The other operand is taken out while the argument is evaluated, so `become_unary`
            // releases just the constant.
            become_unary(node, ops::negateop, take(node, 2));
            return node;
        }
        if (int f = real_factor(b, true)) {
            // Two constants merge into one: 2 (3 x) becomes 6 x. The inner product is the result,
            // and the outer one is released together with its constant.
            b->child(f)->slot[0].real *= k;
            changed = 1;
            return keep_child(node, 2);
        }
        if (is_vector_like(b)) {
            changed = 1;
            return trees::distribute_left(node);
        }
        return node;
    }
    const double k = value(b);
    if (k == 1.0) return untouched_child(node, 1, changed);
    if (k == -1.0) {
        changed = 1;
        become_unary(node, ops::negateop, take(node, 1));
        return node;
    }
    // The mirror case: (3 x) 2 becomes 6 x, scaled in the left operand.
    if (int f = real_factor(a, true)) {
        a->child(f)->slot[0].real *= k;
        changed = 1;
        return keep_child(node, 1);
    }
    if (is_vector_like(a)) {
        changed = 1;
        return trees::distribute_right(node);
    }
    return node;
}

// a (y / x), (y / x) b and a negative integer power as a factor: one
// quotient. Null when no factor is a quotient.
tree* product_of_quotient(tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::product_of_quotient");
    tree* a = node->child(1);
    tree* b = node->child(2);
    if (is_op(b, ops::divop)) { // a (y / x)
        // A reference to the slot, not a copy of the pointer, so that `lower_power` can replace
        // the denominator inside the tree. Each path from here on returns a rewritten tree, so the
        // flag is set at once.
        tree*& x = b->child(2);
        changed = 1;
        // The factor equals the whole denominator: a (y / a) becomes y. Only y is taken out; both
        // copies of a go with the node.
        if (same(x, a)) {
            tree* y = take(b, 1);
            trees::delete_tree(node);
            return y;
        }
        // One power of a was cancelled in the denominator, so the quotient alone is the product
        // and the factor a is released with the node.
        if (lower_power(x, a)) return keep_child(node, 2);
        // (a y) / x
        tree* y = take(b, 1);
        // Both parts are taken out before the old quotient b is deleted. The node is then reused
        // as the new quotient, so that a (y / x) has a single division at the top, where
        // `quotients` can look for further cancellations.
        tree* den = take(b, 2);
        trees::delete_tree(b);
        node->child(2) = nullptr;
        node->child(1) = nullptr;
        return become_quotient(node, pair_at(ops::mulop, a, y, node), den);
    }
    if (is_op(a, ops::divop)) { // (y / x) b
        tree*& x = a->child(2);
        changed = 1;
        // The same three steps with the quotient on the left; the order of the factors is kept in
        // the new numerator.
        if (same(x, b)) {
            tree* y = take(a, 1);
            trees::delete_tree(node);
            return y;
        }
        if (lower_power(x, b)) return keep_child(node, 1);
        tree* y = take(a, 1);
        tree* den = take(a, 2);
        trees::delete_tree(a);
        node->child(1) = nullptr;
        node->child(2) = nullptr;
        return become_quotient(node, pair_at(ops::mulop, y, b, node), den);
    }
    if (is_op(a, ops::intpower) && a->index < 0) { // x^-n b -> b / x^n
        // A negative exponent moves the power into a denominator: x^-2 b becomes b / x^2. The
        // operands change places here, because the power has to become the right operand.
        a->index = -a->index;
        changed = 1;
        std::swap(node->child(1), node->child(2));
        trees::set_op(node, ops::divop);
        return node;
    }
    if (is_op(b, ops::intpower) && b->index < 0) {
        // The power is already on the right, so changing the operator is enough.
        b->index = -b->index;
        changed = 1;
        trees::set_op(node, ops::divop);
        return node;
    }
    return nullptr;
}

// A coordinate spread over a sum, and a constant factor of either side moved
// to the front. Null when none applies.
tree* product_factor_moves(tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::product_factor_moves");
    tree* a = node->child(1);
    tree* b = node->child(2);
    // A sum multiplied by a coordinate is spread out, so that each term carries the coordinate
    // itself. `quotients` does the same for a sum divided by a coordinate.
    if (is_coord(a) && is_sum(b)) {
        changed = 1;
        return trees::distribute_left(node);
    }
    if (is_coord(b) && is_sum(a)) {
        changed = 1;
        return trees::distribute_right(node);
    }
    if (int f = constant_factor(a)) { // (k c) b -> k (c b)
        // The constant and its companion are moved out, and the old product is deleted empty. With
        // constants always at the front, (3 x) y becomes 3 (x y), and a further constant outside
        // can merge with the 3.
        tree* k = take(a, f);
        tree* c = take(a, 3 - f);
        trees::delete_tree(a);
        node->child(1) = k;
        node->child(2) = pair_at(ops::mulop, c, b, node);
        changed = 1;
        return node;
    }
    if (int f = constant_factor(b)) { // a (k c) -> k (a c)
        tree* k = take(b, f);
        tree* c = take(b, 3 - f);
        trees::delete_tree(b);
        // The order of a and c is kept; only the constant moves to the front.
        node->child(1) = k;
        node->child(2) = pair_at(ops::mulop, a, c, node);
        changed = 1;
        return node;
    }
    return nullptr;
}

// Two vectors make their outer product (a tensor); a vector or tensor factor
// takes the other factor into its components. Null when neither side is one.
tree* product_of_vectors(tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::product_of_vectors");
    tree* a = node->child(1);
    tree* b = node->child(2);
    if (is_vec(a) && is_vec(b)) { // the outer product
        tree* t = rdexpr::init_node(new tree, ops::tensor, node->pos);
        // Row i, column j of the tensor is component i of a times component j of b. Each component
        // takes part in several products, so copies are used and the original vectors are deleted
        // at the end.
        for (int i = 1; i <= 3; ++i) {
            tree* row = rdexpr::init_node(new tree, ops::vector, node->pos);
            for (int j = 1; j <= 3; ++j)
                row->child(j) = pair_at(ops::mulop, trees::copy_tree(child_of(a, i)),
                                        trees::copy_tree(child_of(b, j)), node);
            t->child(i) = row;
        }
        trees::delete_tree(node);
        changed = 1;
        return t;
    }
    // Reached when at most one side is an explicit vector or a tensor stands on the left. The
    // factor on the right is carried into the components, and the mirrored case below carries the
    // left one.
    if (is_vec(a) || is_tensor(a)) {
        changed = 1;
        return trees::distribute_right(node);
    }
    if (is_vec(b) || is_tensor(b)) {
        changed = 1;
        return trees::distribute_left(node);
    }
    return nullptr;
}

// Products of complex pairs: two pairs multiply out; a pair and a scalar
// spread the scalar over the pair. Otherwise the node as it is.
tree* product_of_pairs(modifier& m, tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::product_of_pairs");
    tree* a = node->child(1);
    tree* b = node->child(2);
    if (is_pair(a)) {
        if (is_pair(b)) { // (p, q)(c, d) -> (p c - q d, c q + p d)
            // Each of the four parts is used twice, the originals in the real part and copies in
            // the imaginary one. For example (1, 2)(3, 4) becomes (3 - 8, 6 + 4) = (-5, 10).
            tree* p = take(a, 1);
            tree* q = take(a, 2);
            tree* c = take(b, 1);
            tree* d = take(b, 2);
            tree* re = pair_at(ops::subop, pair_at(ops::mulop, p, c, node),
                               pair_at(ops::mulop, q, d, node), node);
            tree* im = pair_at(
                ops::addop, pair_at(ops::mulop, trees::copy_tree(c), trees::copy_tree(q), node),
                pair_at(ops::mulop, trees::copy_tree(p), trees::copy_tree(d), node), node);
            a->child(1) = re;
            a->child(2) = im;
            // The pair a is the result, so it is detached first; the emptied pair b is released
            // with the node.
            node->child(1) = nullptr;
            trees::delete_tree(node);
            changed = 1;
            return a;
        }
        // The other factor may go into both parts only when it is a scalar. If its class is
        // complex, the node waits until that factor has become an explicit pair.
        if (treeclas::classify_value(m, b) == Scalar) {
            changed = 1;
            return trees::distribute_right(node);
        }
        return node;
    }
    if (is_pair(b) && treeclas::classify_value(m, a) == Scalar) {
        changed = 1;
        return trees::distribute_left(node);
    }
    return node;
}

} // namespace

tree* treesimp::products(modifier& m, tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::products");
    std::uint8_t signs = 0;
    // The signs are removed first, so that the comparisons with `same` below see the bare factors.
    tree* r = mult_signs(m, node, signs);
    if (signs) {
        changed = 1;
        return r;
    }
    tree* a = node->child(1);
    tree* b = node->child(2);
    // Tested before the general constants, so that zero wins over a vector or pair on the other
    // side and gives a scalar zero.
    if (is_zero(a) || is_zero(b)) {
        changed = 1;
        return to_constant(node, 0.0);
    }
    if (is_op(a, ops::nullvector)) return untouched_child(node, 1, changed);
    if (is_op(b, ops::nullvector)) return untouched_child(node, 2, changed);
    if (is_const(a) || is_const(b)) return product_by_constant(node, changed);
    // The helpers below return null when they do not apply, so their order is the order of
    // precedence: quotients, then moves of factors, then vectors.
    if (tree* q = product_of_quotient(node, changed)) return q;
    if (tree* f = product_factor_moves(node, changed)) return f;
    if (tree* v = product_of_vectors(node, changed)) return v;
    // Equal factors become a square. This must follow the vector rule, since two equal vectors
    // make an outer product here, while their square would be turned into a squared length.
    if (same(a, b)) {
        changed = 1;
        become_unary(node, ops::square, take(node, 1));
        return node;
    }
    return product_of_pairs(m, node, changed);
}

// ---------------------------------------------------------------- quotients

bool treesimp::left_cancel(modifier& m, tree* node, const tree* x)
{
    TraceGuard tg("treesimp::left_cancel");
    // Looks for x as a factor of the product in child 1 of the node. On success the factor is
    // removed and the product replaced by what is left of it, as in (a b) / b, which becomes a / b
    // with the divisor still in place for the caller to drop.
    tree* p = node->child(1);
    if (!is_op(p, ops::mulop)) return false;
    if (same(p->child(1), x)) {
        node->child(1) = keep_child(p, 2);
        return true;
    }
    if (same(p->child(2), x)) {
        node->child(1) = keep_child(p, 1);
        return true;
    }
    // Goes down by passing the product itself as the node, so that the removal is written into the
    // right slot of p. The left factor is followed if it is a product, otherwise the right one.
    if (is_op(p->child(1), ops::mulop)) return left_cancel(m, p, x);
    if (is_op(p->child(2), ops::mulop)) return right_cancel(m, p, x);
    return false;
}

bool treesimp::right_cancel(modifier& m, tree* node, const tree* x)
{
    TraceGuard tg("treesimp::right_cancel");
    // The counterpart for a product in child 2. The two functions call each other as the path
    // turns left or right, and each writes to its own side of the node.
    tree* p = node->child(2);
    if (!is_op(p, ops::mulop)) return false;
    if (same(p->child(1), x)) {
        node->child(2) = keep_child(p, 2);
        return true;
    }
    if (same(p->child(2), x)) {
        node->child(2) = keep_child(p, 1);
        return true;
    }
    if (is_op(p->child(1), ops::mulop)) return left_cancel(m, p, x);
    if (is_op(p->child(2), ops::mulop)) return right_cancel(m, p, x);
    return false;
}

tree* treesimp::quotients(modifier& m, tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::quotients");
    std::uint8_t signs = 0;
    // As in `products`, the signs go first, and the root returned may be a negation, so the rule
    // ends there.
    tree* r = mult_signs(m, node, signs);
    if (signs) {
        changed = 1;
        return r;
    }
    tree* a = node->child(1);
    tree* b = node->child(2);
    if (is_pair(b)) { // a / (c, d) -> (a conj(b)) / (c^2 + d^2)
        // The conjugate is copied before b is taken apart, because the node of b is reused as the
        // sum of squares. For 1 / (3, 4) this gives (1 (3, -4)) / (3^2 + 4^2), a pair over a
        // scalar, which later passes divide out.
        tree* conj = trees::copy_tree(b);
        conj->child(2) = unary_at(ops::negateop, conj->child(2), conj->child(2));
        tree* c = take(b, 1);
        tree* d = take(b, 2);
        trees::set_op(b, ops::addop);
        b->child(1) = unary_at(ops::square, c, node);
        b->child(2) = unary_at(ops::square, d, node);
        node->child(1) = pair_at(ops::mulop, a, conj, node);
        changed = 1;
        return node;
    }
    // A quotient of constants over zero has no value (0/0 included): it is an
    // error at its place, never a number that runs on.
    if (is_const(a) && is_const(b) && value(b) == 0.0) fail(node, "DIVIDE BY ZERO!");
    if (is_zero(a)) {
        changed = 1;
        return to_constant(node, 0.0);
    }
    if (is_const(a)) {
        // From here on a is a `realval`, since a zero has left the rule above. That is why its
        // slot can be rewritten in place below.
        const double k = value(a);
        if (is_const(b)) {
            const double d = value(b);
            changed = 1;
            // A divisor of at most 1e-300 in size counts as 1e-300 with its own sign, so 2 /
            // -1e-305 gives -2e300. `folded` reports the numerators for which even that is beyond
            // the range.
            if (std::abs(d) > 1e-300) return to_constant(node, folded(node, '/', k, d));
            const double huge = folded(node, '*', k, 1e300);
            return to_constant(node, d < 0 ? -huge : huge);
        }
        // Gathers the constants in the numerator: 6 / (3 c) becomes 2 / c. The factor is read
        // before `keep_child` releases it with the product.
        if (int f = real_factor(b, false)) { // k / (m c) -> (k / m) / c
            const double d = b->child(f)->slot[0].real;
            a->slot[0].real = k / d;
            node->child(2) = keep_child(b, 3 - f);
            changed = 1;
            return node;
        }
        if (is_op(b, ops::divop) && is_const(b->child(1))) { // k / (m / x) -> (k / m) x
            const double d = value(b->child(1));
            // x is taken out before the inner quotient is deleted. For example 6 / (3 / x) becomes
            // 2 x.
            tree* x = take(b, 2);
            trees::delete_tree(node->child(2));
            a->slot[0].real = k / d;
            trees::set_op(node, ops::mulop);
            node->child(2) = x;
            changed = 1;
            return node;
        }
        if (is_op(b, ops::divop) && is_const(b->child(2))) { // k / (x / m) -> (k m) / x
            const double d = value(b->child(2));
            tree* x = take(b, 1);
            trees::delete_tree(node->child(2));
            // For example 6 / (x / 3) becomes 18 / x. The node stays a quotient, unlike in the
            // case before.
            a->slot[0].real = k * d;
            node->child(2) = x;
            changed = 1;
            return node;
        }
        return node;
    }
    if (is_op(a, ops::mulop)) {
        if (!left_cancel(m, node, b)) return node;
        changed = 1;
        // The divisor was found among the factors and removed there, so the remaining numerator is
        // the result and the quotient is released with its divisor.
        return keep_child(node, 1);
    }
    if (is_op(a, ops::complex0) || is_op(a, ops::nullvector))
        return untouched_child(node, 1, changed);
    // A pair can be divided part by part only by a scalar; a divisor that is an explicit pair was
    // handled at the top.
    if (is_pair(a) && treeclas::classify_value(m, b) == Scalar) {
        changed = 1;
        return trees::distribute_right(node);
    }
    if (is_vec(a) || is_tensor(a)) {
        changed = 1;
        return trees::distribute_right(node);
    }
    if (is_zero(b)) fail(node, "DIVIDE BY ZERO!");
    if (is_const(b)) {
        const double d = value(b);
        if (d == 1.0) return untouched_child(node, 1, changed);
        if (d == 0.0) fail(node, "DIVIDE BY ZERO!");
        // Division by a constant becomes multiplication by its reciprocal: x / 4 becomes x 0.25.
        // The product rule can then merge the number with other constant factors.
        b->slot[0].real = 1.0 / d;
        trees::set_op(node, ops::mulop);
        changed = 1;
        return node;
    }
    if (is_coord(b) && is_sum(a)) {
        changed = 1;
        return trees::distribute_right(node);
    }
    // Equal operands give 1. The second test covers a divisor that is a reference to the numerator
    // itself, which compares as a different operator although its value is the same.
    if (same(a, b) || (is_op(b, ops::subref) && b->slot[0].node == a)) {
        changed = 1;
        return to_constant(node, 1.0);
    }
    return node;
}

// ---------------------------------------------------------------- relations and powers

tree* treesimp::relations(modifier& m, tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::relations");
    (void)m;
    tree* a = node->child(1);
    tree* b = node->child(2);
    if (is_const(a) && is_const(b)) {
        // A relation has the value 1 or 0. The logical operators take an operand as true when it
        // is greater than zero.
        const double x = value(a), y = value(b);
        bool r = false;
        switch (node->op) {
        case ops::ltnop:
            r = x < y;
            break;
        case ops::leqop:
            r = x <= y;
            break;
        case ops::equop:
            r = x == y;
            break;
        case ops::neqop:
            r = x != y;
            break;
        case ops::geqop:
            r = x >= y;
            break;
        case ops::gtrop:
            r = x > y;
            break;
        case ops::logor:
            r = x > 0 || y > 0;
            break;
        default:
            r = x > 0 && y > 0;
            break;
        }
        changed = 1;
        return to_constant(node, r ? 1.0 : 0.0);
    }
    // The sign rule holds for comparisons only: -x < -y is the same as y < x. The operands of
    // `logor` and `logand` are judged by their sign, so a negation there has to stay.
    const bool comparison = node->op != ops::logor && node->op != ops::logand;
    if (comparison && is_neg(a) && is_neg(b)) { // rel(-x, -y) -> rel(y, x)
        node->child(1) = keep_child(b, 1);
        node->child(2) = keep_child(a, 1);
        changed = 1;
        return node;
    }
    if (comparison && a && b && (a->op == ops::subdef || a->op == ops::subref) &&
        b->op == ops::subref && a->index == b->index) {
        // Both sides stand for the same shared definition, recognised by the table slot that
        // `trees::number_shared` stores in the index. Equal values satisfy the relations that
        // admit equality and fail the others. The slots must have been assigned before this test
        // means anything.
        const bool equal =
            node->op == ops::leqop || node->op == ops::equop || node->op == ops::geqop;
        changed = 1;
        return to_constant(node, equal ? 1.0 : 0.0);
    }
    return node;
}

tree* treesimp::intpowers(modifier& m, tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::intpowers");
    (void)m;
    tree* x = node->child(1);
    // The exponent is kept in the node's index, not in an operand.
    const int n = node->index;
    if (is_zero(x)) {
        if (n < 0) fail(node, "Negative Power of Zero");
        changed = 1;
        return to_constant(node, 0.0);
    }
    if (is_op(x, ops::realval)) {
        // The range is checked before the power is computed, so that an impossible power is
        // reported at its place in the script.
        check_power(node, x->slot[0].real, n);
        changed = 1;
        return to_constant(node, numutil::powi(x->slot[0].real, n));
    }
    if (n == 0) {
        changed = 1;
        return to_constant(node, 1.0);
    }
    if (n == 1) return untouched_child(node, 1, changed);
    if (n == 2) {
        // A second power has an operator of its own with further rules in `square_rule`. The index
        // is reset because a square has no exponent, and the flag asks for the pass that applies
        // those rules.
        trees::set_op(node, ops::square);
        node->index = 0;
        changed = 1;
    }
    return node;
}

tree* treesimp::powerfuns(modifier& m, tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::powerfuns");
    tree* a = node->child(1);
    tree* b = node->child(2);
    if (is_op(a, ops::realval) && is_op(b, ops::realval)) {
        check_power(node, a->slot[0].real, b->slot[0].real);
        changed = 1;
        return to_constant(node, fpmath::pow(a->slot[0].real, b->slot[0].real));
    }
    // One to any power is one, so the base, already the constant 1, is kept as the result.
    if (is_real(a, 1.0)) return untouched_child(node, 1, changed);
    if (is_zero(b)) {
        changed = 1;
        return to_constant(node, 1.0);
    }
    if (is_real(b, 1.0)) return untouched_child(node, 1, changed);
    // An exact comparison: an exponent of 0.5 gives a square root, which has folding and
    // cancelling rules of its own.
    if (is_real(b, 0.5)) {
        become_unary(node, ops::sqrt, take(node, 1));
        changed = 1;
        return node;
    }
    if (is_op(b, ops::realval)) {
        // Read before the exponent's node is released by `become_unary` below.
        const double v = b->slot[0].real;
        // The limits come first, because converting a number outside the range of int is
        // undefined. The last test accepts whole numbers only: 3.0 becomes an integer power of 3,
        // while 2.5 stays a general power.
        if (v >= -2147483648.0 && v <= 2147483647.0 && double(int(v)) == v) {
            become_unary(node, ops::intpower, take(node, 1));
            node->index = int(v);
            changed = 1;
            return intpowers(m, node, changed);
        }
    }
    return node;
}

// ---------------------------------------------------------------- sums and differences

namespace {

// Componentwise op of two nodes of the same kind (complex pairs or vectors):
// a's components become the combinations, b's are taken over.
tree* componentwise(int op, tree* node, tree* a, tree* b, int n)
{
    // The node must hold a as child 1 and b as child 2. Child k of a becomes a_k op b_k, the slot
    // of a is cleared so that a survives as the result, and b, now empty, goes with the node.
    for (int k = 1; k <= n; ++k)
        a->child(k) = pair_at(op, take(a, k), take(b, k), node);
    node->child(1) = nullptr;
    trees::delete_tree(node);
    return a;
}

} // namespace

tree* treesimp::sums(modifier& m, tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::sums");
    tree* a = node->child(1);
    tree* b = node->child(2);
    if (is_neg(a)) { // (-x) + b -> b - x
        // b moves into slot 1 and x into slot 2. The negation is still reached through the local
        // pointer a after its slot is overwritten, and `keep_child` then releases it.
        node->child(1) = take(node, 2);
        node->child(2) = keep_child(a, 1);
        trees::set_op(node, ops::subop);
        changed = 1;
        return node;
    }
    if (is_neg(b)) { // a + (-x) -> a - x
        node->child(2) = keep_child(b, 1);
        trees::set_op(node, ops::subop);
        changed = 1;
        return node;
    }
    if (is_const(a) && is_const(b)) {
        changed = 1;
        return to_constant(node, folded(node, '+', value(a), value(b)));
    }
    if (is_zero(a)) return untouched_child(node, 2, changed);
    if (is_zero(b)) return untouched_child(node, 1, changed);
    if (is_pair(a)) {
        // The other operand is simplified again and may come back as a different node, so both the
        // slot and the local pointer are renewed before its form is tested.
        b = node->child(2) = simplify(m, take(node, 2), changed);
        if (is_op(b, ops::complex0)) return untouched_child(node, 1, changed);
        if (is_pair(b)) {
            changed = 1;
            return componentwise(ops::addop, node, a, b, 2);
        }
        // A scalar joins the real part only: (p, q) + s becomes (p + s, q).
        if (treeclas::classify_value(m, b) == Scalar) {
            a->child(1) = pair_at(ops::addop, take(a, 1), take(node, 2), node);
            changed = 1;
            return keep_child(node, 1);
        }
        return node;
    }
    if (is_pair(b)) {
        a = node->child(1) = simplify(m, take(node, 1), changed);
        if (is_op(a, ops::complex0)) return untouched_child(node, 2, changed);
        // The mirror case keeps the order of the operands in the real part: s + (p, q) becomes (s
        // + p, q).
        if (treeclas::classify_value(m, a) == Scalar) {
            b->child(1) = pair_at(ops::addop, take(node, 1), take(b, 1), node);
            changed = 1;
            return keep_child(node, 2);
        }
        return node;
    }
    if (is_vec(a) && is_vec(b)) {
        // `componentwise` takes n components from both operands, so the numbers of components must
        // agree first.
        if (a->arity != b->arity) fail(node, "Incompatible vector dimensions");
        changed = 1;
        return componentwise(ops::addop, node, a, b, owned_slots(a));
    }
    if (is_op(a, ops::nullvector) && (is_op(b, ops::nullvector) || is_vec(b)))
        return untouched_child(node, 2, changed);
    if (is_vec(a) && is_op(b, ops::nullvector)) return untouched_child(node, 1, changed);
    if (is_tensor(a)) {
        // The right operand may be a tensor in disguise, such as a parameter or a product; it is
        // brought into explicit form. If that fails the sum stays as it is, with the operand hung
        // back in its slot.
        b = node->child(2) = tensorize(m, take(node, 2));
        if (!is_tensor(b)) return node;
        if (a->arity != b->arity) fail(node, "Incompatible tensor dimensions");
        changed = 1;
        return componentwise(ops::addop, node, a, b, owned_slots(a));
    }
    return node;
}

tree* treesimp::differences(modifier& m, tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::differences");
    tree* a = node->child(1);
    tree* b = node->child(2);
    if (is_const(a) && is_const(b)) {
        changed = 1;
        return to_constant(node, folded(node, '-', value(a), value(b)));
    }
    if (is_zero(a)) {
        changed = 1;
        // 0 - b becomes -b, and the zero is released with the old operands.
        become_unary(node, ops::negateop, take(node, 2));
        return node;
    }
    if (is_zero(b)) return untouched_child(node, 1, changed);
    // Two signs are treated before a single one, as this gives a plain difference without an outer
    // negation.
    if (is_neg(a) && is_neg(b)) { // (-x) - (-y) -> y - x
        node->child(1) = keep_child(b, 1);
        node->child(2) = keep_child(a, 1);
        changed = 1;
        return node;
    }
    if (is_neg(a)) { // (-x) - b -> -(x + b)
        node->child(1) = keep_child(a, 1);
        trees::set_op(node, ops::addop);
        changed = 1;
        // Both terms become positive under one common sign, which can then cancel higher up in the
        // tree.
        return unary_at(ops::negateop, node, node);
    }
    if (is_neg(b)) { // a - (-y) -> a + y
        node->child(2) = keep_child(b, 1);
        trees::set_op(node, ops::addop);
        changed = 1;
        return node;
    }
    // Only operands with the same operator can be equal or combine component by component. Pairs
    // and vectors are subtracted in parts, so they do not reach the test for equality.
    if (a->op == b->op) {
        if (is_pair(a)) {
            changed = 1;
            return componentwise(ops::subop, node, a, b, 2);
        }
        if (is_vec(a)) {
            if (a->arity != b->arity) Thrower::internal_error("Incompatible vector dimensions");
            changed = 1;
            return componentwise(ops::subop, node, a, b, owned_slots(a));
        }
        if (same(a, b)) {
            changed = 1;
            return to_constant(node, 0.0);
        }
    }
    if (a->op == ops::subop && same(a->child(1), b)) { // (x - y) - x -> 0 - y
        // Only x is overwritten by zero within x - y. The next pass sees 0 - y and turns it into
        // -y.
        trees::make_constant(a->child(1), 0.0);
        changed = 1;
        return keep_child(node, 1);
    }
    if (b->op == ops::subop && same(b->child(1), a)) { // x - (x - y) -> y
        // y is taken out of the inner difference before both differences and the two copies of x
        // are deleted.
        tree* y = take(b, 2);
        trees::delete_tree(node);
        changed = 1;
        return y;
    }
    // A reference to the very node on the left has the same value, though the operators differ, so
    // the difference is zero.
    if (is_op(b, ops::subref) && b->slot[0].node == a) {
        changed = 1;
        return to_constant(node, 0.0);
    }
    if (is_pair(a)) {
        b = node->child(2) = simplify(m, take(node, 2), changed);
        if (is_op(b, ops::complex0)) return untouched_child(node, 1, changed);
        if (is_pair(b)) {
            changed = 1;
            return componentwise(ops::subop, node, a, b, 2);
        }
        // A scalar is subtracted from the real part only: (p, q) - s becomes (p - s, q).
        if (treeclas::classify_value(m, b) == Scalar) {
            a->child(1) = pair_at(ops::subop, take(a, 1), take(node, 2), node);
            changed = 1;
            return keep_child(node, 1);
        }
        return node;
    }
    if (is_pair(b)) {
        a = node->child(1) = simplify(m, take(node, 1), changed);
        if (is_op(a, ops::complex0)) {
            b->child(1) = unary_at(ops::negateop, take(b, 1), node);
            b->child(2) = unary_at(ops::negateop, take(b, 2), node);
            changed = 1;
            return keep_child(node, 2);
        }
        if (treeclas::classify_value(m, a) == Scalar) {
            // Unlike in a sum, the imaginary part changes its sign as well: 5 - (2, 3) becomes (3,
            // -3).
            b->child(1) = pair_at(ops::subop, take(node, 1), take(b, 1), node);
            b->child(2) = unary_at(ops::negateop, take(b, 2), node);
            changed = 1;
            return keep_child(node, 2);
        }
        return node;
    }
    if (is_vec(a) && is_op(b, ops::nullvector)) return untouched_child(node, 1, changed);
    if (is_op(a, ops::nullvector) && is_vec(b)) {
        // Zero minus a vector is the vector with each component negated; the vector node is kept
        // as the root.
        for (int k = 1; k <= owned_slots(b); ++k)
            if (b->child(k)) b->child(k) = unary_at(ops::negateop, b->child(k), b->child(k));
        changed = 1;
        return keep_child(node, 2);
    }
    if (is_tensor(a)) {
        b = node->child(2) = tensorize(m, take(node, 2));
        if (!is_tensor(b)) return node;
        if (a->arity != b->arity) fail(node, "Incompatible tensor dimensions");
        changed = 1;
        return componentwise(ops::subop, node, a, b, owned_slots(a));
    }
    return node;
}

// ---------------------------------------------------------------- vector products

tree* treesimp::v_products(modifier& m, tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::v_products");
    tree* a = node->child(1);
    tree* b = node->child(2);
    const bool dot = node->op == ops::vdot;
    if (is_op(a, ops::nullvector) || is_op(b, ops::nullvector)) {
        // A dot product with a null vector is the scalar 0, while a cross product is again a null
        // vector, so there the null operand is kept.
        changed = 1;
        if (dot) return to_constant(node, 0.0);
        return keep_child(node, is_op(a, ops::nullvector) ? 1 : 2);
    }
    if (is_vec(a) && is_vec(b) && a->arity == b->arity) {
        const int n = owned_slots(a);
        if (dot) {
            tree* sum = nullptr;
            for (int k = 1; k <= n; ++k) {
                tree* term = pair_at(ops::mulop, take(a, k), take(b, k), node);
                // Each new term is placed in front of the sum so far, so three components give a3
                // b3 + (a2 b2 + a1 b1). The components are moved out of the vectors, as each is
                // needed only once.
                sum = sum ? pair_at(ops::addop, term, sum, node) : term;
            }
            trees::delete_tree(node);
            changed = 1;
            return sum ? sum : constant(0.0);
        }
        // One component of the cross product, a_i b_j - a_j b_i. It works on copies, because in
        // three dimensions each component of a and b is used in two of the results.
        auto cross = [&](int i, int j) {
            return pair_at(ops::subop,
                           pair_at(ops::mulop, trees::copy_tree(a->child(i)),
                                   trees::copy_tree(b->child(j)), node),
                           pair_at(ops::mulop, trees::copy_tree(a->child(j)),
                                   trees::copy_tree(b->child(i)), node),
                           node);
        };
        // In two dimensions the cross product is a scalar: (1, 2) x (3, 4) gives 1 * 4 - 2 * 3 =
        // -2.
        if (n == 2) {
            tree* r = cross(1, 2);
            trees::delete_tree(node);
            changed = 1;
            return r;
        }
        if (n == 3) {
            tree* v = rdexpr::init_node(new tree, ops::vector, node->pos);
            // The index pairs follow the cycle 2-3, 3-1, 1-2; exchanging the two indices of a pair
            // would reverse the sign of that component.
            v->child(1) = cross(2, 3);
            v->child(2) = cross(3, 1);
            v->child(3) = cross(1, 2);
            trees::delete_tree(node);
            changed = 1;
            return simplify(m, v, changed);
        }
        return node;
    }
    if (is_tensor(a) || is_tensor(b)) {
        if (!dot) {
            if (is_tensor(a) && is_tensor(b))
                fail(node, "tensor <cross> tensor is not implemented.");
            if (is_tensor(b)) fail(node, "vector <cross> tensor is not implemented.");
            fail(node, "tensor <cross> vector is not implemented.");
        }
        tree* r = nullptr;
        // A vector on the left meets the columns of the tensor, a vector on the right its rows,
        // and the last argument selects between them. The helpers may transpose the tensor in
        // place, which does no harm because the node is deleted once a result exists.
        if (is_vec(a) && is_tensor(b)) r = vtdot(m, node, a, b, true);
        if (is_tensor(a) && is_vec(b)) r = vtdot(m, node, b, a, false);
        if (is_tensor(a) && is_tensor(b)) r = ttdot(m, node, a, b);
        // Without a result no helper has run and the operands are untouched, so the node can be
        // returned as it was.
        if (!r) return node;
        trees::delete_tree(node);
        changed = 1;
        return r;
    }
    return node;
}

namespace {

void transpose(tree* T)
{
    // Visits only the positions below the diagonal. Going through the full square would swap each
    // pair twice and restore the old order. A position missing in either row is skipped.
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j < i; ++j) {
            tree* ri = child_of(T, i);
            tree* rj = child_of(T, j);
            if (ri && rj && j <= owned_slots(ri) && i <= owned_slots(rj))
                std::swap(ri->child(j), rj->child(i));
        }
}

tree* dot_of(modifier& m, const tree* node, const tree* u, const tree* v)
{
    // Copies both vectors, because the callers use each row in several products.
    tree* d = pair_at(ops::vdot, trees::copy_tree(u), trees::copy_tree(v), node);
    return treemods::expand_vecops(m, d);
}

} // namespace

tree* treesimp::vtdot(modifier& m, const tree* node, const tree* v, tree* T, bool transposed)
{
    TraceGuard tg("treesimp::vtdot");
    // Component i of the result is v times row i of T. For v on the left the columns are needed,
    // so T is first transposed in place and the caller must not use its old layout afterwards.
    if (transposed) transpose(T);
    tree* r = rdexpr::init_node(new tree, ops::vector, T->pos);
    for (int i = 1; i <= 3; ++i)
        r->child(i) = child_of(T, i) ? dot_of(m, node, v, T->child(i)) : constant(0.0);
    return r;
}

tree* treesimp::ttdot(modifier& m, const tree* node, const tree* A, tree* B)
{
    TraceGuard tg("treesimp::ttdot");
    // Element (i, j) is row i of A times column j of B. After the transposition the columns of B
    // are its rows and can be passed as vectors; B stays transposed afterwards.
    transpose(B);
    tree* r = rdexpr::init_node(new tree, ops::tensor, node->pos);
    for (int i = 1; i <= 3; ++i) {
        tree* row = rdexpr::init_node(new tree, ops::vector, node->pos);
        for (int j = 1; j <= 3; ++j)
            row->child(j) = child_of(A, i) && child_of(B, j)
                                ? dot_of(m, node, A->child(i), B->child(j))
                                : constant(0.0);
        r->child(i) = row;
    }
    return r;
}

tree* treesimp::t_select(modifier& m, tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::t_select");
    tree* x = node->child(1);
    if (is_op(x, ops::nullvector) || is_zero(x)) {
        changed = 1;
        return to_constant(node, 0.0);
    }
    // The operand is detached while it is converted, since `tensorize` takes it over and may
    // return another root.
    node->child(1) = tensorize(m, take(node, 1));
    x = node->child(1);
    if (!is_tensor(x)) return node;
    // The nine components are numbered 0 to 8 row by row. Number 5, for example, gives row 5 / 3 +
    // 1 = 2 and column 5 % 3 + 1 = 3.
    const int k = node->op - ops::txxcomp;
    const tree* row = child_of(x, k / 3 + 1);
    const tree* e = row ? child_of(row, k % 3 + 1) : nullptr;
    // The element is copied before the node is deleted with the whole tensor; a missing row or
    // element counts as zero.
    tree* result = e ? trees::copy_tree(e) : constant(0.0);
    trees::delete_tree(node);
    changed = 1;
    return result;
}

tree* treesimp::v_select(modifier& m, tree* node, std::uint8_t& changed)
{
    TraceGuard tg("treesimp::v_select");
    tree* x = node->child(1);
    if (is_op(x, ops::nullvector) || is_zero(x)) {
        changed = 1;
        return to_constant(node, 0.0);
    }
    node->child(1) = vectorize(m, take(node, 1));
    x = node->child(1);
    if (!is_vec(x) && !is_tensor(x)) return node;
    // The component number follows from the distance to `vxcomp`, so these operators must stay in
    // order. In a vector it selects a component and in a tensor a whole row, which is then the
    // vector result.
    const int k = node->op - ops::vxcomp + 1;
    tree* part = k <= owned_slots(x) ? take(x, k) : nullptr;
    trees::delete_tree(node);
    changed = 1;
    // A component beyond those the operand has, such as the third of a two-component vector, is
    // zero.
    return part ? part : constant(0.0);
}

// ---------------------------------------------------------------- function values

double treesimp::funeval(modifier& m, const tree* node, double x)
{
    TraceGuard tg("treesimp::funeval");
    // Each case checks its argument before the function is called, so that a missing value is
    // reported with the script position and does not trap. The operators must match the list in
    // `folds`.
    switch (node->op) {
    case ops::square:
        // The bound is the square root of the largest number; the square of a larger argument
        // would overflow.
        if (std::fabs(x) > 1.3407807929942596e154)
            fail(node, threadinfo::format("Value is too large (%g^2)", x));
        return x * x;
    case ops::sqrt:
        // The root of a negative constant folds to the root of its size, as
        // the language has it, except in a number the script must give.
        if (x < 0 && m.values_only)
            fail(node, threadinfo::format("Square root of negative number (%g)", x));
        return fpmath::sqrt(std::abs(x));
    case ops::abs:
        return std::abs(x);
    case ops::acosop:
    case ops::asinop:
        // Allows for a little rounding beyond the limits: 1.000005 is accepted and then clamped to
        // 1, while 1.1 is an error.
        if (std::abs(x) > 1.00001)
            fail(node, node->op == ops::acosop ? "ACOS Argument Out of Range"
                                               : "ASIN Argument Out of Range");
        x = std::clamp(x, -1.0, 1.0);
        return node->op == ops::acosop ? fpmath::acos(x) : fpmath::asin(x);
    case ops::atanop:
        return fpmath::atan(x);
    case ops::cosop:
        return fpmath::cos(x);
    case ops::coshop:
        if (std::fabs(x) > largest_cosh)
            fail(node, threadinfo::format("Argument of COSH is too large(%g)", x));
        return fpmath::cosh(x);
    case ops::sinop:
        return fpmath::sin(x);
    case ops::sinhop:
        if (std::fabs(x) > largest_cosh)
            fail(node, threadinfo::format("Argument of SINH is too large(%g)", x));
        return fpmath::sinh(x);
    case ops::tanop:
        return fpmath::tan(x);
    case ops::tanhop:
        return fpmath::tanh(x);
    case ops::erfcop:
        return mathfun::erfc(x);
    case ops::erfop:
        return mathfun::erf(x);
    case ops::expop:
        // The bounds are 300 ln 10 = 690.7755, so results below about 1e-300 become 0 and those
        // above 1e300 stay at 1e300. An exponential therefore never raises a range error.
        if (x < -690.7755279) return 0.0;
        if (x > 690.7755279) return 1e300;
        return fpmath::exp(x);
    case ops::log10op:
        // The logarithm is tested for negative numbers and zero separately, so that each gets its
        // own message.
        if (x < 0) fail(node, threadinfo::format("Log10 of negative number (%g)", x));
        if (x == 0) fail(node, "Log10 of zero");
        return fpmath::log(x) / ln10;
    case ops::logop:
        if (x < 0) fail(node, threadinfo::format("Log of negative number (%g)", x));
        if (x == 0) fail(node, "Log of zero");
        return fpmath::log(x);
    case ops::recipop:
        if (x == 0) fail(node, "Reciprocal of Zero");
        return 1.0 / x;
    case ops::signop:
        // Zero counts as positive here and in the step function below, so both give 1 at 0.
        return x < 0 ? -1.0 : 1.0;
    case ops::ustepf:
        return x < 0 ? 0.0 : 1.0;
    default:
        treemods::illegal_operator(node);
    }
}

double treesimp::funeval2(modifier& m, const tree* node, double a, double b)
{
    TraceGuard tg("treesimp::funeval2");
    (void)m;
    switch (node->op) {
    case ops::modop:
        if (b == 0) fail(node, threadinfo::format("MOD(%g, 0) has no value", a));
        return fpmath::fmod(a, b);
    case ops::atan2op: {
        // The angle is brought into the range from 0 to 2 pi. For a = -1 and b = 0 the function
        // gives -pi/2, which becomes 3 pi/2.
        const double r = fpmath::atan2(a, b);
        return r < 0 ? r + two_pi : r;
    }
    case ops::minop:
        return b <= a ? b : a;
    case ops::maxop:
        return a < b ? b : a;
    case ops::urampf:
        // 0 while a is negative and 1 once b is no longer negative; in between, a share that grows
        // from 0 to 1. With a = 1 and b = -3 it is 1 / 4. The divisor a - b is positive there, as
        // a is at least 0 and b below 0.
        return a < 0 ? 0.0 : b < 0 ? a / (a - b) : 1.0;
    case ops::upulsef: {
        // The edges are smoothed over one hundredth of the distance a - b on either side. Within
        // the edge at a the argument passed on runs from 4 to -4 as a goes from -c to c, and the
        // edge at b mirrors this. With a = 1 and b = -1, c is 0.02 and the value 1.
        const double c = (a - b) * 0.01;
        if (a < -c || b > c) return 0.0;
        if (a < c) return mathfun::half_erfc(-4 * a / c);
        if (b > -c) return mathfun::half_erfc(4 * b / c);
        return 1.0;
    }
    default:
        treemods::illegal_operator(node);
    }
}

// ---------------------------------------------------------------- explicit forms

namespace {

// The shared walk of tensorize and vectorize: `want` is the form sought.
tree* convert(modifier& m, tree* t, int want)
{
    auto is_form = [&](const tree* x) { return is_op(x, want); };
    // Takes t over and returns the root that replaces it. The result need not have the wanted
    // form: where no conversion exists the tree comes back as it is, so callers have to test it.
    if (!t) return t;
    switch (t->opclass) {
    case leafop:
        if (t->op == ops::param && m.params) {
            tree* d = params::get_param(m.params, t->index, m.compartment);
            // Works on a copy, since the parameter's definition belongs to the table and serves
            // its other uses too. The copy replaces the reference only when it reaches the wanted
            // form; otherwise it is dropped and the parameter stays.
            tree* c = convert(m, trees::copy_tree(d), want);
            if (c && is_form(c)) {
                trees::delete_tree(t);
                return c;
            }
            trees::delete_tree(c);
        }
        return t;
    case unop:
        t->child(1) = convert(m, take(t, 1), want);
        if (t->op == ops::negateop && is_form(t->child(1))) {
            tree* v = keep_child(t, 1);
            // A negation over an explicit form would hide it from the caller, so the sign is
            // carried into the components.
            for (int k = 1; k <= owned_slots(v); ++k)
                if (v->child(k)) v->child(k) = unary_at(ops::negateop, v->child(k), v->child(k));
            return v;
        }
        return t;
    case binop: {
        t->child(1) = convert(m, take(t, 1), want);
        t->child(2) = convert(m, take(t, 2), want);
        // With both operands in explicit form, the sum and difference rules combine them component
        // by component.
        if (t->op == ops::addop || t->op == ops::subop) return treesimp::simplify(m, t);
        // A factor is carried into the components so that the form comes to the top. For a
        // quotient this works only with the form in the numerator, hence the two separate tests.
        if (t->op == ops::mulop && is_form(t->child(2))) return trees::distribute_left(t);
        if ((t->op == ops::mulop || t->op == ops::divop) && is_form(t->child(1)))
            return trees::distribute_right(t);
        return t;
    }
    case complexop:
        treemods::illegal_operator(t);
    case vectorop:
        if (want == ops::vector &&
            (t->op == ops::vxcomp || t->op == ops::vycomp || t->op == ops::vzcomp)) {
            // A component of a tensor is one of its rows, hence a vector. The operand is therefore
            // converted to a tensor here, although a vector is wanted in the end.
            t->child(1) = convert(m, take(t, 1), ops::tensor);
            tree* x = t->child(1);
            if (is_tensor(x)) {
                const int k = t->op - ops::vxcomp + 1;
                tree* part = k <= owned_slots(x) ? take(x, k) : nullptr;
                if (part && is_vec(part)) {
                    trees::delete_tree(t);
                    return part;
                }
                // The part was not a vector, so it goes back to its place and the tensor is whole
                // again.
                if (part) x->child(k) = part;
            }
        }
        return t;
    case weirdop:
        if (t->op == ops::ifthen) {
            // The alternatives are converted in place, but the conditional stays at the top, so
            // the caller does not see the wanted form here.
            t->child(3) = convert(m, take(t, 3), want);
            t->child(1) = convert(m, take(t, 1), want);
            t->child(2) = convert(m, take(t, 2), want);
        }
        return t;
    default:
        return t;
    }
}

} // namespace

tree* treesimp::tensorize(modifier& m, tree* t)
{
    TraceGuard tg("treesimp::tensorize");
    // The tree is consumed. Callers store the result back into the slot they emptied and test it
    // with `is_tensor` before they use its rows.
    return convert(m, t, ops::tensor);
}

tree* treesimp::vectorize(modifier& m, tree* t)
{
    TraceGuard tg("treesimp::vectorize");
    // The same contract as `tensorize`, with explicit vectors as the wanted form; `length_rule`
    // and `v_select` call it before they read components.
    return convert(m, t, ops::vector);
}
