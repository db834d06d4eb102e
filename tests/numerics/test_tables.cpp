// Table interpolation and spline tables: values, derivatives and spacing of
// gridded tables, B-spline bases, the natural cubic curve fit and the
// surface fit.
#include "baselib/rt_exception.h"
#include "numerics/bandmatrix.h"
#include "numerics/nurbs.h"
#include "numerics/tableinterp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// Tests gridded tables and B-spline fits by filling small grids with known functions and comparing
// the answers with exact values, hand-worked numbers or finite differences. The helpers write
// vectors and tables from index 1, and a table gets its dimensionality and axes first, then its
// storage, then its data. Spacing takes no point, so it depends on the value call made just before
// it. Spline tests build or fit first, then evaluate with hints that carry the last span from call
// to call. Expected failures are caught and turned into message text that is compared with the
// wording wanted.
std::string error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e.errmsg;
    }
    // Reached when nothing was thrown, so a missing error shows up as a readable mismatch. An
    // exception of another type is not caught here and fails the test by itself.
    return "(no error)";
}

// The first line of a message (internal errors append a notice).
std::string first_line(const std::string& s)
{
    // Without a newline, find gives npos and substr returns the whole message.
    return s.substr(0, s.find('\n'));
}

// Elements are written from index 1 up to the number of values; the code below relies on this base
// when it reads xaxis[1] or y[i].
void fill(dvector& v, std::initializer_list<double> values)
{
    v.resize(static_cast<int>(values.size()), 0);
    int i = 1;
    for (double x : values)
        v[i++] = x;
}

// x = (0, 1, 2), f = (0, 10, 40).
struct table1 : ::testing::Test
{
    tableinterp t;
    table1()
    {
        t.dimensionality = 1;
        fill(t.xaxis, {0, 1, 2});
        t.allocate(3, 0, 0);
        t.data1[1] = 0, t.data1[2] = 10, t.data1[3] = 40;
    }
    // The table reads a point through a pointer to its coordinates, so the address of the
    // parameter serves as an array of one.
    double at(double x) { return t.value(&x); }
    double slope(double x) { return t.derivative(&x, 1); }
    double curv(double x) { return t.curvature(&x, 1); }
};

// A grid over [0,2] x [0,3] with uneven lines, holding f(x, y).
void grid2(tableinterp& t, const std::function<double(double, double)>& f)
{
    // The cell widths differ along and between the axes (0.5 and 1.5 in x; 1, 0.5 and 1.5 in y),
    // so a swapped axis or a wrong cell changes the result. Storage is indexed y first, then x.
    t.dimensionality = 2;
    fill(t.xaxis, {0, 0.5, 2});
    fill(t.yaxis, {0, 1, 1.5, 3});
    t.allocate(3, 4, 0);
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 3; ++i)
            t.data2[j][i] = f(t.xaxis[i], t.yaxis[j]);
}

} // namespace

TEST_F(table1, values_slopes_and_curvature_of_one_coordinate)
{
    struct row
    {
        // Inside, 1.5 gives 10 + 0.5 * 30 = 25 with slope 30. Outside, the value holds at the end
        // point and the slope drops to 0. Exactly on an end point the slope is still that of the
        // adjoining interval: 10 at x = 0, 30 at x = 2.
        double x, value, slope;
    } rows[] = {{-5, 0, 0}, {0.5, 5, 10}, {1.5, 25, 30}, {7, 40, 0}, {2, 40, 30}, {0, 0, 10}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.x);
        EXPECT_DOUBLE_EQ(at(r.x), r.value);
        EXPECT_DOUBLE_EQ(slope(r.x), r.slope);
    }
    // With unit spacing this is 0 - 2 * 10 + 40 = 20. Both intervals touch the single interior
    // point, so both report it.
    EXPECT_DOUBLE_EQ(curv(0.5), 20); // the second difference at the middle value
    EXPECT_DOUBLE_EQ(curv(1.5), 20);
    EXPECT_DOUBLE_EQ(curv(-1), 0);
    // The first call is valid and its result is dropped; the error comes from asking a table of
    // one coordinate for the derivative by coordinate 2.
    EXPECT_EQ(first_line(error_of([&] { slope(0.5), t.derivative(&t.xaxis[1], 2); })),
              "Error: WRONG DERIVATIVE");
}

TEST_F(table1, cursors_of_their_own_give_the_same_answers_in_any_order)
{
    // A search from any start gives the same value: the cursor only chooses
    // where the search begins.
    tablecursor a, b;
    // The points jump back and forth, land on grid lines and leave the range, so the kept cursor b
    // starts from a wrong interval in both directions.
    const double xs[] = {1.9, 0.1, 1.0, 2.0, -1.0, 0.99, 1.01};
    for (double x : xs) {
        SCOPED_TRACE(x);
        const double fresh = t.value(&x, a);
        // Resetting a makes the next look-up start from scratch, while b keeps its position from
        // the previous point.
        a = {};
        EXPECT_DOUBLE_EQ(t.value(&x, b), fresh);
    }
}

TEST(tableinterp, bilinear_reproduces_xy_and_the_triangles_the_corners)
{
    tableinterp t;
    grid2(t, [](double x, double y) { return x * y; });
    for (double x : {0.0, 0.3, 0.5, 1.1, 2.0})
        for (double y : {0.0, 0.7, 1.2, 2.9, 3.0}) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const double p[2] = {x, y};
            // The product is linear in x and in y separately, so bilinear interpolation is exact
            // up to rounding, also inside a cell.
            EXPECT_NEAR(t.value(p), x * y, 1e-14);
            EXPECT_NEAR(t.derivative(p, 1), y, 1e-14);
            if (y < 3.0) {
                EXPECT_NEAR(t.derivative(p, 2), x, 1e-14);
            }
        }
    // Outside the grid the coordinates clamp.
    const double outside[2] = {5, -1};
    // (5, -1) clamps to the corner (2, 0) and (5, 4) to (2, 3), giving 0 and 6.
    EXPECT_DOUBLE_EQ(t.value(outside), 0.0);
    const double beyond[2] = {5, 4};
    EXPECT_DOUBLE_EQ(t.value(beyond), 6.0);
    EXPECT_EQ(first_line(error_of([&] { t.derivative(beyond, 3); })), "Error: WRONG DERIVATIVE");

    // The constructor flag selects interpolation on triangles. It matches x * y at the grid
    // points, but not throughout a cell, because a linear piece cannot follow the product.
    tableinterp s(true);
    grid2(s, [](double x, double y) { return x * y; });
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 4; ++j) {
            const double p[2] = {s.xaxis[i], s.yaxis[j]};
            EXPECT_NEAR(s.value(p), p[0] * p[1], 1e-14);
        }
    // The centre of cell (0.5..2) x (1..1.5) holds the mean of its corners.
    const double c[2] = {1.25, 1.25};
    // The corners are 0.5, 2, 0.75 and 3, so the mean is 1.5625; the exact product at the centre
    // is 1.25 * 1.25, the same number.
    const double mean = (0.5 * 1 + 2 * 1 + 0.5 * 1.5 + 2 * 1.5) / 4;
    EXPECT_NEAR(s.value(c), mean, 1e-14);
    // On the upper triangle d/dx is the difference of the upper corners over the width.
    const double up[2] = {1.25, 1.45};
    // (3 - 0.75) / 1.5 = 1.5, the slope along the top edge y = 1.5, which is constant over the
    // triangle resting on that edge.
    EXPECT_NEAR(s.derivative(up, 1), (2 * 1.5 - 0.5 * 1.5) / 1.5, 1e-14);
}

TEST(tableinterp, triangulated_slopes_are_the_gradients_of_the_triangles)
{
    tableinterp s(true);
    grid2(s, [](double x, double y) { return std::sin(x) + y * y * x; });
    // Inside each triangle the value is linear: its slope matches a central difference.
    const double points[][2] = {{1.2, 1.05}, {1.9, 1.3}, {1.2, 1.45}, {0.6, 1.3}, {0.2, 0.3}};
    for (const auto& p : points) {
        SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
        for (int k = 1; k <= 2; ++k) {
            double lo[2] = {p[0], p[1]}, hi[2] = {p[0], p[1]};
            // Coordinates are numbered from 1 in derivative but from 0 in the point array.
            lo[k - 1] -= 1e-6, hi[k - 1] += 1e-6;
            const double diff = (s.value(hi) - s.value(lo)) / 2e-6;
            EXPECT_NEAR(s.derivative(p, k), diff, 1e-7);
        }
    }
}

TEST(tableinterp, three_coordinates_and_the_refused_curvature)
{
    tableinterp t;
    t.dimensionality = 3;
    fill(t.xaxis, {0, 1, 2});
    fill(t.yaxis, {0, 2});
    fill(t.zaxis, {-1, 0, 1, 3});
    t.allocate(3, 2, 4);
    auto f = [](double x, double y, double z) { return 1 + x + 2 * y - 3 * z + x * y * z; };
    for (int k = 1; k <= 4; ++k)
        for (int j = 1; j <= 2; ++j)
            for (int i = 1; i <= 3; ++i)
                t.data3[k][j][i] = f(t.xaxis[i], t.yaxis[j], t.zaxis[k]);
    const double p[3] = {0.4, 1.3, 0.6};
    EXPECT_NEAR(t.value(p), f(0.4, 1.3, 0.6), 1e-13); // trilinear is exact for it
    // The partials of f are 1 + y z, 2 + x z and -3 + x y, taken at (0.4, 1.3, 0.6).
    EXPECT_NEAR(t.derivative(p, 1), 1 + 1.3 * 0.6, 1e-13);
    EXPECT_NEAR(t.derivative(p, 2), 2 + 0.4 * 0.6, 1e-13);
    EXPECT_NEAR(t.derivative(p, 3), -3 + 0.4 * 1.3, 1e-13);
    EXPECT_EQ(first_line(error_of([&] { t.curvature(p, 1); })),
              "Error: 3D Table Curvature not implemented");
    tableinterp empty;
    // A table without dimensions or data answers 0 instead of failing; an unsupported number of
    // dimensions is an error.
    EXPECT_EQ(empty.value(p), 0.0);
    empty.dimensionality = 4;
    EXPECT_EQ(first_line(error_of([&] { empty.value(p); })), "Error: Illegal Dimensionality");
}

TEST(tableinterp, spacing_follows_the_midpoints_of_the_intervals)
{
    tableinterp t;
    t.dimensionality = 1;
    fill(t.xaxis, {0, 1, 3, 7});
    t.allocate(4, 0, 0);
    struct row
    {
        // The intervals 1, 2 and 4 wide have midpoints 0.5, 2 and 5. Spacing equals the width at a
        // midpoint, is linear between midpoints and constant beyond the outer ones. At 1.25,
        // halfway from 0.5 to 2, it is 1.5; at 4, two thirds of the way from 2 to 5, it is 2 + 2 *
        // 2 / 3.
        double x, h;
    } rows[] = {{0.2, 1}, {1.25, 1.5}, {6.5, 4}, {-3, 1}, {9, 4}, {4, 2 + 2.0 * 2 / 3}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.x);
        // Called for its side effect: it records the location that spacing then reports on.
        t.value(&r.x);
        EXPECT_DOUBLE_EQ(t.spacing(), r.h);
    }
    // Two coordinates: the mean of both axes' spacings.
    tableinterp s;
    grid2(s, [](double, double) { return 0.0; });
    const double p[2] = {0.1, 2.5};
    s.value(p);
    // x = 0.1 lies before the first midpoint 0.25, giving 0.5; y = 2.5 lies past the last midpoint
    // 2.25, giving 1.5.
    EXPECT_DOUBLE_EQ(s.spacing(), 0.5 * (0.5 + 1.5));
}

// ---------------------------------------------------------------- splines

TEST(nurbs, degree_one_curve_knots_and_basis)
{
    dnurbcurve c;
    dvector x;
    fill(x, {0, 1, 2});
    c.build_param(x, 1, false);
    EXPECT_EQ(c.n, 3);
    EXPECT_EQ(c.m, 2);
    EXPECT_EQ(c.t.at(0), 0.0);
    EXPECT_EQ(c.t.at(4), 2.0);
    double b[4];
    EXPECT_EQ(c.get_basis(b, 0.5, nullptr), 1);
    EXPECT_DOUBLE_EQ(b[0], 0.5);
    EXPECT_DOUBLE_EQ(b[1], 0.5);
    EXPECT_EQ(error_of([&] { c.select_basis(b, 0.5, 3, nullptr); }),
              "Derivative order not supported");
}

TEST(nurbs, cubic_basis_is_a_partition_of_unity_with_exact_derivatives)
{
    for (bool periodic : {false, true}) {
        SCOPED_TRACE(periodic ? "periodic" : "clamped");
        dnurbcurve c;
        dvector x;
        fill(x, {0, 0.3, 1.1, 1.5, 2.8, 3.0});
        c.build_fit_param(x, 3, periodic);
        int hint = 0;
        // The step keeps the samples more than 1e-6 away from the break points and inside (0, 3),
        // so the differences below stay within one span.
        for (double v = 0.01; v < 3.0; v += 0.137) {
            double b[4], db[4], dd[4], lo[4], hi[4], dlo[4], dhi[4], all[4][4];
            const int k = c.get_basis(b, v, &hint);
            c.get_dbasis(db, v, k);
            c.get_ddbasis(dd, v, k);
            c.all_dervs(all, v, k, 3);
            const double h = 1e-6;
            // Passing the span k itself, not a pointer to a hint, evaluates the same four
            // functions on both sides, so entry i is comparable across the arrays.
            c.get_basis(lo, v - h, k);
            c.get_basis(hi, v + h, k);
            c.get_dbasis(dlo, v - h, k);
            c.get_dbasis(dhi, v + h, k);
            double sum = 0;
            for (int i = 0; i <= 3; ++i) {
                sum += b[i];
                EXPECT_NEAR(db[i], (hi[i] - lo[i]) / (2 * h), 1e-6);
                EXPECT_NEAR(dd[i], (dhi[i] - dlo[i]) / (2 * h), 1e-5);
                EXPECT_EQ(all[i][0], b[i]);
                EXPECT_EQ(all[i][2], dd[i]);
            }
            if (!periodic) {
                EXPECT_NEAR(sum, 1.0, 1e-13);
            }
        }
    }
}

TEST(nurbs, natural_cubic_fit_reproduces_its_data)
{
    splinecurve s;
    dvector x, y;
    fill(x, {0, 1, 2.5, 3});
    fill(y, {1, -2, 0.5, 4});
    dnurbcurve::fit_data(s, x, y, 3, false);
    // Four data points plus one extra condition at each end give six control values.
    EXPECT_EQ(s.C.rows(), 6);
    dvector v;
    int hint = 0;
    for (int i = 1; i <= 4; ++i) {
        s.curve.interp(v, x[i], s.C, 0, &hint);
        EXPECT_NEAR(v[1], y[i], 1e-12);
    }
    s.curve.interp(v, 0.0, s.C, 2, &hint);
    EXPECT_NEAR(v[1], 0.0, 1e-11);
    s.curve.interp(v, 3.0, s.C, 2, &hint);
    EXPECT_NEAR(v[1], 0.0, 1e-11);
    // Left of the first break point the first span's polynomial goes on.
    double b[4];
    s.curve.interp(v, -0.5, s.C, 0, nullptr);
    const int k = s.curve.get_basis(b, -0.5, nullptr);
    EXPECT_EQ(k, 1);
    double by_hand = 0;
    // Span 1 uses control values 1 to 4.
    for (int i = 0; i <= 3; ++i)
        by_hand += b[i] * s.C(1 + i, 1);
    EXPECT_DOUBLE_EQ(v[1], by_hand);
    // A clamped evaluation would have returned y[1].
    EXPECT_NE(v[1], y[1]);
}

TEST(nurbs, surface_fits_of_degree_one_and_the_refused_degree)
{
    splinesurf s;
    dvector xu, xv;
    fill(xu, {0, 1, 2});
    fill(xv, {0, 2});
    dvector2 data;
    data.resize_all(3, 2);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 2; ++j)
            data[i][j] = 10 * i + j;
    dnurbsurf::surfit(s, xu, xv, data, 1, false);
    // At degree one the control values are the data themselves, so exact equality holds.
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 2; ++j)
            EXPECT_EQ(s.T(i, j, 1), data[i][j]);
    dvector v;
    v.resize(1, 0);
    dnurbsurf::interp7(v, 0.5, 1.0, s.T, s, nullptr);
    // (0.5, 1.0) is the centre of the first cell, where the four corners weigh the same.
    EXPECT_DOUBLE_EQ(v[1], (11 + 12 + 21 + 22) / 4.0);
    EXPECT_EQ(error_of([&] { dnurbsurf::surfit(s, xu, xv, data, 2, false); }),
              "Unimplemented Nurb Degree");
}

TEST(nurbs, cubic_surface_fit_interpolates_and_converges_as_the_grid_is_refined)
{
    auto f = [](double u, double v) { return std::sin(u) * std::exp(0.5 * v) + u * v; };
    double last_error = 1, last_inside = 1;
    // n - 1 doubles at each pass, so the spacing in u halves. The v axis has two more lines, so
    // swapped directions do not go unnoticed.
    for (int n : {5, 9, 17, 33}) {
        SCOPED_TRACE(n);
        dvector xu, xv;
        xu.resize(n, 0);
        xv.resize(n + 2, 0);
        for (int i = 1; i <= n; ++i)
            xu[i] = 2.0 * (i - 1) / (n - 1);
        for (int j = 1; j <= n + 2; ++j)
            xv[j] = -1.0 + 2.0 * (j - 1) / (n + 1);
        dvector2 data;
        data.resize_all(n, n + 2);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n + 2; ++j)
                data[i][j] = f(xu[i], xv[j]);
        splinesurf s;
        dnurbsurf::surfit(s, xu, xv, data, 3, false);
        dvector v;
        v.resize(1, 0);
        int hints[2] = {0, 0};
        for (int i = 1; i <= n; i += 2) {
            dnurbsurf::interp7(v, xu[i], xv[2], s.T, s, hints);
            EXPECT_NEAR(v[1], data[i][2], 1e-10);
        }
        // The natural ends make the error second order near the edges and
        // fourth order inside.
        double error = 0, inside = 0;
        for (double u = 0.05; u < 2; u += 0.21)
            for (double w = -0.95; w < 1; w += 0.17) {
                dnurbsurf::interp7(v, u, w, s.T, s, hints);
                const double e = std::fabs(v[1] - f(u, w));
                error = std::fmax(error, e);
                if (u > 0.5 && u < 1.5 && std::fabs(w) < 0.5) inside = std::fmax(inside, e);
            }
        // Halving the spacing divides a second order error by about 4 and a fourth order one by
        // about 16. The v spacing shrinks a little less, from 2/6 to 2/10 at first, and the limits
        // 3 and 10 leave room for that.
        EXPECT_LT(error, last_error / 3);
        EXPECT_LT(inside, last_inside / 10);
        last_error = error;
        last_inside = inside;
        // Derivatives: the table of partials at a point against the value rule.
        dtensor D;
        dnurbsurf::interp8(D, 0.7, 0.2, s.T, s, 5, hints);
        EXPECT_EQ(D.slices(), 4); // capped at the degree
        dnurbsurf::interp7(v, 0.7, 0.2, s.T, s, hints);
        // Indices are the derivative orders plus one: D(1, 1, 1) is the value and D(1, 2, 1) the
        // first derivative in v.
        EXPECT_DOUBLE_EQ(D(1, 1, 1), v[1]);
        dvector lo, hi;
        lo.resize(1, 0), hi.resize(1, 0);
        dnurbsurf::interp7(lo, 0.7, 0.2 - 1e-6, s.T, s, hints);
        dnurbsurf::interp7(hi, 0.7, 0.2 + 1e-6, s.T, s, hints);
        EXPECT_NEAR(D(1, 2, 1), (hi[1] - lo[1]) / 2e-6, 1e-6);
    }
}

TEST(nurbs, a_surface_fit_that_cannot_be_solved_fails_loudly)
{
    // Grid lines that coincide leave the control values undetermined, and a
    // value that is not a number spoils the solution: either fit must say so
    // instead of keeping garbage.
    struct row
    {
        const char* name;
        std::initializer_list<double> xu;
        double bad;
    } rows[] = {{"one u value three times", {1, 1, 1}, 0.0},
                {"a value that is not a number", {0, 1, 2}, std::nan("")}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        splinesurf s;
        dvector xu, xv;
        fill(xu, r.xu);
        fill(xv, {0, 1, 2});
        dvector2 data;
        data.resize_all(3, 3);
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j)
                data[i][j] = i * j;
        // Zero means the data stay as they are. A NaN compares unequal to 0.0, so the second row
        // does replace the middle value.
        data[2][2] = r.bad == 0.0 ? data[2][2] : r.bad;
        const std::string e = error_of([&] { dnurbsurf::surfit(s, xu, xv, data, 3, false); });
        // A fit that succeeds yields "(no error)", which lacks the phrase and is printed with the
        // failure.
        EXPECT_NE(e.find("Spline surface fit failed"), std::string::npos) << e;
        EXPECT_EQ(s.T.slices(), 0); // nothing kept
    }
}
