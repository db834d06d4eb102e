// corerefine: refinement of single cells of a core mesh: bisection of lines,
// conforming bisection of triangles (tri3, tri6, tri9) across a chosen edge,
// the split of one interior edge and the insertion of a node into a triangle;
// the merges that undo a line or triangle bisection (corerefine_merge.cpp);
// the bisection of a tetrahedron edge in every cell of the ring around it
// (tet4, tet10, tet20) and node insertion into a tetrahedron (corerefine3.cpp);
// and the pending split of cells on both sides of a periodic boundary. Every
// split and merge ends in the mesh's hooks, through which a derived mesh keeps
// its own arrays in step. The operations work on the mesh passed in and keep
// no state.
#pragma once

#include <cstdio>
#include <functional>

class coremesh;
class dvector;
class locrec;
class lvector;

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
// ---- tetrahedra (corerefine3.cpp)
// Local edge codes 5..10 name the tetrahedron edges (2,3), (3,1), (1,2),
// (4,1), (4,2), (4,3); a code splits from its first end to its second: 5
// 2->3, 6 3->1, 7 1->2, 8 1->4, 9 2->4, 10 3->4 (the new cell takes the half
// at the second end).
// The code of the edge between local vertices i and j (either order), 0 for
// none.
int tet_edge_code(int i, int j);
// The local vertices of a code in split direction.
void tet_code_ends(int code, int& first, int& second);
// The local node of the basis (tet10, tet20) on the edge between local
// vertices i and j: its middle node, or the one at 1/3 of the way from i.
int tet_edge_slot(int basis_selector, int i, int j);
// row = (i, j, x, y): the even permutation of (1, 2, 3, 4) that starts with
// i, j, so that the cell seen from the directed edge i -> j keeps its
// orientation.
void tet_completion(int i, int j, int row[4]);

// Splits the cell's chosen edge in every cell of the ring around it; with
// the mesh's SUBSPLITS switch on, ring cells that would rather split another
// edge are split first. The new vertex, 0 when the cell is dead.
int split3(coremesh& mesh, int cell);
// The loop shared by split3 and the computational mesh's subdivision: the
// chain of ring cells to split first is an explicit stack. split_ring splits
// the ring of k -> r held in the mesh's ring_cells and ring_codes (ring_result
// is edge_ring's value) and returns the new vertex. restart_on_failure: the
// ring is searched again after a subsidiary split that returned 0.
using ring_splitter = std::function<int(int cell, int k, int r, int ring_result)>;
int split3_chain(coremesh& mesh, int cell, bool restart_on_failure,
                 const ring_splitter& split_ring);
// The cells around the edge k-r in ring order, with each cell's code of the
// edge, a 0 in both lists between two fans. 1 for a closed ring, 0 for one
// open fan, -1 for no cell or two fans, lower for more fans (-2 or lower
// also when some cells are reached by no chain). The lists must not be
// the mesh's ring_found, ring_next, ring_prev, ring_starts or ring_ends.
int edge_ring(coremesh& mesh, lvector& ring, lvector& codes, int k, int r);
// The edge code (5..10) to split in the cell: the longest (a bent tet10 or
// tet20 edge counts longer), the lower code on a tie; with b > 0 the edge
// b-d instead when the cell has it and it is strictly above 0.8 times the
// longest.
int choose_edge3(coremesh& mesh, int cell, int b, int d);
// A new node at the fraction of the way from local node i of the cell to
// local node j: on the cell's map when both are boundary nodes, else on the
// straight line; the evaluator's workspace must hold the cell as it was
// before any change. Ends in the mesh's edge_node_added.
int new_edge_node(coremesh& mesh, int cell, locrec& ev, int i, int j, double fraction);
// Splits the ring of k -> r held in the mesh's ring_cells and ring_codes by
// the mesh basis (ring_result: edge_ring's value); the new vertex.
int split_ring3(coremesh& mesh, int k, int r, int ring_result);
// Ring splits by basis of the edge k -> r (ring and codes from edge_ring);
// each returns the new vertex. face_ids: the boundary ids of the ring's faces
// follow the split (the halves of a split face keep its id, cut faces get none).
int split_ring_tet4(coremesh& mesh, int k, int r, const lvector& ring, const lvector& codes,
                    int ring_result, bool face_ids);
int split_ring_tet10(coremesh& mesh, int k, int r, const lvector& ring, const lvector& codes,
                     int ring_result);
int split_ring_tet20(coremesh& mesh, int k, int r, const lvector& ring, const lvector& codes,
                     int ring_result);
// Bisects the edge k-r of a tet4 mesh throughout its ring; the new vertex, 0
// when no cell has the edge.
int split_edge3(coremesh& mesh, int k, int r);
// Cuts tetrahedron a into four at node n inside it (no hook); the boundary
// ids of a's first three faces move to the new cells that now hold them.
void split_tet_at_node(coremesh& mesh, int a, int n);

// The pending periodic split of the mesh.
void set_periodic_split2(coremesh& mesh, int cell, int face, int newcell, int newface);
// Adds a left entry; a fifth entry is an internal error.
void add_periodic_split(coremesh& mesh, int cell, int face, int newcell, int newface);
void set_periodic_leg(coremesh& mesh, int a, int b);
void shift_periodic_split(coremesh& mesh);
void print_periodic_split(const coremesh& mesh, FILE* f, const char* title);
[[noreturn]] void periodic_mismatch(const coremesh& mesh);
} // namespace corerefine
