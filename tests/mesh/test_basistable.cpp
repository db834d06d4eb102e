// The basis selector tables: the selector of a dimension and order, the
// geometric basis of every selector, and the linear sub-cells of every Lagrange
// selector, which must lie inside their cell, keep its orientation and fill it.
#include "mesh/basisfun.h"
#include "mesh/basistable.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

TEST(basistable, selector_by_dimension_and_order)
{
    EXPECT_EQ(basis_by_order[2][3], basis::tri9); // a cubic triangle is tri9, never tri10
    EXPECT_EQ(basis_by_order[3][3], basis::tet20);
    EXPECT_EQ(basis_by_order[1][2], basis::lin3);
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(basis_by_order[d][0], 0) << d;
        EXPECT_EQ(basis_by_order[0][d], 0) << d;
    }
    // Every selector of the table has the dimension and order it is filed under,
    // and names its linear basis as order 1 of its dimension.
    for (int d = 1; d <= 3; ++d)
        for (int p = 1; p <= 3; ++p) {
            const int b = basis_by_order[d][p];
            EXPECT_EQ(basis_dimension[b], d) << b;
            EXPECT_EQ(basis_order[b], p) << b;
            EXPECT_EQ(basis_linear[b], basis_by_order[d][1]) << b;
            EXPECT_EQ(basis_vertices[b], d + 1) << b;
        }
}

TEST(basistable, error_bases_take_the_linear_basis_of_their_dimension)
{
    const std::array<std::pair<int, int>, 7> rows = {{{basis::linerr, 1},
                                                      {basis::linerr2, 1},
                                                      {basis::trierr, 4},
                                                      {basis::trierr3, 4},
                                                      {basis::teterr, 8},
                                                      {basis::teterr4, 8},
                                                      {basis::no_basis, 0}}};
    for (auto [b, linear] : rows) {
        SCOPED_TRACE(basis_name[b]);
        EXPECT_EQ(basis_linear[b], linear);
        EXPECT_EQ(basis_order[b], 0);
        EXPECT_EQ(basis_vertices[b], 0);
        EXPECT_EQ(basis_subcells[b], 0);
        EXPECT_EQ(subcell_nodes[b], nullptr);
    }
    EXPECT_EQ(basis_nodes[basis::no_basis], 1); // room for its one shape value
    EXPECT_EQ(std::string(basis_name[basis::teterr4]), "teterr4");
}

// The edge-node helper agrees with the node coordinates: node k of edge e lies
// a third (a half) of the way from the edge's first vertex.
TEST(basistable, edge_nodes_lie_along_their_edges)
{
    basisfun::node_coords();
    for (int b = 1; b <= 10; ++b) {
        SCOPED_TRACE(basis_name[b]);
        const int d = basis_dimension[b];
        const int edges = d == 1 ? 1 : d == 2 ? 3 : 6;
        int found = 0;
        for (int e = 1; e <= edges; ++e)
            for (int k = 1; k <= 2; ++k) {
                const int j = edge_node(b, e, k);
                if (j == 0) continue;
                ++found;
                const int a = d == 1 ? 1 : d == 2 ? triangle_edges[e][0] : tetra_edges[e][0];
                const double f = basis_order[b] == 2 ? 0.5 : k / 3.0;
                EXPECT_NEAR(basis_node_coords[b][j].L[a - 1], 1.0 - f, 1e-15) << e << " " << k;
            }
        const int faces = b == basis::tet20 ? 4 : 0;
        const int interior = b == basis::tri10 ? 1 : 0;
        EXPECT_EQ(found + basis_vertices[b] + faces + interior, basis_nodes[b]);
    }
    EXPECT_EQ(face_node(basis::tet20, 3), 19);
    EXPECT_EQ(face_node(basis::tet10, 3), 0);
}

// Position of local node j of selector b on the reference cell (0), (1) /
// (0,0), (1,0), (0,1) / the unit tetrahedron; tri9's missing node 10 is its
// interpolation of the centre.
std::array<double, 3> reference_position(int b, int j)
{
    static const double vertex[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    barypoint p;
    if (b == basis::tri9 && j == 10) {
        for (int k = 4; k <= 9; ++k)
            for (int m = 0; m < 3; ++m)
                p.L[m] += basis_node_coords[b][k].L[m] / 4.0;
        for (int k = 1; k <= 3; ++k)
            for (int m = 0; m < 3; ++m)
                p.L[m] -= basis_node_coords[b][k].L[m] / 6.0;
    } else {
        p = basis_node_coords[b][j];
    }
    std::array<double, 3> x{0, 0, 0};
    for (int v = 0; v <= basis_dimension[b]; ++v)
        for (int c = 0; c < 3; ++c)
            x[c] += p.L[v] * vertex[v][c];
    return x;
}

double signed_measure(int d, const std::array<double, 3>* q)
{
    auto sub = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    if (d == 1) return q[1][0] - q[0][0];
    const auto a = sub(q[1], q[0]), b = sub(q[2], q[0]);
    if (d == 2) return 0.5 * (a[0] * b[1] - a[1] * b[0]);
    const auto c = sub(q[3], q[0]);
    return (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
            a[2] * (b[0] * c[1] - b[1] * c[0])) /
           6.0;
}

TEST(basistable, subcells_fill_their_cell_with_its_orientation)
{
    basisfun::node_coords();
    for (int b = 1; b <= 10; ++b) {
        SCOPED_TRACE(basis_name[b]);
        const int d = basis_dimension[b];
        const double cell = d == 1 ? 1.0 : d == 2 ? 0.5 : 1.0 / 6.0;
        const std::uint8_t* list = subcell_nodes[b];
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list[0], 0);
        double total = 0.0;
        for (int s = 0; s < basis_subcells[b]; ++s) {
            std::array<double, 3> q[4];
            for (int v = 0; v <= d; ++v) {
                const int j = list[1 + s * (d + 1) + v];
                const int limit = b == basis::tri9 ? 10 : basis_nodes[b];
                ASSERT_GE(j, 1);
                ASSERT_LE(j, limit);
                q[v] = reference_position(b, j);
            }
            const double m = signed_measure(d, q);
            // Equal parts of the cell.
            const double part = cell / basis_subcells[b];
            EXPECT_NEAR(m, part, 1e-14) << "sub-cell " << s + 1;
            total += m;
        }
        EXPECT_NEAR(total, cell, 1e-14);
    }
}

} // namespace
