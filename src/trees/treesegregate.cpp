/*
 * Rewrites expression trees in place so that terms of different kinds stand apart, by variable
 * dependence, time dependence, derivative order or coordinate, and moves derivatives outwards. A
 * split is carried as a special node whose slots hold the parts; it rises while operands are
 * combined and becomes a plain sum again where the operator above cannot be spread over it. Sums,
 * products and quotients are split by one loop with its own stack, driven by a table of functions,
 * and other operators by recursion. The passes take the tree over and reuse its nodes, so a caller
 * must go on with the returned root.
 */
#include "trees/treesegregate.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/modifier.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/treeinit.h"
#include "trees/treemods.h"
#include "trees/trees.h"
#include "trees/treeterms.h"

#include <algorithm>
#include <vector>

namespace {

// Limits the arity to 3, so that the loops over the child slots never go past slot 3.
int owned_slots(const tree* node)
{
    return std::min<int>(node->arity, 3);
}

// Detaches child k and hands it to the caller. The slot is left null, so that deleting the node
// later does not release the child too.
tree* take(tree* node, int k)
{
    tree* c = node->child(k);
    node->child(k) = nullptr;
    return c;
}

// A null tree matches no operator, so an empty slot can be tested without a check beforehand.
bool is_op(const tree* t, int op)
{
    return t && t->op == op;
}

bool is_sum(const tree* t)
{
    return t && (t->op == ops::addop || t->op == ops::subop);
}

// Null stays null, because an empty part stands for zero and needs no sign.
tree* negated(tree* t)
{
    if (!t) return nullptr;
    return trees::wrap_node(t, ops::negateop);
}

// Takes over a and b, either of which may be null. The position is read from where, so callers
// delete that node only afterwards.
tree* joined(int op, tree* a, tree* b, const tree* where)
{
    tree* t = rdexpr::init_node(new tree, op, where->pos);
    t->child(1) = a;
    t->child(2) = b;
    return t;
}

// ---------------------------------------------------------------- two-way splits

// The two-way split of the dependence and time passes, by its criterion.
struct twoway
{
    // Also tells the passes apart: split2 takes kkktime as the sign that it runs the time pass.
    int split_op; // kkkrhs or kkktime
    // True sends an unsplit tree to slot 1; what is rejected, null included, goes to slot 2.
    bool (*selected)(const tree*);
};

// Reads the mark stored in the node and computes nothing, so rhsclass must be set before the split
// starts.
bool variable_dependent(const tree* t)
{
    return t && t->rhsclass == Varex;
}

bool time_dependent(const tree* t)
{
    return t && t->timeclass == Timex;
}

const twoway rhs_split{ops::kkkrhs, variable_dependent};
const twoway time_split{ops::kkktime, time_dependent};

// Declared ahead because complex2 and split2 call each other.
tree* split2(modifier& m, tree* t, const twoway& w);

// t = L op R with the split node on one side (side 1: L, 2: R): the operator
// is spread over the split node's parts, t taking the first present part and
// copies of t's other operand the rest; an empty part stays empty (zero).
tree* spread(tree* t, int side)
{
    // Both operands are detached first, which frees t for reuse. For a * (p | q) the first round
    // turns t into a * p, and the second builds a copy of the node over a copy of a and q.
    tree* s = take(t, side);
    tree* other = take(t, 3 - side);
    bool used = false;
    for (int k = 1; k <= owned_slots(s); ++k) {
        tree* part = s->child(k);
        if (!part) continue;
        tree* n = used ? trees::copy_node(t) : t;
        n->child(side) = part;
        // Once used is set, t owns other, but it can still be copied from because t is not
        // released on that path.
        n->child(3 - side) = used ? trees::copy_tree(other) : other;
        s->child(k) = n;
        used = true;
    }
    // With no part present, other goes back into t so that both are released together, and the
    // empty split node is returned as zero.
    if (!used) {
        t->child(side) = nullptr;
        t->child(3 - side) = other;
        trees::delete_tree(t);
    }
    return s;
}

// A split node below the root becomes the sum of its parts again.
tree* merged(tree* t, const twoway& w)
{
    // The two parts already lie where a sum has its operands, so changing the op is enough. The
    // node stays the same, which lets product2 ignore the result.
    if (is_op(t, w.split_op)) trees::set_op(t, ops::addop);
    return t;
}

// The combination at a sum, difference or complex pair t = L op R whose
// operands are already split.
tree* combine2(tree* t, const twoway& w)
{
    const int op = t->op;
    tree* L = t->child(1);
    tree* R = t->child(2);
    const bool ls = is_op(L, w.split_op);
    const bool rs = is_op(R, w.split_op);
    // For (a | b) - (c | d) the inner parts change places: L becomes a - c, R becomes b - d, and t
    // becomes the split node over them. No sign has to move.
    if (ls && rs) { // (Lv op Rv | Ls op Rs)
        tree* Ls = take(L, 2);
        tree* Rv = take(R, 1);
        L->child(2) = Rv;
        R->child(1) = Ls;
        trees::set_op(L, op);
        trees::set_op(R, op);
        trees::set_op(t, w.split_op);
        return t;
    }
    if (ls) { // R joins the part it belongs to
        // (a | b) - r with r not selected gives (a | b - r): t keeps r, receives b as its first
        // operand and moves into slot 2 of L, which is the new root.
        const int part = w.selected(R) ? 1 : 2;
        t->child(1) = take(L, part);
        L->child(part) = t;
        return L;
    }
    if (rs) {
        // l - (a | b) with l selected gives (l - a | -(b)): t covers just the part that l joins,
        // so the other part needs the minus sign separately.
        const int part = w.selected(L) ? 1 : 2;
        tree* other = take(R, 3 - part);
        t->child(2) = take(R, part);
        R->child(part) = t;
        R->child(3 - part) = op == ops::subop ? negated(other) : other;
        return R;
    }
    const bool l = w.selected(L), r = w.selected(R);
    // Operands of the same kind need no split node; the caller sorts t by its own mark.
    if (l == r) return t;
    // The sign goes onto R while slot 2 still holds it, before the swap: l - r with only r
    // selected becomes (-(r) | l).
    if (op == ops::subop) t->child(2) = negated(take(t, 2));
    trees::set_op(t, w.split_op);
    if (r) std::swap(t->child(1), t->child(2));
    return t;
}

// A complex pair splits each part: (at + as, bt + bs) -> ((at, bt) | (as, bs)).
tree* complex2(modifier& m, tree* t, const twoway& w)
{
    // The first index is 0 for the selected parts and 1 for the rest; the second is the half of
    // the pair.
    tree* parts[2][2] = {};
    for (int k = 1; k <= 2; ++k) {
        tree* c = split2(m, take(t, k), w);
        if (is_op(c, w.split_op)) {
            parts[0][k - 1] = take(c, 1);
            parts[1][k - 1] = take(c, 2);
            trees::delete_tree(c);
        } else {
            parts[w.selected(c) ? 0 : 1][k - 1] = c;
        }
    }
    const bool first = parts[0][0] || parts[0][1];
    const bool second = parts[1][0] || parts[1][1];
    // With one kind present the halves return to t and no split is made. A missing half becomes
    // the number 0, so that the pair keeps two operands.
    if (!(first && second)) {
        t->child(1) = parts[first ? 0 : 1][0];
        t->child(2) = parts[first ? 0 : 1][1];
        for (int k = 1; k <= 2; ++k)
            if (!t->child(k)) t->child(k) = trees::value_node(0.0);
        return t;
    }
    auto pair = [&](int which) {
        tree* p = joined(ops::complexval, parts[which][0], parts[which][1], t);
        for (int k = 1; k <= 2; ++k)
            if (!p->child(k)) p->child(k) = trees::value_node(0.0);
        return p;
    };
    // (a | b, c) with c not selected ends as ((a, 0) | (b, c)). t is deleted last because its
    // position is read for the new nodes; its operands were taken out above.
    tree* s = joined(w.split_op, pair(0), pair(1), t);
    trees::delete_tree(t);
    return s;
}

// A one-operand node over a split operand (a | b) becomes (op a | op' b).
tree* through(tree* node, tree* split)
{
    tree* second = trees::copy_node(node);
    second->child(1) = take(split, 2);
    // Until here node still points to split. Overwriting that slot lets split stand above node
    // without a cycle.
    node->child(1) = take(split, 1);
    split->child(1) = node;
    split->child(2) = second;
    return split;
}

// The combination at a product or quotient whose operands are already split.
tree* product2(tree* t, const twoway& w)
{
    tree* L = t->child(1);
    tree* R = t->child(2);
    const bool ls = is_op(L, w.split_op), rs = is_op(R, w.split_op);
    // When a is not selected, a * (p | q) becomes (a * p | a * q). A selected a would make both
    // products selected, so the split is given up below. Quotients are excluded, as division does
    // not distribute over the divisor.
    if (t->op == ops::mulop && !ls && !w.selected(L) && rs) return spread(t, 2);
    // This holds for a quotient too: (p | q) / r is (p / r | q / r).
    if (ls && !rs && !w.selected(R)) return spread(t, 1);
    merged(L, w);
    merged(R, w);
    return t;
}

// ---------------------------------------------------------------- chains

// A long sum or product (ten thousand terms from a REPEAT) would take one
// recursion level per term: the binary nodes whose operands a pass splits
// first are walked with a stack of open nodes instead, operands in the order
// of the recursion (first, second, then the node's own combination).
struct splitpass
{
    bool (*walked)(const tree*);                     // a binary node the walk enters
    void (*enter)(modifier&, tree*);                 // before its operands are split
    tree* (*split)(modifier&, tree*, const twoway*); // any other operand
    tree* (*join)(modifier&, tree*, const twoway*);  // the node, its operands split
};

// The root is entered without asking walked, so it must be a non-null node with two operands. w is
// merely passed on and may be null if the pass does not use it.
tree* split_chain(modifier& m, tree* root, const splitpass& pass, const twoway* w)
{
    struct opennode
    {
        tree* node;
        int next; // the operand to split next
    };
    pass.enter(m, root);
    std::vector<opennode> open{{root, 1}};
    while (true) {
        tree* node = open.back().node;
        // next runs 1, 2, 3: the first two visits fetch the operands, the third joins the node.
        // node and k are copies, since push_back may move the stack entries.
        const int k = open.back().next++;
        if (k <= 2) {
            tree* operand = take(node, k);
            if (pass.walked(operand)) {
                pass.enter(m, operand);
                open.push_back({operand, 1});
            } else {
                node->child(k) = pass.split(m, operand, w);
            }
            continue;
        }
        tree* result = pass.join(m, node, w);
        open.pop_back();
        if (open.empty()) return result;
        // next has already been advanced past the opened operand, so next - 1 is its slot. The
        // result must be stored because take emptied the slot and join may return a different
        // node.
        open.back().node->child(open.back().next - 1) = result;
    }
}

// Null and illegal operators are not walked; they go to the split function, which returns null as
// it is and passes an illegal operator to illegal_operator.
bool walked_binop(const tree* t)
{
    return t && t->opclass == binop && legal_op(t->op) &&
           (is_sum(t) || t->op == ops::mulop || t->op == ops::divop);
}

// Nothing to prepare here: combine2 handles the sign of a difference itself.
void enter2(modifier&, tree*) {}

tree* split2_operand(modifier& m, tree* t, const twoway* w)
{
    return split2(m, t, *w);
}

tree* join2(modifier&, tree* t, const twoway* w)
{
    return is_sum(t) ? combine2(t, *w) : product2(t, *w);
}

const splitpass two_ways{walked_binop, enter2, split2_operand, join2};

// Skips the checks that split2 makes at the root, so t must be a non-null sum, product or
// quotient.
tree* sum2(modifier& m, tree* t, const twoway& w)
{
    return split_chain(m, t, two_ways, &w);
}

// Returns a split node if the tree could be separated, otherwise a tree that the caller sorts by
// its mark. Null passes through.
tree* split2(modifier& m, tree* t, const twoway& w)
{
    if (!t) return t;
    const bool time = w.split_op == ops::kkktime;
    if (t->opclass > weirdop || !legal_op(t->op)) treemods::illegal_operator(t);
    switch (t->opclass) {
    case unop:
        // Negation is linear and passes a split up; other unary operators stay whole, with their
        // operand unsplit.
        if (t->op == ops::negateop) {
            tree* c = t->child(1) = split2(m, take(t, 1), w);
            if (!is_op(c, w.split_op)) return t;
            // -(v | s) -> (-(v) | -(s)), the negation reused for v
            t->child(1) = take(c, 1);
            c->child(1) = t;
            c->child(2) = negated(take(c, 2));
            return c;
        }
        return t;
    case binop:
        switch (t->op) {
        case ops::addop:
        case ops::subop:
        case ops::mulop:
        case ops::divop:
            return split_chain(m, t, two_ways, &w);
        default:
            return t;
        }
    case integrop: {
        // Integrals are accepted in the dependence pass alone, where the integral of (a | b)
        // becomes one integral over each part.
        if (time) treemods::illegal_operator(t);
        tree* c = t->child(1) = split2(m, take(t, 1), w);
        return is_op(c, w.split_op) ? through(t, c) : t;
    }
    case derivop: {
        // The dependence pass treats a derivative as one term; the time pass splits below it.
        if (!time) return t;
        tree* c = t->child(1) = split2(m, take(t, 1), w);
        return is_op(c, w.split_op) ? through(t, c) : t;
    }
    case complexop:
        if (!time || t->op == ops::complex0) return t;
        if (t->op == ops::complexval) return complex2(m, t, w);
        {
            tree* c = t->child(1) = split2(m, take(t, 1), w);
            if (!is_op(c, w.split_op)) return t;
            // The linear selections pass the split up; the others keep it whole.
            if (t->op == ops::realpart || t->op == ops::imagpart || t->op == ops::conjg)
                return through(t, c);
            // This operator is not spread over the parts, so the split node must turn into a sum,
            // or it would remain inside the tree.
            merged(c, w);
            return t;
        }
    case weirdop:
        // The test relies on the numeric order of the op values: those from ifthen to evalop pass,
        // except the three named. Moving an op changes what is accepted.
        if (t->op < ops::ifthen || t->op > ops::evalop || t->op == ops::pointvec ||
            t->op == ops::function || t->op == ops::argchain)
            treemods::illegal_operator(t);
        return t;
    default: // leaves, vectors
        return t;
    }
}

// ---------------------------------------------------------------- order split

int order_slot(const tree* t)
{
    // Slot 1 takes order 2 and above, slot 2 order 1, slot 3 the rest. Null counts as Order0.
    const int c = t ? int(t->orderclass) : int(Order0);
    return c >= Order2 ? 1 : c == Order1 ? 2 : 3;
}

bool is_order0(const tree* t)
{
    return order_slot(t) == 3;
}

tree* split3(modifier& m, tree* t);

tree* collapse_if_split(tree* t)
{
    return is_op(t, ops::kkkord) ? treemods::collapse_order(t) : t;
}

// The combination at a product or quotient whose operands are already split.
tree* product3(tree* t)
{
    tree* L = t->child(1);
    tree* R = t->child(2);
    const bool ls = is_op(L, ops::kkkord), rs = is_op(R, ops::kkkord);
    if (t->op == ops::divop) {
        // The divisor is collapsed before the spread, because spread copies it for the parts and
        // no split node may stay below them.
        if (rs) t->child(2) = collapse_if_split(take(t, 2));
        if (ls) return spread(t, 1);
        return t;
    }
    // A factor of order 0 can be multiplied into the parts without moving them to other slots.
    // Otherwise the splits are collapsed and the product stays whole.
    if (!ls && is_order0(L) && rs) return spread(t, 2);
    if (ls) {
        if (!rs && is_order0(R)) return spread(t, 1);
        t->child(1) = collapse_if_split(take(t, 1));
    }
    if (rs) t->child(2) = collapse_if_split(take(t, 2));
    return t;
}

// A difference becomes the sum of a negation before its operands are split.
void enter3(modifier&, tree* t)
{
    // Done before the split, this lets split3 carry the sign into the parts: L - (a | b | c) is
    // combined as L + (-(a) | -(b) | -(c)), and sum3 has no difference to handle.
    if (t->op != ops::subop) return;
    t->child(2) = negated(take(t, 2));
    trees::set_op(t, ops::addop);
}

// The combination at a sum whose operands are already split.
tree* sum3(tree* t)
{
    tree* L = t->child(1);
    tree* R = t->child(2);
    if (time_dependent(L) || time_dependent(R)) { // a sum with a time part stays whole
        t->child(1) = collapse_if_split(take(t, 1));
        t->child(2) = collapse_if_split(take(t, 2));
        // A time-dependent first operand moves to second place. The exchange keeps the value
        // because enter3 has already removed the difference.
        if (time_dependent(t->child(1))) std::swap(t->child(1), t->child(2));
        return t;
    }
    const bool ls = is_op(L, ops::kkkord), rs = is_op(R, ops::kkkord);
    if (ls && rs) { // (a1 + a2, b1 + b2, c1 + c2)
        // In the sketch above, letters are slots and digits operands: b1 is L's second part, a2 is
        // R's first. The third slots are emptied first because L and R become two-operand sums. An
        // empty slot enters its sum as a null operand.
        tree* third = joined(ops::addop, take(L, 3), take(R, 3), t);
        tree* b1 = take(L, 2);
        tree* a2 = take(R, 1);
        L->child(2) = a2;
        R->child(1) = b1;
        trees::set_op(L, ops::addop);
        trees::set_op(R, ops::addop);
        trees::set_op(t, ops::kkkord);
        t->child(3) = third;
        return t;
    }
    if (ls || rs) {
        tree* s = ls ? L : R;
        tree* other = ls ? take(t, 2) : take(t, 1);
        const int slot = order_slot(other);
        if (!s->child(slot)) { // an empty slot takes the operand itself
            // Detaches the split node, which deleting t would otherwise release. Example: (p | q |
            // empty) + r with r of order 0 becomes (p | q | r).
            take(t, ls ? 1 : 2);
            s->child(slot) = other;
            trees::delete_tree(t);
            return s;
        }
        // With r of order 1 the same split gives (p | q + r | empty), t being reused as the inner
        // sum.
        t->child(1) = take(s, slot);
        t->child(2) = other;
        s->child(slot) = t;
        return s;
    }
    const int sl = order_slot(L), sr = order_slot(R);
    if (sl == sr) return t;
    // Both operands are taken out before either is placed, since one may go where the other stood:
    // with orders 1 and 2, a moves to slot 2 and b to slot 1.
    tree* a = take(t, 1);
    tree* b = take(t, 2);
    trees::set_op(t, ops::kkkord);
    t->child(sl) = a;
    t->child(sr) = b;
    return t;
}

tree* split3_operand(modifier& m, tree* t, const twoway*)
{
    return split3(m, t);
}

tree* join3(modifier&, tree* t, const twoway*)
{
    return is_sum(t) ? sum3(t) : product3(t);
}

const splitpass three_ways{walked_binop, enter3, split3_operand, join3};

// Returns a kkkord node if terms of different order could be separated, otherwise a tree that the
// caller places by order_slot. Apart from negations and chains, legal operators stay whole.
tree* split3(modifier& m, tree* t)
{
    if (!t) return t;
    if (t->opclass > weirdop || !legal_op(t->op)) treemods::illegal_operator(t);
    switch (t->opclass) {
    case unop: {
        if (t->op != ops::negateop) return t;
        tree* c = t->child(1) = split3(m, take(t, 1));
        if (!is_op(c, ops::kkkord)) return t;
        // c must be detached before t is deleted, or it would be released with it. The present
        // parts then get their own negations and empty slots stay empty.
        take(t, 1);
        trees::delete_tree(t);
        for (int k = 1; k <= 3; ++k)
            if (c->child(k)) c->child(k) = negated(take(c, k));
        return c;
    }
    case binop:
        if (walked_binop(t)) return split_chain(m, t, three_ways, nullptr);
        return t;
    case integrop:
        treemods::illegal_operator(t);
    case weirdop:
        if (t->op < ops::ifthen || t->op > ops::evalop || t->op == ops::pointvec ||
            t->op == ops::function || t->op == ops::argchain)
            treemods::illegal_operator(t);
        return t;
    default:
        return t;
    }
}

} // namespace

// The result is a kkkrhs node, with the dependent part in slot 1 and the rest in slot 2, or a tree
// without such a root if nothing was separated. Callers must test the op before reading the slots.
tree* treemods::segregate_rhs(modifier& m, tree* t)
{
    TraceGuard tg("treemods::segregate_rhs");
    return split2(m, t, rhs_split);
}

tree* treemods::segregate_time(modifier& m, tree* t)
{
    TraceGuard tg("treemods::segregate_time");
    return split2(m, t, time_split);
}

// Starts the walk at t without the null and legality checks of segregate_rhs, so t must be a
// non-null node with two operands.
tree* treemods::segregate_rhs_addop(modifier& m, tree* t)
{
    TraceGuard tg("treemods::segregate_rhs_addop");
    return sum2(m, t, rhs_split);
}

tree* treemods::segregate_time_addop(modifier& m, tree* t)
{
    TraceGuard tg("treemods::segregate_time_addop");
    return sum2(m, t, time_split);
}

// The slots of a kkkord result hold order 2 and above, order 1, and order 0; a slot without terms
// may be null.
tree* treemods::segregate_order(modifier& m, tree* t)
{
    TraceGuard tg("treemods::segregate_order");
    return split3(m, t);
}

// The root is entered like the other chain nodes, so a difference there becomes a sum too. t must
// not be null.
tree* treemods::segregate_order_addop(modifier& m, tree* t)
{
    TraceGuard tg("treemods::segregate_order_addop");
    return split_chain(m, t, three_ways, nullptr);
}

// (a | b | c) becomes (a + b) + c. Slot 3 is taken before set_op because node lives on as the
// two-operand sum a + b. Empty slots become null operands.
tree* treemods::collapse_order(tree* node)
{
    TraceGuard tg("treemods::collapse_order");
    tree* c = take(node, 3);
    trees::set_op(node, ops::addop);
    return joined(ops::addop, node, c, node);
}

// Takes t over and adds its terms to slots 1 to 3 of collector, which stays the caller's. Sum and
// negation nodes are released on the way.
void treemods::segregate_coord(modifier& m, tree* t, tree* collector, int variable, bool negate)
{
    TraceGuard tg("treemods::segregate_coord");
    (void)m;
    // Pairs a subtree with its sign in the whole sum, true meaning subtracted. a - (b - c) started
    // with false gives a false, b true, c false.
    std::vector<std::pair<tree*, bool>> work{{t, negate}};
    while (!work.empty()) {
        auto [n, neg] = work.back();
        work.pop_back();
        if (!n) continue;
        if (n->op == ops::negateop) {
            work.emplace_back(take(n, 1), !neg);
            trees::delete_tree(n);
            continue;
        }
        if (is_sum(n)) {
            // The second operand is pushed first, so that the first is popped first and terms
            // reach the collector in their written order.
            work.emplace_back(take(n, 2), n->op == ops::subop ? !neg : neg);
            work.emplace_back(take(n, 1), neg);
            trees::delete_tree(n);
            continue;
        }
        const tree* factor = n->op == ops::deriv ? n : trees::derivative_factor(n, variable);
        const int k = factor ? factor->dcoord[0] : 0;
        // Terms without a derivative in coordinate 1 to 3 are released and do not reach the
        // collector.
        if (k < 1 || k > 3) {
            trees::delete_tree(n);
            continue;
        }
        // The sum collected so far becomes the left operand. In an empty slot that is null, so a
        // negated first term stands as null - n.
        collector->child(k) = joined(neg ? ops::subop : ops::addop, take(collector, k), n, n);
    }
}

// ---------------------------------------------------------------- derivative normalisation

namespace {

// Takes operand over; where supplies just the script position.
tree* deriv_over(tree* operand, int k, const tree* where)
{
    tree* d = rdexpr::init_node(new tree, ops::deriv, where->pos);
    d->dcoord[0] = static_cast<std::uint8_t>(k);
    d->child(1) = operand;
    return d;
}

bool same_dcoord(const tree* a, const tree* b)
{
    return a->dcoord[0] == b->dcoord[0] && a->dcoord[1] == b->dcoord[1] &&
           a->dcoord[2] == b->dcoord[2];
}

// Reads the stored mark, which is why pullup_product calls classify_order before comparing orders.
// Null counts as 0.
int order_of(const tree* t)
{
    return t ? t->orderclass : 0;
}

// Pulls up the tree in slot k of node, where the node owns one there.
void pull_slot(modifier& m, tree* node, int k)
{
    if (k <= owned_slots(node) && node->child(k))
        node->child(k) = treemods::pullup(m, take(node, k));
}

// A chain of sums: the side operands, then the merges bottom-up, where
// deriv(F) op deriv(G) becomes deriv(F op G).
tree* pullup_sum(modifier& m, tree* t)
{
    // Records the way down a chain of sums, with the slot followed at each node, so that a long
    // chain needs no recursion per term. If both operands are sums, the second is left to
    // pull_slot.
    std::vector<std::pair<tree*, int>> spine;
    tree* n = t;
    for (;;) {
        const int k = is_sum(n->child(1)) ? 1 : is_sum(n->child(2)) ? 2 : 0;
        if (k == 0) break;
        spine.emplace_back(n, k);
        n = n->child(k);
    }
    auto merge = [&](tree* s) -> tree* {
        tree* a = s->child(1);
        tree* b = s->child(2);
        if (!is_op(a, ops::deriv) || !is_op(b, ops::deriv) || !same_dcoord(a, b)) return s;
        // Operands of different order are not put under one derivative; the sum then stays as it
        // is.
        if (treeclas::classify_order(m, a) != treeclas::classify_order(m, b)) return s;
        // G is taken out before its derivative node is deleted. s keeps its operator and becomes F
        // op G below a, so differences merge as well.
        tree* g = take(b, 1); // deriv(F) op deriv(G) -> deriv(F op G)
        trees::delete_tree(s->child(2));
        s->child(1) = take(a, 1);
        s->child(2) = g;
        a->child(1) = s;
        return a;
    };
    pull_slot(m, n, 1);
    pull_slot(m, n, 2);
    tree* result = merge(n);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
        // The slot is rewritten because merge may have returned a derivative instead of the sum.
        // dx(F) + dx(G) + dx(H) grows to dx(F + G), then to dx((F + G) + H).
        it->first->child(it->second) = result;
        pull_slot(m, it->first, 3 - it->second);
        result = merge(it->first);
    }
    return result;
}

// A product or quotient: distributed over a sum, its factors regrouped so
// that the one of the highest derivative order stands outside.
tree* pullup_product(modifier& m, tree* t)
{
    tree* L = t->child(1);
    tree* R = t->child(2);
    // A sum is distributed first and the result pulled up afresh. For a quotient this applies to
    // the dividend alone.
    if (t->op == ops::mulop && is_sum(R)) return treemods::pullup(m, trees::distribute_left(t));
    if (is_sum(L)) return treemods::pullup(m, trees::distribute_right(t));
    if (is_op(L, ops::mulop)) {
        treeclas::classify_order(m, t);
        tree* c1 = L->child(1);
        tree* c2 = L->child(2);
        // Regrouping needs one factor of higher order than the other. For (c1 * c2) / R with c1
        // higher, the result is c1 * (c2 / R); t keeps its operator and moves inside L.
        if (order_of(L) > order_of(R) && order_of(c1) != order_of(c2)) {
            take(t, 1);
            if (order_of(c1) > order_of(c2)) { // c1 * (c2 op R)
                L->child(2) = t;
                t->child(1) = c2;
                return treemods::pullup(m, L);
            }
            L->child(1) = t; // (c1 op R) * c2
            t->child(1) = c1;
            return treemods::pullup(m, L);
        }
        pull_slot(m, t, 1);
        pull_slot(m, t, 2);
        return t;
    }
    if (t->op == ops::mulop && (is_op(R, ops::mulop) || is_op(R, ops::divop))) {
        treeclas::classify_order(m, t);
        tree* c1 = R->child(1);
        tree* c2 = R->child(2);
        if (order_of(R) > order_of(L)) {
            // R keeps its own operator, so L * (c1 / c2) becomes c1 * (L / c2).
            if (order_of(c1) > order_of(c2)) { // c1 * (L op2 c2)
                take(t, 2);
                R->child(1) = take(t, 1);
                t->child(1) = c1;
                t->child(2) = R;
                return treemods::pullup(m, t);
            }
            // Excluded for a quotient, because its divisor c2 cannot be moved out as a factor.
            if (order_of(c2) > order_of(c1) && R->op == ops::mulop) { // c2 * (c1 * L)
                take(t, 2);
                R->child(2) = take(t, 1);
                t->child(1) = c2;
                t->child(2) = R;
                return treemods::pullup(m, t);
            }
        }
    }
    pull_slot(m, t, 1);
    pull_slot(m, t, 2);
    return t;
}

} // namespace

tree* treemods::pullup(modifier& m, tree* t)
{
    TraceGuard tg("treemods::pullup");
    if (!t) return t;
    if (t->opclass > weirdop || !legal_op(t->op)) illegal_operator(t);
    switch (t->opclass) {
    case leafop:
        // Turns the leaf's first derivative mark into a node and shifts the second down: marks 1,
        // 2 give a derivative in 1 over the leaf with mark 2.
        if ((t->op == ops::varble || t->op == ops::eigvec) && t->dcoord[0] != 0) {
            const int k = t->dcoord[0];
            t->dcoord[0] = t->dcoord[1];
            t->dcoord[1] = 0;
            return deriv_over(t, k, t);
        }
        return t;
    case unop:
        pull_slot(m, t, 1);
        // The negation node is reused below the derivative, which becomes the new root.
        if (t->op == ops::negateop && t->child(1) && t->child(1)->opclass == derivop) {
            tree* d = take(t, 1); // -(deriv F) -> deriv(-(F))
            t->child(1) = take(d, 1);
            d->child(1) = t;
            return d;
        }
        return t;
    case binop:
        if (is_sum(t)) return pullup_sum(m, t);
        if (t->op == ops::mulop || t->op == ops::divop) return pullup_product(m, t);
        return t;
    case derivop:
        if (t->op == ops::deriv) {
            // Moves the last coordinate into an inner derivative, one per call: 1, 2, 3 becomes 1,
            // 2 over a derivative in 3. The operand itself is not pulled up here.
            for (int i = 2; i >= 1; --i)
                if (t->dcoord[i]) {
                    t->child(1) = deriv_over(take(t, 1), t->dcoord[i], t);
                    t->dcoord[i] = 0;
                    break;
                }
        }
        return t;
    case vectorop:
        if (t->op == ops::vector)
            for (int k = 1; k <= owned_slots(t); ++k)
                pull_slot(m, t, k);
        return t;
    case weirdop:
        switch (t->op) {
        case ops::ifthen:
        case ops::swageif:
        case ops::rampif:
        case ops::sumop:
            pull_slot(m, t, 3);
            pull_slot(m, t, 1);
            pull_slot(m, t, 2);
            return t;
        case ops::evalop:
            return t;
        default:
            illegal_operator(t);
        }
    default: // integrals, complex values
        return t;
    }
}
