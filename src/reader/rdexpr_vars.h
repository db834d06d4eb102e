// rdexpr (variables): the VARIABLES and GLOBAL VARIABLES sections, the
// problem's coordinate names, time dependence and title. Each declaration
// appends variable records to the problem's variable vector and enters the
// names in the script's scopes; the qualifiers act on the variable declared
// last. The records belong to the problem, the name records to the scopes.
#pragma once

#include "reader/rdactions.h"

class Thrower;
class idrec;

namespace rdexpr {

// ---- section heads
void startvar(parse_pde& pp, parsecell* cell, int count);    // VARIABLES
void scalarvar(parse_pde& pp, parsecell* cell, int count);   // GLOBAL / SCALAR VARIABLES
void endvar(parse_pde& pp, parsecell* cell, int count);      // the end of the section
void titlestring(parse_pde& pp, parsecell* cell, int count); // TITLE

// ---- declarations and qualifiers
void newvar1(parse_pde& pp, parsecell* cell, int count);     // name
void newvarmin(parse_pde& pp, parsecell* cell, int count);   // (THRESHOLD = v)
void newvarex1(parse_pde& pp, parsecell* cell, int count);   // (v)
void buggervar(parse_pde& pp, parsecell* cell, int count);   // (SIMPLEX)
void errwtvar(parse_pde& pp, parsecell* cell, int count);    // (ERRWEIGHT = v)
void newvarrg1(parse_pde& pp, parsecell* cell, int count);   // (RANGE = v): refused
void newvarrg2(parse_pde& pp, parsecell* cell, int count);   // (RANGE = a, b): refused
void newvarex2(parse_pde& pp, parsecell* cell, int count);   // (a, b): refused
void newvarry(parse_pde& pp, parsecell* cell, int count);    // = ARRAY [n]
void complexvar2(parse_pde& pp, parsecell* cell, int count); // = COMPLEX (re, im)
void vectorvar2(parse_pde& pp, parsecell* cell, int count);  // = VECTOR (c) or (c1, c2)
void vectorvar3(parse_pde& pp, parsecell* cell, int count);  // = VECTOR (c1, c2, c3)
void newmover(parse_pde& pp, parsecell* cell, int count);    // = MOVE (x)
void movewarning(parse_pde& pp, parsecell* cell, int count); // MOVE: the coordinates are built

// ---- helpers of the other actions
// A variable record for the cell's name record (class Variable, a Real Zero
// payload); returns its number, which becomes the current variable.
int newvar(parse_pde& pp, parsecell& cell, const Thrower& where);
// An element reference name[index] of a variable array: the cell's name
// record is replaced by the element's, which is returned ("Undefined Name" at
// the cell when there is none); null, and the cell unchanged, for any name
// that is no variable array. The index cell's tree is folded (taken).
idrec* indexed_var(parse_pde& pp, parsecell& cell, parsecell& index);
// Coordinate name of axis 1..3 (space) or 4 (time): the cell's string in upper
// case, or its identifier.
void set_coordname(parse_pde& pp, int axis, parsecell& cell);
// Builds the coordinate system once; the stage count takes the smallest
// number of staged values when no stages were selected.
void build_coords(parse_pde& pp);
// A time-dependent problem needs a time range ("No Time Range Has been
// Specified"); allow_preset takes a preset end time instead.
void tcheck(parse_pde& pp, const Thrower& where, bool allow_preset);
// The problem becomes time dependent (a time derivative or the time name was read).
void set_timedep(parse_pde& pp, const Thrower& where);

std::span<const rdactions::binding> variable_bindings();

} // namespace rdexpr

namespace rdomain {

// The number of the variable the cell names ("The name of a VARIABLE is
// required" at the cell otherwise), with its class and name record.
int varnum(parse_pde& pp, parsecell& cell, int& cls, idrec*& name);

} // namespace rdomain
