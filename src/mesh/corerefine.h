// corerefine: refinement of single cells of a core mesh: bisection of lines,
// conforming bisection of triangles (tri3, tri6, tri9) across a chosen edge,
// the split of one interior edge and the insertion of a node into a triangle;
// the merges that undo a line or triangle bisection (corerefine_merge.cpp);
// and the pending split of cells on both sides of a periodic boundary. Every
// split and merge ends in the mesh's hooks, through which a derived mesh keeps
// its own arrays in step. The operations work on the mesh passed in and keep
// no state.
#pragma once

#include <cstdio>

class coremesh;
class dvector;

namespace corerefine {
// Splits a cell by the mesh dimension; the split's result (0: nothing split).
int split_cell(coremesh& mesh, int cell);
// Bisects a line cell; returns 1.
int split1(coremesh& mesh, int cell);
// The local edge to split (1..3), preferring an edge shared with the given
// neighbour (or its periodic partner) when it is long enough; 0 when every
// edge has zero length.
int choose_edge2(coremesh& mesh, int cell, int nabor);
// Conforming bisection: the neighbour across the chosen edge is refined first
// until both choose the shared edge. Positive on success (the new vertex for
// tri3, 1 for tri6 and tri9), 0 when nothing was split.
int split2(coremesh& mesh, int cell, bool boundary_edges);
// Bisects cell a across its edge b and, when f > 0, neighbour f across its
// edge d (the same edge); returns the new vertex (tri3) or 1.
int bisect_tri3(coremesh& mesh, int a, int b, int f, int d);
int bisect_tri6(coremesh& mesh, int a, int b, int f, int d);
int bisect_tri9(coremesh& mesh, int a, int b, int f, int d);
// Bisects the interior edge p-q of a tri3 mesh; the new vertex or 0.
int split_edge2(coremesh& mesh, int p, int q);
// Cuts triangle a into three at node n inside it (no hook, no face ids).
void split_tri_at_node(coremesh& mesh, int a, int n);

// Live cells whose error is strictly above split_limit, plus those not above
// it and strictly below merge_limit (errors by cell).
int count_splits(const coremesh& mesh, const dvector& errors, double split_limit,
                 double merge_limit);
// Undoes the bisection of a line at node n (the node it made, shared by the
// two halves): the half whose node 2 is n takes the other back; returns 1.
int merge1_cells(coremesh& mesh, int node);
// Undo the bisection of triangles at the vertex n it made. The node's cell
// list must hold the children in ring order, child 1 first: across an
// interior edge four (child 4 merges into child 1, child 3 into child 2),
// across a boundary edge two (child 1 merges into child 2). The nodes that
// the bisection made are deactivated (a tri6 n is the middle node again).
void merge4_tri3(coremesh& mesh, int node);
void merge4_tri6(coremesh& mesh, int node);
void merge4_tri9(coremesh& mesh, int node);
void merge2_tri3(coremesh& mesh, int node);
void merge2_tri6(coremesh& mesh, int node);
void merge2_tri9(coremesh& mesh, int node);
// Rotates the node's cell list left by one place.
void rotate_nodecells(coremesh& mesh, int node);

// The pending periodic split of the mesh.
void set_periodic_split2(coremesh& mesh, int cell, int face, int newcell, int newface);
// Adds a left entry; a fifth entry is an internal error.
void add_periodic_split(coremesh& mesh, int cell, int face, int newcell, int newface);
void set_periodic_leg(coremesh& mesh, int a, int b);
void shift_periodic_split(coremesh& mesh);
void print_periodic_split(const coremesh& mesh, FILE* f, const char* title);
[[noreturn]] void periodic_mismatch(const coremesh& mesh);
} // namespace corerefine
