// rdexpr (calls): the trees of calls of built-in functions, differential
// operators and user-defined functions. The grammar picks a call rule by the
// number and kind of the arguments (expression, string, named point); each
// rule checks the count against the function's mask and builds its tree, or
// hands the call to the fit actions (rdexpr_fits.h). The result is left in the
// function name's cell with the position of the closing parenthesis; the
// argument trees are taken into it.
#pragma once

#include "reader/rdactions.h"

namespace rdexpr {

void fcall1(parse_pde& pp, parsecell* cell, int count);    // f(e)
void fcall1s(parse_pde& pp, parsecell* cell, int count);   // f(s)
void fcall1p(parse_pde& pp, parsecell* cell, int count);   // f(p)
void fcall2(parse_pde& pp, parsecell* cell, int count);    // f(e, e)
void fcall2s(parse_pde& pp, parsecell* cell, int count);   // f(e, s)
void fcall2si(parse_pde& pp, parsecell* cell, int count);  // f(s, e)
void fcall3(parse_pde& pp, parsecell* cell, int count);    // f(e, e, e)
void fcall3ss(parse_pde& pp, parsecell* cell, int count);  // f(e, s, s)
void fcall3si(parse_pde& pp, parsecell* cell, int count);  // f(e, s, e)
void fcall3is(parse_pde& pp, parsecell* cell, int count);  // f(e, e, s)
void fcall3sii(parse_pde& pp, parsecell* cell, int count); // f(s, e, e)
void fcall4(parse_pde& pp, parsecell* cell, int count);    // f(e, e, e, e)
void fcall4sss(parse_pde& pp, parsecell* cell, int count); // f(e, s, s, s)
void fcall4iss(parse_pde& pp, parsecell* cell, int count); // f(e, e, s, s)

// User functions: u(e  ...  , e  ...  ).
void ucall1(parse_pde& pp, parsecell* cell, int count);
void ucall2(parse_pde& pp, parsecell* cell, int count);
void ucall(parse_pde& pp, parsecell* cell, int count);

std::span<const rdactions::binding> call_bindings();

} // namespace rdexpr
