// treedif: symbolic differentiation of expression trees, along a coordinate
// (k = 1..4 for X, Y, Z, T) or with respect to a problem variable (k = -v, in
// which every occurrence of v becomes the basis leaf `febasis`). Leaves that
// cannot be differentiated symbolically carry their derivatives as tags.
// differ consumes its tree and returns the simplified derivative, owned by
// the caller; the only effects beyond it are tags on leaves and the VAL
// derivative trees stored in fit records.
#pragma once

struct modifier;
struct tree;

namespace treedif {

tree* differ(modifier& m, tree* t, int k);
// Resolves every `deriv` node of the tree (consumed); returns the new root.
tree* differ_tree(modifier& m, tree* t);
// The three first derivatives of a scalar tree as a new vector; of a gradient
// vector (gx, gy, gz) the vector (d gx/dx, d gx/dy, d gy/dy). The tree is read.
tree* gradient3(modifier& m, const tree* t);

// The rules that have routines of their own; each takes the node (consumed).
tree* differ_sqrt(modifier& m, tree* node, int k);
tree* differ_vlength(modifier& m, tree* node, int k);
tree* differ_tan(modifier& m, tree* node, int k, int cosine_op);
tree* differ_tanh(modifier& m, tree* node, int k);
tree* differ_asin(modifier& m, tree* node, int k);
tree* differ_ln(modifier& m, tree* node, int k);
tree* differ_erf(modifier& m, tree* node, int k);
tree* differ_cexp(modifier& m, tree* node, int k);
tree* differ_bes(modifier& m, tree* node, int k);
tree* differ_intpower(modifier& m, tree* node, int k);
tree* differ_power(modifier& m, tree* node, int k);
tree* differ_switch(modifier& m, tree* node, int k);
tree* differ_fuzz(modifier& m, tree* node, int k);
tree* differ_table(modifier& m, tree* node, int k);
// The derivative of one table argument (its descriptor) along k; a new tree.
tree* differ_arg(modifier& m, int descriptor, int k, const tree* where);

} // namespace treedif
