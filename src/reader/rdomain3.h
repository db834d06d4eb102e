// rdomain3: the reader's actions of the EXTRUSION paragraph and of the surface
// functions PLANE, SPHERE and CYLINDER. The surfaces (trees Z - f, names and
// positions), the layer names and the extrusion's periodic map go into the
// problem's domain description, which owns them; the layer selectors and
// layer statements of BOUNDARIES are declared in rdomain.h.
#pragma once

#include "reader/rdactions.h"

class Thrower;
class bstring;
struct tree;

namespace rdomain3 {

void extrusion(parse_pde& pp, parsecell* cell, int count);      // EXTRUSION
void pextrusion(parse_pde& pp, parsecell* cell, int count);     // PERIODIC EXTRUSION
void apextrusion(parse_pde& pp, parsecell* cell, int count);    // ANTIPERIODIC EXTRUSION
void namedz0(parse_pde& pp, parsecell* cell, int count);        // head name = f
void nextlayer(parse_pde& pp, parsecell* cell, int count);      // ... , f
void labelayer(parse_pde& pp, parsecell* cell, int count);      // ... 'layer' f
void zsurface(parse_pde& pp, parsecell* cell, int count);       // SURFACE name = f
void named_zsurface(parse_pde& pp, parsecell* cell, int count); // SURFACE 's' name = f
void named_layer(parse_pde& pp, parsecell* cell, int count);    // LAYER 'l'
void endextrud(parse_pde& pp, parsecell* cell, int count);      // the paragraph is complete
void plane(parse_pde& pp, parsecell* cell, int count);          // PLANE ( p1 , p2 , p3 )
void sphere(parse_pde& pp, parsecell* cell, int count);         // SPHERE ( c , r )
void cylinder(parse_pde& pp, parsecell* cell, int count);       // CYLINDER ( p1 , p2 , r )

// Appends a surface Z - f (f taken over) with its name and position; a layer
// not yet named below it gets an empty name first.
void addsheet(parse_pde& pp, tree* f, const bstring& name, const Thrower& where);
// Appends a layer name; the problem's layer count follows.
void addlayer(parse_pde& pp, const bstring& name);

std::span<const rdactions::binding> bindings();

} // namespace rdomain3
