// treeexpand: the expansion of vector, array and matrix operators into
// components, in the problem's coordinate system: DIV, GRAD, CURL and DEL2,
// vector products, and array- and matrix-valued trees into lists of element
// trees. Every function consumes the tree it is given (or rewrites it in
// place) and returns the new root; metric and parameter trees are copied,
// never shared. The element lists passed in belong to the caller.
#pragma once

struct modifier;
struct tree;
class treevector;
class treevector2;

namespace treemods {

tree* expand_vecops(modifier& m, tree* t); // every vector operator of the tree
tree* expand_vcurl(modifier& m, tree* node);
tree* expand_vdiv(modifier& m, tree* node);
tree* expand_grad(modifier& m, tree* node);
// Element trees of a matrix- or array-valued tree (consumed) into rows or a
// list; the value class (Matrix 4, Array 3) is returned, 7 for a null tree.
// Uneven shapes are script errors at the node.
int expand_matrix(modifier& m, treevector2& rows, tree* t);
int expand_array(modifier& m, treevector& list, tree* t);
// Every vector must have scalar components.
void check_vectors(modifier& m, tree* t);
// Whether the two trees share a node (logged when they do).
bool crosslinked(modifier& m, const tree* a, const tree* b);

} // namespace treemods
