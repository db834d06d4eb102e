// rdexpr: the script reader's actions of declarations, definitions,
// expressions, equations and loops. This header holds what they share: the
// construction of nodes at a script position, the constant folder through
// which every action turns an expression that must be constant into a number,
// the name-table steps of the actions, and the handlers that only pass a
// value on ("=" value, ", value", ON, OFF, "=" string). Nodes and trees handed
// to a function are taken over where it says so; name records belong to the
// scopes that hold them. The actions themselves are in rdexpr_vars.h
// (variables), rdexpr_defs.h (definitions), rdexpr_ops.h (expressions) and
// rdexpr_loops.h (REPEAT, SUM and strings).
#pragma once

#include "baselib/Thrower.h"
#include "reader/rdactions.h"
#include "trees/treeinit.h"

class bstring;
class idrec;
class idtable;
class parse_pde;
class SYMtable;
struct modifier;
struct parsecell;
struct tree;

namespace rdexpr {

// ---- nodes (init_node and init_realval: trees/treeinit.h)
// "Undefined Name: %s\n" with the name, at the position.
[[noreturn]] void undefined_name(const idrec* name, const Thrower& where);
// The tree of an operand cell, taken from it; a cell without one is an
// internal error (every expression action leaves a tree).
tree* operand(parsecell& cell);

// ---- constant folding
// The value of a tree that must be constant (taken over and freed): it is
// simplified and classified, "A Constant value is required" at the position
// unless it is a constant scalar, the parameters it refers to join the table's
// used set, and it is evaluated for the current region and stage.
double constize(parse_pde& pp, tree* t, const Thrower& where);
// The same for the cell's tree (taken from it) at the cell's position.
double constize(parse_pde& pp, parsecell& cell);
// True, and the value, when the simplified tree (left as it is) is constant;
// raises nothing.
bool if_constant(parse_pde& pp, const tree* t, double& value);
// A value the reader uses as an integer (a count, size, index, order or
// selector), truncated toward zero. A value beyond the range of a 32-bit
// integer is a script error at the position, never a silent clamp.
int whole_number(double value, const Thrower& where);
// Simplifies and classifies a tree (dependence and value class) for the
// current region; returns the new root (t: taken over).
tree* settle(parse_pde& pp, tree* t);

// ---- names
// The action context, with its compartment at the current region.
modifier& context(parse_pde& pp);
// The script's global scope (scope 1) and the record of a name there, or null.
idtable& global_scope(parse_pde& pp);
idrec* global_lookup(parse_pde& pp, const bstring& name);
// Enters the cell's name record into the scope (null: the innermost) and
// returns it. A name already known (of a class above NULL, or present in that
// scope) is "Name has already been defined" at the cell.
idrec* enter_name(parse_pde& pp, parsecell& cell, SYMtable* scope = nullptr);
// A new parameter of the name; more than 65535 parameters is a script error
// at the position.
int new_parameter(parse_pde& pp, idrec* name, const Thrower& where);
// A copy of the name that lives as long as the parser, for the payload of a
// node whose name record goes away with its scope.
const bstring* kept_name(parse_pde& pp, const bstring& name);

// ---- handlers that pass a value on
// ON, OFF: the cell's integer 1 or 0.
void onval(parse_pde& pp, parsecell* cell, int count);
void offval(parse_pde& pp, parsecell* cell, int count);
// "=" value and ", value": the value cell moves into the first.
void equalex(parse_pde& pp, parsecell* cell, int count);
void commex(parse_pde& pp, parsecell* cell, int count);
// "=" string and ", string": the first cell's text becomes the string's.
void copystring(parse_pde& pp, parsecell* cell, int count);

std::span<const rdactions::binding> bindings();

} // namespace rdexpr
