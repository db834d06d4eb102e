// Values, derivatives, normals and tangents at an evaluator's point: fields
// interpolated by the workspace basis, their global derivatives against known
// polynomials and central differences, the dispatchers and their errors, and
// the normals and tangents of sides and edges.
#include "mesh/element.h"
#include "mesh/quadrature.h"

#include "baselib/dpointvector.h"
#include "baselib/threadinfo.h"

#include "cells.h"
#include "fetest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using fetest::cell_nodes;
using fetest::load_cell;

class locvalues : public ::testing::Test
{
protected:
    void SetUp() override
    {
        basisfun::node_coords();
        quadrature::init_basis_rules();
    }
};

// The field f at the workspace's nodes, by global node number.
void nodal(dvector& v, const element& w, const std::function<double(const dpoint3&)>& f)
{
    v.resize(w.coords.length(), 0);
    for (int i = 1; i <= w.coords.length(); ++i)
        v[w.nodenums[i]] = f(w.coords[i]);
}

// A quadratic field on straight cells of order 2 and 3 is interpolated
// exactly: its value and every first and second derivative come out exact.
TEST_F(locvalues, quadratic_fields_on_straight_cells)
{
    auto f = [](const dpoint3& p) {
        return 1.0 + 2.0 * p.x - 3.0 * p.y + 0.5 * p.z + p.x * p.x + 3.0 * p.x * p.y -
               2.0 * p.y * p.z + 0.25 * p.z * p.z;
    };
    // d/dx, d/dy, d/dz at p, then xx, xy, xz, yy, yz, zz
    auto exact = [](const dpoint3& p, int d) {
        std::vector<double> e = {2.0 + 2.0 * p.x + 3.0 * p.y,
                                 -3.0 + 3.0 * p.x - 2.0 * p.z,
                                 0.5 - 2.0 * p.y + 0.5 * p.z,
                                 2.0,
                                 3.0,
                                 0.0,
                                 0.0,
                                 -2.0,
                                 0.5};
        if (d < 3) {
            // f restricted to z = 0.
            e[2] = 0.0;
            e[5] = e[7] = e[8] = 0.0;
        }
        if (d < 2) e[1] = e[4] = e[6] = 0.0;
        return e;
    };
    struct row
    {
        int basis;
        std::vector<dpoint3> vertices;
    };
    const row rows[] = {
        {basis::lin3, {{0.5, 0, 0}, {2.5, 0, 0}}},
        {basis::lin4, {{0.5, 0, 0}, {2.5, 0, 0}}},
        {basis::tri6, {{0.1, 0.2, 0}, {2.0, 0.5, 0}, {0.7, 1.9, 0}}},
        {basis::tri9, {{0.1, 0.2, 0}, {2.0, 0.5, 0}, {0.7, 1.9, 0}}},
        {basis::tri10, {{0.1, 0.2, 0}, {2.0, 0.5, 0}, {0.7, 1.9, 0}}},
        {basis::tet10, {{0, 0, 0}, {2, 0.2, 0}, {0.3, 1.7, 0.1}, {0.4, 0.5, 1.9}}},
        {basis::tet20, {{0, 0, 0}, {2, 0.2, 0}, {0.3, 1.7, 0.1}, {0.4, 0.5, 1.9}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(basis_name[r.basis]);
        const int d = basis_dimension[r.basis];
        element w;
        load_cell(w, r.basis, cell_nodes(r.basis, r.vertices));
        dvector u;
        nodal(u, w, f);
        locrec ev(w);
        ev.set_bpoint(barypoint{{0.2, 0.3, d == 1 ? 0.0 : 0.4, d == 3 ? 0.1 : 0.0}});
        if (d == 1) ev.set_bpoint(barypoint{{0.3, 0.7, 0, 0}});
        if (d == 2) ev.set_bpoint(barypoint{{0.2, 0.3, 0.5, 0}});
        EXPECT_NEAR(ev.value(u), f(ev.X), 1e-12);
        const std::vector<double> e = exact(ev.X, d);
        const double got[] = {ev.field_dx(u),  ev.field_dy(u),  ev.field_dz(u),
                              ev.field_dxx(u), ev.field_dxy(u), ev.field_dxz(u),
                              ev.field_dyy(u), ev.field_dyz(u), ev.field_dzz(u)};
        const char* names[] = {"x", "y", "z", "xx", "xy", "xz", "yy", "yz", "zz"};
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(got[i], e[i], 1e-11) << names[i];
        // The dispatcher gives the same, second derivatives in either order.
        EXPECT_EQ(ev.derivative(0, 0, false, u), ev.value(u));
        EXPECT_EQ(ev.derivative(2, 0, false, u), got[1]);
        EXPECT_EQ(ev.derivative(2, 1, false, u), ev.derivative(1, 2, false, u));
        EXPECT_NEAR(ev.derivative(1, 2, false, u), e[4], 1e-11);
        EXPECT_NEAR(ev.derivative(3, 3, false, u), e[8], 1e-11);
    }
}

// For a linear field on any triangle the x derivative is its coefficient and
// every second derivative vanishes, also on a curved cell.
TEST_F(locvalues, linear_field_on_a_curved_triangle)
{
    element w;
    load_cell(w, basis::tri6,
              cell_nodes(basis::tri6, {{0.3, 0.1, 0}, {2.2, 0.4, 0}, {0.9, 1.6, 0}}, 0.12, 4));
    auto f = [](const dpoint3& p) { return 0.7 + 1.5 * p.x - 2.5 * p.y; };
    dvector u;
    nodal(u, w, f);
    locrec ev(w);
    const quadrature& q = basis_quadrature[basis::tri6];
    for (int i = 1; i <= q.count; ++i) {
        ev.set_bpoint(q.points[i]);
        EXPECT_NEAR(ev.value(u), f(ev.X), 1e-13);
        EXPECT_NEAR(ev.field_dx(u), 1.5, 1e-12);
        EXPECT_NEAR(ev.field_dy(u), -2.5, 1e-12);
        EXPECT_EQ(ev.field_dz(u), 0.0);
    }
    // Straight interior cells: the second derivatives vanish too.
    load_cell(w, basis::tri6,
              cell_nodes(basis::tri6, {{0.3, 0.1, 0}, {2.2, 0.4, 0}, {0.9, 1.6, 0}}));
    dvector s;
    nodal(s, w, f);
    ev.bind(w);
    ev.set_bpoint(q.points[2]);
    EXPECT_NEAR(ev.field_dxx(s), 0.0, 1e-12);
    EXPECT_NEAR(ev.field_dxy(s), 0.0, 1e-12);
    EXPECT_NEAR(ev.field_dyy(s), 0.0, 1e-12);
}

// On a curved cell the global first derivative of a field is the difference
// quotient of its value at located points.
TEST_F(locvalues, first_derivatives_match_differences_on_curved_cells)
{
    for (int b : {int(basis::tri6), int(basis::tet10)}) {
        SCOPED_TRACE(basis_name[b]);
        const int d = basis_dimension[b];
        element w;
        load_cell(
            w, b,
            cell_nodes(
                b,
                d == 2 ? std::vector<dpoint3>{{0, 0, 0}, {2, 0, 0}, {0.5, 1.8, 0}}
                       : std::vector<dpoint3>{{0, 0, 0}, {2, 0, 0}, {0.3, 1.7, 0}, {0.4, 0.5, 1.9}},
                0.1, 9));
        dvector u;
        nodal(u, w, [](const dpoint3& p) { return p.x * p.y + std::sin(p.z + p.x); });
        locrec ev(w);
        ev.set_bpoint(barypoint{{0.3, 0.25, d == 2 ? 0.45 : 0.2, d == 2 ? 0.0 : 0.25}});
        const dpoint3 x0 = ev.X;
        const double grad[3] = {ev.field_dx(u), ev.field_dy(u), ev.field_dz(u)};
        const double h = 1e-5;
        for (int a = 0; a < d; ++a) {
            dpoint3 xp = x0, xm = x0;
            (&xp.x)[a] += h;
            (&xm.x)[a] -= h;
            ev.locate(xp);
            const double up = ev.value(u);
            ev.locate(xm);
            const double um = ev.value(u);
            EXPECT_NEAR(grad[a], (up - um) / (2 * h), 1e-6 * std::max(1.0, std::fabs(grad[a])))
                << "direction " << a;
        }
    }
}

TEST_F(locvalues, values_tables_and_second_basis)
{
    element w;
    load_cell(w, basis::tri6, cell_nodes(basis::tri6, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}));
    locrec ev(w);
    ev.set_bpoint(barypoint{{0.2, 0.3, 0.5, 0}});
    dvector local;
    local.resize(6, 0);
    dpointvector pts;
    pts.resize(6, 0);
    for (int j = 1; j <= 6; ++j) {
        local[j] = 2.0 * w.coords[j].x + 1.0;
        pts[j] = {w.coords[j].x, w.coords[j].y};
    }
    EXPECT_NEAR(ev.local_value(local), 2.0 * ev.X.x + 1.0, 1e-14);
    const dpoint xy = ev.value_xy(pts);
    EXPECT_NEAR(xy.x, ev.X.x, 1e-14);
    EXPECT_NEAR(xy.y, ev.X.y, 1e-14);

    // Basis tables: values, then x, y and (in 2D) zero z derivatives.
    dvector t;
    ev.basis_derivatives(t, 0, 0);
    ASSERT_EQ(t.length(), 6);
    for (int j = 1; j <= 6; ++j)
        EXPECT_EQ(t[j], ev.values[j]);
    ev.gradients();
    EXPECT_EQ(ev.gradients_valid, 1);
    ev.basis_derivatives(t, 1, 0);
    for (int j = 1; j <= 6; ++j)
        EXPECT_EQ(t[j], ev.dx[j]);
    double sum = 0.0;
    for (int j = 1; j <= 6; ++j)
        sum += ev.dx[j] * w.coords[j].x;
    EXPECT_NEAR(sum, 1.0, 1e-14); // d x / d x
    t.fill(5.0);
    ev.basis_derivatives(t, 3, 0);
    for (int j = 1; j <= 6; ++j)
        EXPECT_EQ(t[j], 0.0);
    ev.basis_derivatives(t, 1, 3);
    for (int j = 1; j <= 6; ++j)
        EXPECT_EQ(t[j], 0.0);

    // An error basis weighted at the same point.
    ev.second_basis(basis::trierr3);
    EXPECT_EQ(ev.secondnodes, 3);
    EXPECT_EQ(ev.second_values.length(), 3);
    EXPECT_NEAR(ev.second_values[1], 64 * 0.2 * 0.3 * 0.5 * 0.2, 1e-14);
    EXPECT_EQ(ev.second_dx.length(), 3);
    // Its derivatives along x by the chain rule: dN/dx = sum_k dN/dxi_k dL_k/dx.
    EXPECT_NEAR(ev.second_dx[2],
                ev.second_refgrads(1, 2) * ev.dLdX[0][0] + ev.second_refgrads(2, 2) * ev.dLdX[1][0],
                1e-14);
}

// A point keeps what it took for one field or basis only while that is what
// it is asked for: derivatives of two fields asked for in turn, at two
// points of a tetrahedron, each exact for its own quadratic field; second
// bases in turn, each its own functions at the point where it is asked for.
TEST_F(locvalues, derivatives_and_second_bases_follow_the_field_point_and_basis)
{
    element w;
    load_cell(w, basis::tet10,
              cell_nodes(basis::tet10, {{0, 0, 0}, {2, 0.2, 0}, {0.3, 1.7, 0.1}, {0.4, 0.5, 1.9}}));
    auto f = [](const dpoint3& p) { return p.x * p.x + 3.0 * p.y * p.z - p.z; };
    auto g = [](const dpoint3& p) { return 2.0 * p.x * p.y - p.z * p.z + 0.5 * p.x; };
    auto grad_f = [](const dpoint3& p) { return dpoint3{2.0 * p.x, 3.0 * p.z, 3.0 * p.y - 1.0}; };
    auto grad_g = [](const dpoint3& p) { return dpoint3{2.0 * p.y + 0.5, 2.0 * p.x, -2.0 * p.z}; };
    dvector u, v;
    nodal(u, w, f);
    nodal(v, w, g);
    locrec ev(w);
    struct ask
    {
        bool second; // the field asked for: v, else u
        int a;       // 0 x, 1 y, 2 z
    };
    // The last field asked for at one point is the first at the next.
    const ask order[] = {{false, 0}, {true, 0}, {false, 1}, {true, 2}, {true, 1}, {false, 2}};
    const barypoint points[] = {barypoint{{0.2, 0.3, 0.4, 0.1}}, barypoint{{0.6, 0.1, 0.1, 0.2}}};
    for (const barypoint& b : points) {
        ev.set_bpoint(b);
        const dpoint3 ef = grad_f(ev.X), eg = grad_g(ev.X);
        for (const ask& q : order) {
            const double got = q.a == 0   ? ev.field_dx(q.second ? v : u)
                               : q.a == 1 ? ev.field_dy(q.second ? v : u)
                                          : ev.field_dz(q.second ? v : u);
            EXPECT_NEAR(got, (&(q.second ? eg : ef).x)[q.a], 1e-11)
                << (q.second ? "g" : "f") << " along " << q.a;
        }
    }
    // Second bases: each time its own count and values at the point.
    dvector expected;
    for (const barypoint& b : points) {
        ev.set_bpoint(b);
        ev.eval_basis();
        for (int basis : {int(basis::teterr), int(basis::teterr4), int(basis::teterr)}) {
            SCOPED_TRACE(basis_name[basis]);
            ev.second_basis(basis);
            const int n = basisfun::shape_values(b, expected, basis);
            ASSERT_EQ(ev.secondnodes, n);
            for (int j = 1; j <= n; ++j)
                EXPECT_EQ(ev.second_values[j], expected[j]) << j;
        }
    }
}

// In a 3D cell the z table is filled; in a 2D one it is zero.
TEST_F(locvalues, z_derivative_table)
{
    element w;
    load_cell(w, basis::tet4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}});
    locrec ev(w);
    ev.set_bpoint(w.refpoint);
    dvector t;
    ev.basis_derivatives(t, 3, 0);
    ASSERT_EQ(t.length(), 4);
    EXPECT_EQ(t[1], -0.5);
    EXPECT_EQ(t[2], 0.0);
    EXPECT_EQ(t[4], 0.5);
    ev.basis_derivatives(t, 3, 3);
    EXPECT_EQ(t[4], 0.0); // second derivatives of a linear basis
}

TEST_F(locvalues, selector_errors_and_third_derivatives)
{
    element w;
    load_cell(w, basis::tri6, cell_nodes(basis::tri6, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    locrec ev(w);
    ev.set_bpoint(w.refpoint);
    dvector u;
    u.resize(6, 0);
    u.fill(1.0);
    EXPECT_EQ(ev.derivative(1, 1, true, u), 0.0); // below cubic: 0
    for (auto [a, b] : {std::pair{0, 2}, {4, 0}, {1, 4}, {-1, 0}}) {
        const std::string msg = fetest::raised_message([&] { ev.derivative(a, b, false, u); });
        const std::string want =
            "Bad Derivative selector (" + std::to_string(a) + "," + std::to_string(b) + ")";
        EXPECT_NE(msg.find(want), std::string::npos) << msg;
    }
    FILE* dbf = std::tmpfile();
    FILE* old = threadinfo::current()->dbf;
    threadinfo::current()->dbf = dbf;
    dvector t;
    const std::string bad = fetest::raised_message([&] { ev.basis_derivatives(t, 0, 1); });
    threadinfo::current()->dbf = old;
    EXPECT_NE(bad.find("BAD BASIS SELECTOR"), std::string::npos) << bad;
    EXPECT_NE(testutil::read_all(dbf).find("BASIS_SEL (0,1) TYPE=5\n"), std::string::npos);
    std::fclose(dbf);

    load_cell(w, basis::tri9, cell_nodes(basis::tri9, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    ev.bind(w);
    ev.set_bpoint(w.refpoint);
    u.resize(9, 0);
    const std::string third = fetest::raised_message([&] { ev.derivative(1, 1, true, u); });
    EXPECT_NE(third.find("Third derivatives are not implemented"), std::string::npos) << third;
    EXPECT_NE(third.find("Run Halted."), std::string::npos) << third;

    // A workspace of an error basis has no second derivatives.
    element e(basis::trierr);
    dpoint3vector xyz;
    xyz.resize(3, 0);
    xyz[2] = {1, 0, 0};
    xyz[3] = {0, 1, 0};
    const std::int32_t nodes[] = {0, 1, 2, 3};
    e.load(1, 1, basis::tri3, nodes, 3, nullptr, xyz);
    locrec er(e);
    er.set_bpoint(e.refpoint);
    EXPECT_NE(fetest::raised_message([&] { er.field_dxx(u); }).find("ILLEGAL BASIS=12"),
              std::string::npos);
}

TEST_F(locvalues, side_normals_and_tangents)
{
    element w;
    load_cell(w, basis::tri3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    locrec ev(w);
    ev.set_bpoint(w.refpoint);
    const double r = 1.0 / std::sqrt(2.0);
    ev.side = 1;
    EXPECT_TRUE(ev.side_normal());
    EXPECT_NEAR(ev.normal.x, r, 1e-15);
    EXPECT_NEAR(ev.normal.y, r, 1e-15);
    EXPECT_TRUE(ev.side_tangent());
    EXPECT_NEAR(ev.tangent.x, -r, 1e-15);
    EXPECT_NEAR(ev.tangent.y, r, 1e-15);
    ev.side = 2; // the side x = 0, outward normal -x
    EXPECT_TRUE(ev.side_normal());
    EXPECT_NEAR(ev.normal.x, -1.0, 1e-15);
    EXPECT_EQ(ev.normal_valid, 1);
    ev.side = 5;
    EXPECT_FALSE(ev.side_normal());
    EXPECT_EQ(ev.normal.x, 0.0);
    EXPECT_EQ(ev.normal.y, 0.0);
    ev.normal_fallback = 1;
    EXPECT_TRUE(ev.side_normal()); // validity from the fallback flag
    EXPECT_FALSE(ev.side_tangent());
    ev.side = 4; // no fourth side on a triangle
    EXPECT_FALSE(ev.side_normal());

    EXPECT_EQ(ev.set_normal_xyz(0, 3, 4), 5.0);
    EXPECT_EQ(ev.normal.z, 0.8);
    EXPECT_EQ(ev.set_tangent(dpoint3{}), 0.0);
    EXPECT_EQ(ev.tangent_valid, 1);

    // A placement invalidates them.
    ev.set_bpoint(w.refpoint);
    EXPECT_EQ(ev.normal_valid, 0);
    EXPECT_EQ(ev.tangent_valid, 0);
}

// A 3D edge's tangent runs from its first vertex to its second, so it lies in
// both faces that share the edge: orthogonal to the gradients of the two
// coordinates that vanish along it.
TEST_F(locvalues, edge_tangents_of_tetrahedra)
{
    const std::vector<std::vector<dpoint3>> cells = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0.2, 0.1, 0}, {2.5, 0.4, 0.3}, {0.9, 1.8, -0.2}, {1.4, 1.1, 1.7}},
    };
    for (std::size_t c = 0; c < cells.size(); ++c) {
        element w;
        load_cell(w, basis::tet4, cells[c]);
        locrec ev(w);
        ev.set_bpoint(w.refpoint);
        for (int e = 1; e <= 6; ++e) {
            SCOPED_TRACE("cell " + std::to_string(c) + " edge " + std::to_string(e));
            ev.edge = static_cast<std::uint8_t>(e);
            ASSERT_TRUE(ev.side_tangent());
            const int a = tetra_edges[e][0], b = tetra_edges[e][1];
            const dpoint3 chord = {w.coords[b].x - w.coords[a].x, w.coords[b].y - w.coords[a].y,
                                   w.coords[b].z - w.coords[a].z};
            const double len = std::sqrt(chord.x * chord.x + chord.y * chord.y + chord.z * chord.z);
            EXPECT_NEAR(ev.tangent.x, chord.x / len, 1e-15);
            EXPECT_NEAR(ev.tangent.y, chord.y / len, 1e-15);
            EXPECT_NEAR(ev.tangent.z, chord.z / len, 1e-15);
            for (int k = 1; k <= 4; ++k) {
                if (k == a || k == b) continue;
                const double* g = ev.dLdX[k - 1];
                EXPECT_NEAR(g[0] * ev.tangent.x + g[1] * ev.tangent.y + g[2] * ev.tangent.z, 0.0,
                            1e-14)
                    << "L" << k;
            }
            // Along the edge L_b grows from 0 to 1.
            const double* gb = ev.dLdX[b - 1];
            EXPECT_NEAR((gb[0] * ev.tangent.x + gb[1] * ev.tangent.y + gb[2] * ev.tangent.z) * len,
                        1.0, 1e-13);
        }
        if (c == 0) {
            ev.edge = 1; // from vertex 2 to vertex 3
            ev.side_tangent();
            EXPECT_NEAR(ev.tangent.x, -1.0 / std::sqrt(2.0), 1e-15);
            EXPECT_NEAR(ev.tangent.y, 1.0 / std::sqrt(2.0), 1e-15);
        }
        ev.edge = 7;
        EXPECT_FALSE(ev.side_tangent());
        // Side normals of a tetrahedron point out of it.
        ev.side = 4;
        ASSERT_TRUE(ev.side_normal());
        const dpoint3 inside = {w.coords[4].x - w.coords[1].x, w.coords[4].y - w.coords[1].y,
                                w.coords[4].z - w.coords[1].z};
        EXPECT_LT(ev.normal.x * inside.x + ev.normal.y * inside.y + ev.normal.z * inside.z, 0.0);
    }
}

} // namespace
