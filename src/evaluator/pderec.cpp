// The FIT operator's element trees for a basis.
#include "evaluator/pderec.h"

#include "baselib/TraceGuard.h"
#include "problem/pdedat.h"
#include "trees/tree.h"
#include "trees/trees.h"

namespace {

// The basis function of the basis, differentiated along coordinate k (0: none).
tree* basis_leaf(int basis, int k)
{
    tree* b = trees::new_node(new tree, ops::febasis, basis);
    if (k > 0) trees::add_derivative(b, k);
    return b;
}

} // namespace

void pderec::make_fitrees(pdedat* p, int basis)
{
    TraceGuard tg("pderec::make_fitrees");
    const int dim = p->dimension < 1 ? 1 : p->dimension > 3 ? 3 : p->dimension;
    p->fit_mass.reset(trees::wrap_node(basis_leaf(basis, 0), ops::integral), trees::release_part);
    // The integral of a derivative is weighted by the same derivative of the
    // test function (a dotted integral).
    auto dotted = [&](int k) {
        tree* t = trees::wrap_node(basis_leaf(basis, k), ops::integral);
        trees::add_derivative(t, k);
        return t;
    };
    tree* stiff = dotted(1);
    for (int k = 2; k <= dim; ++k)
        stiff = trees::pair_node(ops::addop, stiff, dotted(k));
    p->fit_stiff.reset(stiff, trees::release_part);
    tree* grad = trees::new_node(new tree, ops::vector, 0);
    grad->arity = static_cast<std::uint8_t>(dim);
    for (int k = 1; k <= dim; ++k)
        grad->child(k) = basis_leaf(basis, k);
    p->fit_bdry.reset(trees::wrap_node(trees::wrap_node(grad, ops::vncomp), ops::bintegral),
                      trees::release_part);
}
