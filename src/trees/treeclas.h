// treeclas: classification of expression trees. Four passes fill the class
// fields of every node they visit, children before parents -- dependence, time,
// derivative order and value class -- and return the class of the root; value
// classification is also the type check of the script language. They run in a
// tree-operation context (modifier), whose call-argument stack they use; the
// trees stay their owners'.
#pragma once

struct modifier;
struct tree;

namespace treeclas {

int classify_rhs(modifier& m, tree* t);   // 0 for a null tree
int classify_time(modifier& m, tree* t);  // 0 for a null tree
int classify_order(modifier& m, tree* t); // dependence classes must be set
int classify_value(modifier& m, tree* t); // BADVALUE for a null tree

// The merge of the children's classes into one node's class.
int classmerge_rhs(const tree* node);
int classmerge_time(const tree* node);
int classmerge_order(const tree* node);

// Dependence class of a table's argument descriptor.
int tableclass(modifier& m, int code);
// Dependence class of a vector (`vxcomp` .. `vzcomp`) or tensor (`txxcomp` ..
// `tzzcomp`) component selection.
int vcompclass(modifier& m, tree* node);
int tcompclass(modifier& m, tree* node);

} // namespace treeclas
