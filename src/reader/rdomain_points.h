// rdomain (points): point forms, angle units and values that must be constant
// in the geometry. A point travels in its cell as a Point Value tree whose
// three children are the coordinate expressions (a coordinate not written is
// a Real Zero leaf), with its dimension in the cell's flag; a constant point
// also carries its numbers in the cell's point. A value that depends on the
// stage marks the problem's geometry as staged (every stage reads the script
// and meshes again).
#pragma once

#include "reader/rdactions.h"

class Thrower;
struct tree;

namespace rdomain {

void defpoint(parse_pde& pp, parsecell* cell, int count);       // ( x , y )
void defpoint3(parse_pde& pp, parsecell* cell, int count);      // ( x , y , z )
void defpoint1(parse_pde& pp, parsecell* cell, int count);      // ( x ): 1D only
void barepoint1(parse_pde& pp, parsecell* cell, int count);     // x
void barepoint2(parse_pde& pp, parsecell* cell, int count);     // x , y
void barepoint3(parse_pde& pp, parsecell* cell, int count);     // x , y , z
void usepoint(parse_pde& pp, parsecell* cell, int count);       // a point name
void usepoint_paren(parse_pde& pp, parsecell* cell, int count); // ( a point name )
void constpoint(parse_pde& pp, parsecell* cell, int count);     // a point that must be constant
void radtodeg(parse_pde& pp, parsecell* cell, int count);       // value RADIANS
void degtorad(parse_pde& pp, parsecell* cell, int count);       // argument DEGREES

// The constant value of a tree (taken over) that may depend on the stage.
double stageize(parse_pde& pp, tree* t, const Thrower& where);
// The same for the cell's tree (taken from it).
double stageize(parse_pde& pp, parsecell& cell);

std::span<const rdactions::binding> point_bindings();

} // namespace rdomain
