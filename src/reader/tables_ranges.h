// tables (coordinate ranges): the ranges of the forms computed over coordinate
// values, name (values), name (ARRAY name) or an ARRAY name alone, which the
// ARRAY and MATRIX definitions over ranges share with TABULATE. Each range
// enters its name, as a function argument, into the scope that the form
// opened, so that the form's expression reads it as argument 1, 2 or 3, and
// leaves its values, folded to numbers, in its cell (numbers1).
#pragma once

#include "reader/rdactions.h"

class idrec;

namespace tables {

void coordrange1(parse_pde& pp, parsecell* cell, int count); // name ( values )
void coordrange2(parse_pde& pp, parsecell* cell, int count); // name ( ARRAY name )
void coordrange3(parse_pde& pp, parsecell* cell, int count); // ARRAY name alone

// The range name of the cell becomes the next argument of the form (its own
// record is remembered for the expression's interception).
void tabulation_arg(parse_pde& pp, parsecell& name);

std::span<const rdactions::binding> range_bindings();

} // namespace tables
