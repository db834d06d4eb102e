/*
 * Rewrites vector operators in an expression tree into plain derivatives and arithmetic, and
 * spreads matrix and array expressions out into one tree per element. expand_vecops walks the tree
 * and hands divergence, gradient, curl and Laplacian nodes to their own routines, which build
 * deriv nodes and, when the problem has a curvilinear metric, weave in its scale factors. dervec
 * moves a derivative inside a vector, and both the gradient and the divergence of a tensor rely on
 * it. The expanders take over the tree they are given, so callers must use the returned root or
 * the filled list in its place. The two checks at the end only inspect trees.
 */
#include "trees/treeexpand.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/metrics.h"
#include "trees/modifier.h"
#include "trees/paramtable.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/treeinit.h"
#include "trees/treemods.h"
#include "trees/trees.h"
#include "trees/treesimp.h"
#include "trees/treevector.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace {

// Bounds the child loops: at most slots 1 to 3 are treated as children, even when the arity is
// larger.
int owned_slots(const tree* node)
{
    return std::min<int>(node->arity, 3);
}

bool is_op(const tree* t, int op)
{
    return t && t->op == op;
}

// The coordinate system of the context's problem; null means Cartesian.
const metric* curvilinear(const modifier& m)
{
    const metric* c = m.coordinates();
    // A metric counts only with system 2 or above and h1 present. In the other cases the callers
    // see null and leave out the scale factors altogether.
    return c && c->system >= 2 && c->h1 ? c : nullptr;
}

// An absent metric factor stands for 1, so a product or quotient built with it keeps its value.
tree* copy(const tree* t)
{
    return t ? trees::copy_tree(t) : trees::value_node(1.0);
}

const tree* scale(const metric& c, int k)
{
    return k == 1 ? c.h1 : k == 2 ? c.h2 : c.h3;
}

// The factor that multiplies component k of a vector, or row k of a tensor, before a divergence
// differentiates it along k.
const tree* face(const metric& c, int k)
{
    return k == 1 ? c.h23 : k == 2 ? c.h13 : c.h12;
}

// d/dk over an operand (taken over), at the position of `where`.
tree* D(int k, tree* operand, const tree* where)
{
    // `where` supplies only the source position for later error messages. It is not linked into
    // the new node, so it may be the operand itself.
    tree* d = rdexpr::init_node(new tree, ops::deriv, where ? where->pos : Thrower());
    d->dcoord[0] = static_cast<std::uint8_t>(k);
    d->child(1) = operand;
    return d;
}

// Takes over both operands; a caller that needs one of them again must pass a copy.
tree* binary(int op, tree* a, tree* b, const tree* where)
{
    tree* t = rdexpr::init_node(new tree, op, where ? where->pos : Thrower());
    t->child(1) = a;
    t->child(2) = b;
    return t;
}

// Detaches a child so that it has one owner at a time: deleting the node afterwards does not reach
// the child, and the slot stays empty until a replacement is stored.
tree* take(tree* node, int k)
{
    tree* c = node->child(k);
    node->child(k) = nullptr;
    return c;
}

tree* vector3(tree* a, tree* b, tree* c, const tree* where)
{
    tree* v = rdexpr::init_node(new tree, ops::vector, where ? where->pos : Thrower());
    v->child(1) = a;
    v->child(2) = b;
    v->child(3) = c;
    v->valueclass = Vector;
    return v;
}

[[noreturn]] void trap(const tree* node)
{
    if (FILE* dbf = threadinfo::current()->dbf) {
        std::fputs("TRAP ILLEGAL EXPAND_VECOPS\n", dbf);
        std::fflush(dbf);
    }
    treemods::illegal_operator(node);
}

// Works from the inside out: the operand is expanded and simplified first, so a nested case such
// as div(grad(u)) reaches the outer operator with its inner vector already built.
tree* expand_derivative(modifier& m, tree* node)
{
    node->child(1) = treesimp::simplify(m, treemods::expand_vecops(m, take(node, 1)));
    switch (node->op) {
    case ops::vdiv:
        return treemods::expand_vdiv(m, node);
    case ops::grad:
        return treemods::expand_grad(m, node);
    case ops::vcurl: {
        tree* x = node->child(1);
        if (!is_op(x, ops::vector)) x = node->child(1) = treesimp::vectorize(m, take(node, 1));
        // In a two-dimensional problem a scalar operand of curl is read as the third component, so
        // s becomes (0, 0, s) and the general three-component rule applies. Without a problem, or
        // in another dimension, it stays scalar and ends in the error below.
        if (!is_op(x, ops::vector) && treeclas::classify_value(m, x) == Scalar && m.problem &&
            m.dimension(0) == 2) {
            node->child(1) =
                vector3(trees::value_node(0.0), trees::value_node(0.0), take(node, 1), x);
            x = node->child(1);
        }
        if (!is_op(x, ops::vector)) trees::node_error(node, "Curl requires vector argument");
        return treesimp::simplify(m, treemods::expand_vcurl(m, node));
    }
    case ops::del2:
        if (is_op(node->child(1), ops::vector)) return treesimp::del2vec(m, node);
        // The Laplacian of a scalar is built as div(grad(u)): the node itself turns into the grad,
        // and its expansion is wrapped in a new vdiv. Vector operands have gone to del2vec before
        // this point.
        trees::set_op(node, ops::grad);
        node = treemods::expand_grad(m, node);
        return treemods::expand_vdiv(m, trees::wrap_node(node, ops::vdiv));
    default:
        return node;
    }
}

tree* expand_vector_op(modifier& m, tree* node)
{
    // Operands are expanded before the operator is looked at, because vectorize and v_products
    // below work on their expanded form.
    for (int k = 1; k <= owned_slots(node); ++k)
        if (node->child(k)) node->child(k) = treemods::expand_vecops(m, take(node, k));
    switch (node->op) {
    case ops::vdot:
    case ops::vcross: {
        node->child(1) = treesimp::vectorize(m, take(node, 1));
        node->child(2) = treesimp::vectorize(m, take(node, 2));
        std::uint8_t changed = 0;
        return treesimp::v_products(m, node, changed);
    }
    case ops::vlength:
    case ops::vlength2:
    case ops::vncomp:
    case ops::vtcomp:
        node->child(1) = treesimp::vectorize(m, take(node, 1));
        return node;
    default:
        return node;
    }
}

// The two-operand chain through which the walk continues without recursion.
int chain_child(const tree* node)
{
    // The left operand wins when both are two-operand nodes; the right one is then a side operand
    // and is expanded by recursion. Zero means that the chain ends here.
    const tree* l = node->child(1);
    const tree* r = node->child(2);
    if (l && l->opclass == binop) return 1;
    if (r && r->opclass == binop) return 2;
    return 0;
}

} // namespace

// Dispatches on the operator class and returns the new root, which may differ from `t`. Null gives
// null. An operator outside the known classes, or one without a rule here, ends in trap, which
// does not return.
tree* treemods::expand_vecops(modifier& m, tree* t)
{
    TraceGuard tg("treemods::expand_vecops");
    if (!t) return nullptr;
    if (t->opclass > weirdop || !legal_op(t->op)) trap(t);
    switch (t->opclass) {
    case leafop:
        return t;
    case unop:
    case integrop:
        t->child(1) = expand_vecops(m, take(t, 1));
        return t;
    case binop: {
        // A chain of two-operand nodes: the side operands are expanded, the
        // chain itself is followed by the loop.
        for (tree* n = t; n && n->opclass == binop;) {
            // A long sum such as ((a+b)+c)+d nests to the left, so following it in a loop keeps
            // the recursion depth from growing with its length. The chain nodes stay where they
            // are and only their side operands are replaced, which is why `t` remains the root.
            const int k = chain_child(n);
            if (k != 1 && n->child(1)) n->child(1) = expand_vecops(m, take(n, 1));
            if (k != 2 && n->child(2)) n->child(2) = expand_vecops(m, take(n, 2));
            if (k == 0) break;
            n = n->child(k);
        }
        return t;
    }
    case derivop:
        return expand_derivative(m, t);
    case complexop:
        if (t->op == ops::complex0) return t;
        t->child(1) = expand_vecops(m, take(t, 1));
        if (t->arity == 2) t->child(2) = expand_vecops(m, take(t, 2));
        return t;
    case vectorop:
        if (t->op == ops::nullvector || t->op == ops::unormop) return t;
        return expand_vector_op(m, t);
    default:
        switch (t->op) {
        case ops::ifthen:
        case ops::swageif:
        case ops::rampif:
        case ops::sumop:
            t->child(3) = expand_vecops(m, take(t, 3));
            t->child(1) = expand_vecops(m, take(t, 1));
            t->child(2) = expand_vecops(m, take(t, 2));
            return t;
        case ops::pointval:
        case ops::nodexyz:
        case ops::function:
            return t;
        case ops::evalop:
            t->child(1) = expand_vecops(m, take(t, 1));
            return t;
        default:
            trap(t);
        }
    }
}

// Builds the curl from copies of the components and then frees the node with the originals. One
// component gives the constant 0, two give a single scalar, three give a vector. For (-y, x) in
// Cartesian coordinates the scalar is dx/dx - d(-y)/dy = 1 + 1 = 2.
tree* treemods::expand_vcurl(modifier& m, tree* node)
{
    TraceGuard tg("treemods::expand_vcurl");
    tree* v = node->child(1);
    if (!is_op(v, ops::vector)) trees::node_error(node, "Curl requires vector argument");
    v->dcoord[0] = v->dcoord[1] = v->dcoord[2] = 0;
    v->dvar = 0;
    const int n = owned_slots(v);
    const metric* c = curvilinear(m);
    // These pointers are borrowed: the vector keeps its components until the node is deleted at
    // the end. Each component can enter two derivatives, so `ca` makes a fresh copy for each use.
    tree* a[4] = {nullptr, v->child(1), v->child(2), n >= 3 ? v->child(3) : nullptr};
    auto ca = [&](int i) { return trees::copy_tree(a[i]); };
    // d(h_i a_i)/dx_k in a curvilinear system, d(a_i)/dk otherwise
    auto dha = [&](int i, int k) {
        tree* x = ca(i);
        if (c) x = binary(ops::mulop, copy(scale(*c, i)), x, node);
        return D(k, x, node);
    };
    tree* result = nullptr;
    if (n == 1) {
        trees::make_constant(node, 0.0);
        return node;
    }
    if (n == 2) {
        // The component normal to the plane: d(h2 a2)/dx1 - d(h1 a1)/dx2, which a curvilinear
        // system further multiplies by h3 and divides by jac.
        tree* diff = binary(ops::subop, dha(2, 1), dha(1, 2), node);
        if (c)
            diff =
                binary(ops::divop, binary(ops::mulop, copy(c->h3), diff, node), copy(c->jac), node);
        result = diff;
    } else if (n == 3) {
        // The indices run cyclically: each component k takes the next two directions i and j as
        // d(h_j a_j)/dx_i - d(h_i a_i)/dx_j. Swapping the operands of a subtraction would flip the
        // sign of that component.
        tree* x = binary(ops::subop, dha(3, 2), dha(2, 3), node);
        tree* y = binary(ops::subop, dha(1, 3), dha(3, 1), node);
        tree* z = binary(ops::subop, dha(2, 1), dha(1, 2), node);
        if (c) {
            x = binary(ops::mulop, copy(c->h1), x, node);
            y = binary(ops::mulop, copy(c->h2), y, node);
            z = binary(ops::mulop, copy(c->h3), z, node);
        }
        result = vector3(x, y, z, node);
        // The quotient is placed around the whole vector, so the root passed to simplify is a
        // divop here and a vector node in the Cartesian case.
        if (c) result = binary(ops::divop, result, copy(c->jac), node);
    } else {
        Thrower::internal_error("BAD METRIC");
    }
    trees::delete_tree(node);
    return treesimp::simplify(m, result);
}

// A vector gives the scalar sum of its component derivatives, a tensor the vector sum of its row
// derivatives. In a curvilinear system component or row k is first multiplied by its face factor,
// and the whole sum is divided by jac. For (x, 2y, 3z) in Cartesian coordinates the result is 1 +
// (2 + 3) = 6.
tree* treemods::expand_vdiv(modifier& m, tree* node)
{
    TraceGuard tg("treemods::expand_vdiv");
    tree* r = node->child(1);
    if (!is_op(r, ops::vector) && !is_op(r, ops::tensor))
        r = node->child(1) = treesimp::vectorize(m, take(node, 1));
    if (!is_op(r, ops::vector) && !is_op(r, ops::tensor))
        trees::node_error(r ? r : node, "Divergence requires a Vector argument");
    const metric* c = curvilinear(m);
    tree* result = nullptr;
    if (r->op == ops::tensor) {
        // Going from the last row to the first and putting each new term in front gives d1 + (d2 +
        // d3), the same shape as in the vector case.
        for (int k = owned_slots(r); k >= 1; --k) {
            tree* row = take(r, k);
            if (!row) continue;
            if (c) row = binary(ops::mulop, copy(face(*c, k)), row, node);
            // Multiplying by the face factor puts a mulop on top of the row. It goes through
            // vectorize first because dervec distributes a derivative only over a vector node.
            tree* d = treesimp::dervec(m, treesimp::vectorize(m, row), k);
            result = result ? binary(ops::addop, d, result, node) : d;
        }
        // A tensor whose rows are all empty still has to yield a vector, so the null vector stands
        // for the sum.
        if (!result) result = trees::new_node(new tree, ops::nullvector, 0);
        if (c) result = binary(ops::divop, result, copy(c->jac), node);
    } else {
        if (r->arity != 3) trees::node_error(node, "deficient vector dimension");
        // The components move out of the vector into the new derivatives, so deleting the node
        // below frees only what is left of it. A missing component is replaced by 0 in the loop.
        tree* a[4] = {nullptr, take(r, 1), take(r, 2), take(r, 3)};
        tree* d[4] = {};
        for (int k = 1; k <= 3; ++k) {
            tree* x = a[k] ? a[k] : trees::value_node(0.0);
            if (c) x = binary(ops::mulop, copy(face(*c, k)), x, node);
            d[k] = D(k, x, node);
        }
        result = binary(ops::addop, d[1], binary(ops::addop, d[2], d[3], node), node);
        if (c) result = binary(ops::divop, result, copy(c->jac), node);
    }
    trees::delete_tree(node);
    return treesimp::simplify(m, result);
}

// A scalar u gives the vector of its three derivatives, a vector gives a tensor whose row k is the
// derivative along coordinate k. expand_vdiv relies on that row order. All three directions are
// built whatever the dimension of the problem.
tree* treemods::expand_grad(modifier& m, tree* node)
{
    TraceGuard tg("treemods::expand_grad");
    if (!node || node->op != ops::grad) Thrower::parse_error_noloc("ILLEGAL EXPAND_GRAD");
    if (m.problem && m.dimension(0) == 0) Thrower::internal_error("NULL DIMENSION");
    const metric* c = curvilinear(m);
    tree* u = node->child(1);
    if (is_op(u, ops::vector)) {
        tree* t = rdexpr::init_node(new tree, ops::tensor, node->pos);
        t->valueclass = Tensor;
        for (int k = 1; k <= 3; ++k) {
            // The first two rows work on copies and the last one takes the original, so `u` must
            // not be used after the third pass begins.
            tree* operand = k < 3 ? trees::copy_tree(u) : take(node, 1);
            tree* row = treesimp::dervec(m, operand, k);
            if (is_op(row, ops::vector))
                for (int j = 1; j <= owned_slots(row); ++j)
                    if (row->child(j))
                        row->child(j) =
                            binary(ops::divop, take(row, j),
                                   c ? copy(scale(*c, k)) : trees::value_node(1.0), node);
            t->child(k) = treesimp::simplify(m, row);
        }
        trees::delete_tree(node);
        return t;
    }
    // Copies for the second and third derivatives are made while the node still holds u; the node
    // itself is reused below as the derivative along the first coordinate.
    tree* gy = D(2, trees::copy_tree(u), node);
    tree* gz = D(3, trees::copy_tree(u), node);
    tree* v = rdexpr::init_node(new tree, ops::vector, node->pos);
    // The classes are taken over before set_op turns the node from a grad into a deriv.
    v->rhsclass = node->rhsclass;
    v->timeclass = node->timeclass;
    v->orderclass = node->orderclass;
    v->valueclass = Vector;
    trees::set_op(node, ops::deriv);
    node->dcoord[0] = 1;
    node->dcoord[1] = node->dcoord[2] = 0;
    node->dvar = 0;
    tree* g[4] = {nullptr, node, gy, gz};
    for (int k = 1; k <= 3; ++k)
        v->child(k) = c ? binary(ops::divop, g[k], copy(scale(*c, k)), node) : g[k];
    return treesimp::simplify(m, v);
}

// ---------------------------------------------------------------- vectors of the simplifier

tree* treesimp::dervec(modifier& m, tree* d)
{
    // Moves a derivative inside a vector: d(a1, a2, a3)/dk becomes (da1/dk, da2/dk, da3/dk). In a
    // curvilinear system the unit vectors can change along k too, so the product rule adds a term
    // a_i * dunit[i][k] for each component present.
    TraceGuard tg("treesimp::dervec");
    if (!d || d->op != ops::deriv) Thrower::parse_error_noloc("ILLEGAL DERVEC");
    tree* v = take(d, 1);
    if (!is_op(v, ops::vector)) {
        // With nothing to distribute over, the operand goes back and the derivative is returned as
        // it came.
        d->child(1) = v;
        return d;
    }
    const int k = d->dcoord[0];
    const int n = owned_slots(v);
    tree* a[4] = {nullptr, nullptr, nullptr, nullptr};
    // Kept aside undifferentiated for the unit vector terms, since the originals are about to be
    // wrapped in derivatives.
    for (int i = 1; i <= n; ++i)
        a[i] = v->child(i) ? trees::copy_tree(v->child(i)) : nullptr;
    bool reused = false;
    for (int i = 1; i <= n; ++i) {
        tree* c = take(v, i);
        if (!c) continue;
        // The first component present reuses the node `d` and the later ones get copies of it. If
        // no component is present, `d` was never linked into the result and is deleted after the
        // loop.
        tree* di = reused ? trees::copy_node(d) : d;
        reused = true;
        di->child(1) = c;
        v->child(i) = di;
    }
    if (!reused) trees::delete_tree(d);
    const metric* c = curvilinear(m);
    tree* result = v;
    if (c) {
        v->arity = 3;
        if (k >= 1 && k <= 3 && c->varies[k]) {
            tree* extra = nullptr;
            for (int i = n; i >= 1; --i) {
                if (!a[i]) continue;
                tree* term = binary(ops::mulop, a[i], copy(c->dunit[i][k]), v);
                // The copy now belongs to the term. Clearing the entry keeps the cleanup loop at
                // the end from deleting it; copies that went into no term are freed there.
                a[i] = nullptr;
                extra = extra ? binary(ops::addop, term, extra, v) : term;
            }
            if (extra) result = binary(ops::addop, v, extra, v);
        }
    }
    for (tree*& t : a)
        trees::delete_tree(t);
    return simplify(m, result);
}

tree* treesimp::dervec(modifier& m, tree* v, int k)
{
    TraceGuard tg("treesimp::dervec");
    return dervec(m, D(k, v, v));
}

// In Cartesian coordinates the operator applies to each component separately: (a, b) becomes (del2
// a, del2 b), with the del2 nodes left unexpanded in the result. An operand that is not a vector
// is put back and the node returned unchanged.
tree* treesimp::del2vec(modifier& m, tree* node)
{
    TraceGuard tg("treesimp::del2vec");
    if (curvilinear(m)) {
        // Differentiating by component would miss the changing unit vectors, so the node is
        // rewritten as div(grad(v)); expand_vecops then goes through the tensor that expand_grad
        // builds from a vector.
        trees::set_op(node, ops::grad);
        return treemods::expand_vecops(m, trees::wrap_node(node, ops::vdiv));
    }
    tree* v = take(node, 1);
    if (!is_op(v, ops::vector)) {
        node->child(1) = v;
        return node;
    }
    bool reused = false;
    for (int i = 1; i <= owned_slots(v); ++i) {
        tree* c = take(v, i);
        if (!c) continue;
        tree* di = reused ? trees::copy_node(node) : node;
        reused = true;
        di->child(1) = c;
        v->child(i) = di;
    }
    if (!reused) trees::delete_tree(node);
    return v;
}

// ---------------------------------------------------------------- arrays and matrices

namespace {

const paramrec* parameter(const modifier& m, const tree* node)
{
    // Parameter indices start at 1, so 0 or less counts as undefined, as does a context without a
    // parameter table.
    if (!m.params || node->index < 1 || node->index > m.params->count())
        Thrower::internal_error("UNDEFINED PARAM");
    return (*m.params)[node->index];
}

bool by_element(int op)
{
    return op == ops::addop || op == ops::subop || op == ops::mulop || op == ops::divop;
}

void release_rows(treevector2& rows)
{
    rows.release(true);
}

} // namespace

// Fills `rows` with one tree per element, consumes `t` and returns Matrix; a null tree returns
// BADVALUE and leaves `rows` alone. The operand is expanded first and the operator is then applied
// to each element, so nested expressions build up from the leaves.
int treemods::expand_matrix(modifier& m, treevector2& rows, tree* t)
{
    TraceGuard tg("treemods::expand_matrix");
    if (!t) return BADVALUE;
    trees::consumed guard(t);
    switch (t->opclass) {
    case leafop: {
        if (t->op != ops::matrixref) illegal_operator(t);
        const paramrec* p = parameter(m, t);
        // The rows of the current compartment are used only if the parameter is compartmental, the
        // compartment number is within range and its entry is not empty. Otherwise the general
        // rows of the parameter apply.
        const bool own = p->compartmental && m.compartment > 0 &&
                         m.compartment <= p->comprows.count() && p->comprows[m.compartment].count();
        rows.copy(own ? p->comprows[m.compartment] : p->rows);
        trees::delete_tree(t);
        return Matrix;
    }
    case unop: {
        expand_matrix(m, rows, take(t, 1));
        if (t->op == ops::transposop) {
            // The transpose is done in place, which works only if each row is as long as the
            // number of rows.
            const int n = rows.count();
            for (int i = 1; i <= n; ++i)
                if (rows[i].count() != n) {
                    release_rows(rows);
                    trees::node_error(t, "TRANSPOSE requires a square MATRIX");
                }
            for (int i = 1; i <= n; ++i)
                for (int j = 1; j < i; ++j)
                    std::swap(rows[i][j], rows[j][i]);
        } else {
            for (int i = 1; i <= rows.count(); ++i)
                for (int j = 1; j <= rows[i].count(); ++j) {
                    // The operand has been taken out of `t`, which now serves as a pattern: each
                    // element gets its own operator node, so a minus over (a, b) becomes (-a, -b).
                    tree* e = trees::copy_node(t);
                    e->child(1) = rows[i][j];
                    rows[i][j] = e;
                }
        }
        trees::delete_tree(t);
        return Matrix;
    }
    case binop: {
        tree* a = t->child(1);
        tree* b = t->child(2);
        const int ca = treeclas::classify_value(m, a);
        const int cb = treeclas::classify_value(m, b);
        const bool scalar_a = ca == Scalar || ca == Complex;
        const bool scalar_b = cb == Scalar || cb == Complex;
        if (scalar_a && cb == Matrix) {
            // Division is refused with the scalar on the left, while the matrix / scalar case
            // below accepts it.
            if (t->op != ops::addop && t->op != ops::subop && t->op != ops::mulop)
                trees::node_error(t, "Operator cannot be expanded by element");
            expand_matrix(m, rows, take(t, 2));
            for (int i = 1; i <= rows.count(); ++i)
                for (int j = 1; j <= rows[i].count(); ++j)
                    rows[i][j] = binary(t->op, trees::copy_tree(a), rows[i][j], t);
        } else if (ca == Matrix && scalar_b) {
            if (!by_element(t->op)) trees::node_error(t, "Operator cannot be expanded by element");
            expand_matrix(m, rows, take(t, 1));
            for (int i = 1; i <= rows.count(); ++i)
                for (int j = 1; j <= rows[i].count(); ++j)
                    rows[i][j] = binary(t->op, rows[i][j], trees::copy_tree(b), t);
        } else if (ca == Matrix && cb == Matrix) {
            // mulop between two matrices multiplies matching elements; it is not the row by column
            // product.
            if (!by_element(t->op)) trees::node_error(t, "Operator cannot be expanded by element");
            treevector2 other;
            expand_matrix(m, rows, take(t, 1));
            expand_matrix(m, other, take(t, 2));
            // The number of rows is compared first, and the loop runs only while `even` holds, so
            // other[i] is not indexed beyond its end when `other` is shorter.
            bool even = other.count() == rows.count();
            for (int i = 1; even && i <= rows.count(); ++i)
                even = rows[i].count() == other[i].count();
            if (!even) {
                release_rows(other);
                release_rows(rows);
                trees::node_error(t, "MATRIX Length Mismatch");
            }
            for (int i = 1; i <= rows.count(); ++i)
                for (int j = 1; j <= rows[i].count(); ++j) {
                    rows[i][j] = binary(t->op, rows[i][j], other[i][j], t);
                    // The element now belongs to the new node; clearing the slot keeps
                    // release_rows from reaching it.
                    other[i][j] = nullptr;
                }
            release_rows(other);
        } else {
            illegal_operator(t);
        }
        trees::delete_tree(t);
        return Matrix;
    }
    default:
        illegal_operator(t);
    }
}

// The counterpart of expand_matrix for a flat list, with the same rules for null input,
// compartments and ownership. It also accepts a matrix times an array through mulmulop, which
// again yields an array.
int treemods::expand_array(modifier& m, treevector& list, tree* t)
{
    TraceGuard tg("treemods::expand_array");
    if (!t) return BADVALUE;
    trees::consumed guard(t);
    switch (t->opclass) {
    case leafop: {
        if (t->op != ops::arrayref) illegal_operator(t);
        const paramrec* p = parameter(m, t);
        const bool own = p->compartmental && m.compartment > 0 &&
                         m.compartment <= p->compitems.count() &&
                         p->compitems[m.compartment].count();
        list.copy(own ? p->compitems[m.compartment] : p->items);
        trees::delete_tree(t);
        return Array;
    }
    case unop:
        expand_array(m, list, take(t, 1));
        for (int i = 1; i <= list.count(); ++i) {
            tree* e = trees::copy_node(t);
            e->child(1) = list[i];
            list[i] = e;
        }
        trees::delete_tree(t);
        return Array;
    case binop: {
        tree* a = t->child(1);
        tree* b = t->child(2);
        const int ca = treeclas::classify_value(m, a);
        const int cb = treeclas::classify_value(m, b);
        if (ca == Array && cb == Scalar && by_element(t->op)) {
            expand_array(m, list, take(t, 1));
            for (int i = 1; i <= list.count(); ++i)
                list[i] = binary(t->op, list[i], trees::copy_tree(b), t);
        } else if (ca == Scalar && cb == Array && by_element(t->op)) {
            expand_array(m, list, take(t, 2));
            for (int i = 1; i <= list.count(); ++i) {
                // Unlike with matrices, division with the scalar on the left is accepted, so 6 /
                // (2, 3) becomes (6 / 2, 6 / 3).
                tree* e = trees::copy_node(t);
                e->child(1) = trees::copy_tree(a);
                e->child(2) = list[i];
                list[i] = e;
            }
        } else if (ca == Array && cb == Array && by_element(t->op)) {
            treevector other;
            expand_array(m, list, take(t, 1));
            expand_array(m, other, take(t, 2));
            if (other.count() != list.count()) {
                other.release(true);
                list.release(true);
                trees::node_error(t, "ARRAY Length Mismatch");
            }
            for (int i = 1; i <= list.count(); ++i) {
                list[i] = binary(t->op, list[i], other[i], t);
                other[i] = nullptr;
            }
            other.release(true);
        } else if (ca == Matrix && cb == Array && t->op == ops::mulmulop) {
            treevector2 rows;
            treevector w;
            expand_matrix(m, rows, take(t, 1));
            expand_array(m, w, take(t, 2));
            // Each row must be as long as the array, and a matrix without rows is rejected as a
            // mismatch.
            bool even = rows.count() >= 1;
            for (int i = 1; even && i <= rows.count(); ++i)
                even = rows[i].count() == w.count();
            if (!even) {
                rows.release(true);
                w.release(true);
                trees::node_error(t, "MATRIX/ARRAY Length Mismatch");
            }
            // The result has one entry per matrix row, whatever the length of the array, so the
            // list is emptied and created anew.
            list.release(true);
            list.create(rows.count(), 0);
            for (int i = 1; i <= rows.count(); ++i) {
                // Element i is the sum of row[k] * w[k], with each new product put in front. Row
                // (1, 2) with the array (5, 6) gives 2*6 + 1*5 = 17. Row elements are used once
                // and are moved; those of `w` serve each row and are copied.
                tree* sum = binary(ops::mulop, rows[i][1], trees::copy_tree(w[1]), t);
                rows[i][1] = nullptr;
                for (int k = 2; k <= w.count(); ++k) {
                    sum = binary(ops::addop,
                                 binary(ops::mulop, rows[i][k], trees::copy_tree(w[k]), t), sum, t);
                    rows[i][k] = nullptr;
                }
                list[i] = sum;
            }
            rows.release(true);
            w.release(true);
        } else {
            illegal_operator(t);
        }
        trees::delete_tree(t);
        return Array;
    }
    default:
        illegal_operator(t);
    }
}

// ---------------------------------------------------------------- checks

void treemods::check_vectors(modifier& m, tree* t)
{
    TraceGuard tg("treemods::check_vectors");
    // An explicit stack replaces recursion. Children are pushed last to first, so the leftmost is
    // examined first and the first offending vector in reading order is the one reported.
    std::vector<tree*> work{t};
    while (!work.empty()) {
        tree* n = work.back();
        work.pop_back();
        if (!n) continue;
        if (n->op == ops::vector) {
            for (int k = 1; k <= owned_slots(n); ++k)
                if (n->child(k) && treeclas::classify_value(m, n->child(k)) != Scalar)
                    trees::node_error(n, "a vector must have scalar components");
            // The components have just been classified as scalar, and the walk does not go below
            // them.
            continue;
        }
        for (int k = owned_slots(n); k >= 1; --k)
            work.push_back(n->child(k));
    }
}

// Tells whether the two trees share a node, which would break single ownership and lead to a
// double delete. Nodes are compared by address, so equal but separately built trees are not
// linked, while a tree compared with itself is. Null on either side gives false.
bool treemods::crosslinked(modifier& m, const tree* a, const tree* b)
{
    TraceGuard tg("treemods::crosslinked");
    (void)m;
    if (!a || !b) return false;
    std::vector<const tree*> in_a;
    std::vector<const tree*> work{a};
    while (!work.empty()) {
        const tree* n = work.back();
        work.pop_back();
        in_a.push_back(n);
        for (int k = 1; k <= owned_slots(n); ++k)
            if (n->child(k)) work.push_back(n->child(k));
    }
    // Sorting the addresses from the first tree lets each node of the second be looked up by
    // binary search instead of comparing all pairs.
    std::sort(in_a.begin(), in_a.end());
    work.assign(1, b);
    while (!work.empty()) {
        const tree* n = work.back();
        work.pop_back();
        if (std::binary_search(in_a.begin(), in_a.end(), n)) {
            if (FILE* dbf = threadinfo::current()->dbf) {
                std::fprintf(dbf, "\n\n=================\n");
                std::fprintf(dbf, "CROSS-LINKED TREES %p : %p\n", (const void*)n, (const void*)n);
                trees::print_tree(a, dbf, "T1");
                trees::print_tree(b, dbf, "T2");
            }
            return true;
        }
        for (int k = 1; k <= owned_slots(n); ++k)
            if (n->child(k)) work.push_back(n->child(k));
    }
    return false;
}
