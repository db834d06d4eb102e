// Test meshes of the usual test domains (square, L-shape, annulus, square with
// a hole, a strip periodic in x), built as structured triangulations mapped
// onto each domain, of basis tri3, tri6 or tri9, with boundary ids on every
// boundary face and, on the strip, periodic images and links; and the
// measures the refinement tests compare.
#pragma once

#include "mesh/coremesh.h"

#include <cstdint>
#include <string>

namespace meshtest {

enum class shape { square, lshape, annulus, holed, strip };
const char* shape_name(shape s);

// Boundary ids of the strip's sides: bottom 1, right 2, top 3, left 4 (the
// left side is the periodic image of the right); other shapes use 1.
// n sets the fineness: cells per unit length.
void shape_mesh(coremesh& m, shape s, int n, std::uint8_t basis);
// Widens a triangle mesh to tri6 or tri9: edge nodes at equal fractions,
// shared across neighbours, partners across periodic faces.
void raise_basis(coremesh& m, std::uint8_t basis);

double total_area(const coremesh& m); // of the straight cells
double min_angle(const coremesh& m);  // radians, over live cells
// "" when every side of a live cell is shared by exactly one other cell that
// names it back, or lies on the boundary (one cell, an id, no positive
// neighbour); else the first fault found.
std::string conformity(const coremesh& m);
// Largest distance of an edge node from its place at its fraction along the
// straight edge, relative to the edge's length.
double edge_node_error(const coremesh& m);

} // namespace meshtest
