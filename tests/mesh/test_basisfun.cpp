// Basis functions of every selector: partition of unity, the Kronecker property
// at the nodes, gradients and second derivatives against central differences,
// reproduction of polynomials, the known values of the cubic triangle, and the
// selectors each routine refuses.
#include "fetest.h"
#include "mesh/basisfun.h"

#include "baselib/dvector.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "numerics/dmatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using fetest::raised_message;

// A point with reference coordinates xi (d of them), L_(d+1) = 1 - sum xi.
barypoint at(int d, const double* xi)
{
    barypoint p;
    double s = 0.0;
    for (int k = 0; k < d; ++k) {
        p.L[k] = xi[k];
        s += xi[k];
    }
    // The last coordinate is derived, so the sum stays 1: d = 2 with (0.2, 0.3) gives L[2] = 0.5.
    p.L[d] = 1.0 - s;
    return p;
}

// Random points of the cell and a little beyond it (the functions extrapolate).
std::vector<barypoint> random_points(int d, int count, unsigned seed)
{
    // A fixed seed gives the same points on every run of a build, so a failure can be repeated. d
    // may be at most 3, the size of xi below.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.1, 1.1);
    std::vector<barypoint> pts;
    while (static_cast<int>(pts.size()) < count) {
        double xi[3];
        double s = 0.0;
        for (int k = 0; k < d; ++k) {
            xi[k] = u(gen);
            s += xi[k];
        }
        // Drops points whose last coordinate would fall below -0.2. Dropped points do not count,
        // so the loop still delivers the full number.
        if (s > 1.2) continue;
        pts.push_back(at(d, xi));
    }
    return pts;
}

// Selectors 1 to 10 are the bases with a table of node coordinates; for 0 and 11 to 16 the
// Kronecker test expects a null table.
bool lagrange(int b)
{
    return b >= 1 && b <= 10;
}

// Every selector over many points: unity and derivative sums (Lagrange
// bases), gradients and second derivatives against central differences.
TEST(basisfun, every_selector_against_differences)
{
    // A central difference errs by about h squared, 1e-10, plus rounding of about 1e-16 / h =
    // 1e-11, both well below the tolerance of 1e-6 used here.
    const double h = 1e-5;
    for (int b = 0; b < basis::count; ++b) {
        SCOPED_TRACE(basis_name[b]);
        const int d = basis_dimension[b];
        const int n = basis_nodes[b];
        dvector v, vp, vm, d2[6];
        dmatrix g, gp, gm;
        int points = 0;
        // The empty basis has no coordinates to vary, so it is given points of a line and still
        // goes through the size and sum checks.
        for (const barypoint& p : random_points(d == 0 ? 1 : d, 1000, 17 + b)) {
            ++points;
            ASSERT_EQ(basisfun::shape_values(p, v, b), n);
            ASSERT_EQ(basisfun::shape_gradients(p, g, b), n);
            ASSERT_EQ(v.length(), n);
            ASSERT_EQ(g.rows(), d);
            ASSERT_EQ(g.cols(), n);
            // The functions add up to the constant 1, so their derivatives in each direction add
            // up to 0. The other selectors are not held to this.
            if (lagrange(b) || b == 0) {
                double sum = 0.0;
                for (int j = 1; j <= n; ++j)
                    sum += v[j];
                ASSERT_LT(std::fabs(sum - 1.0), 1e-14);
                for (int k = 1; k <= d; ++k) {
                    double gs = 0.0;
                    for (int j = 1; j <= n; ++j)
                        gs += g(k, j);
                    ASSERT_LT(std::fabs(gs), 1e-12) << k;
                }
            }
            if (d == 0) continue;
            // Second derivatives of the Lagrange bases, pairs in argument order.
            int pairs = 0;
            // Remembers which two directions each output belongs to. In three dimensions the order
            // is 11, 12, 13, 22, 23, 33, which fills all six places.
            int pk[6], pl[6];
            if (lagrange(b)) {
                for (int k = 1; k <= d; ++k)
                    for (int l = k; l <= d; ++l) {
                        pk[pairs] = k, pl[pairs] = l;
                        ++pairs;
                    }
                if (d == 1) basisfun::second_derivatives_1d(p, d2[0], b);
                if (d == 2) basisfun::second_derivatives_2d(p, d2[0], d2[1], d2[2], b);
                if (d == 3)
                    basisfun::second_derivatives_3d(p, d2[0], d2[1], d2[2], d2[3], d2[4], d2[5], b);
            }
            for (int k = 1; k <= d; ++k) {
                double xi[3], xp[3], xm[3];
                for (int m = 0; m < d; ++m)
                    xi[m] = xp[m] = xm[m] = p.L[m];
                // Only the reference coordinate is moved; at() then shifts the last coordinate the
                // opposite way, so the difference is taken with the sum held at 1.
                xp[k - 1] += h;
                xm[k - 1] -= h;
                basisfun::shape_values(at(d, xp), vp, b);
                basisfun::shape_values(at(d, xm), vm, b);
                basisfun::shape_gradients(at(d, xp), gp, b);
                basisfun::shape_gradients(at(d, xm), gm, b);
                for (int j = 1; j <= n; ++j) {
                    const double fd = (vp[j] - vm[j]) / (2 * h);
                    // The tolerance is relative for large derivatives and absolute for those below
                    // 1, so values near 0 do not demand impossible accuracy.
                    ASSERT_NEAR(g(k, j), fd, 1e-6 * std::max(1.0, std::fabs(fd)))
                        << "dN" << j << "/dxi" << k;
                }
                for (int q = 0; q < pairs; ++q) {
                    // A second derivative is checked by differencing the gradient in its other
                    // direction. The mixed pair (1, 2) is thus tested twice: at k = 1 from the
                    // gradient along 2, and at k = 2 from the gradient along 1. For a pair (k, k)
                    // the other direction is k itself.
                    if (pk[q] != k && pl[q] != k) continue;
                    const int other = pk[q] == k ? pl[q] : pk[q];
                    for (int j = 1; j <= n; ++j) {
                        const double fd = (gp(other, j) - gm(other, j)) / (2 * h);
                        ASSERT_NEAR(d2[q][j], fd, 1e-6 * std::max(1.0, std::fabs(fd)))
                            << "d2N" << j << "/dxi" << pk[q] << "dxi" << pl[q];
                    }
                }
                (void)xi;
            }
        }
        // Points are counted before the early continue, so the total holds for the empty basis
        // too.
        EXPECT_EQ(points, 1000);
    }
}

TEST(basisfun, kronecker_property_at_the_nodes)
{
    // Fills basis_node_coords. Each test that reads the table calls this itself, so the tests can
    // run alone or in any order.
    basisfun::node_coords();
    dvector v;
    for (int b = 1; b <= 10; ++b) {
        SCOPED_TRACE(basis_name[b]);
        ASSERT_NE(basis_node_coords[b], nullptr);
        for (int i = 1; i <= basis_nodes[b]; ++i) {
            // Node i's own function must be 1 there and the others 0, which is what makes the
            // coefficients of an interpolant equal to its nodal values. Nodes and functions both
            // count from 1.
            basisfun::shape_values(basis_node_coords[b][i], v, b);
            for (int j = 1; j <= basis_nodes[b]; ++j)
                ASSERT_NEAR(v[j], i == j ? 1.0 : 0.0, 1e-14) << "node " << i << " function " << j;
        }
    }
    for (int b : {0, 11, 12, 13, 14, 15, 16})
        EXPECT_EQ(basis_node_coords[b], nullptr) << b;
    // The centres are indexed by dimension. The triangle's last coordinate is the remainder after
    // two thirds, so it is compared with rounding allowed; a line uses two coordinates, so its
    // third stays 0.
    EXPECT_DOUBLE_EQ(basis_centres[2].L[2], 1.0 - 1.0 / 3.0 - 1.0 / 3.0);
    EXPECT_EQ(basis_centres[3].L[3], 0.25);
    EXPECT_EQ(basis_centres[1].L[2], 0.0);
}

// Monomials xi1^a xi2^b xi3^c of total degree <= p are interpolated exactly by a
// basis of order p; tri9, an incomplete cubic, reproduces the quadratics.
TEST(basisfun, polynomials_up_to_the_order_are_reproduced)
{
    basisfun::node_coords();
    dvector v;
    for (int b = 1; b <= 10; ++b) {
        const int d = basis_dimension[b];
        const int p = b == basis::tri9 ? 2 : basis_order[b];
        // Exponents of directions the cell lacks stay 0. That factor is then pow(x, 0) = 1,
        // whatever the unused or dependent coordinate holds.
        for (int a1 = 0; a1 <= p; ++a1)
            for (int a2 = 0; a2 <= (d > 1 ? p : 0); ++a2)
                for (int a3 = 0; a3 <= (d > 2 ? p : 0); ++a3) {
                    if (a1 + a2 + a3 > p) continue;
                    SCOPED_TRACE(std::string(basis_name[b]) + " xi^" + std::to_string(a1) +
                                 std::to_string(a2) + std::to_string(a3));
                    auto f = [&](const barypoint& q) {
                        return std::pow(q.L[0], a1) * std::pow(q.L[1], a2) * std::pow(q.L[2], a3);
                    };
                    for (const barypoint& q : random_points(d, 20, 5)) {
                        basisfun::shape_values(q, v, b);
                        double s = 0.0;
                        // The interpolant is the sum of nodal values times functions; it must
                        // equal f at points that are not nodes, including those a little outside
                        // the cell.
                        for (int j = 1; j <= basis_nodes[b]; ++j)
                            s += v[j] * f(basis_node_coords[b][j]);
                        ASSERT_NEAR(s, f(q), 1e-13);
                    }
                }
    }
}

TEST(basisfun, nine_node_triangle_is_an_incomplete_cubic)
{
    basisfun::node_coords();
    dvector v;
    const barypoint c{{1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 0.0}};
    basisfun::shape_values(c, v, basis::tri9);
    // At the centroid the three corners give -1/6 each and the six edge nodes 1/4 each: -1/2 + 3/2
    // = 1, so unity holds there as well.
    for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(v[j], -1.0 / 6.0, 1e-15) << j;
    for (int j = 4; j <= 9; ++j)
        EXPECT_NEAR(v[j], 0.25, 1e-15) << j;
    // The bubble L1 L2 L3 vanishes at every node, so its interpolant is 0.
    double s = 0.0;
    for (int j = 1; j <= 9; ++j) {
        const barypoint& q = basis_node_coords[basis::tri9][j];
        s += v[j] * q.L[0] * q.L[1] * q.L[2];
    }
    EXPECT_NEAR(s, 0.0, 1e-15);
    // The bubble itself is 1/27, about 0.037, at the centroid, so an interpolant of 0 there shows
    // that this cubic is not reproduced.
    EXPECT_GT(c.L[0] * c.L[1] * c.L[2], 0.03);
    // The ten-node cubic reproduces it.
    basisfun::shape_values(c, v, basis::tri10);
    // The tenth node sits at the centroid, so its function is 1 there and the interpolant takes
    // the bubble's own value.
    EXPECT_NEAR(v[10], 1.0, 1e-15);
}

// Closed forms that the differences above cannot tell apart from a scaled
// or shifted function.
TEST(basisfun, known_derivative_values)
{
    const barypoint p2{{0.2, 0.3, 0.5, 0.0}};
    dmatrix g;
    basisfun::shape_gradients(p2, g, basis::trierr3);
    const double L1 = 0.2, L2 = 0.3, L3 = 0.5;
    // This is the derivative of 64 L1^2 L2 L3 along xi1, where L3 falls as L1 grows: 64 * 0.06 *
    // 0.8 = 3.072. The next line does the same for 64 L1 L2^2 L3 along xi2.
    EXPECT_NEAR(g(1, 1), 64 * L1 * L2 * (2 * L3 - L1), 1e-13);
    EXPECT_NEAR(g(2, 2), 64 * L1 * L2 * (2 * L3 - L2), 1e-13);

    dvector d11, d12, d22;
    basisfun::second_derivatives_2d(p2, d11, d12, d22, basis::tri10);
    // Corner function 3 is L3 (3 L3 - 1)(3 L3 - 2) / 2, with second derivative 27 L3 - 9 = 4.5. L3
    // changes by -1 along both directions and the two signs cancel, so all three outputs agree.
    for (dvector* dv : {&d11, &d12, &d22})
        EXPECT_NEAR((*dv)[3], 27 * L3 - 9, 1e-13);

    const barypoint p3{{0.1, 0.2, 0.3, 0.4}};
    dvector t[6];
    basisfun::second_derivatives_3d(p3, t[0], t[1], t[2], t[3], t[4], t[5], basis::tet20);
    // L4 depends on all three directions alike, so the fourth corner gives the same value, 1.8, in
    // all six outputs.
    for (int q = 0; q < 6; ++q)
        EXPECT_NEAR(t[q][4], 27 * 0.4 - 9, 1e-13) << q;
    // Corners 1 to 3 depend on one direction each, so they are checked in the outputs for 11, 22
    // and 33, at places 0, 3 and 5.
    EXPECT_NEAR(t[0][1], 27 * 0.1 - 9, 1e-13);
    EXPECT_NEAR(t[3][2], 27 * 0.2 - 9, 1e-13);
    EXPECT_NEAR(t[5][3], 27 * 0.3 - 9, 1e-13);
    basisfun::second_derivatives_3d(p3, t[0], t[1], t[2], t[3], t[4], t[5], basis::tet10);
    // The quadratic corner function L4 (2 L4 - 1) has the constant second derivative 4.
    for (int q = 0; q < 6; ++q)
        EXPECT_EQ(t[q][4], 4.0) << q;
}

TEST(basisfun, empty_basis)
{
    const barypoint p{{0.3, 0.7, 0.0, 0.0}};
    dvector v, a, b, c;
    dmatrix g;
    EXPECT_EQ(basisfun::shape_values(p, v, basis::no_basis), 1);
    EXPECT_EQ(v.length(), 1);
    EXPECT_EQ(v[1], 1.0);
    EXPECT_EQ(basisfun::shape_gradients(p, g, basis::no_basis), 1);
    EXPECT_EQ(g.rows(), 0);
    EXPECT_EQ(g.cols(), 1);
    // Starts with the wrong length and with sevens, so the checks below show that the routine
    // itself resizes and clears the output.
    a.resize(5, 0);
    a.fill(7.0);
    EXPECT_EQ(basisfun::second_derivatives_2d(p, a, b, c, basis::no_basis), 1);
    for (dvector* dv : {&a, &b, &c}) {
        EXPECT_EQ(dv->length(), 1);
        EXPECT_EQ((*dv)[1], 0.0);
    }
}

TEST(basisfun, refused_selectors)
{
    const barypoint p{{0.2, 0.3, 0.5, 0.0}};
    dvector a, b, c;
    // A length that no successful call here would leave: it serves as the mark that a refused call
    // did not touch its output.
    a.resize(4, 0);
    struct row
    {
        const char* name;
        std::function<void()> call;
        const char* text;
    };
    // The rows cover bases of the wrong dimension, selectors without second derivatives, and
    // numbers outside the named ones. The calls capture a by reference, so the length test in the
    // loop sees the same vector. Passing it for all six 3d outputs does not matter, as the call is
    // refused before writing.
    const row rows[] = {
        {"2d with lin3", [&] { basisfun::second_derivatives_2d(p, a, b, c, basis::lin3); },
         "ILLEGAL BASIS=2"},
        {"2d with trierr", [&] { basisfun::second_derivatives_2d(p, a, b, c, basis::trierr); },
         "ILLEGAL BASIS=12"},
        {"1d with tri3", [&] { basisfun::second_derivatives_1d(p, a, basis::tri3); },
         "ILLEGAL BASIS=4"},
        {"3d with linerr2",
         [&] { basisfun::second_derivatives_3d(p, a, a, a, a, a, a, basis::linerr2); },
         "ILLEGAL BASIS=14"},
        {"values of 18", [&] { basisfun::shape_values(p, a, 18); }, "ILLEGAL BASIS=18"},
        {"gradients of 200",
         [&] {
             dmatrix g;
             basisfun::shape_gradients(p, g, 200);
         },
         "ILLEGAL BASIS=200"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string msg = raised_message(r.call);
        EXPECT_NE(msg.find(r.text), std::string::npos) << msg;
        EXPECT_EQ(a.length(), 4); // checked before any output is resized
    }
}

// Containers of the right size are reused: no allocation, same storage.
TEST(basisfun, right_sized_outputs_are_reused)
{
    const barypoint p{{0.1, 0.2, 0.3, 0.4}};
    dvector v;
    dmatrix g;
    basisfun::shape_values(p, v, basis::tet20);
    basisfun::shape_gradients(p, g, basis::tet20);
    // Taken after the first calls, which may allocate to reach the size of tet20. From here on
    // neither the storage addresses nor the thread's byte count may change.
    const double* vs = v.store();
    const double* gs = g.store();
    const std::int64_t bytes = threadinfo::current()->bytes.load();
    for (int i = 0; i < 10; ++i) {
        basisfun::shape_values(p, v, basis::tet20);
        basisfun::shape_gradients(p, g, basis::tet20);
    }
    EXPECT_EQ(threadinfo::current()->bytes.load(), bytes);
    EXPECT_EQ(v.store(), vs);
    EXPECT_EQ(g.store(), gs);
}

TEST(basisfun, barypoint_interpolate_and_print)
{
    const barypoint a{{1, 0, 0, 0}}, b{{0, 0, 0, 1}};
    barypoint m;
    // The weight belongs to the second point: 0.75 * a + 0.25 * b.
    m.interpolate(a, b, 0.25);
    EXPECT_EQ(m.L[0], 0.75);
    EXPECT_EQ(m.L[3], 0.25);
    EXPECT_EQ(m.L[1], 0.0);
    // The number passed is the dimension d, and d + 1 coordinates are printed, hence d commas. A
    // null prefix or suffix prints nothing, so the text then begins and ends with the brackets.
    const std::string tet = fetest::printed([&](FILE* f) { m.print(f, 3, "P=", "\n"); });
    const std::string line = fetest::printed([&](FILE* f) { m.print(f, 1, nullptr, nullptr); });
    const std::string tri = fetest::printed([&](FILE* f) { m.print(f, 2, nullptr, nullptr); });
    auto commas = [](const std::string& s) { return std::count(s.begin(), s.end(), ','); };
    EXPECT_EQ(commas(tet), 3) << tet;
    EXPECT_EQ(commas(tri), 2) << tri;
    EXPECT_EQ(commas(line), 1) << line;
    EXPECT_EQ(tet.substr(0, 3), "P=(");
    EXPECT_EQ(tet.substr(tet.size() - 2), ")\n");
    EXPECT_EQ(line.front(), '(');
    EXPECT_EQ(line.back(), ')');
}

} // namespace
