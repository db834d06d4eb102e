// treesimp: algebraic simplification of expression trees. simplify rewrites a
// tree bottom-up by fixed rules until nothing changes: constants are folded,
// neutral elements removed, signs pulled out, common factors cancelled, integer
// powers made explicit, and complex pairs, vectors and tensors combined part by
// part. Trees are edited in place and the new root is returned: the caller owns
// it and must store it (the old root may be gone). Also here: the explicit
// vector and tensor forms of a tree and their products, and the derivatives
// of vectors that the operator expansion (treeexpand.h) shares.
#pragma once

#include <cstdint>

struct modifier;
struct tree;

namespace treesimp {

// Simplifies the tree and returns its new root; null gives null. `changed` is
// set to 1 when anything was rewritten and is never cleared. A chain of one
// associative operator is walked without a recursion level per term.
tree* simplify(modifier& m, tree* t, std::uint8_t& changed);
tree* simplify(modifier& m, tree* t);
// The same for a node whose present children are already simplified: only
// the node's own rule runs, unless it rewrites the node.
tree* simplify_node(modifier& m, tree* t, std::uint8_t& changed);

// The rules, each for one node whose children are simplified; each returns
// the node that takes its place and sets `changed` when it rewrote.
tree* negations(modifier& m, tree* node, std::uint8_t& changed);
tree* mult_signs(modifier& m, tree* node, std::uint8_t& changed);
tree* products(modifier& m, tree* node, std::uint8_t& changed);
tree* quotients(modifier& m, tree* node, std::uint8_t& changed);
tree* relations(modifier& m, tree* node, std::uint8_t& changed);
tree* intpowers(modifier& m, tree* node, std::uint8_t& changed);
tree* powerfuns(modifier& m, tree* node, std::uint8_t& changed);
tree* sums(modifier& m, tree* node, std::uint8_t& changed);
tree* differences(modifier& m, tree* node, std::uint8_t& changed);
tree* v_products(modifier& m, tree* node, std::uint8_t& changed);
tree* t_select(modifier& m, tree* node, std::uint8_t& changed);
tree* v_select(modifier& m, tree* node, std::uint8_t& changed);

// Removes one factor equal to x from the product in the node's left (right)
// child; false when there is none.
bool left_cancel(modifier& m, tree* node, const tree* x);
bool right_cancel(modifier& m, tree* node, const tree* x);

// Values of the node's built-in function for constant arguments.
double funeval(modifier& m, const tree* node, double x);
double funeval2(modifier& m, const tree* node, double a, double b);

// The tree in explicit tensor (vector) form where its parts allow it; the tree
// is taken over and the new root returned.
tree* tensorize(modifier& m, tree* t);
tree* vectorize(modifier& m, tree* t);

// Dot products of a vector with a tensor (v.T when transposed, else T.v) and
// of two tensors; the operands are read, T and B are transposed in place.
tree* vtdot(modifier& m, const tree* node, const tree* v, tree* T, bool transposed);
tree* ttdot(modifier& m, const tree* node, const tree* A, tree* B);

// The derivative of a vector: d is a `deriv` node over a vector (taken over);
// with an axis, the vector is wrapped in a new `deriv` node along it first.
// In a curvilinear system the derivatives of the unit vectors are added.
tree* dervec(modifier& m, tree* d);
tree* dervec(modifier& m, tree* v, int k);
// DEL2 of a vector (the node, taken over).
tree* del2vec(modifier& m, tree* node);

} // namespace treesimp
