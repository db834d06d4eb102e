// treeterms: term rewrites of the trees module, used by the weak-form
// construction to split expressions: distributing an operator over a sum or a
// vector, summing a vector's components, and selecting terms by time
// derivative, basis function or derivative of a variable. All of them edit the
// tree in place; dropped nodes are released.
#pragma once

class nvector;
struct tree;

namespace trees {

// p OP (x, y[, z]) becomes (p OP x, copy(p) OP y[, copy(p) OP z]) in the right
// operand's node, which is returned; distribute_right mirrors it.
tree* distribute_left(tree* node);
tree* distribute_right(tree* node);
// A node of three operands (a, b, c) becomes (a + b) + c, of two a + b.
tree* sum_components(tree* node);
// The most components of a `vector` node in the tree, 0 without one.
int vector_width(const tree* t);
// The first reference to a variable of the list, or null.
tree* find_variable_use(tree* t, const nvector& list);

// Term selections; each returns whether the tree still holds the selected kind
// of term, terms without one being dropped from sums.
bool coefficient_of(tree* t, int var, int c1, int c2);
bool keep_time_basis(tree* t);
bool keep_space_basis(tree* t);
bool keep_time_terms(tree* t);
void lambda_to_one(tree* t);
void basis_to_constant(tree* t);
// The derivative factor of a product or quotient for the variable; when there
// is none the node becomes the constant 0 and is returned.
tree* derivative_factor(tree* node, int var);

} // namespace trees
