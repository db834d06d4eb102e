// rdexpr (definitions): the DEFINITIONS section and the definitions of region
// blocks: named expressions, strings and points, names declared without a
// value, user functions with their argument scope, and staged values. Every
// definition becomes a parameter of the problem's parameter table (which owns
// its trees) and a name record in the script's scopes. A definition's result
// cell keeps the name (borrowed) and, in its integer, the definition's kind:
// 0 expression, 1 point, 2 string.
#pragma once

#include "reader/rdactions.h"

namespace rdexpr {

void startdef(parse_pde& pp, parsecell* cell, int count);         // DEFINITIONS
void declare(parse_pde& pp, parsecell* cell, int count);          // name
void define(parse_pde& pp, parsecell* cell, int count);           // name = expression
void namestring(parse_pde& pp, parsecell* cell, int count);       // name = 'string'
void namepoint(parse_pde& pp, parsecell* cell, int count);        // name = POINT (...)
void cascade(parse_pde& pp, parsecell* cell, int count);          // name = definition
void redefine_builtin(parse_pde& pp, parsecell* cell, int count); // built-in = ...: refused

// User functions: f ( a, b ) = expression or string.
void deffunc(parse_pde& pp, parsecell* cell, int count); // f (
void defarg1(parse_pde& pp, parsecell* cell, int count); // the first argument
void defarg2(parse_pde& pp, parsecell* cell, int count); // , a further argument
void lastarg(parse_pde& pp, parsecell* cell, int count); // )
void fdefine(parse_pde& pp, parsecell* cell, int count); // header = expression
void sdefine(parse_pde& pp, parsecell* cell, int count); // header = string

// Staged values: name = STAGED ( v1, v2 ... [BY step TO end] ).
void stage1(parse_pde& pp, parsecell* cell, int count);  // the first value
void stage2(parse_pde& pp, parsecell* cell, int count);  // , value
void stage2a(parse_pde& pp, parsecell* cell, int count); // value
void stage3(parse_pde& pp, parsecell* cell, int count);  // BY step TO end
void stagex(parse_pde& pp, parsecell* cell, int count);  // ) in DEFINITIONS
void stagex1(parse_pde& pp, parsecell* cell, int count); // ) in SELECT

std::span<const rdactions::binding> definition_bindings();

} // namespace rdexpr
