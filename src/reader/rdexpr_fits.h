// rdexpr (fits): the calls whose value comes from a fit record of the problem
// (fem/fitting.h): integrals over regions, surfaces, boundaries and time, FIT,
// SAVE and LUMP, global and time extrema and their places, the positions of
// named boundaries, JACOBIAN terms and values at points (VAL). Each finds or
// makes the record of its key and leaves in the result cell a leaf of its op
// whose index is the record's number. The fit table owns the records and
// their operand trees; the cells' trees are taken.
#pragma once

#include "reader/rdactions.h"

class Thrower;

namespace rdexpr {

// The integral routine: the argument's tree is simplified and classified, the
// record of (tree, selectors, names, kind) found or made, and a leaf of the
// kind at the argument's position left in the result cell; returns the
// record's number. One selector and one name; two selectors and two names;
// two selectors and three names.
int make_fitint(parse_pde& pp, parsecell& result, parsecell& arg, int number, const char* name,
                int op);
int make_fitint_1(parse_pde& pp, parsecell& result, parsecell& arg, int number1, int number2,
                  const char* name1, const char* name2, int op);
int make_fitint_2(parse_pde& pp, parsecell& result, parsecell& arg, int number1, int number2,
                  const char* name1, const char* name2, const char* name3, int op);

// An integral call of the built-in whose op is `function` (volint: INTEGRAL,
// areaint: AINTEGRAL, surfint: SINTEGRAL, bdryint: BINTEGRAL, timeint:
// TINTEGRAL): the weight, the kind by the problem's dimension, and the record
// with the selectors (two names at most with two selectors; three with the
// three-name form).
void integral(parse_pde& pp, parsecell& result, parsecell& arg, int function, int number1,
              int number2, const char* const names[3], int selectors);

// FIT, SAVE, LUMP and the extrema with one argument; FIT with a weight.
void fit_function(parse_pde& pp, parsecell& result, parsecell& arg);
void weighted_fit(parse_pde& pp, parsecell& result, parsecell& f, parsecell& w);
// JACOBIAN (u, v) of two bare variables.
void jacobian(parse_pde& pp, parsecell& result, parsecell& u, parsecell& v);
// XBOUNDARY, YBOUNDARY, ZBOUNDARY of a boundary name, with no, one or two
// coordinates (the values not written are zero); ZBOUNDARY (n) of a surface.
void boundary_position(parse_pde& pp, parsecell& result, parsecell& name, parsecell* a,
                       parsecell* b);
void surface_position(parse_pde& pp, parsecell& result, parsecell& n);

// VAL and EVAL at a point given by its coordinates or by name.
void valpoint(parse_pde& pp, parsecell* cell, int count);
void valpointid(parse_pde& pp, parsecell* cell, int count);

std::span<const rdactions::binding> fit_bindings();

} // namespace rdexpr
