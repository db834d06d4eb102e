// rdexpr (loops and strings): REPEAT ... ENDREPEAT, SUM and the string items.
// A REPEAT loop is no structure: its header pushes a loop record (on the
// formulation's loop stack) and opens a scope for the loop name, and each
// ENDREPEAT either ends the loop or moves the lexer back to the end of the
// header, so that the body is read again with the next value. SUM builds one
// Sum() node whose name lives in a scope of the SUM's own. String items build
// texts from strings, string names and numbers ($).
#pragma once

#include "reader/rdactions.h"

namespace rdexpr {

void repeater(parse_pde& pp, parsecell* cell, int count);   // REPEAT n = a TO b
void repeatbyto(parse_pde& pp, parsecell* cell, int count); // REPEAT n = a BY s TO b
void repeattoby(parse_pde& pp, parsecell* cell, int count); // REPEAT n = a TO b BY s
void endrepeat(parse_pde& pp, parsecell* cell, int count);  // ENDREPEAT
void sumheader(parse_pde& pp, parsecell* cell, int count);  // SUM ( n , a , b ,
void sumend(parse_pde& pp, parsecell* cell, int count);     // expression )
void usestring(parse_pde& pp, parsecell* cell, int count);  // a string name
void sumstring(parse_pde& pp, parsecell* cell, int count);  // string + item
void dollar0(parse_pde& pp, parsecell* cell, int count);    // $
void dollar1(parse_pde& pp, parsecell* cell, int count);    // $ [ width ]
void intstring(parse_pde& pp, parsecell* cell, int count);  // $ operand

std::span<const rdactions::binding> loop_bindings();

} // namespace rdexpr
