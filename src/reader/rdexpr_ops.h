// rdexpr (expressions): the actions that turn the expression rules into
// trees: operators and signs, groups, the COMPLEX, VECTOR and TENSOR
// constructors, IF-THEN-ELSE, names (with the default names R, THETA,
// STARTTIME, ENDTIME, ERRLIM, XERRLIM, TERRLIM, ERROR and the time name),
// old values and indexed names, literals and the special words. An
// expression's tree travels in its cell (owned) with a running real value
// beside it; operands are taken from their cells into the new node.
#pragma once

#include "reader/rdactions.h"

namespace rdexpr {

// A + B, A - B, A * B, A *+ B, A ** B, A / B, A // B, A ^ B
void plus(parse_pde& pp, parsecell* cell, int count);
void minus(parse_pde& pp, parsecell* cell, int count);
void times(parse_pde& pp, parsecell* cell, int count);
void timesplus(parse_pde& pp, parsecell* cell, int count);
void timestimes(parse_pde& pp, parsecell* cell, int count);
void divide(parse_pde& pp, parsecell* cell, int count);
void divdiv(parse_pde& pp, parsecell* cell, int count);
void power(parse_pde& pp, parsecell* cell, int count);
// + A, - A at the start of an expression
void plusterm(parse_pde& pp, parsecell* cell, int count);
void minusterm(parse_pde& pp, parsecell* cell, int count);
// ( A ), ( IF ... )
void groupex(parse_pde& pp, parsecell* cell, int count);
void groupif(parse_pde& pp, parsecell* cell, int count);
// COMPLEX (A, B); VECTOR with one to three values; TENSOR with two or three rows
void cxprimary(parse_pde& pp, parsecell* cell, int count);
void vec1(parse_pde& pp, parsecell* cell, int count);
void vec2(parse_pde& pp, parsecell* cell, int count);
void vec3(parse_pde& pp, parsecell* cell, int count);
void unormal(parse_pde& pp, parsecell* cell, int count);
// IF C, IF C THEN A (refused), IF C THEN A ELSE B
void ifex(parse_pde& pp, parsecell* cell, int count);
void ifthenex(parse_pde& pp, parsecell* cell, int count);
void ifthenelse(parse_pde& pp, parsecell* cell, int count);
// names
void identifier(parse_pde& pp, parsecell* cell, int count);
void default_names(parse_pde& pp, parsecell& cell);
void oldvar(parse_pde& pp, parsecell* cell, int count);    // name # n
void indexed(parse_pde& pp, parsecell* cell, int count);   // name [ k ]
void mindexed(parse_pde& pp, parsecell* cell, int count);  // name [ I, J ]
void matrixcol(parse_pde& pp, parsecell* cell, int count); // name [ *, J ]
void matrixrow(parse_pde& pp, parsecell* cell, int count); // name [ I, * ]
// literals
void literal(parse_pde& pp, parsecell* cell, int count);
void litint(parse_pde& pp, parsecell* cell, int count);
void litflt(parse_pde& pp, parsecell* cell, int count);
// LAMBDA, MODE, STAGE, DELTAT, DELTAT # n, VOLJ, JUMP (v), SIZEOF (a), CONST (A)
void lambdavar(parse_pde& pp, parsecell* cell, int count);
void modevar(parse_pde& pp, parsecell* cell, int count);
void stagevar(parse_pde& pp, parsecell* cell, int count);
void dtvar(parse_pde& pp, parsecell* cell, int count);
void olddtvar(parse_pde& pp, parsecell* cell, int count);
void voljvar(parse_pde& pp, parsecell* cell, int count);
void jumper(parse_pde& pp, parsecell* cell, int count);
void arraylength(parse_pde& pp, parsecell* cell, int count);
void constfun(parse_pde& pp, parsecell* cell, int count);

std::span<const rdactions::binding> expression_bindings();

} // namespace rdexpr
