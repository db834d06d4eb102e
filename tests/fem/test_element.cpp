// Cell workspaces and the element-local evaluator: preparing a workspace, the
// Jacobian and its inverse on reference and inverted cells, locating points in
// straight and curved cells, cell measures, and the evaluator vector.
#include "fem/element.h"
#include "fem/locvector.h"
#include "fem/quadrature.h"

#include "baselib/ServicePool.h"
#include "baselib/threadinfo.h"
#include "numerics/geom.h"

#include "cells.h"
#include "fetest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using fetest::cell_nodes;
using fetest::load_cell;

// Vertices of the reference cells, listed in C order from index 0. With node 1 at the origin and
// the others one unit along the axes, the Jacobian determinant is exactly 1 in both.
const std::vector<dpoint3> unit_triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
const std::vector<dpoint3> unit_tetra = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

class element_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runs before each element_test test. The locvector test at the end is a plain TEST and
        // goes without these tables.
        basisfun::node_coords();
        quadrature::init_basis_rules();
    }
};

TEST_F(element_test, set_basis_prepares_the_workspace)
{
    // The workspace starts with another basis and non-zero region, cell and qtotal, so the zeros
    // checked below show that set_basis resets them rather than leaving them alone.
    element w(basis::tri6);
    w.region = 4;
    w.cell = 9;
    w.qtotal = 1.5;
    w.set_basis(basis::tet10);
    EXPECT_EQ(w.basis, basis::tet10);
    EXPECT_EQ(w.cellbasis, basis::tet10);
    EXPECT_EQ(w.linbasis, basis::tet4);
    EXPECT_EQ(w.nodes, 10);
    EXPECT_EQ(w.cellnodes, 10);
    EXPECT_EQ(w.dim, 3);
    EXPECT_EQ(w.hiorder, 1);
    // The reference point of a tetrahedron is its centre, where the four barycentric coordinates
    // are equal: 1/4 each.
    EXPECT_EQ(w.refpoint.L[3], 0.25);
    EXPECT_EQ(w.nabors.length(), 4);
    EXPECT_EQ(w.nodenums.length(), 10);
    EXPECT_EQ(w.coords.length(), 10);
    EXPECT_EQ(w.region, 0);
    EXPECT_EQ(w.cell, 0);
    EXPECT_EQ(w.qtotal, 0.0);
    // The linear basis at the centre: four quarters, gradients of L1..L3.
    ASSERT_EQ(w.linvalues.length(), 4);
    EXPECT_EQ(w.linvalues[2], 0.25);
    // Rows are derivative directions and columns are nodes, both counted from 1. The independent
    // coordinates are L1..L3, and L4 = 1 - L1 - L2 - L3, so dL1/dL1 is 1 and dL4/dL1 is -1.
    EXPECT_EQ(w.lingrads.rows(), 3);
    EXPECT_EQ(w.lingrads(1, 1), 1.0);
    EXPECT_EQ(w.lingrads(1, 4), -1.0);

    // A workspace without a basis still has one node and one neighbour slot.
    element empty;
    EXPECT_EQ(empty.basis, 0);
    EXPECT_EQ(empty.nodes, 1);
    EXPECT_EQ(empty.nabors.length(), 1);
    EXPECT_EQ(empty.hiorder, 0);
}

TEST_F(element_test, load_copies_the_cell)
{
    dpoint3vector xyz;
    xyz.resize(12, 0);
    // Node i sits at (i, 2i), so a coordinate tells which node it came from: node 11 must give y =
    // 22.
    for (int i = 1; i <= 12; ++i)
        xyz[i] = {double(i), 2.0 * i, 0.0};
    // Both arrays are read from index 1 and slot 0 is filler. A node number of 0 inside the list,
    // as at position 4, means that there is no node, and its coordinates must come out as zero.
    const std::int32_t nodes[] = {0, 5, 11, 3, 0, 7, 8};
    const std::int32_t nabor[] = {0, 4, 0, -6};
    element w(basis::tri6);
    // Six node numbers are passed although a tri3 has three: the workspace keeps its tri6 basis
    // for evaluation, while the cell's own shape is tri3. The two bases are tracked separately.
    w.load(12, 3, basis::tri3, nodes, 6, nabor, xyz);
    EXPECT_EQ(w.cell, 12);
    EXPECT_EQ(w.region, 3);
    EXPECT_EQ(w.cellbasis, basis::tri3);
    EXPECT_EQ(w.cellnodes, 3);
    EXPECT_EQ(w.hiorder, 0); // the cell is straight
    EXPECT_EQ(w.basis, basis::tri6);
    EXPECT_EQ(w.nodenums[2], 11);
    EXPECT_EQ(w.coords[2].y, 22.0);
    EXPECT_EQ(w.nodenums[4], 0);
    EXPECT_EQ(w.coords[4].x, 0.0); // no node there
    EXPECT_EQ(w.coords[6].x, 8.0);
    EXPECT_EQ(w.nabors[3], -6);
    // The cell arrays follow the cell's basis and not the evaluation basis: three nodes and two
    // derivative directions, where tri6 would need six nodes.
    EXPECT_EQ(w.cellvalues.length(), 3);
    EXPECT_EQ(w.cellgrads.rows(), 2);
    EXPECT_EQ(w.cellgrads.cols(), 3);
}

struct jacobian_case
{
    const char* name;
    int basis;
    std::vector<dpoint3> nodes;
    // The determinant carries the orientation's sign, and factor is the determinant divided by d!:
    // itself for a line, a half for a triangle, a sixth for a tetrahedron. The scaled triangle
    // below has legs 2 and 4, so det = 8, factor = 4, and L2 = (x - 1) / 2 has the gradient (0.5,
    // 0, 0).
    double det, factor;
    std::vector<dpoint3> gradients; // of L1..L(d+1)
};

TEST_F(element_test, jacobian_of_reference_and_reversed_cells)
{
    const jacobian_case rows[] = {
        {"counter-clockwise triangle",
         basis::tri3,
         unit_triangle,
         1.0,
         0.5,
         {{-1, -1, 0}, {1, 0, 0}, {0, 1, 0}}},
        {"clockwise triangle: exact gradients",
         basis::tri3,
         {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
         -1.0,
         -0.5,
         {{-1, -1, 0}, {0, 1, 0}, {1, 0, 0}}},
        {"reference tetrahedron",
         basis::tet4,
         unit_tetra,
         1.0,
         1.0 / 6.0,
         {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"inverted tetrahedron: gradients of the wrong sign",
         basis::tet4,
         {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}},
         -1.0,
         -1.0 / 6.0,
         {{-1, 0, 0}, {1, 1, 1}, {0, -1, 0}, {0, 0, -1}}},
        {"line", basis::lin2, {{1, 0, 0}, {3, 0, 0}}, 2.0, 2.0, {{-0.5, 0, 0}, {0.5, 0, 0}}},
        {"straight tri6 on a scaled triangle",
         basis::tri6,
         cell_nodes(basis::tri6, {{1, 1, 0}, {3, 1, 0}, {1, 5, 0}}),
         8.0,
         4.0,
         {{-0.5, -0.25, 0}, {0.5, 0, 0}, {0, 0.25, 0}}},
    };
    for (const jacobian_case& r : rows) {
        SCOPED_TRACE(r.name);
        element w;
        load_cell(w, r.basis, r.nodes);
        locrec ev(w);
        // Barycentric coordinates must add up to 1, so each dimension gets a point of its own with
        // the unused trailing entries at zero. The point is off centre, so that swapped
        // coordinates would show in the mapped position.
        barypoint p{{0.2, 0.3, 0.4, 0.1}};
        if (basis_dimension[r.basis] == 1) p = barypoint{{0.3, 0.7, 0, 0}};
        if (basis_dimension[r.basis] == 2) p = barypoint{{0.2, 0.3, 0.5, 0}};
        ev.set_bpoint(p);
        EXPECT_NEAR(ev.det, r.det, 1e-14);
        EXPECT_NEAR(ev.factor, r.factor, 1e-14);
        for (std::size_t k = 0; k < r.gradients.size(); ++k) {
            EXPECT_NEAR(ev.dLdX[k][0], r.gradients[k].x, 1e-14) << "L" << k + 1;
            EXPECT_NEAR(ev.dLdX[k][1], r.gradients[k].y, 1e-14) << "L" << k + 1;
            EXPECT_NEAR(ev.dLdX[k][2], r.gradients[k].z, 1e-14) << "L" << k + 1;
        }
        // The mapped point is the basis interpolation of the nodes.
        dpoint3 x;
        w.map_point(x, p);
        EXPECT_NEAR(ev.X.x, x.x, 1e-14);
        EXPECT_NEAR(ev.X.y, x.y, 1e-14);
        EXPECT_NEAR(ev.X.z, x.z, 1e-14);
    }
}

// The inverse Jacobian on a curved cell: the gradient of every barycentric
// coordinate times the map's derivatives gives the identity.
TEST_F(element_test, inverse_jacobian_on_curved_cells)
{
    for (int b : {int(basis::tri6), int(basis::tri9), int(basis::tet10), int(basis::tet20)}) {
        SCOPED_TRACE(basis_name[b]);
        const int d = basis_dimension[b];
        element w;
        load_cell(w, b, cell_nodes(b, d == 2 ? unit_triangle : unit_tetra, 0.05, b));
        locrec ev(w);
        // The third and fourth entries change with the dimension to keep the sum at 1: 0.2 + 0.3 +
        // 0.5 in a triangle, 0.2 + 0.3 + 0.4 + 0.1 in a tetrahedron.
        ev.set_bpoint(barypoint{{0.2, 0.3, d == 2 ? 0.5 : 0.4, d == 2 ? 0.0 : 0.1}});
        for (int k = 0; k < d; ++k)
            for (int m = 0; m < d; ++m) {
                // By the chain rule the sum over the space directions a is dLk/dLm. Only the first
                // d coordinates are independent and give the identity; the last one is 1 minus the
                // others and would give -1 in every column.
                double s = 0.0;
                for (int a = 0; a < d; ++a)
                    s += ev.dLdX[k][a] * ev.dXdL[a][m];
                EXPECT_NEAR(s, k == m ? 1.0 : 0.0, 1e-13) << k << m;
            }
        // The bend is small enough to keep the orientation of the reference cell.
        EXPECT_GT(ev.det, 0.0);
    }
}

TEST_F(element_test, singular_jacobian_names_the_cell)
{
    element w;
    // Three points on the line y = x span no area, so the determinant is zero.
    load_cell(w, basis::tri3, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}});
    locrec ev(w);
    const std::string msg = fetest::raised_message([&] { ev.set_bpoint(w.refpoint); });
    EXPECT_NE(msg.find("SINGULAR JACOBIAN IN CELL 7"), std::string::npos) << msg;
    // All four vertices lie in the plane z = 0, so the volume is zero. This time the error must
    // come out of locate, which needs the inverse Jacobian as set_bpoint does. The evaluator is
    // used again after the first error.
    load_cell(w, basis::tet4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    EXPECT_NE(fetest::raised_message([&] {
                  ev.locate({0.2, 0.2, 0.0});
              }).find("SINGULAR JACOBIAN IN CELL 7"),
              std::string::npos);
    // Both ends coincide, so the line has zero length.
    load_cell(w, basis::lin2, {{1, 0, 0}, {1, 0, 0}});
    EXPECT_NE(fetest::raised_message([&] { ev.set_bpoint(w.refpoint); }).find("SINGULAR"),
              std::string::npos);
}

TEST_F(element_test, locate_in_straight_cells)
{
    element w;
    load_cell(w, basis::tri3, {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}});
    locrec ev(w);
    ev.locate({3, 0, 0}); // node 2: exact 0 and 1
    EXPECT_EQ(ev.point.L[0], 0.0);
    EXPECT_EQ(ev.point.L[1], 1.0);
    EXPECT_EQ(ev.point.L[2], 0.0);
    ev.locate_xy(1, 1); // the centroid, in full precision
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(ev.point.L[k], 1.0 / 3.0, 1e-15) << k;
    // L2 = x/3 and L3 = y/3, so L3 = 1e-9/3 and L1 = 1 - L2 - L3 = 1e-9/3 as well. Any rounding of
    // near-zero coordinates to an exact 0 must therefore use a threshold below about 3.3e-10.
    ev.locate({3 - 2e-9, 1e-9, 0}); // just off node 2 stays off it
    EXPECT_NEAR(ev.point.L[0], 1e-9 / 3, 1e-15);
    EXPECT_NEAR(ev.point.L[2], 1e-9 / 3, 1e-15);
    EXPECT_GT(ev.point.L[0], 0.0);
    {
        // The nodes of a cell whose coordinates round: exact 0 and 1.
        element v;
        const std::vector<dpoint3> at = {{0.1, 0.2, 0}, {1.3, 0.45, 0}, {0.7, 1.9, 0}};
        load_cell(v, basis::tri3, at);
        locrec p(v);
        for (int n = 0; n < 3; ++n) {
            p.locate(at[n]);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(p.point.L[k], k == n ? 1.0 : 0.0) << n << " " << k;
        }
    }
    // Here L2 = 4/3 and L3 = 2/3, which leaves L1 = -1. Locating a point outside raises no error;
    // a negative coordinate tells the caller on which side it lies.
    ev.locate({4, 2, 0}); // outside: coordinates outside [0, 1]
    EXPECT_LT(ev.point.L[0], 0.0);

    load_cell(w, basis::tet4, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 0.5, 2}});
    ev.bind(w);
    // A round trip: the known coordinates p are mapped to a position, and locate has to recover
    // them from it.
    barypoint p{{0.1, 0.2, 0.3, 0.4}};
    dpoint3 x;
    w.map_point(x, p);
    ev.locate(x);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(ev.point.L[k], p.L[k], 1e-15) << k;
    // The edges from node 1 are (2, 0, 0), (0, 2, 0) and (0.5, 0.5, 2), so the determinant is 2 *
    // 2 * 2 = 8.
    EXPECT_NEAR(ev.det, 8.0, 1e-14); // the Jacobian at the located point

    // The third node is at 3.5 and not at the midpoint 3, so a map using it would differ from the
    // straight one. Only the ends count: L2 = (2 - 1) / (5 - 1) = 0.25.
    load_cell(w, basis::lin3, {{1, 0, 0}, {5, 0, 0}, {3.5, 0, 0}});
    ev.bind(w);
    ev.locate({2, 0, 0}); // a line is located as straight
    EXPECT_DOUBLE_EQ(ev.point.L[0], 0.75);
    EXPECT_DOUBLE_EQ(ev.point.L[1], 0.25);
}

// Points of curved cells map back onto themselves: map_point(locate(x)) = x.
TEST_F(element_test, locate_inverts_the_map_of_curved_cells)
{
    struct row
    {
        int basis;
        std::vector<dpoint3> vertices;
        double bend;
    };
    const row rows[] = {
        {basis::tri6, {{0, 0, 0}, {2, 0, 0}, {0.5, 1.8, 0}}, 0.15},
        {basis::tri9, {{1, 1, 0}, {3, 1.5, 0}, {1.5, 2.8, 0}}, 0.08},
        {basis::tet10, {{0, 0, 0}, {2, 0, 0}, {0.3, 1.7, 0}, {0.4, 0.5, 1.9}}, 0.15},
        {basis::tet20, {{0, 0, 0}, {2, 0, 0}, {0.3, 1.7, 0}, {0.4, 0.5, 1.9}}, 0.08},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(basis_name[r.basis]);
        const int d = basis_dimension[r.basis];
        element w;
        load_cell(w, r.basis, cell_nodes(r.basis, r.vertices, r.bend, 3));
        locrec ev(w);
        std::mt19937 gen(11);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        int tried = 0;
        // Draws d coordinates and throws away those adding up to more than 1, which spreads the
        // points evenly over the cell. Rejected draws do not count towards the 300.
        while (tried < 300) {
            barypoint p;
            double s = 0.0;
            for (int k = 0; k < d; ++k)
                s += p.L[k] = u(gen);
            if (s > 1.0) continue;
            p.L[d] = 1.0 - s;
            ++tried;
            dpoint3 x, y;
            w.map_point(x, p);
            ev.locate(x);
            w.map_point(y, ev.point);
            ASSERT_LT(std::fabs(x.x - y.x) + std::fabs(x.y - y.y) + std::fabs(x.z - y.z), 1e-10);
            // The position alone could be matched by another solution of the nonlinear map, so the
            // coordinates themselves are compared too.
            for (int k = 0; k <= d; ++k)
                ASSERT_NEAR(ev.point.L[k], p.L[k], 1e-9);
        }
    }
}

TEST_F(element_test, locate_far_outside_a_curved_cell_gives_up)
{
    for (int b : {int(basis::tri6), int(basis::tet10)}) {
        SCOPED_TRACE(basis_name[b]);
        const int d = basis_dimension[b];
        element w;
        load_cell(w, b, cell_nodes(b, d == 2 ? unit_triangle : unit_tetra, 0.1, 5));
        locrec ev(w);
        ev.locate({40.0, -25.0, d == 3 ? 30.0 : 0.0});
        double squares = 0.0;
        for (int k = 0; k <= d; ++k) {
            EXPECT_TRUE(std::isfinite(ev.point.L[k]));
            squares += ev.point.L[k] * ev.point.L[k];
        }
        // For coordinates that add up to 1, the sum of squares can exceed 1 only if one of them is
        // negative, so a caller testing for negative coordinates sees the point as outside.
        EXPECT_GT(squares, 1.0); // well outside [0, 1]
        EXPECT_NE(ev.det, 0.0);  // the Jacobian at the final point
    }
}

TEST_F(element_test, cell_measures)
{
    struct row
    {
        const char* name;
        int basis;
        std::vector<dpoint3> nodes;
        // The space dimension passed to cell_measure. In 2D a triangle's area has the sign of its
        // orientation, -3 for the clockwise row; in 3D the triangle has no orientation of its own
        // and the area is positive.
        int dimension;
        double measure;
    };
    // The base runs from x = 1 to 4 at y = 1 and the height is 2, giving the area 3. The
    // tetrahedron below has the volume 2 * 3 * 4 / 6 = 4.
    const std::vector<dpoint3> tri = {{1, 1, 0}, {4, 1, 0}, {2, 3, 0}};
    const std::vector<dpoint3> tet = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0.5, 0.5, 4}};
    const row rows[] = {
        {"lin3 by its end points", basis::lin3, {{1, 1, 0}, {4, 5, 0}, {3, 3, 0}}, 1, 5.0},
        {"tri3 signed in 2D", basis::tri3, {tri[0], tri[2], tri[1]}, 2, -3.0},
        {"tri3 in space", basis::tri3, {{0, 0, 0}, {0, 3, 0}, {0, 0, 2}}, 3, 3.0},
        {"straight tri6 as its tri3", basis::tri6, cell_nodes(basis::tri6, tri), 2, 3.0},
        {"straight tri9 as its tri3", basis::tri9, cell_nodes(basis::tri9, tri), 2, 3.0},
        {"tet4", basis::tet4, tet, 3, 4.0},
        {"straight tet10 as its tet4", basis::tet10, cell_nodes(basis::tet10, tet), 3, 4.0},
        {"straight tet20 as its tet4", basis::tet20, cell_nodes(basis::tet20, tet), 3, 4.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        element w;
        load_cell(w, r.basis, r.nodes);
        locrec ev(w);
        EXPECT_NEAR(ev.cell_measure(r.dimension), r.measure, 1e-13);
    }
    // A bent edge changes the area by the area between the edge and its chord:
    // the midpoint of edge 3 moved out by h adds 2/3 h times the edge's length.
    std::vector<dpoint3> bent = cell_nodes(basis::tri6, tri);
    // Vertex 3 lies above the edge, so lowering y moves the node away from the cell and the area
    // grows by 2/3 * 0.3 * 3 = 0.6, from 3 to 3.6.
    bent[5].y -= 0.3; // node 6 on edge 3 (1 -> 2, along y = 1), pushed outwards
    element w;
    load_cell(w, basis::tri6, bent);
    locrec ev(w);
    EXPECT_NEAR(ev.cell_measure(2), 3.0 + 2.0 / 3.0 * 0.3 * 3.0, 1e-13);

    // No measure exists for tri10, so the call must raise an error. The evaluator is not bound
    // again: it reads the basis of whatever cell its workspace holds at the time of the call.
    load_cell(w, basis::tri10, cell_nodes(basis::tri10, tri));
    EXPECT_NE(fetest::raised_message([&] { ev.cell_measure(2); }).find("CELL_AREA BAD xbasis=7"),
              std::string::npos);
}

TEST_F(element_test, workspace_measure_from_the_vertices)
{
    struct row
    {
        const char* name;
        int basis;
        std::vector<dpoint3> nodes;
        double measure;
    };
    // Unlike cell_measure in 2D, measure gives a triangle's area without a sign, while a
    // tetrahedron keeps its sign: 2 * 3 * 2 / 6 = 2 with the fourth vertex above the first face,
    // -2 below it.
    const row rows[] = {
        {"line in space", basis::lin2, {{1, 2, 2}, {2, 4, 4}}, 3.0},
        {"clockwise triangle: never negative", basis::tri3, {{0, 0, 0}, {0, 2, 0}, {2, 0, 0}}, 2.0},
        {"collinear triangle", basis::tri3, {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}}, 0.0},
        {"tetrahedron", basis::tet4, {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {1, 1, 2}}, 2.0},
        {"fourth vertex below the first face",
         basis::tet4,
         {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {1, 1, -2}},
         -2.0},
        {"degenerate first face", basis::tet4, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}}, 0.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        element w;
        load_cell(w, r.basis, r.nodes);
        EXPECT_NEAR(w.measure(), r.measure, 1e-14);
        EXPECT_NEAR(w.last_measure, r.measure, 1e-14);
    }
    element none;
    none.last_measure = 5.0;
    EXPECT_EQ(none.measure(), 0.0);
    EXPECT_EQ(none.last_measure, 5.0); // nothing stored

    dpoint3 out{7, 7, 7};
    // A zero vector has no direction: the length 0 is returned and the output keeps its old
    // contents, so callers must test the result before using it.
    EXPECT_EQ(geom::unit_vector(out, dpoint3{}), 0.0);
    EXPECT_EQ(out.x, 7.0);
    EXPECT_EQ(geom::unit_vector(out, dpoint3{0, 3, 4}), 5.0);
    EXPECT_EQ(out.y, 0.6);
    EXPECT_EQ(out.z, 0.8);
}

// Placing evaluators cell after cell allocates nothing once the containers
// have their sizes.
TEST_F(element_test, placing_is_free_once_warm)
{
    element w;
    load_cell(w, basis::tet10, cell_nodes(basis::tet10, unit_tetra, 0.05, 2));
    locrec ev(w);
    const quadrature& q = basis_quadrature[basis::tet10];
    // One full pass before the counter is read, so that the containers reach their sizes outside
    // the measured loop. The rule's points are counted from 1.
    ev.set_bpoint(q.points[1]);
    ev.eval_basis();
    ev.gradients();
    const std::int64_t before = threadinfo::current()->bytes.load();
    for (int i = 1; i <= q.count; ++i) {
        ev.bind(w);
        ev.set_bpoint(q.points[i]);
        ev.eval_basis();
        ev.gradients();
        ev.locate(ev.X);
    }
    EXPECT_EQ(threadinfo::current()->bytes.load(), before);
}

// Workers with workspaces of their own evaluate the same cell at the same
// time and get, point by point, exactly what one thread gets alone.
struct shared_cell
{
    std::vector<dpoint3> nodes; // read by every worker
    std::vector<dpoint3> targets;
    std::vector<double> results; // slot i written by the worker of item i
};

// Handles items first to last, both included and counted from 1, hence the i - 1 for the vectors.
// The workspace, evaluator and field values are local to the call; the calls share only the input
// they read and separate result slots.
void evaluate_points(void* data, int first, int last, int)
{
    shared_cell& s = *static_cast<shared_cell*>(data);
    element w;
    load_cell(w, basis::tet10, s.nodes);
    locrec ev(w);
    dvector u;
    u.resize(10, 0);
    for (int j = 1; j <= 10; ++j)
        u[j] = w.coords[j].x * w.coords[j].y + w.coords[j].z;
    for (int i = first; i <= last; ++i) {
        // locate must come first: the value, the z derivative and the determinant are all taken at
        // the point it leaves in the evaluator. Adding them into one number lets a difference in
        // any of them show.
        ev.locate(s.targets[i - 1]);
        s.results[i - 1] = ev.value(u) + 3.0 * ev.field_dz(u) + ev.det;
    }
}

TEST_F(element_test, workers_use_workspaces_of_their_own)
{
    shared_cell s;
    s.nodes =
        cell_nodes(basis::tet10, {{0, 0, 0}, {2, 0, 0}, {0.3, 1.7, 0}, {0.4, 0.5, 1.9}}, 0.1, 8);
    std::mt19937 gen(4);
    // The box also reaches outside the straight tetrahedron, for example at (0, 0.6, 0), so
    // results for outside points have to be repeatable too.
    std::uniform_real_distribution<double> u(0.0, 0.6);
    for (int i = 0; i < 400; ++i)
        s.targets.push_back({u(gen), u(gen), u(gen)});
    s.results.assign(s.targets.size(), 0.0);
    // The reference run calls the same function directly on this thread with the whole range.
    evaluate_points(&s, 1, static_cast<int>(s.targets.size()), 0);
    const std::vector<double> alone = s.results;
    // Cleared so that an item the pool skipped cannot pass with its earlier result.
    s.results.assign(s.targets.size(), 0.0);
    {
        ServicePool pool(4, nullptr, nullptr);
        pool.parallel_for(evaluate_points, &s, static_cast<int>(s.targets.size()), "evaluate");
    }
    // Compared exactly and without a tolerance: each item does the same arithmetic in the same
    // order whichever thread runs it.
    for (std::size_t i = 0; i < alone.size(); ++i)
        ASSERT_EQ(s.results[i], alone[i]) << i;
}

TEST(locvector, grows_and_never_shrinks)
{
    const std::int64_t before = threadinfo::current()->bytes.load();
    {
        locvector v;
        v.resize(4, 0);
        EXPECT_EQ(v.count(), 4);
        EXPECT_EQ(v.capacity(), 4);
        locrec* first = &v[1];
        // The second argument asks for a capacity and the first sets the count, so the count can
        // fall while the storage grows.
        v.resize(2, 8);
        EXPECT_EQ(v.count(), 2);
        EXPECT_EQ(v.capacity(), 8);
        EXPECT_EQ(&v[1], first); // the evaluators moved over
        // Slots beyond the count but within the capacity can be accessed and hold evaluators not
        // yet tied to a workspace.
        EXPECT_EQ(v[8].ws, nullptr);
        const std::int64_t grown = threadinfo::current()->bytes.load() - before;
        // Nine pointers of 8 bytes, since indexing starts at 1 and slot 0 is extra, plus eight
        // evaluators. The old table must already be released for this to match.
        EXPECT_EQ(grown, 9 * 8 + 8 * static_cast<std::int64_t>(sizeof(locrec)));
        v.resize(6, 0);
        EXPECT_EQ(v.count(), 6);
        EXPECT_EQ(v.capacity(), 8);
        EXPECT_EQ(threadinfo::current()->bytes.load() - before, grown);
        v.destruct();
        EXPECT_EQ(v.capacity(), 0);
        EXPECT_EQ(threadinfo::current()->bytes.load(), before);
        // Storage can be taken again after destruct. This time the destructor has to give it back,
        // which the last check confirms.
        v.resize(3, 0);
    }
    EXPECT_EQ(threadinfo::current()->bytes.load(), before);
}

} // namespace
