// basistable: the constant tables of the basis selectors. A selector (an
// unsigned byte 0..16) names a cell shape with its interpolation; every mesh,
// cell and cell workspace carries one, and these tables answer what a cell of
// that selector looks like. Compile-time constants: nothing writes them.
// Local node numbering: vertices, then edge nodes, face nodes, the interior node.
#pragma once

#include <cstdint>

namespace basis {
// Selectors 1..10 are the Lagrange bases with nodes; 11..17 the error bases,
// which have no geometric nodes and only weight the error measures.
enum selector : std::uint8_t {
    no_basis,
    lin2,
    lin3,
    lin4,
    tri3,
    tri6,
    tri9,
    tri10,
    tet4,
    tet10,
    tet20,
    linerr,
    trierr,
    teterr,
    linerr2,
    trierr3,
    teterr4,
    linerr4 // the quartic bubble of a line: outside the space of cubic lines
};
constexpr int count = 18;
constexpr int max_nodes = 20; // the most nodes of any selector (tet20)
constexpr int max_dimension = 3;
} // namespace basis

// Printable names, at most 9 characters each.
inline constexpr char basis_name[basis::count][10] = {
    "no_basis", "lin2",  "lin3",   "lin4",   "tri3",   "tri6",    "tri9",    "tri10",   "tet4",
    "tet10",    "tet20", "linerr", "trierr", "teterr", "linerr2", "trierr3", "teterr4", "linerr4"};

// Nodes per cell. The empty basis counts 1, so that a vector sized for it holds
// its one shape value; an error basis counts the functions it carries.
inline constexpr std::uint8_t basis_nodes[basis::count] = {1,  2,  3, 4, 3, 6, 9, 10, 4,
                                                           10, 20, 1, 1, 1, 2, 3, 4,  1};
inline constexpr std::uint8_t basis_dimension[basis::count] = {0, 1, 1, 1, 2, 2, 2, 2, 3,
                                                               3, 3, 1, 2, 3, 1, 2, 3, 1};
inline constexpr std::uint8_t basis_vertices[basis::count] = {0, 2, 2, 2, 3, 3, 3, 3, 4,
                                                              4, 4, 0, 0, 0, 0, 0, 0, 0};
// Polynomial order; 0 for the empty and the error bases.
inline constexpr std::uint8_t basis_order[basis::count] = {0, 1, 2, 3, 1, 2, 3, 3, 1,
                                                           2, 3, 0, 0, 0, 0, 0, 0, 0};
// Nodes on one face (the end point of a line, an edge of a triangle, a face of a
// tetrahedron).
inline constexpr std::uint8_t basis_face_nodes[basis::count] = {0, 1,  1, 1, 2, 3, 4, 4, 3,
                                                                6, 10, 0, 0, 0, 0, 0, 0, 0};
// Linear cells one cell divides into (the lists in subcell_nodes).
inline constexpr std::uint8_t basis_subcells[basis::count] = {0, 1,  2, 3, 1, 4, 9, 9, 1,
                                                              8, 27, 0, 0, 0, 0, 0, 0, 0};
// The geometric (linear) basis of the same shape: lin2, tri3 or tet4.
inline constexpr std::uint8_t basis_linear[basis::count] = {0, 1, 1, 1, 4, 4, 4, 4, 8,
                                                            8, 8, 1, 4, 8, 1, 4, 8, 1};

// The Lagrange selector of a dimension (row, 0..3) and polynomial order
// (column, 0..3); 0 for dimension 0 or order 0. A cubic triangle is tri9.
inline constexpr std::uint8_t basis_by_order[4][4] = {
    {0, 0, 0, 0}, {0, 1, 2, 3}, {0, 4, 5, 6}, {0, 8, 9, 10}};

// Linear sub-cells: per Lagrange selector a 1-based list (entry 0 holds 0) of
// basis_subcells cells of basis_dimension + 1 local node numbers each, every one
// oriented as its cell. tri9 shares the tri10 list: its user supplies point 10
// as the tri9 interpolation of the centre.
namespace basis_detail {
inline constexpr std::uint8_t sub_lin2[] = {0, 1, 2};
inline constexpr std::uint8_t sub_lin3[] = {0, 1, 3, 3, 2};
inline constexpr std::uint8_t sub_lin4[] = {0, 1, 3, 3, 4, 4, 2};
inline constexpr std::uint8_t sub_tri3[] = {0, 1, 2, 3};
inline constexpr std::uint8_t sub_tri6[] = {0, 1, 6, 5, 2, 4, 6, 3, 5, 4, 4, 5, 6};
inline constexpr std::uint8_t sub_tri10[] = {0, 1,  6, 8, 2,  4, 9, 3,  5, 7, 8,  6, 10, 6,
                                             9, 10, 9, 4, 10, 4, 7, 10, 7, 5, 10, 5, 8,  10};
inline constexpr std::uint8_t sub_tet4[] = {0, 1, 2, 3, 4};
inline constexpr std::uint8_t sub_tet10[] = {0, 1,  7, 6, 8,  2, 5,  7, 9, 3,  6,
                                             5, 10, 8, 9, 10, 4, 7,  5, 6, 10, 6,
                                             7, 10, 8, 8, 9,  7, 10, 7, 5, 10, 9};
// The even split of the cubic lattice: ten corner-wise cells, the inverted
// one between the face centres, and the four inner octahedra each cut along
// its diagonal through nodes (14, 20), (19, 5), (18, 11) and (8, 17).
inline constexpr std::uint8_t sub_tet20[] = {
    0,  8,  9,  10, 4,  18, 17, 16, 10, 6,  11, 3,  16, 19, 15, 17, 9,  20, 5,  11, 17, 13,
    2,  5,  15, 14, 19, 18, 8,  12, 20, 6,  18, 7,  13, 20, 19, 1,  7,  12, 14, 18, 17, 19,
    20, 14, 20, 7,  12, 14, 20, 12, 18, 14, 20, 18, 19, 14, 20, 19, 7,  19, 5,  13, 20, 19,
    5,  20, 17, 19, 5,  17, 15, 19, 5,  15, 13, 18, 11, 20, 6,  18, 11, 6,  16, 18, 11, 16,
    17, 18, 11, 17, 20, 8,  17, 19, 18, 8,  17, 18, 10, 8,  17, 10, 9,  8,  17, 9,  19};
} // namespace basis_detail

inline constexpr const std::uint8_t* subcell_nodes[basis::count] = {nullptr,
                                                                    basis_detail::sub_lin2,
                                                                    basis_detail::sub_lin3,
                                                                    basis_detail::sub_lin4,
                                                                    basis_detail::sub_tri3,
                                                                    basis_detail::sub_tri6,
                                                                    basis_detail::sub_tri10,
                                                                    basis_detail::sub_tri10,
                                                                    basis_detail::sub_tet4,
                                                                    basis_detail::sub_tet10,
                                                                    basis_detail::sub_tet20,
                                                                    nullptr,
                                                                    nullptr,
                                                                    nullptr,
                                                                    nullptr,
                                                                    nullptr,
                                                                    nullptr,
                                                                    nullptr};

// The vertices of the local edges, 1-based (row 0 unused). Triangle edge j is
// opposite vertex j and runs from vertex j+1 to vertex j+2, cyclically;
// tetrahedron edges run 2-3, 3-1, 1-2, 4-1, 4-2, 4-3.
inline constexpr std::uint8_t triangle_edges[4][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2}};
inline constexpr std::uint8_t tetra_edges[7][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2},
                                                   {4, 1}, {4, 2}, {4, 3}};
// Tetrahedron face j (opposite vertex j) as an oriented vertex triple (a, b, c):
// (b - a) x (c - a) points into the cell. A face matches in any cyclic rotation.
inline constexpr std::uint8_t tetra_faces[5][3] = {
    {0, 0, 0}, {2, 4, 3}, {3, 4, 1}, {4, 2, 1}, {1, 2, 3}};

// The local node on edge e (1-based: 1 for a line, 1..3 of a triangle, 1..6 of
// a tetrahedron) at position k (1 or 2, counted from the edge's first vertex),
// or 0 when the selector has no such node. A quadratic edge has its midpoint at
// k = 1; lin3 and lin4 count edge 1 from node 1 to node 2.
constexpr int edge_node(int basis, int e, int k)
{
    switch (basis) {
    case basis::lin3:
        return e == 1 && k == 1 ? 3 : 0;
    case basis::lin4:
        return e == 1 && (k == 1 || k == 2) ? 2 + k : 0;
    case basis::tri6:
        return e >= 1 && e <= 3 && k == 1 ? 3 + e : 0;
    case basis::tri9:
    case basis::tri10:
        return e >= 1 && e <= 3 && (k == 1 || k == 2) ? 3 * k + e : 0;
    case basis::tet10:
        return e >= 1 && e <= 6 && k == 1 ? 4 + e : 0;
    case basis::tet20:
        return e >= 1 && e <= 6 && (k == 1 || k == 2) ? 6 * k - 2 + e : 0;
    default:
        return 0;
    }
}

// The node at the centre of tetrahedron face j (tet20 only), or 0.
constexpr int face_node(int basis, int j)
{
    return basis == basis::tet20 && j >= 1 && j <= 4 ? 16 + j : 0;
}
