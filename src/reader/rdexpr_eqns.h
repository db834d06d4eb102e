// rdexpr (equations): INITIAL VALUES, INITIAL EQUATIONS, EQUATIONS with their
// THEN and FINALLY groups, CONSTRAINTS, RESOLVE and FRONT, and the relations
// of IF conditions. Each equation is tied to the variable it determines: its
// tree (left - right) goes into the formulation's equation vector at that
// variable's number (a global variable's into the global-variable equations),
// and the variable's number into the group being read. The formulation owns
// the trees; the problem owns the groups.
#pragma once

#include "reader/rdactions.h"

class pdedat;

namespace rdexpr {

// INITIAL VALUES.
void startinitial(parse_pde& pp, parsecell* cell, int count);   // INITIAL VALUES
void initial(parse_pde& pp, parsecell* cell, int count);        // name = expression
void indexedinitial(parse_pde& pp, parsecell* cell, int count); // name [k] = expression
void initialambda(parse_pde& pp, parsecell* cell, int count);   // LAMBDA = expression
void stageinit(parse_pde& pp, parsecell* cell, int count);      // name = STAGED: refused

// INITIAL EQUATIONS and EQUATIONS.
void startiniteq(parse_pde& pp, parsecell* cell, int count); // INITIAL EQUATIONS
void starteq(parse_pde& pp, parsecell* cell, int count);     // EQUATIONS
void startlageq(parse_pde& pp, parsecell* cell, int count);  // LAGRANGIAN EQUATIONS
void starteuleq(parse_pde& pp, parsecell* cell, int count);  // EULERIAN EQUATIONS
void groupeq(parse_pde& pp, parsecell* cell, int count);     // THEN, FINALLY, a second "="
void equation(parse_pde& pp, parsecell* cell, int count);    // left = right
void equation2(parse_pde& pp, parsecell* cell, int count);   // tag: left = right
void eqtag(parse_pde& pp, parsecell* cell, int count);       // name : or name [k] :
void eqnum(parse_pde& pp, parsecell* cell, int count);       // the end of EQUATIONS
void eqnum1(parse_pde& pp, parsecell* cell, int count);      // the same after a separator

// CONSTRAINTS, RESOLVE and FRONT.
void startconstraint(parse_pde& pp, parsecell* cell, int count); // CONSTRAINTS
void constraint1(parse_pde& pp, parsecell* cell, int count);     // integrals = value
void constraint2(parse_pde& pp, parsecell* cell, int count);     // , integral = value
void resolve1(parse_pde& pp, parsecell* cell, int count);        // RESOLVE (expression)
void resolvewt(parse_pde& pp, parsecell* cell, int count);       // RESOLVE (expression, weight)
void frontdef(parse_pde& pp, parsecell* cell, int count);        // FRONT (expression, value)

// Relations of IF conditions.
void relation1(parse_pde& pp, parsecell* cell, int count); // a relation b
void reland(parse_pde& pp, parsecell* cell, int count);    // c AND d
void relor(parse_pde& pp, parsecell* cell, int count);     // c OR d
void relnot(parse_pde& pp, parsecell* cell, int count);    // NOT c

// Empties what these actions fill, before a parse: the equations, initial
// values, constraints and fit records of the formulation and the problem's
// equation groups and fit lists.
void clear_equations(pdedat* problem);

std::span<const rdactions::binding> equation_bindings();

} // namespace rdexpr
