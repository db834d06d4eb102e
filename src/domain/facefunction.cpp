// domainspec: the implicit equation of a sidewall face, the vertical surface
// through its layer edge, with the gradient of that equation. F is zero on the
// surface and negative on the left of the edge's direction, and its gradient
// points to the right.
#include "baselib/TraceGuard.h"
#include "domain/domainspec.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"
#include "trees/trees.h"
#include "trees/treesimp.h"

namespace {

tree* num(double v)
{
    return trees::value_node(v);
}

tree* coord(int k)
{
    return trees::coord_node(new tree, k);
}

tree* bin(int op, tree* a, tree* b)
{
    return trees::pair_node(op, a, b);
}

tree* vec(tree* x, tree* y, tree* z)
{
    tree* v = trees::new_node(new tree, ops::vector, 0);
    v->child(1) = x;
    v->child(2) = y;
    v->child(3) = z;
    return v;
}

// (coordinate k - c)
tree* offset(int k, double c)
{
    return bin(ops::subop, coord(k), num(c));
}

// A leaf of the spline operators, bound to the edge's cubic segment (a view:
// the segment lives with the layer domain's edge).
tree* spline_leaf(int op, const cubicseg& seg)
{
    tree* t = trees::new_node(new tree, op, 0);
    t->slot[0].node = reinterpret_cast<tree*>(const_cast<cubicseg*>(&seg));
    return t;
}

} // namespace

void domainspec::face_function(facerec& face, const edgerec& e, modifier& m)
{
    TraceGuard tg("domainspec::face_function");
    tree* f = nullptr;
    tree* g = nullptr;
    switch (e.kind) {
    case edgekind::line:
        // (a x + b y) + c, gradient (a, b, 0)
        f = bin(ops::addop,
                bin(ops::addop, bin(ops::mulop, num(e.a), coord(1)),
                    bin(ops::mulop, num(e.b), coord(2))),
                num(e.c));
        g = vec(num(e.a), num(e.b), num(0.0));
        break;
    case edgekind::arc:
    case edgekind::erc: {
        // The untilted ellipse about the centre:
        // (ry/rx)/2 (x - cx)^2 + (rx/ry)/2 (y - cy)^2 - rx ry/2
        const arcrec& a = e.arc;
        const double p = a.ry / a.rx, q = a.rx / a.ry;
        f = bin(ops::subop,
                bin(ops::addop,
                    bin(ops::mulop, num(p / 2), trees::wrap_node(offset(1, a.cx), ops::square)),
                    bin(ops::mulop, num(q / 2), trees::wrap_node(offset(2, a.cy), ops::square))),
                num(a.rx * a.ry / 2));
        g = vec(bin(ops::mulop, num(p), offset(1, a.cx)), bin(ops::mulop, num(q), offset(2, a.cy)),
                num(0.0));
        if (a.sweep < 0) {
            f = trees::wrap_node(f, ops::negateop);
            g = trees::wrap_node(g, ops::negateop);
        }
        break;
    }
    case edgekind::cubic:
        f = spline_leaf(ops::cubicf, e.cubic);
        g = spline_leaf(ops::cubicg, e.cubic);
        break;
    default:
        Thrower::internal_error("Illegal Boundary Shape");
    }
    trees::release_tree(face.function);
    trees::release_tree(face.gradient);
    // The spline leaves are evaluated as they are.
    face.function = e.kind == edgekind::cubic ? f : treesimp::simplify(m, f);
    face.gradient = e.kind == edgekind::cubic ? g : treesimp::simplify(m, g);
    treeclas::classify_value(m, face.function);
    treeclas::classify_value(m, face.gradient);
}
