// switches: the SELECT section of a script. Its options set the run controls
// of the problem (fem/runsettings.h) by name: numeric options, on/off options
// and solver-method options, each row of the option tables naming the control
// it sets and what else it does. DEBUG (...) sets debug levels, PRINT (...)
// the print switches, DELETE (...) names files the job deletes when it closes,
// ALIAS (...) renames a coordinate. Every value belongs to the run being read;
// nothing here is kept between runs. The tables are constant; the controls
// belong to the problem.
#pragma once

#include "reader/rdactions.h"

#include <cstdio>

class Thrower;
class pdedat;
struct runsettings;

namespace switches {

// ---- the handlers of the SELECT rules
void startselect(parse_pde& pp, parsecell* cell, int count);  // SELECT
void selector(parse_pde& pp, parsecell* cell, int count);     // name [[=] ON|OFF]
void selectval(parse_pde& pp, parsecell* cell, int count);    // name = value
void selectlit(parse_pde& pp, parsecell* cell, int count);    // name number
void selectstring(parse_pde& pp, parsecell* cell, int count); // name [=] 'string'
void selectdt(parse_pde& pp, parsecell* cell, int count);     // DELTAT = value
void selectalias(parse_pde& pp, parsecell* cell, int count);  // ALIAS (name) 'string'
void alignswitch(parse_pde& pp, parsecell* cell, int count);  // ALIGN_MESH
void setdelete(parse_pde& pp, parsecell* cell, int count);    // DELETE (... name ...)
void setdbident(parse_pde& pp, parsecell* cell, int count);   // a DEBUG or PRINT item
void setdebug(parse_pde& pp, parsecell* cell, int count);     // DEBUG (... flag ...)
void setdebugint(parse_pde& pp, parsecell* cell, int count);  // DEBUG (... flag = n ...)
void setprint(parse_pde& pp, parsecell* cell, int count);     // PRINT (... item ...)

// ---- the steps behind them
// A numeric option; "Undefined SELECTOR" at the position for another name.
void selectvalue(parse_pde& pp, const char* name, double value, const Thrower& where);
// An on/off or method option (value 1 on, 0 off); "Undefined SELECTOR" likewise.
void selectbool(parse_pde& pp, const char* name, int value, const Thrower& where);
// The debug levels of a DEBUG flag; "BAD DEBUG FLAG" at the position otherwise.
void dbsetter(pdedat* problem, const char* flag, int value, const Thrower& where);

// ---- for the checker and the tests
// Writes "NAME = value" for every numeric, on/off and method option, in the
// order of the tables; with changed_only, only those whose control differs
// from its preset.
void print_controls(FILE* out, const runsettings& c, bool changed_only);
// The numbers of numeric options, on/off options and debug flags.
int numeric_count();
int onoff_count();
int debug_count();

std::span<const rdactions::binding> bindings();

} // namespace switches
