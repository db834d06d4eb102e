// coremesh2: the operations of a mesh of triangles (and the local coordinate
// and volume helpers shared with tetrahedra): neighbour links around a node
// and over the mesh, the triangle constructor, rings of cells around a node,
// the diagonal swap, face ids across a local rebuild, and local coordinates.
// Every operation works on any coremesh passed in; none keeps state.
#pragma once

#include "baselib/points.h"

class coremesh;
class dvector;
class lvector;
class lmatrix;
struct plane;
struct tree;
class pointevaluator;
class treevector;

namespace coremesh2 {
// Links the triangles around one node whose sides match in opposite directions.
void naborize2(coremesh& mesh, int node);
// Drops triangles with a repeated vertex, then rebuilds every neighbour link
// (periodic links are not made here).
void resolve_nabors2(coremesh& mesh);
// A new triangle (a, b, c) of the region, listed at its nodes; its area joins
// the mesh's running total.
int new_tri(coremesh& mesh, int a, int b, int c, int region);
// Orders the node's cells into a counter-clockwise ring; returns the
// neighbour that closes it (the first cell for an interior node, normally 0
// on the boundary) or -1 with the list unchanged.
int order_nodecells(coremesh& mesh, int node);
// Rotates the node's ring until its first and last cells differ in key
// (key: indexed by cell).
void rotate_nodecells(coremesh& mesh, int node, const lvector& key);
// Swaps the diagonal shared by side b of cell a and side d of cell c.
void swap_edge(coremesh& mesh, int a, int b, int c, int d);
// Rows (node, node, node, id) for every boundary face of the listed tetrahedra.
void save_face_ids(const coremesh& mesh, lmatrix& table, const lvector& cells);
void restore_face_ids(coremesh& mesh, const lmatrix& table, const lvector& cells);

// Local coordinates L1..L(d+1) of p, written in natural vertex order; each
// returns the largest negated coordinate (<= 0 inside, > 0 outside) or 1e300
// for a degenerate cell (nothing written then).
double inlin2(const coremesh& mesh, int cell, const dpoint3& p, double coords[2]);
double tri_coords(const coremesh& mesh, int cell, const dpoint3& p, double coords[3]);
double point_tri_coords(const dpoint3& p1, const dpoint3& p2, const dpoint3& p3, const dpoint3& p);
double tri_interpolate(const dpoint3& p1, double f1, const dpoint3& p2, double f2,
                       const dpoint3& p3, double f3, const dpoint3& q);
double tet_coords(const coremesh& mesh, int cell, const dpoint3& p, double coords[4]);
// The negated smallest of the four signed distances times cross lengths.
double min_plane_dist(const plane planes[4], const dpoint3& p);
bool inside_planes3(const dpoint3& a, const dpoint3& b, const dpoint3& c, const dpoint3& apex,
                    const plane& pl, double tol);
double tet_volume(const dpoint3& p1, const dpoint3& p2, const dpoint3& p3, const dpoint3& p4);
double node_tet_volume(const coremesh& mesh, int a, int b, int c, int d);

// Smoothing of the interior nodes of a triangle mesh (active, kind 0):
// weighted centroids (cells of the excluded regions do not pull), and moves
// towards the apexes of ideal triangles over the opposite sides. Each pass
// moves a node half-way; at most 40 passes. Returns the passes made.
// With sheet functions and gradients by region (a sheet of a 3D problem)
// and the evaluator, every moved node is put back onto the sheet of the
// region of its first cell, and the apexes are built on the sheet; without
// them the mesh is plane.
int stretch_mesh(coremesh& mesh, double tolerance, const dvector& scales, const lvector& excluded,
                 const treevector* funs = nullptr, const treevector* grads = nullptr,
                 pointevaluator* ev = nullptr);
int relax_mesh(coremesh& mesh, double tolerance, const dvector& scales,
               const treevector* funs = nullptr, const treevector* grads = nullptr,
               pointevaluator* ev = nullptr);
// Adds the apex over the side P1 -> P2 (to its left, seen from the side the
// sheet gradient points to), weighted 1/spacing, to the accumulator; returns
// the weight (0 for a side of zero length). No function: the plane z = const.
double ortho2(dpoint3& acc, const dpoint3& p1, const dpoint3& p2, double spacing,
              const tree* fun = nullptr, const tree* grad = nullptr, pointevaluator* ev = nullptr);
} // namespace coremesh2
