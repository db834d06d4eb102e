// treeweak: the weak (Galerkin) form of the spatial part of an equation. The
// terms are distributed into a body (an `integral` node whose child 1
// accumulates the terms integrated against the test function) and a flux
// collector (a `kkkxyz` node whose child k accumulates the terms integrated
// against the test function's derivative along k); terms with derivatives of
// higher order are integrated by parts. Body and collectors belong to the
// caller; the distributed tree is consumed.
#pragma once

struct modifier;
struct tree;

namespace treemods {

void galerkinize(modifier& m, tree* t, tree* body, tree* flux, bool firstparts);
void galerkint(modifier& m, tree* t, tree* body, tree* flux, bool negative, bool firstparts);
void by_parts(modifier& m, tree* term, tree* body, tree* flux, bool negative);
// flux child k := op(flux child k, term) for k 1..3; any other k drops the term.
void add_to_tbody(modifier& m, tree* flux, tree* term, int op, int k);
// The product's second factor wrapped in d/dk, then body child 1 := op(body child 1, product).
void add_to_tgal(modifier& m, tree* body, tree* product, int op, int k);
// The sum over k = 1..dimension of op-integrals (first dcoord k) of the two
// collectors' slots k, copied; the collectors are not consumed.
tree* combine_xyz(modifier& m, const tree* flux1, const tree* flux2, int op);

} // namespace treemods
