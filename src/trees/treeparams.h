// treeparams: parameters, user functions, ARRAY and MATRIX elements and fit
// operands in trees, for the current compartment of a context: the expansion
// of references into the trees they stand for, its variant that turns chosen
// names into argument slots and the substitution of those slots, searches
// through definitions, and the small conversions the formulation applies to
// equation trees. Functions that take a tree and return one consume it, also
// when they fail: the tree given is then released.
#pragma once

class bstringvector;
class idrec;
class nvector;
class treevector;
struct modifier;
struct tree;
struct tablerec;

namespace treemods {

tree* copy_params(modifier& m, tree* t);
// names: 1-based list of count (at most 4) name records.
tree* intercept_params(modifier& m, tree* t, idrec* const* names, int count);
tree* arg_substitute(modifier& m, tree* t, const tree* first, const tree* second);
void find_fits(modifier& m, nvector& list, const tree* t);
const tree* find_op(modifier& m, const tree* t, int op);
void substitute(modifier& m, tree* t, int from, int to, int index, const void* payload);
void motion_convert(modifier& m, tree* t);
tree* floatdt(modifier& m, tree* t, int variable, const tree* replacement);
tree* dimensionalize(modifier& m, tree* t, int dimension);
tree* complex_branch(modifier& m, tree* t);

} // namespace treemods

// The context's own searches, modifier::find_table and modifier::planarize,
// are defined with these (modifier.h).
