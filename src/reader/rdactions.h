// rdactions: the action dispatch of the script parser. Every grammar rule
// names its handler in reader/pde.grammar; the generated header pde_tables.h
// gives each handler name an action code (pde_grammar::act_rdexpr_plus ...).
// A module binds its handlers to their codes in a list of its own, and the
// dispatch calls the bound handler of each reduction; a code that no module
// binds yet is only counted (parse_pde::unbuilt) and shows in the trace.
//
// How a handler is filled in (for example rdexpr::plus):
//   1. declare and define it in its module with the handler signature:
//        void rdexpr::plus(parse_pde& pp, parsecell* cell, int count);
//      cell[0] is the result cell, which already holds the value of the rule's
//      first symbol; cell[1..count] are the other symbols of the right side,
//      in rule order (pde.grammar shows which rules share the handler);
//   2. add {pde_grammar::act_rdexpr_plus, rdexpr::plus} to the module's list
//      (rdexpr::bindings() in rdexpr.cpp; a new module adds its list to
//      rdactions.cpp).
// After the handler, cells 1..count are released: a handler takes over what
// it keeps (parsecell::take_expr, take_name, parsecell::move).
#pragma once

#include <span>

class parse_pde;
struct parsecell;

namespace rdactions {

using handler = void (*)(parse_pde& pp, parsecell* cell, int count);

struct binding
{
    int action; // pde_grammar::act_...
    handler fn;
};

// The bound handler of an action code, or none.
handler find(int action);
// Calls the handler of the action on the cells first .. first + count of the
// value stack and releases cells first + 1 .. first + count.
void dispatch(parse_pde& pp, int action, int first, int count);
// The handler name of an action code ("" for 0 and unknown codes).
const char* action_name(int action);

} // namespace rdactions
