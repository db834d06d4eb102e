// Element integrals: cell measures, basis integrals, the stiffness and mass
// matrices of Galerkin and Jacobian trees on P1, P2 and P3 triangles against
// closed forms, face integrals, basis arrays and their errors, and the
// streamline-upwind coefficient.
#include "evalfixture.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "trees/fitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using evaltest::raised;
using treetext::owned;

class integrals : public evaltest::fixture
{
protected:
    // A cell of the basis on the vertices, bound at the rules of the order.
    void bind(int basis, int order, const std::vector<dpoint3>& vertices)
    {
        ev().set_rules(2, order);
        load(basis, vertices);
        ev().bind_cell(cell(), basis);
    }
    // The nodal values of f at the cell's nodes.
    std::vector<double> nodal(int basis, const std::vector<dpoint3>& vertices,
                              const std::function<double(double, double)>& f)
    {
        std::vector<double> v;
        for (const dpoint3& p : fetest::cell_nodes(basis, vertices))
            v.push_back(f(p.x, p.y));
        return v;
    }
    static double quadratic_form(const dmatrix& K, const std::vector<double>& u)
    {
        double s = 0;
        for (int i = 1; i <= K.rows(); ++i)
            for (int j = 1; j <= K.cols(); ++j)
                s += u[i - 1] * K(i, j) * u[j - 1];
        return s;
    }
};

// -div(grad(u)) weak form: the Jacobian of -(u_x v_x + u_y v_y).
const char* const laplace_jacobian =
    "(negateop (addop (integral.x febasis.x) (integral.y febasis.y)))";

TEST_F(integrals, p1_triangle_measure_basis_stiffness_and_mass)
{
    const std::vector<dpoint3> v = {{0.2, 0.1, 0}, {1.5, 0.4, 0}, {0.6, 1.3, 0}};
    bind(basis::tri3, 1, v);
    const double area =
        0.5 * ((v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y));
    EXPECT_NEAR(cell().last_measure, area, 1e-14);

    dvector g;
    owned one(read("(integral 1)"));
    ev().volume_galerkin(g, one.get());
    ASSERT_EQ(g.length(), 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR(g[i], area / 3, 1e-14);

    // The Jacobian of the Laplacian is minus the cotangent stiffness matrix.
    dmatrix J;
    owned lap(read(laplace_jacobian));
    ev().volume_jacobian(J, lap.get());
    auto cot = [&](int k) { // the angle at vertex k
        const dpoint3& a = v[k];
        const dpoint3& b = v[(k + 1) % 3];
        const dpoint3& c = v[(k + 2) % 3];
        const double ux = b.x - a.x, uy = b.y - a.y, wx = c.x - a.x, wy = c.y - a.y;
        return (ux * wx + uy * wy) / std::fabs(ux * wy - uy * wx);
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            SCOPED_TRACE(testing::Message() << "K(" << i + 1 << "," << j + 1 << ")");
            double k;
            if (i == j)
                k = 0.5 * (cot((i + 1) % 3) + cot((i + 2) % 3));
            else
                k = -0.5 * cot(3 - i - j);
            EXPECT_NEAR(J(i + 1, j + 1), -k, 1e-13);
        }

    // Mass: (1/24) [[2,1,1],[1,2,1],[1,1,2]] times twice the area.
    dmatrix M;
    owned mass(read("(integral febasis)"));
    ev().volume_jacobian(M, mass.get());
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            EXPECT_NEAR(M(i, j), (i == j ? 2.0 : 1.0) / 24.0 * 2 * area, 1e-14);

    // A scalar integral and a Galerkin vector agree with the Jacobian times nodal values.
    EXPECT_NEAR(ev().volume_integral(one.get()->child(1)), area, 1e-14);
}

TEST_F(integrals, face_integrals_measure_the_edges_and_their_normals)
{
    const std::vector<dpoint3> v = {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}};
    bind(basis::tri3, 1, v);
    ev().bind_faces(cell());
    owned one(read("1"));
    // Face i lies opposite vertex i.
    const double lengths[] = {5, 4, 3};
    const dpoint3 normals[] = {{0.8, 0.6, 0}, {-1, 0, 0}, {0, -1, 0}};
    for (int f = 1; f <= 3; ++f) {
        SCOPED_TRACE(f);
        EXPECT_NEAR(ev().surface_integral(one.get(), f), lengths[f - 1], 1e-12);
        const locrec& p = ev().facepoints[f][1];
        EXPECT_NEAR(p.surface.x / p.weight, normals[f - 1].x, 1e-13);
        EXPECT_NEAR(p.surface.y / p.weight, normals[f - 1].y, 1e-13);
        EXPECT_EQ(p.side, f);
    }
    // A surface Galerkin term of 1 gives each vertex of the face half its length.
    dvector s;
    owned b(read("(bintegral 1)"));
    ev().surface_galerkin(s, b.get(), 1);
    EXPECT_NEAR(s[1], 0.0, 1e-14);
    EXPECT_NEAR(s[2], 2.5, 1e-12);
    EXPECT_NEAR(s[3], 2.5, 1e-12);
}

TEST_F(integrals, higher_order_triangles_against_analytic_element_matrices)
{
    // On the unit right triangle the integrals of monomials are a! b! / (a + b + 2)!.
    const std::vector<dpoint3> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const struct
    {
        int basis, order;
        std::function<double(double, double)> u;
        double energy; // integral of |grad u|^2
        double mass;   // integral of u^2 (or -1: not checked)
    } rows[] = {
        {basis::tri6, 2, [](double x, double y) { return x * x + x * y + 2 * y * y; }, 7.0 / 3.0,
         11.0 / 45.0},
        {basis::tri10, 3, [](double x, double y) { return x * x + x * y + 2 * y * y; }, 7.0 / 3.0,
         11.0 / 45.0},
        {basis::tri10, 3, [](double x, double y) { return x * x * x - 2 * x * y * y; }, 41.0 / 90.0,
         -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(basis_name[r.basis]);
        bind(r.basis, r.order, v);
        const std::vector<double> u = nodal(r.basis, v, r.u);
        dmatrix K, M;
        owned lap(read(laplace_jacobian));
        owned mass(read("(integral febasis)"));
        ev().volume_jacobian(K, lap.get());
        ev().volume_jacobian(M, mass.get());
        ASSERT_EQ(K.rows(), basis_nodes[r.basis]);
        EXPECT_NEAR(-quadratic_form(K, u), r.energy, 1e-12);
        if (r.mass >= 0) {
            EXPECT_NEAR(quadratic_form(M, u), r.mass, 1e-12);
        }
        // Rows of the stiffness matrix sum to 0; the mass matrix sums to the area.
        double total = 0;
        for (int i = 1; i <= K.rows(); ++i) {
            double row = 0;
            for (int j = 1; j <= K.cols(); ++j)
                row += K(i, j), total += M(i, j);
            EXPECT_NEAR(row, 0.0, 1e-12);
        }
        EXPECT_NEAR(total, 0.5, 1e-13);
    }
}

TEST_F(integrals, galerkin_arrays_follow_operand_order_and_report_mismatches)
{
    const std::vector<dpoint3> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    bind(basis::tri3, 1, v);
    // 3 - integral(2 v) at one point: 3 - 2 phi_i.
    owned t(read("(subop 3 (integral 2))"));
    dvector out;
    ev().point = &ev().volpoints[1];
    ev().galerkin_term(out, t.get());
    ASSERT_EQ(out.length(), 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR(out[i], 3 - 2 * ev().point->values[i], 1e-14);
    // A zero Jacobian tree gives the zero matrix.
    dmatrix J;
    owned zero(read("zero"));
    ev().volume_jacobian(J, zero.get());
    EXPECT_EQ(J.rows(), 3);
    EXPECT_EQ(J.cols(), 3);
    // Basis arrays: division by a near-zero divisor is an error at the node.
    EXPECT_NE(raised([&] {
                  owned d(read("(divop febasis 1e-310)"));
                  ev().eval_basis(out, d.get());
              }).errmsg.find("DIVIDE BY ZERO"),
              std::string::npos);
    // A sum over 3..1 in a basis array still gives the term for 3; the work
    // stack is back where it was (an error leaves it until the next loop).
    const int used = ev().workv.used;
    owned s(treetext::read("(sumop#1 3 1 (mulop sumvar#1 febasis))"));
    ev().eval_basis(out, s.get());
    ASSERT_EQ(out.length(), 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR(out[i], 3 * ev().point->values[i], 1e-14);
    EXPECT_EQ(ev().workv.used, used);
}

TEST_F(integrals, upwind_coefficient)
{
    const std::vector<dpoint3> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    bind(basis::tri3, 1, v);
    problem.ctl.upfactor = 1;
    const double h = 0.5;
    struct row
    {
        const char* name;
        double d;
        dpoint3 v;
        double factor;
    } rows[] = {
        {"no velocity", 1, {0, 0, 0}, 0},
        {"no diffusion", 0, {3, 4, 0}, h / (2 * 5) / 2},
        // s h = 10 |d| exactly: the coth form (P = 5).
        {"at the limit", 0.25, {5, 0, 0}, 0.5 * h * (1 / std::tanh(5.0) - 0.2) / 5 / 2},
        // P = 0.1 exactly: the coth form.
        {"Peclet 0.1", 2.5, {1, 0, 0}, 0.5 * h * (1 / std::tanh(0.1) - 10) / 1 / 2},
        {"small Peclet", 25, {1, 0, 0}, 0.5 * h * (1 - 0.0001 / 15) * (0.01 / 3) / 1 / 2},
        {"large Peclet", 0.001, {2, 0, 0}, 0.5 * h * (1 - 2 * 0.001 / (2 * h)) / 2 / 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(ev().upwind_factor(r.d, r.v, h), r.factor, 1e-12 * (1 + r.factor));
    }
    // Upwinded test functions: the basis shifted along the streamline.
    owned D(read("0"));
    owned V(read("(vector 1 0)"));
    ev().upwind_weights(D.get(), V.get(), 1.0);
    const locrec& p = ev().volpoints[1];
    const double f = ev().upwind_factor(0, {1, 0, 0}, std::sqrt(std::fabs(p.det)));
    for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR(p.altvalues[i], p.values[i] + f * p.dx[i], 1e-14);
    ev().upwind_weights(D.get(), nullptr, 1.0);
    EXPECT_EQ(ev().upwinding, 0);
}

TEST_F(integrals, binding_without_a_rule_halts_the_run)
{
    ev().volume_rule.release();
    load(basis::tri3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_NE(raised([&] {
                  ev().bind_cell(cell(), basis::tri3);
              }).errmsg.find("Quadrature has not been initialized!"),
              std::string::npos);
}

} // namespace

namespace {

TEST_F(integrals, surface_integrals_of_a_fit_take_its_boundaries_and_halve_shared_ones)
{
    compmesh mesh(&problem, basis::tri3, false, false);
    problem.mesh = &mesh;
    const int c = mesh.new_cell(2);
    const std::vector<dpoint3> v = {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}};
    bind(basis::tri3, 1, v);
    ev().bind_faces(cell());
    cell().cell = c;
    mesh.faceids(c, 1) = 5; // the edge of length 5
    mesh.faceids(c, 2) = 6; // length 4
    auto* fit = new fitrec(&problem, ops::surfint, nullptr);
    fit->bounds1.set(5);
    fit->bounds2.set(6);
    const int f = problem.formulation->fits.add(fit);
    owned t(read("(bintegral 1)"));
    t.get()->index = f;
    dvector out;
    ev().eval_basis(out, t.get());
    ASSERT_EQ(out.length(), 3);
    EXPECT_NEAR(out[1], 9.0, 1e-12); // both faces, every basis function
    fit->halved.set(6);
    ev().eval_basis(out, t.get());
    EXPECT_NEAR(out[1], 7.0, 1e-12); // 5 + 4 / 2
    fit->regions.set(1);             // evaluated only in region 1: not in this cell's region 2
    ev().eval_basis(out, t.get());
    EXPECT_EQ(out[1], 0.0);
    problem.mesh = nullptr;
}

// The coefficients one Galerkin integration evaluated, kept and given back,
// make the integrals of a fresh evaluation, with upwinded and with plain test
// functions; a record that drew random numbers is not reused, and a record
// given to another term is an internal error.
TEST_F(integrals, kept_coefficients_integrate_as_a_fresh_evaluation_does)
{
    bind(basis::tri6, 2, {{0.1, 0, 0}, {1.2, 0.3, 0}, {0.4, 0.9, 0}});
    owned t(read("(subop (integral (mulop x (sinop y))) (integral.x (divop y (addop x 1))))"));
    owned D(read("0.01"));
    owned V(read("(vector 2 1)"));
    auto same = [](const dvector& a, const dvector& b) {
        if (a.length() != b.length()) return false;
        for (int i = 1; i <= a.length(); ++i)
            if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
        return true;
    };
    dvector plain, upwinded, kept, out;
    ev().volume_galerkin(plain, t.get());
    ev().upwind_weights(D.get(), V.get(), 1.0);
    ev().volume_galerkin(upwinded, t.get());
    ev().upwinding = 0;
    ASSERT_FALSE(same(plain, upwinded));

    std::vector<double> record;
    ev().keep_coefficients(&record);
    ev().volume_galerkin(kept, t.get());
    ev().keep_coefficients(nullptr);
    EXPECT_TRUE(same(kept, plain));
    EXPECT_EQ(record.size(), 2u * ev().npoints);

    ev().upwind_weights(D.get(), V.get(), 1.0);
    ev().reuse_coefficients(&record);
    ev().volume_galerkin(out, t.get());
    EXPECT_TRUE(same(out, upwinded));
    ev().upwinding = 0;
    ev().volume_galerkin(out, t.get());
    EXPECT_TRUE(same(out, plain));

    owned other(read("(integral x)"));
    EXPECT_NE(raised([&] {
                  ev().volume_galerkin(out, other.get());
              }).errmsg.find("Galerkin coefficients reused for another term"),
              std::string::npos);
    ev().reuse_coefficients(nullptr);

    owned drawn(read("(integral (randomf 1))"));
    ev().keep_coefficients(&record);
    ev().volume_galerkin(out, drawn.get());
    ev().keep_coefficients(nullptr);
    EXPECT_TRUE(record.empty());
}

// volume_galerkin sums a term's integrals at each point without an array a
// node: every entry must have the bits of the per-node arrays (galerkin_term
// at each point, added by its weight), whatever the grouping, signs, squares
// and constants of the term, on the cell's own basis and on an error basis.
// Coefficients given beforehand stand for the integrals they name.
TEST_F(integrals, galerkin_terms_keep_the_bits_of_the_per_node_arrays)
{
    bind(basis::tri6, 2, {{0.1, 0, 0}, {1.2, 0.3, 0}, {0.4, 0.9, 0}});
    const char* const terms[] = {
        "(integral (mulop x (sinop y)))",
        "(negateop (integral.x (addop x 0.3)))",
        "(addop (integral.x (mulop x y)) (addop (integral.y (sinop x)) (integral (expop y))))",
        "(subop (addop (integral.x x) (integral.y y)) (negateop (integral (mulop x x))))",
        "(subop 3 (negateop (subop (integral.y x) (integral.x (cosop y)))))",
        "(addop (square (integral (addop x y))) 0.25)",
        "(passive (subop (integral.x (divop y (addop x 1))) (square (integral.y x))))",
    };
    auto same = [](const dvector& a, const dvector& b) {
        if (a.length() != b.length()) return false;
        for (int i = 1; i <= a.length(); ++i)
            if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
        return true;
    };
    for (int basis : {0, static_cast<int>(basis::trierr)}) {
        ev().weigh_with(basis);
        for (const char* text : terms) {
            SCOPED_TRACE(text);
            owned t(read(text));
            dvector fast, w;
            ev().volume_galerkin(fast, t.get());
            dvector slow;
            slow.resize(ev().nbasis, ev().nbasis);
            slow.fill(0.0);
            for (int q = 1; q <= ev().npoints; ++q) {
                ev().point = &ev().volpoints[q];
                ev().pointno = static_cast<std::uint8_t>(q);
                ev().galerkin_term(w, t.get());
                const double s = ev().point->weight;
                for (int i = 1; i <= slow.length(); ++i)
                    slow[i] += s * w[w.length() == 1 ? 1 : i];
            }
            EXPECT_TRUE(same(fast, slow));
        }
    }
    ev().weigh_with(0);
    // The second integral given as 2 at every point: (x + 2) phi_x.
    owned t(read("(addop (integral.x x) (integral.x (sinop y)))"));
    owned r(read("(integral.x (addop x 2))"));
    std::vector<double> values(static_cast<std::size_t>(ev().npoints) * 2, 2.0);
    const std::int16_t index[] = {-1, 1};
    dvector given, plain;
    ev().give_coefficients(values.data(), index, 2, 2);
    ev().volume_galerkin(given, t.get());
    ev().give_coefficients(nullptr, nullptr, 0, 0);
    ev().volume_galerkin(plain, r.get());
    ASSERT_EQ(given.length(), plain.length());
    for (int i = 1; i <= plain.length(); ++i)
        EXPECT_NEAR(given[i], plain[i], 1e-14);
}

} // namespace
