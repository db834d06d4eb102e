// compmesh2: operations of a computational triangle mesh that read its
// domain: boundary node lists ordered along their edges, the sides of a node
// on a contact (jump) boundary, and the domain face two boundary nodes share.
// Each works on the compmesh passed in, whose domain must be attached; none
// keeps state.
#pragma once

class compmesh;
class dvector;
class lvector;
class lvector2;

namespace compmesh2 {
// Sorts the nodes of a live domain edge by their distance from its start
// joint (in x and y; also in z for a vertical edge).
void order_bnodes_edge(compmesh& mesh, int edge, lvector& list);
// The same for every domain edge i with list i.
void order_bnodes(compmesh& mesh, lvector2& lists);
// For a node on a contact boundary: moved gets the cells that take the node's
// duplicate; A and B the regions of the two sides. Contact configurations the
// mesh cannot split raise a script error at the joint.
void group_cells2(compmesh& mesh, int node, lvector& moved, lvector& work, lvector& A, lvector& B);
// The domain face shared by two boundary nodes, 0 if none.
int shared_face(const compmesh& mesh, int a, int b);

// newmesh, grid_surface and relax_select, which drive the mesh generators,
// are in meshgen/compmesh2_newmesh.h.
// The mesh of a domain that carries a table grid (its regular flag): a node
// at every grid point inside a region (the boundary nodes laid out on the
// grid are taken over), two triangles per grid square, then boundary ids,
// materials and the check.
void tablemesh(compmesh& mesh);
// Boundary ids, boundary flag and basis byte of a triangle from its nodes.
void infer_bdid2(compmesh& mesh, int cell);
// Edge nodes for tri6 or tri9, shared between neighbours.
void midsides2(compmesh& mesh, int basis);
// Pairs the nodes of periodic edges and links their cells.
void map_periodics(compmesh& mesh);
void link_image_cells(compmesh& mesh, int S, int u, int T, int v);
// Puts the edge nodes numbered after first back onto their curved edges.
void fix_boundaries(compmesh& mesh, int first);

// Helpers of the tetrahedron mesh of an extruded domain (compmesh2_faces3.cpp).
// Sets the boundary id of a face of the cell (none for cell <= 0) unless the
// face holds an id whose domain face ranks at least as high; id 0 never
// clears an id.
void set_face_bdid(compmesh& mesh, int cell, int face, int id);
// The domain face under the cell's face (a, b, c) of three boundary nodes:
// 0 for none, -1 when several faces qualify (logged).
int face_of_nodes3(compmesh& mesh, int a, int b, int c, int cell);
// The node at the fraction along the edge a -> b of the cell, for its slot:
// the slot's own, one a cell sharing the edge holds there (kind 10: tet10,
// 20: tet20), or a new one; p and q, the edge's ends, decide whether it lies
// on a boundary edge or face.
int edge_node3(compmesh& mesh, int a, int b, int cell, int slot, double fraction, int kind, int p,
               int q);
// The centre node of the cell's face (a, b, c) (local face number face) for
// its slot: the slot's own, the neighbour's across the face, or a new one.
int face_node3(compmesh& mesh, int a, int b, int c, int cell, int slot, int face);
} // namespace compmesh2
