// treesegregate: the segregation passes of the formulation. An equation tree
// is split by the dependence of its terms on the variables (kkkrhs), by time
// derivatives (kkktime) and by derivative order (kkkord); the terms of a sum
// are filed by the coordinate of their derivative (kkkxyz); pullup brings the
// derivative nodes of each term to its top. A split node's value is the sum of
// its children; below the root every pass merges split nodes back into sums.
// The passes consume their trees and return the new roots; the trees must be
// classified for the criterion a pass uses.
#pragma once

struct modifier;
struct tree;

namespace treemods {

tree* segregate_rhs(modifier& m, tree* t);
tree* segregate_time(modifier& m, tree* t);
tree* segregate_order(modifier& m, tree* t);
// The combination at a sum or difference (t, whose operands are not yet split).
tree* segregate_rhs_addop(modifier& m, tree* t);
tree* segregate_time_addop(modifier& m, tree* t);
tree* segregate_order_addop(modifier& m, tree* t);
// kkkord(a, b, c) becomes (a + b) + c; returns the new root.
tree* collapse_order(tree* node);
// Files the terms of the sum t (consumed) into the collector's slots 1..3 by
// the first coordinate of their derivative factor for the variable.
void segregate_coord(modifier& m, tree* t, tree* collector, int variable, bool negate);
tree* pullup(modifier& m, tree* t);

} // namespace treemods
