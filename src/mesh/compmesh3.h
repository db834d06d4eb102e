// compmesh3: operations that finish and repair a tetrahedron mesh of an
// extruded domain: higher-order edge and face nodes and their placement on
// the curved boundary, the geometric basis of each cell, the sides of a node
// on a jump interface (compmesh3.cpp); the removal of an interior edge by
// retriangulating the ring of cells around it (compmesh3_edges.cpp); the
// scans that remove long edges and flat cells (compmesh3_repair.cpp). Each
// works on the compmesh passed in and keeps no state of its own; the mesh's
// domain is borrowed (a mesh without one has no boundary faces to respect).
#pragma once

#include <cstdint>
#include <unordered_set>

class compmesh;
class dpoint3vector;
class dvector;
class lvector;

namespace compmesh3 {

// ---- completion (compmesh3.cpp)
// The boundary curve from node a to node b on domain edge entity (kind 2) or
// face entity (kind 3): cumulative arc lengths (first 0) and 5 or 9 points.
void trace_edge(compmesh& mesh, int a, int b, int kind, int entity, dvector& lengths,
                dpoint3vector& points);
// The edge node goes to half the arc length of the traced curve from a to b;
// the pair of a tet20 edge to one and two thirds.
void place_edge_node(compmesh& mesh, int node, int a, int b, int kind, int entity);
void place_edge_nodes2(compmesh& mesh, int node1, int node2, int a, int b, int kind, int entity);
// Moves the boundary edge nodes of every cell onto the domain boundary.
void push_nodes(compmesh& mesh);
// Edge (and, for tet20, face) nodes of the basis (tet10 or tet20), shared
// between the cells around them; another basis is an error ("ILLEGAL ORDER").
void midsides3(compmesh& mesh, int basis);
// The cell's basis (linear unless it touches a curved boundary) and its
// boundary flag; the second recomputes the face ids of a rebuilt cell first.
void classify_cell3(compmesh& mesh, int cell);
void classify_new_cell3(compmesh& mesh, int cell);
// Stretching of the interior nodes of the region by the mesh's scale.
void stretch_scaled(compmesh& mesh, double factor, int region);
// For a node on a jump interface: side, the cells that take the node's
// duplicate; cells, the node's cells; A and B the regions of the two sides.
void jump_side_cells(compmesh& mesh, int node, lvector& side, lvector& cells, lvector& A,
                     lvector& B);
// The faces of live cells (of the region; 0: all) that have no neighbour and
// lie on no domain face: holes left in the volume mesh. cells and faces get
// them pairwise; returns their number.
int open_faces(const compmesh& mesh, int region, lvector& cells, lvector& faces);
// A volume mesh with holes is unusable: every open face of the region's
// cells goes to the debug log and the run halts with "Mesh Construction Has
// Failed in Layer ... Region ...", which names the region by its number in
// the script (tag). Nothing happens when the mesh is whole.
void require_whole(const compmesh& mesh, int layer, int region, int tag);

// ---- edge removal (compmesh3_edges.cpp)
// The ring position pairs (d << 8) | k, k >= d + 2, whose nodes lie on a
// common domain face: no new diagonal may join them through the interior.
void block_blinks(const compmesh& mesh, lvector& blocked, const lvector& ring);
// Replaces the closed ring of n cells around the interior edge a-b by
// 2 (n - 2) cells over a triangulation of the ring polygon, when its
// diagonals are shorter than factor times the local spacing and every new
// cell is thick enough. Edges removed since the pair lists were last
// emptied are not made again. 1 when removed, 0 when the mesh is unchanged.
int remove_edge3(compmesh& mesh, int a, int b, double factor);
// The edges of the mesh's pair lists as a set (ends in either order), for a
// scan that removes many edges: the lists grow with each removal, and
// reading them through for every new diagonal costs in proportion to them.
class removed_edges
{
public:
    // The pairs the lists hold now.
    explicit removed_edges(const compmesh& mesh);
    bool contains(int p, int r) const;
    void add(int p, int r);

private:
    std::unordered_set<std::uint64_t> keys;
};
// remove_edge3 with the set standing for the pair lists: it must hold what
// they hold when called, and it gets the removed edge as they do.
int remove_edge3(compmesh& mesh, int a, int b, double factor, removed_edges& removed);

// ---- repair scans (compmesh3_repair.cpp); region 0: all
// Removes the interior edges longer than factor in units of the spacing of
// their ends; the number removed.
int scan_legs3(compmesh& mesh, double factor, int region);
// Repairs inverted and flat cells by removing one of their edges, or by
// collapsing their two closest opposite edges; the number repaired.
int scan_flat_cells(compmesh& mesh, int region);

} // namespace compmesh3
