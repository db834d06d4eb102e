// Dense matrices and their factorisations, band matrices, the p-norm
// accumulator and the QZ routine. Solutions are checked against known answers
// or by their residuals in the original system, never against the same
// algorithm run a second time.
#include "baselib/BThread.h"
#include "baselib/bstring.h"
#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "numerics/SparseMx.h"
#include "numerics/bandmatrix.h"
#include "numerics/dmatrix.h"
#include "numerics/matrixwork.h"
#include "numerics/pnorm.h"

#include "fegrids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

using rows_t = std::initializer_list<std::initializer_list<double>>;

// The column count is taken from the first row, so every row must list as many values as that one.
// An empty list gives a 0 x 0 matrix, and the test on r keeps the first row from being looked at
// when there is none.
void set(dmatrix& m, rows_t rows)
{
    const int r = static_cast<int>(rows.size());
    const int c = r > 0 ? static_cast<int>(rows.begin()->size()) : 0;
    m.Create(r, c, 0);
    int i = 0;
    for (const auto& row : rows) {
        ++i;
        int j = 0;
        for (double v : row)
            m(i, ++j) = v;
    }
}

// Resizes v to the number of values and stores them from v[1] on, so the first value in the braces
// is element 1.
void set(dvector& v, std::initializer_list<double> values)
{
    v.create(static_cast<int>(values.size()), 0);
    int i = 0;
    for (double x : values)
        v[++i] = x;
}

// Draws row by row from the caller's generator, which goes on from where it stood. The matrix
// therefore depends on all earlier draws of the test, and a new draw before this call changes
// every later matrix.
void random_matrix(dmatrix& m, int rows, int cols, std::mt19937& gen)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    m.Create(rows, cols, 0);
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j)
            m(i, j) = u(gen);
}

// A symmetric positive definite matrix: C C^T + n I.
void random_spd(dmatrix& m, int n, std::mt19937& gen)
{
    // C C^T has no negative eigenvalue and adding n to the diagonal raises each one by n, so the
    // smallest is at least n up to rounding. That keeps the matrix well away from singular.
    dmatrix c;
    random_matrix(c, n, n, gen);
    m.product_abt(c, c);
    for (int i = 1; i <= n; ++i)
        m(i, i) += n;
}

// symmetrize replaces each element and its mirror by their mean, so the two triangles agree
// exactly and not just to rounding.
void random_symmetric(dmatrix& m, int n, std::mt19937& gen)
{
    random_matrix(m, n, n, gen);
    m.symmetrize();
}

// max |a(i, j) - b(i, j)|; shapes must agree.
double max_diff(const dmatrix& a, const dmatrix& b)
{
    // A shape mismatch is reported but does not end the function. The loops therefore stop at the
    // smaller of the two shapes and do not read outside either matrix.
    EXPECT_EQ(a.rows(), b.rows());
    EXPECT_EQ(a.cols(), b.cols());
    double d = 0;
    for (int i = 1; i <= std::min(a.rows(), b.rows()); ++i)
        for (int j = 1; j <= std::min(a.cols(), b.cols()); ++j)
            d = std::max(d, std::fabs(a(i, j) - b(i, j)));
    return d;
}

// The largest absolute value among the elements, 0 for an empty vector. The residual functions
// divide by it, so their right-hand side must not be all zeros.
double max_abs(const dvector& v)
{
    double d = 0;
    for (int i = 1; i <= v.length(); ++i)
        d = std::max(d, std::fabs(v[i]));
    return d;
}

// Gives the target its shape before copying. The factorisations and eigenvalue routines overwrite
// their matrix, so the tests work on a copy made here and keep the original for the check.
void copy_matrix(dmatrix& to, const dmatrix& from)
{
    to.Create(from.rows(), from.cols(), 0);
    to.copy(from);
}

// The vector counterpart of copy_matrix. Tests use it to keep the original right-hand side when
// another solve is given a vector to work on.
void copy_vector(dvector& to, const dvector& from)
{
    to.create(from.length(), 0);
    for (int i = 1; i <= from.length(); ++i)
        to[i] = from[i];
}

// ||A x - b||_inf / ||b||_inf.
double relative_residual(const dmatrix& a, const dvector& x, const dvector& b)
{
    dvector ax;
    a.mv(ax, x);
    double r = 0;
    for (int i = 1; i <= b.length(); ++i)
        r = std::max(r, std::fabs(ax[i] - b[i]));
    return r / max_abs(b);
}

// The largest sum of absolute values along a row: for the rows (1, -2) and (3, 4) the sums are 3
// and 7, so the result is 7.
double norm_inf(const dmatrix& m)
{
    double big = 0;
    for (int i = 1; i <= m.rows(); ++i) {
        double s = 0;
        for (int j = 1; j <= m.cols(); ++j)
            s += std::fabs(m(i, j));
        big = std::max(big, s);
    }
    return big;
}

// ||A x - b|| / (||A|| ||x|| + ||b||) in the maximum norm: small for a stable
// solve however badly conditioned the matrix.
double backward_error(const dmatrix& a, const dvector& x, const dvector& b)
{
    // Multiplying by max_abs(b) undoes the division in relative_residual and gives the plain
    // residual again, which is then measured against the sizes of A, x and b together.
    return relative_residual(a, x, b) * max_abs(b) / (norm_inf(a) * max_abs(x) + max_abs(b));
}

// Returns the message of the rt_exception that f raises, or a fixed text when it raises none, so
// one comparison checks both that an error came and which. Exceptions of other types pass through
// to the test framework.
template <class F> std::string raised(F f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e.errmsg;
    }
    return "(nothing raised)";
}

// Runs f on a program thread, whose floating-point traps are armed as in a
// run; returns the message of what it raised, empty when nothing.
template <class F> std::string on_trapping_thread(F f)
{
    // The runner holds the job by reference. That works because the function waits for the thread
    // before it returns, so the caller's object outlives its use.
    struct Runner : BThread
    {
        explicit Runner(F& g) : BThread(nullptr, nullptr), job(g) {}
        F& job;
        std::string message;
        void xrun() override
        {
            try {
                job();
            } catch (const rt_exception& e) {
                message = e.errmsg;
            }
            // Placed after the try block so that it runs both when the job ended normally and when
            // it raised an rt_exception.
            matrixwork::free_current(); // as a solver thread does when it ends
        }
    };
    Runner r(f);
    r.start();
    r.wait();
    // Read only after wait has returned, when the thread no longer writes to it.
    return r.message;
}

// ---------------------------------------------------------------- LU and solves

TEST(dense_lu, solves_the_reference_system_and_leaves_the_factor)
{
    // The solution is (1, 1, 2): 2 + 1 + 2 = 5, 4 - 6 = -2 and -2 + 7 + 4 = 9.
    dmatrix a;
    set(a, {{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}});
    dvector x, b;
    set(b, {5, -2, 9});
    lvector piv;
    // From here on a holds its factor and piv the row interchanges that belong to it. The second
    // solve below needs both unchanged.
    a.lusolve(x, b, piv);
    ASSERT_EQ(x.length(), 3);
    EXPECT_NEAR(x[1], 1, 1e-14);
    EXPECT_NEAR(x[2], 1, 1e-14);
    EXPECT_NEAR(x[3], 2, 1e-14);
    // The factor solves further right-hand sides: A (1, 2, 3) = (7, -8, 18).
    set(b, {7, -8, 18});
    a.lu_backsub(x, b, piv);
    EXPECT_NEAR(x[1], 1, 1e-14);
    EXPECT_NEAR(x[2], 2, 1e-14);
    EXPECT_NEAR(x[3], 3, 1e-14);
}

TEST(dense_lu, random_systems_have_small_residuals)
{
    std::mt19937 gen(7);
    for (int n : {1, 2, 5, 40, 120}) {
        SCOPED_TRACE(n);
        dmatrix a, f;
        random_matrix(a, n, n, gen);
        // lusolve overwrites the matrix it is given, so f is factored while a stays as it was for
        // the residual.
        copy_matrix(f, a);
        dvector b, rhs, x;
        b.create(n, 0);
        for (int i = 1; i <= n; ++i)
            b[i] = std::sin(i);
        copy_vector(rhs, b);
        lvector piv;
        f.lusolve(x, rhs, piv);
        EXPECT_LT(relative_residual(a, x, b), 1e-11);
    }
}

// The pivot of a column is the candidate that is largest after division by the largest element of
// its row. In the second case the candidates are 0.5 / 1 = 0.5 and 1 / 1 = 1, so row 2 wins; in
// the third they are 1 / 1 = 1 and 10 / 100 = 0.1, so row 1 stays.
TEST(dense_lu, pivot_choice_sign_and_tie_break)
{
    struct Case
    {
        const char* name;
        rows_t rows;
        int first_pivot;
        double sign;
    };
    const Case cases[] = {
        // scale-weighted candidates 1 and 1: the earlier row stays
        {"tie keeps the earlier row", {{1, 0}, {1, 0.5}}, 1, 1},
        {"larger scaled candidate below", {{0.5, 1}, {1, 0.1}}, 2, -1},
        // row 2 is larger in absolute terms but smaller once scaled
        {"scaling decides, not size", {{1, 0.1}, {10, 100}}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dmatrix a;
        set(a, c.rows);
        dvector scale;
        lvector piv;
        // The returned sign is that of the row permutation: 1 without an interchange, -1 after
        // one. A 2 x 2 matrix has only its first pivot to choose, so piv[1] and the sign together
        // describe the whole choice.
        EXPECT_EQ(a.lu_decompose(scale, piv), c.sign);
        EXPECT_EQ(piv[1], c.first_pivot);
    }
}

TEST(dense_lu, singular_matrices)
{
    // A zero row: "Singular Matrix" before anything is factorised.
    dmatrix a;
    set(a, {{1, 2, 3}, {0, 0, 0}, {4, 5, 6}});
    dvector x, b;
    set(b, {1, 2, 3});
    lvector piv;
    EXPECT_EQ(raised([&] { a.lusolve(x, b, piv); }), "Singular Matrix");
    dvector scale;
    // Called directly, lu_decompose reports the zero row by returning 0, a value no permutation
    // sign can have, where lusolve raises an error.
    EXPECT_EQ(a.lu_decompose(scale, piv), 0.0);

    // Singular without a zero row: completes with the 1e-20 pivot.
    dmatrix s;
    set(s, {{1, 2}, {2, 4}});
    set(b, {1, 1});
    // Row 1 stays, as 1 / 2 and 2 / 4 are equal. Elimination leaves 4 - 2 * 2 = 0, which is
    // replaced by 1e-20. The right-hand side becomes 1 - 2 * 1 = -1, so x[2] is about -1e20: a
    // huge answer is the only sign of the singular matrix.
    s.lusolve(x, b, piv);
    EXPECT_EQ(s(2, 2), 1e-20);
    EXPECT_GT(std::fabs(x[2]), 1e15);
}

TEST(dense_lu, shape_errors)
{
    dmatrix a;
    set(a, {{1, 2, 3}, {4, 5, 6}});
    dvector scale, x, b;
    lvector piv;
    EXPECT_EQ(raised([&] { a.lu_decompose(scale, piv); }), "MATRIX DIMENSION ERROR");
    set(a, {{2, 0}, {0, 2}});
    // Factors the 2 x 2 matrix first, so that the next error can only come from the right-hand
    // side, which has 3 elements.
    a.lu_decompose(scale, piv);
    set(b, {1, 2, 3});
    EXPECT_EQ(raised([&] { a.lu_backsub(x, b, piv); }), "MATRIX DIMENSION ERROR");
    dmatrix empty;
    empty.lu_backsub(x, b, piv); // nothing to solve: x is emptied, b not looked at
    EXPECT_EQ(x.length(), 0);
}

// ------------------------------------------------------------------ inversion

TEST(dense_invert, hilbert_and_random_matrices)
{
    // The 3 x 3 Hilbert matrix, whose inverse has integer elements, so the expected result can be
    // written down exactly. It is poorly conditioned, and the tolerance is wider than for the
    // well-conditioned examples in this file.
    dmatrix h;
    set(h, {{1, 1.0 / 2, 1.0 / 3}, {1.0 / 2, 1.0 / 3, 1.0 / 4}, {1.0 / 3, 1.0 / 4, 1.0 / 5}});
    ASSERT_TRUE(h.invert());
    dmatrix want;
    set(want, {{9, -36, 30}, {-36, 192, -180}, {30, -180, 180}});
    EXPECT_LT(max_diff(h, want), 1e-10);

    std::mt19937 gen(11);
    for (int n : {1, 4, 30}) {
        SCOPED_TRACE(n);
        dmatrix a, inv, prod, eye;
        random_matrix(a, n, n, gen);
        copy_matrix(inv, a);
        ASSERT_TRUE(inv.invert());
        prod.product(a, inv);
        eye.Create(n, n, 0);
        // The first argument fills the places off the diagonal and the second the diagonal itself,
        // so this makes the identity.
        eye.set_diagonal(0, 1);
        EXPECT_LT(max_diff(prod, eye), 1e-11);
    }
}

TEST(dense_invert, singular_empty_and_ties)
{
    struct Case
    {
        const char* name;
        rows_t rows;
    };
    const Case singular[] = {
        {"zero matrix", {{0, 0}, {0, 0}}},
        {"dependent rows", {{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}},
        {"zero column", {{1, 0}, {3, 0}}},
    };
    // A singular matrix is reported by a false return and not by an error, which is why no
    // exception is expected here. Only a matrix that is not square raises one, as the end of this
    // test shows.
    for (const Case& c : singular) {
        SCOPED_TRACE(c.name);
        dmatrix a;
        set(a, c.rows);
        EXPECT_FALSE(a.invert());
    }

    dmatrix empty;
    EXPECT_TRUE(empty.invert());
    EXPECT_EQ(empty.rows(), 0);

    // All candidates of equal size: the last one scanned is the first pivot.
    dmatrix t;
    set(t, {{1, 1}, {1, -1}});
    ASSERT_TRUE(t.invert());
    // invert leaves its pivot records in the calling thread's work set, where they are read before
    // any other operation runs. All four elements have size 1, so the last one scanned, (2, 2),
    // comes first and both records start with 2.
    matrixwork* w = matrixwork::current();
    EXPECT_EQ(w->lv2[1], 2);
    EXPECT_EQ(w->lv3[1], 2);
    // The determinant is -2 and the inverse is half the matrix itself, hence 0.5 and -0.5 on the
    // diagonal.
    EXPECT_NEAR(t(1, 1), 0.5, 1e-15);
    EXPECT_NEAR(t(2, 2), -0.5, 1e-15);

    dmatrix rect;
    set(rect, {{1, 2, 3}});
    EXPECT_EQ(raised([&] { rect.invert(); }), "MATRIX DIMENSION ERROR");
}

TEST(dense_small, cramer_rule_systems)
{
    // 3x3: 2x + y + z = 5, 4x - 6y = -2, -2x + 7y + 2z = 9 -> (1, 1, 2).
    double x[3];
    // The nine coefficients are listed row by row, and the solution goes into a plain array that
    // starts at x[0], unlike the vectors of this library. In the second system row 2 is twice row
    // 1, so the determinant is 0 and the result false.
    ASSERT_TRUE(dmatrix::solve3x3({2, 1, 1, 4, -6, 0, -2, 7, 2}, {5, -2, 9}, x));
    EXPECT_NEAR(x[0], 1, 1e-14);
    EXPECT_NEAR(x[1], 1, 1e-14);
    EXPECT_NEAR(x[2], 2, 1e-14);
    EXPECT_FALSE(dmatrix::solve3x3({1, 2, 3, 2, 4, 6, 0, 1, 1}, {1, 1, 1}, x));

    dmatrix m;
    set(m, {{2, 1, 1, 99}, {4, -6, 0, 99}, {-2, 7, 2, 99}, {99, 99, 99, 99}});
    double x1 = 0, x2 = 0, x3 = 0;
    ASSERT_TRUE(m.solve3(5, -2, 9, x1, x2, x3)); // only elements (1..3, 1..3) count
    EXPECT_NEAR(x1, 1, 1e-14);
    EXPECT_NEAR(x2, 1, 1e-14);
    EXPECT_NEAR(x3, 2, 1e-14);

    double px = 0, py = 0;
    // Check of the expected answer: -4 + 2 * 4.5 = 5 and 3 * -4 + 4 * 4.5 = 6. The system after it
    // has determinant 1 * 4 - 2 * 2 = 0 and is refused.
    ASSERT_TRUE(dmatrix::solve2x2(1, 2, 3, 4, 5, 6, px, py)); // x + 2y = 5, 3x + 4y = 6
    EXPECT_NEAR(px, -4, 1e-14);
    EXPECT_NEAR(py, 4.5, 1e-14);
    EXPECT_FALSE(dmatrix::solve2x2(1, 2, 2, 4, 1, 1, px, py));
}

TEST(dense_cholesky, factor_reproduces_the_matrix)
{
    std::mt19937 gen(3);
    dmatrix b;
    random_spd(b, 6, gen);
    for (bool negate : {false, true}) {
        SCOPED_TRACE(negate ? "factor of -B" : "factor of B");
        dmatrix src, l;
        copy_matrix(src, b);
        // With negate set the source is -B and the routine factors its negative, so both rounds
        // must give a factor of the same B.
        if (negate) src.negate();
        ASSERT_TRUE(l.cholesky(src, negate));
        // L with its true diagonal, times L^T, gives B back.
        dmatrix lo, llt;
        lo.Create(6, 6, 0);
        // The factor stores the reciprocal of each diagonal element, so 1 / l(i, i) restores the
        // true one. The places of lo above the diagonal are not written here and must be zero from
        // Create, or the product would not be L times L^T.
        for (int i = 1; i <= 6; ++i) {
            for (int k = 1; k < i; ++k)
                lo(i, k) = l(i, k);
            lo(i, i) = 1 / l(i, i);
            for (int k = i + 1; k <= 6; ++k)
                EXPECT_EQ(l(i, k), l(k, i)); // mirrored
        }
        llt.product_abt(lo, lo);
        EXPECT_LT(max_diff(llt, b), 1e-12);
    }
    dmatrix indefinite, l;
    set(indefinite, {{1, 2}, {2, 1}});
    // The matrix has eigenvalues 3 and -1. The second pivot is 1 - 2 * 2 = -3, which makes the
    // result false; the factor is still completed with 3 in its place, so no root of a negative
    // number enters it.
    EXPECT_FALSE(l.cholesky(indefinite, false));
    EXPECT_TRUE(std::isfinite(l(2, 2))); // went on with |v|
}

// ---------------------------------------------------------------- eigenproblems

// Checks A v_j = lambda_j v_j and V^T V = I.
void expect_eigenpairs(const dmatrix& a, const dvector& values, const dmatrix& v, double tol)
{
    const int n = a.rows();
    dvector col, av;
    // The eigenvectors are the columns of v, and each is copied into a vector of its own because
    // mv multiplies a vector, not a column.
    col.create(n, 0);
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= n; ++i)
            col[i] = v(i, j);
        a.mv(av, col);
        for (int i = 1; i <= n; ++i)
            EXPECT_NEAR(av[i], values[j] * col[i], tol) << "pair " << j;
    }
    // This second check is needed because a zero column would pass the first one for any
    // eigenvalue. Comparing V^T V with the identity also demands unit length and mutual
    // orthogonality.
    dmatrix vt, vtv, eye;
    copy_matrix(vt, v);
    vt.transpose();
    vtv.product(vt, v);
    eye.Create(n, n, 0);
    eye.set_diagonal(0, 1);
    EXPECT_LT(max_diff(vtv, eye), tol);
}

TEST(dense_eigen, symmetric_tridiagonal_example)
{
    // The second-difference matrix: eigenvalues 2 - sqrt 2, 2, 2 + sqrt 2.
    dmatrix a, q;
    set(a, {{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}});
    copy_matrix(q, a);
    dvector d, e;
    // The three calls depend on each other: tridiagonalize leaves the diagonal in d, the
    // off-diagonal in e and its transformation in q, tridiag_ql turns these into eigenvalues and
    // eigenvectors, and sort_eigen reorders both together.
    q.tridiagonalize(d, e);
    ASSERT_TRUE(dmatrix::tridiag_ql(d, e, q));
    dmatrix::sort_eigen(d, q);
    EXPECT_NEAR(d[1], 2 - std::sqrt(2.0), 1e-14);
    EXPECT_NEAR(d[2], 2, 1e-14);
    EXPECT_NEAR(d[3], 2 + std::sqrt(2.0), 1e-14);
    expect_eigenpairs(a, d, q, 1e-13);

    dmatrix j, v;
    copy_matrix(j, a);
    dvector values;
    // The return value counts the rotations, so it must be positive for a matrix that is not yet
    // diagonal. This call passes no work set; the next test passes the thread's own, so both ways
    // are covered.
    EXPECT_GT(j.jacobi_eigen(values, v, nullptr), 0);
    expect_eigenpairs(a, values, v, 1e-13);
}

TEST(dense_eigen, householder_ql_and_jacobi_agree_on_random_matrices)
{
    std::mt19937 gen(5);
    for (int n : {2, 7, 25}) {
        SCOPED_TRACE(n);
        dmatrix a, q, j, v;
        random_symmetric(a, n, gen);
        copy_matrix(q, a);
        copy_matrix(j, a);
        dvector d, e, values;
        q.tridiagonalize(d, e);
        ASSERT_TRUE(dmatrix::tridiag_ql(d, e, q));
        dmatrix::sort_eigen(d, q);
        // sort_eigen orders by absolute value and not by signed value: -1 would come before 3, but
        // also before -2.
        for (int i = 2; i <= n; ++i)
            EXPECT_LE(std::fabs(d[i - 1]), std::fabs(d[i]));
        expect_eigenpairs(a, d, q, 1e-12);
        j.jacobi_eigen(values, v, matrixwork::current());
        expect_eigenpairs(a, values, v, 1e-12);
        // The two methods deliver their eigenvalues in different orders, so copies are sorted by
        // signed value before they are compared. The copies count from 0, the vectors from 1.
        std::vector<double> x(d.begin(), d.end()), y(values.begin(), values.end());
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(x[i], y[i], 1e-12);
    }
    dmatrix diag, v;
    set(diag, {{3, 0}, {0, -1}});
    dvector values;
    // No rotation takes place, so the values stay in the order of the diagonal, 3 before -1: this
    // routine does not sort.
    EXPECT_EQ(diag.jacobi_eigen(values, v, nullptr), 0); // nothing to rotate
    EXPECT_EQ(values[1], 3);
    EXPECT_EQ(values[2], -1);
}

TEST(dense_eigen, generalised_symmetric_problem)
{
    // A x = l B x with B = diag(2, 1): eigenvalues of B^-1 A = [[1, 0.5], [1, 2]]
    // are (3 -+ sqrt 3) / 2.
    dmatrix a, b, m;
    set(a, {{2, 1}, {1, 2}});
    set(b, {{2, 0}, {0, 1}});
    dvector values;
    // By hand: the trace of B^-1 A is 3 and its determinant 2 - 0.5 = 1.5, and the roots of l^2 -
    // 3 l + 1.5 are (3 -+ sqrt 3) / 2.
    ASSERT_TRUE(m.general_eigen(values, a, b));
    EXPECT_NEAR(values[1], (3 - std::sqrt(3.0)) / 2, 1e-14);
    EXPECT_NEAR(values[2], (3 + std::sqrt(3.0)) / 2, 1e-14);

    std::mt19937 gen(9);
    random_symmetric(a, 8, gen);
    random_spd(b, 8, gen);
    for (bool negative : {false, true}) {
        SCOPED_TRACE(negative ? "negative definite B" : "positive definite B");
        dmatrix bb;
        copy_matrix(bb, b);
        // A negative definite B must be accepted as well. The check below uses bb, the matrix
        // actually passed, so the eigenvalues have to come out with the sign that belongs to it.
        if (negative) bb.negate();
        ASSERT_TRUE(m.general_eigen(values, a, bb));
        for (int j = 1; j <= 8; ++j) {
            dvector x, ax, bx;
            x.create(8, 0);
            double norm = 0;
            for (int i = 1; i <= 8; ++i)
                x[i] = m(i, j), norm += x[i] * x[i];
            // Each eigenvector has Euclidean length 1 and is not scaled through B.
            EXPECT_NEAR(norm, 1, 1e-12);
            a.mv(ax, x);
            bb.mv(bx, x);
            for (int i = 1; i <= 8; ++i)
                EXPECT_NEAR(ax[i], values[j] * bx[i], 1e-11);
        }
    }
    // Its eigenvalues are 3 and -1, so neither the matrix nor its negative is positive definite.
    // The result is false, while matrices of different sizes raise an error.
    dmatrix indefinite;
    set(indefinite, {{1, 2}, {2, 1}});
    set(a, {{1, 0}, {0, 1}});
    EXPECT_FALSE(m.general_eigen(values, a, indefinite));
    set(b, {{1}});
    EXPECT_EQ(raised([&] { m.general_eigen(values, a, b); }), "Dimension Error");
}

// A matrix that never settles (a not-a-number off the diagonal) runs each
// eigen iteration into its limit, which ends it with the failure report:
// Jacobi raises after 50 sweeps, QL returns false after 30 steps, and the
// generalised problem passes that on.
TEST(dense_eigen, iteration_limits_end_in_the_failure_reports)
{
    // A comparison with a not-a-number is false, so a test for being small enough is never met and
    // only the step limit can end the loop.
    const double nan = std::nan("");
    dmatrix a, v;
    set(a, {{2, nan, 0}, {nan, 2, 1}, {0, 1, 2}});
    dvector values;
    EXPECT_EQ(raised([&] { a.jacobi_eigen(values, v, nullptr); }), "Convergence Failure.");

    dvector d, e;
    set(d, {2, 2, 2});
    set(e, {0, nan, 1}); // e[i] couples i-1 and i
    // The matrix of vectors starts as the identity because here the tridiagonal matrix is the
    // problem itself and no earlier transformation has to be carried along.
    dmatrix z;
    z.Create(3, 3, 0);
    z.set_diagonal(0, 1);
    EXPECT_FALSE(dmatrix::tridiag_ql(d, e, z));

    dmatrix m, b;
    set(a, {{2, nan}, {nan, 2}});
    set(b, {{1, 0}, {0, 1}});
    EXPECT_FALSE(m.general_eigen(values, a, b));
}

TEST(dense_eigen, inverse_roots)
{
    std::mt19937 gen(13);
    dmatrix a;
    random_spd(a, 5, gen);
    for (int k : {1, 2}) {
        SCOPED_TRACE(k);
        dmatrix m, p, q, eye;
        m.inverse_root(a, k, nullptr);
        // M^(2^k) A = I
        copy_matrix(p, m);
        // Squares k times: for k = 1 this forms M^2 and for k = 2 M^4, so M is the inverse square
        // root or inverse fourth root of A. A product must not be written into its own operand,
        // hence the detour through q.
        for (int t = 0; t < k; ++t) {
            q.product(p, p);
            copy_matrix(p, q);
        }
        q.product(p, a);
        eye.Create(5, 5, 0);
        eye.set_diagonal(0, 1);
        EXPECT_LT(max_diff(q, eye), 1e-11);
    }
    struct One
    {
        double a, want;
    };
    // A 1 x 1 matrix is expected to give 1 / sqrt |a|, also with k = 3: 1 / sqrt 4 = 0.5 and 1 /
    // sqrt 16 = 0.25, the sign being ignored. A zero gives 1.
    for (One c : {One{4, 0.5}, One{-16, 0.25}, One{0, 1}}) {
        SCOPED_TRACE(c.a);
        dmatrix one, m;
        set(one, {{c.a}});
        m.inverse_root(one, 3, nullptr);
        EXPECT_EQ(m(1, 1), c.want);
    }
    // An empty source leaves the target as it was and does not empty it.
    dmatrix empty, untouched;
    set(untouched, {{7}});
    untouched.inverse_root(empty, 1, nullptr);
    EXPECT_EQ(untouched(1, 1), 7);
}

TEST(dense_eigen, power_iteration)
{
    dmatrix a;
    set(a, {{4, 1}, {1, 3}});
    // The trace is 7 and the determinant 11, so the eigenvalues are (7 -+ sqrt 5) / 2 and the
    // dominant one is about 4.618. Two different pairs of leading arguments must reach it; with
    // both of them 0 the result is 0.
    EXPECT_NEAR(a.power_iteration(0, 1, 1e-14), (7 + std::sqrt(5.0)) / 2, 1e-10);
    EXPECT_NEAR(a.power_iteration(1, 0.5, 1e-14), (7 + std::sqrt(5.0)) / 2, 1e-10);
    EXPECT_EQ(a.power_iteration(0, 0, 1e-6), 0);
}

TEST(dense_workset, one_set_per_thread_and_freed_on_request)
{
    // current makes the thread's work set when there is none and afterwards returns the same one.
    // held only reports it and gives null when there is none, so it can be used to see whether a
    // set was freed.
    matrixwork* mine = matrixwork::current();
    EXPECT_EQ(matrixwork::current(), mine);
    EXPECT_EQ(matrixwork::held(), mine);

    struct Worker : BThread
    {
        Worker() : BThread(nullptr, nullptr) {}
        matrixwork* seen = nullptr;
        bool inverted = false;
        // Starts as a pointer that is not null, so a null found later proves that the thread got
        // as far as the last line of its run.
        matrixwork* after_free = reinterpret_cast<matrixwork*>(1);
        void xrun() override
        {
            seen = matrixwork::current();
            dmatrix h;
            set(h, {{4, 1}, {1, 3}});
            // The determinant is 4 * 3 - 1 = 11, so element (1, 1) of the inverse is 3 / 11. The
            // inversion makes real use of the set before it is freed.
            inverted = h.invert() && std::fabs(h(1, 1) - 3.0 / 11) < 1e-15;
            matrixwork::free_current();
            after_free = matrixwork::held();
        }
    };
    Worker w1, w2;
    w1.start();
    w2.start();
    w1.wait();
    w2.wait();
    EXPECT_NE(w1.seen, nullptr);
    // The workers' sets are compared with this thread's, which exists throughout. They are not
    // compared with each other: if one worker frees its set before the other asks for one, the
    // same address may be handed out again.
    EXPECT_NE(w1.seen, mine);
    EXPECT_NE(w2.seen, mine);
    EXPECT_TRUE(w1.inverted);
    EXPECT_TRUE(w2.inverted);
    EXPECT_EQ(w1.after_free, nullptr);
    EXPECT_EQ(w2.after_free, nullptr);

    // The memory of the set is counted for the thread that holds it, so freeing it must lower this
    // thread's count.
    const auto before = threadinfo::current()->bytes.load();
    matrixwork::free_current();
    EXPECT_EQ(matrixwork::held(), nullptr);
    EXPECT_LT(threadinfo::current()->bytes.load(), before);
    matrixwork::free_current(); // nothing left to free
}

// ------------------------------------------------------- whole-matrix operations

TEST(dense_ops, elementwise_combinations_of_unequal_shapes)
{
    // A 2 x 3 and a 3 x 2 matrix combine to 3 x 3, a place missing in one of them counting as 0.
    // So (1, 1) is 1 + 10, (1, 3) is the 3 of m alone, (3, 1) the 50 of a alone, and (3, 3),
    // missing in both, is 0.
    dmatrix m, a;
    set(m, {{1, 2, 3}, {4, 5, 6}});
    set(a, {{10, 20}, {30, 40}, {50, 60}});
    dmatrix sum;
    copy_matrix(sum, m);
    sum.add(a);
    dmatrix want;
    set(want, {{11, 22, 3}, {34, 45, 6}, {50, 60, 0}});
    EXPECT_EQ(max_diff(sum, want), 0);

    struct Case
    {
        const char* name;
        void (*op)(dmatrix&, const dmatrix&);
        rows_t want;
    };
    // With sub a place missing in m gives 0 - 50 = -50, and with mul_elements a place missing on
    // either side gives 0, so only the common 2 x 2 part survives. The values are exact in binary,
    // which allows a comparison with zero difference.
    const Case cases[] = {
        {"sub",
         [](dmatrix& x, const dmatrix& y) { x.sub(y); },
         {{-9, -18, 3}, {-26, -35, 6}, {-50, -60, 0}}},
        {"axpy 0.5",
         [](dmatrix& x, const dmatrix& y) { x.axpy(0.5, y); },
         {{6, 12, 3}, {19, 25, 6}, {25, 30, 0}}},
        {"mul_elements",
         [](dmatrix& x, const dmatrix& y) { x.mul_elements(y); },
         {{10, 40, 0}, {120, 200, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dmatrix r, w;
        copy_matrix(r, m);
        c.op(r, a);
        set(w, c.want);
        EXPECT_EQ(max_diff(r, w), 0);
    }

    // Spare rows of the block must not leak into the grown result.
    dmatrix spare;
    spare.Create(3, 2, 0);
    spare.fill(77);
    // The matrix shrinks to one row while its memory still holds the 77s. When add brings back
    // rows 2 and 3 they must start from 0, so 0 + 1 = 1 is expected and not 78.
    spare.Resize(1, 2, 0);
    spare(1, 1) = 1, spare(1, 2) = 2;
    dmatrix small;
    set(small, {{1, 1}, {1, 1}, {1, 1}});
    spare.add(small);
    EXPECT_EQ(spare(3, 1), 1);
    EXPECT_EQ(spare(2, 2), 1);

    // Equal shapes work in place, also on a view.
    double store[5] = {0, 1, 2, 3, 4};
    dmatrix view;
    // A view uses the caller's array as its storage, counted from 1: store[0] is not part of it
    // and store[4] is element (2, 2), which becomes 4 + 1 = 5. It cannot grow, so adding the 3 x 2
    // matrix raises an error.
    view.make_view(store, 2, 2);
    dmatrix ones;
    set(ones, {{1, 1}, {1, 1}});
    view.add(ones);
    EXPECT_EQ(store[4], 5);
    EXPECT_EQ(raised([&] { view.add(a); }), "MATRIX DIMENSION ERROR");
    // Ends the view before the matrix is destroyed, because store is a local array that does not
    // belong to the matrix.
    view.clear_view();
}

TEST(dense_ops, products)
{
    dmatrix a, b, m, want;
    set(a, {{1, 2, 3}, {4, 5, 6}});
    set(b, {{1, 0}, {0, 1}, {1, 1}});
    m.product(a, b);
    set(want, {{4, 5}, {10, 11}});
    EXPECT_EQ(max_diff(m, want), 0);
    m.product_abt(a, a); // A A^T
    set(want, {{14, 32}, {32, 77}});
    EXPECT_EQ(max_diff(m, want), 0);

    // product needs as many columns on the left as rows on the right, and product_abt equal
    // numbers of columns. The target must be neither operand, since its elements would be
    // overwritten while they are still being read.
    EXPECT_EQ(raised([&] { m.product(a, a); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(raised([&] { m.product_abt(a, b); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(raised([&] { a.product(a, b); }), "MATRIX OVERWRITE");
    EXPECT_EQ(raised([&] { b.product(a, b); }), "MATRIX OVERWRITE");

    dvector x, y;
    set(x, {1, 1, 1});
    a.mv(y, x);
    ASSERT_EQ(y.length(), 2);
    EXPECT_EQ(y[1], 6);
    EXPECT_EQ(y[2], 15);
    set(y, {100});
    // The row sums of a are 6 and 15, so the result is 100 - 6 = 94 and, for the element that did
    // not exist, 0 - 15 = -15.
    a.mv_sub(y, x); // grown to 2, the new element starting at 0
    ASSERT_EQ(y.length(), 2);
    EXPECT_EQ(y[1], 94);
    EXPECT_EQ(y[2], -15);
    set(x, {1, -1});
    // Multiplies by the transpose: the elements are 1 - 4, 2 - 5 and 3 - 6, each -3. The result
    // has one element per column of a, so y grows from 2 to 3.
    a.mtv(y, x);
    ASSERT_EQ(y.length(), 3);
    EXPECT_EQ(y[1], -3);
    EXPECT_EQ(y[3], -3);
    // x has 2 elements here, right for the transposed product but not for the 3 columns of a. With
    // 3 elements the next check turns the case round.
    EXPECT_EQ(raised([&] { a.mv(y, x); }), "MATRIX DIMENSION ERROR");
    set(x, {1, 1, 1});
    EXPECT_EQ(raised([&] { a.mtv(y, x); }), "MATRIX DIMENSION ERROR");
}

TEST(dense_ops, in_place_shape_operations)
{
    dmatrix m, want;
    set(m, {{1, 2}, {3, 4}});
    // Each operation works on the result of the one before. The transposed matrix has 3 and 2 off
    // the diagonal, symmetrize makes both 2.5, and scaling by 2 and negating give -5.
    m.transpose();
    set(want, {{1, 3}, {2, 4}});
    EXPECT_EQ(max_diff(m, want), 0);
    m.symmetrize();
    set(want, {{1, 2.5}, {2.5, 4}});
    EXPECT_EQ(max_diff(m, want), 0);
    m.scale(2);
    m.negate();
    set(want, {{-2, -5}, {-5, -8}});
    EXPECT_EQ(max_diff(m, want), 0);
    m.set_diagonal(7, -1);
    set(want, {{-1, 7}, {7, -1}});
    EXPECT_EQ(max_diff(m, want), 0);

    dmatrix rect;
    set(rect, {{1, 2, 3}});
    EXPECT_EQ(raised([&] { rect.transpose(); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(raised([&] { rect.symmetrize(); }), "MATRIX DIMENSION ERROR");
    EXPECT_EQ(raised([&] { rect.set_diagonal(0, 1); }), "MATRIX DIMENSION ERROR");
}

TEST(dense_ops, print_layout)
{
    dmatrix m;
    set(m, {{1.5, -2, 3}, {0.25, 5, 1e-7}});
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // At most 2 columns go side by side, so the third one starts a second block with its own
    // header and row labels.
    m.print(f, "M", 4, 2);
    std::rewind(f);
    std::string got;
    for (int c; (c = std::fgetc(f)) != EOF;)
        got += static_cast<char>(c);
    std::fclose(f);
    bstring s;
    // The expected numbers come from the library's own formatting, so the test fixes the layout,
    // such as the spacing, the labels and the line breaks, and not how a single number is rounded.
    auto v = [&](double x) { return std::string(" ") + s.format_real(x, 4, false, false); };
    const std::string want = "M\n"
                             "        1    2\n"
                             "     1|" +
                             v(1.5) + v(-2) +
                             "\n"
                             "     2|" +
                             v(0.25) + v(5) +
                             "\n"
                             "        3\n"
                             "     1|" +
                             v(3) +
                             "\n"
                             "     2|" +
                             v(1e-7) + "\n";
    EXPECT_EQ(got, want);
}

// ------------------------------------------------------------------ band matrices

// Fills a band (lower, upper) of an n x n matrix with random values, both in
// the band storage (through at) and in a full dense copy.
template <class Band>
void random_band(Band& band, dmatrix& full, int n, int lower, int upper, std::mt19937& gen,
                 double diagonal_boost)
{
    // The column range is clipped at both ends of the row, so the band may reach past the matrix.
    // Elements outside the band are written in neither copy and stay zero in the dense one. A
    // boost of 4 puts the diagonal between 3 and 5.
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    full.Create(n, n, 0);
    for (int i = 1; i <= n; ++i)
        for (int c = std::max(1, i - lower); c <= std::min(n, i + upper); ++c) {
            const double v = u(gen) + (c == i ? diagonal_boost : 0.0);
            band.at(i, c) = v;
            full(i, c) = v;
        }
}

TEST(band, pivoted_solves_agree_with_the_dense_solve)
{
    struct Case
    {
        int n, lower, upper;
    };
    std::mt19937 gen(17);
    // Besides ordinary bands the cases are a single element, a purely upper and a purely lower
    // triangle, and a band wider than the matrix itself: 4 on each side of 3 rows.
    for (Case c : {Case{1, 0, 0}, Case{6, 1, 1}, Case{50, 3, 2}, Case{40, 0, 4}, Case{40, 5, 0},
                   Case{3, 4, 4}}) {
        SCOPED_TRACE(testing::Message() << c.n << " rows, band " << c.lower << "/" << c.upper);
        bandlu f;
        f.resize(c.n, c.lower, c.upper);
        dmatrix full;
        random_band(f, full, c.n, c.lower, c.upper, gen, 0.0);
        dvector b, rhs, want, x, same;
        b.create(c.n, 0);
        for (int i = 1; i <= c.n; ++i)
            b[i] = std::cos(i);
        copy_vector(rhs, b);
        lvector piv;
        dmatrix dense;
        copy_matrix(dense, full);
        dense.lusolve(want, rhs, piv);
        // Factors in place, so it must follow the filling through at and come before solve. The
        // dense copy still holds the original matrix for the check.
        f.factor();
        f.solve(x, b);
        // The diagonal is not boosted, so a matrix may be poorly conditioned and both solutions
        // slightly off; this tolerance is wide for that reason. The backward error below does not
        // suffer from conditioning and is held much tighter.
        for (int i = 1; i <= c.n; ++i)
            EXPECT_NEAR(x[i], want[i], 1e-9 * (1 + max_abs(want)));
        EXPECT_LT(backward_error(full, x, b), 1e-14);
        copy_vector(same, b);
        f.solve(same, same); // x and b one vector
        for (int i = 1; i <= c.n; ++i)
            EXPECT_EQ(same[i], x[i]);
    }
}

TEST(band, permutation_sign_singular_and_size_errors)
{
    struct Case
    {
        const char* name;
        rows_t full; // tridiagonal
        double sign;
    };
    // Pivots go by size. In the second case 3 beats 1, and then -1/3 stays ahead of 0.1: one
    // interchange, sign -1. In the third 3 beats 1 and 5 beats the remaining 2/3: two
    // interchanges, sign 1.
    const Case cases[] = {
        {"dominant diagonal, no interchange", {{4, 1, 0}, {1, 4, 1}, {0, 1, 4}}, 1},
        {"one interchange", {{1, 1, 0}, {3, 4, 1}, {0, 0.1, 4}}, -1},
        {"two interchanges", {{1, 1, 0}, {3, 1, 1}, {0, 5, 1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dmatrix full;
        set(full, c.full);
        bandlu f;
        f.resize(3, 1, 1);
        // Only the places inside the band are copied; at has no storage for the others.
        for (int i = 1; i <= 3; ++i)
            for (int j = std::max(1, i - 1); j <= std::min(3, i + 1); ++j)
                f.at(i, j) = full(i, j);
        EXPECT_EQ(f.factor(), c.sign);
        dvector b, x;
        set(b, {1, 2, 3});
        f.solve(x, b);
        EXPECT_LT(relative_residual(full, x, b), 1e-14);
    }

    bandlu s;
    s.resize(2, 1, 1);
    // Row 2 becomes the pivot row and elimination leaves 2 - 0.5 * 4 = 0, replaced by 1e-20. With
    // the right-hand side (1, 1) that gives x[2] = 0.5 / 1e-20, again a huge number and no error.
    s.at(1, 1) = 1, s.at(1, 2) = 2, s.at(2, 1) = 2, s.at(2, 2) = 4;
    s.factor();
    dvector b, x;
    set(b, {1, 1});
    s.solve(x, b);
    EXPECT_GT(std::fabs(x[2]), 1e15); // the 1e-20 pivot, no error

    set(b, {1, 2, 3});
    // The full solve and its two halves check the length on their own, because each can be called
    // directly.
    EXPECT_EQ(raised([&] { s.solve(x, b); }), "SIZE MISMATCH");
    EXPECT_EQ(raised([&] { s.forward(x, b); }), "SIZE MISMATCH");
    EXPECT_EQ(raised([&] { s.backward(x, b); }), "SIZE MISMATCH");
    bandmatrix m;
    m.create(2, 1, 1);
    EXPECT_EQ(raised([&] { m.solve(x, b); }), "SIZE MISMATCH");
}

TEST(band, unpivoted_factor_agrees_with_the_dense_solve)
{
    struct Case
    {
        int n, lower, upper, want_upper;
    };
    std::mt19937 gen(19);
    // An upper width of -1 asks for the same width as below the diagonal: the second case has
    // lower 2 and so gets upper 2 and a total width of 2 + 2 + 1 = 5.
    for (Case c : {Case{1, 0, 0, 0}, Case{12, 2, -1, 2}, Case{30, 1, 3, 3}, Case{30, 4, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.n << " rows, band " << c.lower << "/" << c.upper);
        bandmatrix m;
        m.create(c.n, c.lower, c.upper);
        EXPECT_EQ(m.upper(), c.want_upper);
        EXPECT_EQ(m.width(), c.lower + c.want_upper + 1);
        dmatrix full;
        // This factor does not interchange rows, so the diagonal is raised by 4 to keep the pivots
        // away from zero. The width is read back from m because the requested one may be -1.
        random_band(m, full, c.n, c.lower, m.upper(), gen, 4.0);
        dvector b, x;
        b.create(c.n, 0);
        for (int i = 1; i <= c.n; ++i)
            b[i] = 1.0 / i;
        m.factor();
        m.solve(x, b);
        EXPECT_LT(relative_residual(full, x, b), 1e-13);
    }
    bandmatrix empty;
    // A matrix without rows can be created, factored and released without an error.
    empty.create(0, 2, 2);
    empty.factor();
    empty.release();
    EXPECT_EQ(empty.width(), 0);
}

// Regression: positions of more than 16 bits, a system longer than 65535 rows.
TEST(band, systems_longer_than_65535_rows)
{
    // Larger than 65535, the highest value 16 bits can hold, so a row position kept in 16 bits
    // would wrap round.
    const int n = 70000;
    bandlu f;
    f.resize(n, 1, 1);
    bandmatrix m;
    m.create(n, 1, 1);
    dvector b, x;
    b.create(n, 0);
    for (int i = 1; i <= n; ++i) {
        b[i] = std::sin(0.001 * i);
        // sub-diagonal larger than the diagonal: the pivoted factor interchanges rows
        f.at(i, i) = 1;
        if (i > 1) f.at(i, i - 1) = 3;
        if (i < n) f.at(i, i + 1) = -3;
        // This diagonal outweighs the two neighbours, 4 against 1 + 1, so the factor without
        // interchanges can be used at this length.
        m.at(i, i) = 4;
        if (i > 1) m.at(i, i - 1) = -1;
        if (i < n) m.at(i, i + 1) = -1;
    }
    // Takes the matrix as a function of row and column, since both band objects hold only their
    // factors by the time it is called. It reads x through a reference and so checks whichever
    // solve ran last.
    auto residual = [&](auto at) {
        double r = 0;
        for (int i = 1; i <= n; ++i) {
            double s = at(i, i) * x[i];
            if (i > 1) s += at(i, i - 1) * x[i - 1];
            if (i < n) s += at(i, i + 1) * x[i + 1];
            r = std::max(r, std::fabs(s - b[i]));
        }
        return r;
    };
    f.factor();
    f.solve(x, b);
    EXPECT_LT(residual([](int i, int c) { return c == i ? 1.0 : c < i ? 3.0 : -3.0; }), 1e-13);
    m.factor();
    m.solve(x, b);
    EXPECT_LT(residual([](int i, int c) { return c == i ? 4.0 : -1.0; }), 1e-12);
}

// The sparse matrix of a dense one's nonzero entries.
void sparse_of(SparseMx& a, const dmatrix& full)
{
    // Takes a square matrix. Only elements that differ from zero are stored, so a zero on the
    // diagonal has no entry in the sparse matrix at all.
    const int n = full.rows();
    a.resize(n, n);
    for (int i = 1; i <= n; ++i)
        for (int c = 1; c <= n; ++c)
            if (full(i, c) != 0.0) a.store(i, c, full(i, c), 0);
}

// The numbering that takes row r to place[r]: identity, reversed, shuffled.
void numbering(lvector& place, int n, int kind, std::mt19937& gen)
{
    std::vector<int> order(static_cast<std::size_t>(n));
    // With n = 6 the reversed numbering sends row 1 to place 6 and row 6 to place 1. The generator
    // is used only for the shuffled kind, so the other two leave its state alone.
    for (int r = 1; r <= n; ++r)
        order[static_cast<std::size_t>(r) - 1] = kind == 1 ? n + 1 - r : r;
    if (kind == 2) std::shuffle(order.begin(), order.end(), gen);
    place.create(n, 0);
    for (int r = 1; r <= n; ++r)
        place[r] = order[static_cast<std::size_t>(r) - 1];
}

// The envelope factor solves a nonsymmetric matrix of a grid's symmetric
// pattern in any numbering it is given (the dense solve's answer), keeps
// its factor for more solves, holds just the envelope the numbering gives,
// and refuses a matrix that needs row interchanges.
TEST(band, envelope_factor_solves_in_the_numbering_it_is_given)
{
    std::mt19937 gen(23);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    SparseMx grid;
    fegrids::p2_laplacian(grid, 3, false, 1.0); // 49 rows, mass and stiffness
    const int n = grid.rows();
    dmatrix full;
    full.Create(n, n, 0);
    for (int i = 1; i <= n; ++i) {
        const SparseMx::const_row_view rw = grid.row(i);
        // Each element off the diagonal gets its own random shift, so (i, j) and (j, i) no longer
        // agree although both are present. The diagonal keeps its value.
        for (int k = 1; k <= rw.length(); ++k)
            full(i, rw.index(k)) = rw.value(k) + (rw.index(k) != i ? u(gen) : 0.0);
    }
    SparseMx a;
    sparse_of(a, full);
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "numbering " << kind);
        lvector place;
        numbering(place, n, kind, gen);
        envelopelu f;
        // shape lays out the storage from the pattern and the numbering, and factor then fills it
        // with the values, so shape has to come first.
        f.shape(a, place);
        ASSERT_TRUE(f.factor(a, 1e-12));
        EXPECT_EQ(f.rows(), n);
        // The second right-hand side is solved with the same factor, which shows that a solve
        // leaves it intact.
        for (int rhs = 0; rhs < 2; ++rhs) {
            dvector b, want, x;
            b.create(n, 0);
            for (int i = 1; i <= n; ++i)
                b[i] = rhs == 0 ? std::cos(i) : 1.0 / i;
            dvector copy;
            copy_vector(copy, b);
            dmatrix dense;
            copy_matrix(dense, full);
            lvector piv;
            dense.lusolve(want, copy, piv);
            f.solve(x, b);
            for (int i = 1; i <= n; ++i)
                EXPECT_NEAR(x[i], want[i], 1e-10 * (1 + max_abs(want)));
            EXPECT_LT(backward_error(full, x, b), 1e-14);
            f.solve(b, b); // x and b one vector
            for (int i = 1; i <= n; ++i)
                EXPECT_EQ(b[i], x[i]);
        }
    }

    // An arrow: row 1 links to every row, and with both sides every row to
    // row 1. Numbered first, every row's span reaches back to it (n^2
    // entries); numbered last, only its own row does. One side is enough to
    // widen the spans: the factor of such a pattern holds its transpose too.
    const int m = 6;
    struct spans
    {
        bool both_sides;
        int kind;
        std::int64_t entries;
        double work;
    };
    // Numbered first, the rows reach back over 0 to 5 places: 2 * 15 + 6 = 36 entries. Numbered
    // last, only one row reaches back, over 5: 2 * 5 + 6 = 16. The work matches the squared number
    // of rows each pivot acts on: 25 + 16 + 9 + 4 + 1 = 55, or five times 1.
    for (const spans c :
         {spans{true, 0, m * m, 55.0}, spans{true, 1, 2 * (m - 1) + m, m - 1.0},
          spans{false, 0, m * m, 55.0}, spans{false, 1, 2 * (m - 1) + m, m - 1.0}}) {
        SCOPED_TRACE(testing::Message()
                     << "arrow numbering " << c.kind << ", both sides " << c.both_sides);
        dmatrix arrow;
        arrow.Create(m, m, 0);
        for (int i = 1; i <= m; ++i) {
            // Set before the additions because element (1, 1) receives them too: it ends as 5, or
            // as 7 with both sides, while the rest of the diagonal stays 4.
            arrow(i, i) = 4;
            arrow(1, i) += 1;
            if (c.both_sides) arrow(i, 1) += 2;
        }
        SparseMx sparse_arrow;
        sparse_of(sparse_arrow, arrow);
        lvector place;
        numbering(place, m, c.kind, gen);
        envelopelu f;
        f.shape(sparse_arrow, place);
        EXPECT_EQ(f.entries(), c.entries);
        EXPECT_EQ(f.work(), c.work);
        ASSERT_TRUE(f.factor(sparse_arrow, 1e-12));
        dvector b, x;
        b.create(m, 0);
        for (int i = 1; i <= m; ++i)
            b[i] = i;
        f.solve(x, b);
        EXPECT_LT(relative_residual(arrow, x, b), 1e-14);
    }

    struct refused
    {
        const char* name;
        rows_t full;
    };
    // In the second matrix the pivot of row 2 is 1 - 1 = 0, and in the third it is about 1e-15,
    // far below the limit of 1e-12 given to factor. Interchanging rows would help in each case,
    // but this factor keeps the numbering it was given.
    for (const refused& c :
         {refused{"a zero pivot", {{0, 1}, {1, 0}}},
          refused{"a pivot that the elimination cancels", {{1, 1, 0}, {1, 1, 1}, {0, 1, 1}}},
          refused{"a pivot at rounding's size", {{1, 1, 0}, {1, 1 + 1e-15, 1}, {0, 1, 1}}}}) {
        SCOPED_TRACE(c.name);
        dmatrix d;
        set(d, c.full);
        SparseMx s;
        sparse_of(s, d);
        lvector place;
        numbering(place, d.rows(), 0, gen);
        envelopelu f;
        f.shape(s, place);
        EXPECT_FALSE(f.factor(s, 1e-12));
        // A refused factorisation leaves the object empty, so no half-finished factor can be used
        // by mistake.
        EXPECT_EQ(f.rows(), 0);
        EXPECT_EQ(f.entries(), 0);
    }

    envelopelu f;
    lvector place;
    numbering(place, n, 0, gen);
    f.shape(a, place);
    dvector b, x;
    set(b, {1, 2, 3});
    EXPECT_EQ(raised([&] { f.solve(x, b); }), "SIZE MISMATCH");
}

// ---------------------------------------------------------------------- norms

TEST(norms, accumulate_mean_and_root)
{
    pnorm two(2);
    two.add(3);
    // add returns the sum so far, 9 + 16 = 25. The mean divides it by the number of values, not by
    // the power: 25 / 2 = 12.5.
    EXPECT_EQ(two.add(-4), 25);
    EXPECT_EQ(two.mean(), 12.5);
    EXPECT_DOUBLE_EQ(two.mean_root(), std::sqrt(12.5));

    const double values[] = {0.5, -1.25, 2, 3.5, -0.75};
    for (int p = 1; p <= 16; ++p) {
        SCOPED_TRACE(p);
        pnorm acc(p);
        double want = 0;
        for (double v : values)
            acc.add(v), want += std::pow(std::fabs(v), p);
        EXPECT_NEAR(acc.sum(), want, 1e-13 * want);
        EXPECT_NEAR(acc.mean_root(), std::pow(want / 5, 1.0 / p),
                    1e-12 * std::pow(want / 5, 1.0 / p));
    }

    pnorm a(3), b(3);
    a.add(1), a.add(2);
    b.add(3);
    // merge adds both the sum and the count of the other accumulator: 1 + 8 + 27 = 36 over 3
    // values, so the mean is 12 and its cube root the result.
    EXPECT_EQ(a.merge(b), 36);
    EXPECT_EQ(a.count(), 3);
    EXPECT_NEAR(a.mean_root(), std::cbrt(12.0), 1e-9);
    a.reset();
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.sum(), 0);
}

TEST(norms, overflow_cap_empty_and_bad_selector)
{
    pnorm p16(16);
    // The limit is the value whose 16th power reaches 1e300: 10^(300 / 16) = 10^18.75, about
    // 5.6234e18. For the power 1 it is 1e300 itself.
    EXPECT_NEAR(p16.limit(), 5.6234e18, 1e15);
    p16.add(2);
    EXPECT_EQ(p16.add(6e18), 1e300); // replaced, not increased
    pnorm p1(1);
    EXPECT_EQ(p1.limit(), 1e300);

    pnorm empty(4);
    // Without any value the count is 0, and the result is 0 instead of a division by it.
    EXPECT_EQ(empty.mean_root(), 0);
    EXPECT_EQ(empty.mean(), 0);

    for (int bad : {0, 17, -3}) {
        SCOPED_TRACE(bad);
        // The powers 1 to 16 are valid. A bad one is accepted by the constructor and reported by
        // the first add, which is why only that call is wrapped.
        pnorm p(bad);
        EXPECT_EQ(raised([&] { p.add(1); }), "Bad Norm Selector");
    }
}

// Regression: the root of a zero mean took the logarithm of 0, a division by
// zero that traps in a program thread, for the selectors without a closed form.
TEST(norms, zero_mean_roots_do_not_trap)
{
    // First proves that the traps are armed on such a thread, since otherwise the second part
    // would pass without testing anything. The volatile variables keep the compiler from working
    // out or dropping the division.
    EXPECT_EQ(on_trapping_thread([] {
                  volatile double zero = 0;
                  volatile double q = 1 / zero; // the traps are armed there
                  (void)q;
              }),
              "Floating-Point Divide by Zero");
    // Filled with -1, so a 0 afterwards can only come from the thread. There are 17 slots because
    // the powers index it directly and slot 0 stays unused.
    std::vector<double> roots(17, -1.0);
    EXPECT_EQ(on_trapping_thread([&] {
                  for (int p = 1; p <= 16; ++p) {
                      pnorm acc(p);
                      acc.add(0), acc.add(0);
                      roots[p] = acc.mean_root();
                  }
              }),
              "");
    for (int p = 1; p <= 16; ++p)
        EXPECT_EQ(roots[p], 0) << "p = " << p;
}

// ------------------------------------------------------------------------- QZ

struct qz_result
{
    // Eigenvalue j is (alfr[j] + i alfi[j]) / beta[j]. It is kept as a fraction because beta[j] =
    // 0 stands for an infinite eigenvalue.
    dvector alfr, alfi, beta;
    dmatrix z;
    // Starts at -1 so that a 0 must have been set by the routine.
    int ierr = -1;
};

// Runs the QZ routine on copies of a and b.
void run_qz(const dmatrix& a, const dmatrix& b, qz_result& r, bool vectors = true)
{
    // rgg overwrites both matrices with their reduced forms, so it gets copies and the originals
    // remain for checking the eigenvectors.
    dmatrix aa, bb;
    copy_matrix(aa, a);
    copy_matrix(bb, b);
    aa.rgg(bb, r.alfr, r.alfi, r.beta, vectors, r.z, r.ierr);
}

// Checks beta A x = alpha B x for every eigenvalue, complex pairs included,
// and that each vector's largest component has modulus 1.
void expect_qz_pairs(const dmatrix& a, const dmatrix& b, const qz_result& r, double tol)
{
    using cplx = std::complex<double>;
    const int n = a.rows();
    for (int j = 1; j <= n; ++j) {
        const bool pair = r.alfi[j] != 0;
        if (pair) {
            ASSERT_LT(j, n);
            EXPECT_GT(r.alfi[j], 0);
            EXPECT_LT(r.alfi[j + 1], 0);
            // The two members of a pair may have different beta values, so the quotients are
            // compared and not the alpha values.
            EXPECT_NEAR(r.alfr[j] / r.beta[j], r.alfr[j + 1] / r.beta[j + 1], 1e-10);
            EXPECT_NEAR(r.alfi[j] / r.beta[j], -r.alfi[j + 1] / r.beta[j + 1], 1e-10);
        }
        const cplx alpha(r.alfr[j], r.alfi[j]);
        std::vector<cplx> x(n + 1);
        double big = 0;
        for (int i = 1; i <= n; ++i) {
            // For a complex pair, column j holds the real part and column j + 1 the imaginary part
            // of the vector that belongs to the positive imaginary part. Its partner is the
            // conjugate and is not stored.
            x[i] = pair ? cplx(r.z(i, j), r.z(i, j + 1)) : cplx(r.z(i, j), 0);
            big = std::max(big, std::abs(x[i]));
        }
        EXPECT_NEAR(big, 1, 1e-12) << "vector " << j;
        double res = 0;
        for (int i = 1; i <= n; ++i) {
            // Written without dividing by beta, so the same sum also checks an infinite
            // eigenvalue: with beta = 0 it demands that B x be zero.
            cplx s = 0;
            for (int k = 1; k <= n; ++k)
                s += r.beta[j] * a(i, k) * x[k] - alpha * b(i, k) * x[k];
            res = std::max(res, std::abs(s));
        }
        const double scale = std::fabs(r.beta[j]) * norm_inf(a) + std::abs(alpha) * norm_inf(b);
        EXPECT_LE(res, tol * scale) << "eigenvalue " << j;
        // Skips the second member of the pair, whose column is the imaginary part just used and no
        // eigenvector of its own.
        if (pair) ++j;
    }
}

TEST(qz, two_by_two_examples)
{
    dmatrix a, b;
    qz_result r;

    // Real pair: the companion matrix of (l + 1)(l + 2).
    set(a, {{0, 1}, {-2, -3}});
    set(b, {{1, 0}, {0, 1}});
    run_qz(a, b, r);
    ASSERT_EQ(r.ierr, 0);
    std::vector<double> l = {r.alfr[1] / r.beta[1], r.alfr[2] / r.beta[2]};
    std::sort(l.begin(), l.end());
    EXPECT_NEAR(l[0], -2, 1e-14);
    EXPECT_NEAR(l[1], -1, 1e-14);
    EXPECT_EQ(r.alfi[1], 0);
    EXPECT_EQ(r.alfi[2], 0);
    expect_qz_pairs(a, b, r, 1e-14);

    // Complex pair +-i in consecutive slots, positive imaginary part first.
    set(a, {{0, 1}, {-1, 0}});
    run_qz(a, b, r);
    ASSERT_EQ(r.ierr, 0);
    EXPECT_NEAR(r.alfr[1] / r.beta[1], 0, 1e-14);
    EXPECT_NEAR(r.alfi[1] / r.beta[1], 1, 1e-14);
    EXPECT_NEAR(r.alfi[2] / r.beta[2], -1, 1e-14);
    EXPECT_NEAR(r.beta[1], 1, 1e-14);
    expect_qz_pairs(a, b, r, 1e-14);

    // Singular B: one infinite eigenvalue (beta 0) beside a finite one.
    struct Case
    {
        const char* name;
        rows_t a, b;
        double finite;
    };
    const Case singular[] = {
        {"already split", {{1, 2}, {0, 3}}, {{1, 0}, {0, 0}}, 1},
        {"B(2, 2) zero", {{1, 2}, {3, 4}}, {{1, 0}, {0, 0}}, -0.5}, // (1 - l) 4 - 6 = 0
        {"B(1, 1) zero", {{1, 2}, {3, 4}}, {{0, 0}, {0, 1}}, -2},   // 4 - l - 6 = 0
    };
    for (const Case& c : singular) {
        SCOPED_TRACE(c.name);
        set(a, c.a);
        set(b, c.b);
        run_qz(a, b, r);
        ASSERT_EQ(r.ierr, 0);
        // The infinite eigenvalue may stand in either slot, and 3 - inf is the index of the other
        // one. Its alpha must not be 0, because 0 / 0 would say nothing about an eigenvalue.
        const int inf = r.beta[1] == 0 ? 1 : 2;
        EXPECT_EQ(r.beta[inf], 0);
        EXPECT_NE(r.alfr[inf], 0);
        EXPECT_NEAR(r.alfr[3 - inf] / r.beta[3 - inf], c.finite, 1e-14);
        expect_qz_pairs(a, b, r, 1e-14);
    }
}

TEST(qz, one_by_one_and_size_mismatch)
{
    dmatrix a, b;
    set(a, {{3}});
    set(b, {{-2}});
    qz_result r;
    run_qz(a, b, r);
    EXPECT_EQ(r.ierr, 0);
    // beta is made non-negative by changing the sign of both parts, so 3 / -2 is returned as -3 /
    // 2.
    EXPECT_EQ(r.alfr[1], -3); // the sign goes with beta's
    EXPECT_EQ(r.alfi[1], 0);
    EXPECT_EQ(r.beta[1], 2);
    EXPECT_EQ(r.z(1, 1), 1);

    set(a, {{1, 2}, {3, 4}});
    EXPECT_EQ(raised([&] { run_qz(a, b, r); }), "B: Size Mismatch");
}

TEST(qz, random_pencils_and_output_conventions)
{
    std::mt19937 gen(23);
    for (int n : {3, 6, 12}) {
        for (bool identity_b : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << (identity_b ? " with B = I" : " random B"));
            dmatrix a, b;
            random_matrix(a, n, n, gen);
            if (identity_b) {
                b.Create(n, n, 0);
                b.set_diagonal(0, 1);
            } else {
                random_matrix(b, n, n, gen);
            }
            qz_result r;
            dmatrix aa, bb;
            copy_matrix(aa, a);
            copy_matrix(bb, b);
            // Called directly and not through run_qz, because the reduced forms left in aa and bb
            // are examined below.
            aa.rgg(bb, r.alfr, r.alfi, r.beta, true, r.z, r.ierr);
            ASSERT_EQ(r.ierr, 0);
            expect_qz_pairs(a, b, r, 1e-12);
            for (int j = 1; j <= n; ++j) {
                EXPECT_GE(r.beta[j], 0);
                if (identity_b) {
                    EXPECT_NEAR(r.beta[j], 1, 1e-12);
                }
            }
            // A quasi-triangular, B triangular with the tolerance in B(n, 1).
            for (int i = 2; i <= n; ++i)
                for (int j = 1; j < i; ++j) {
                    // Just below the diagonal an element of aa may stay nonzero only where row i
                    // is the second of a complex pair, that is where alfi[i] is negative.
                    // Everywhere else below the diagonal it must be exactly 0.
                    if (j < i - 1 || r.alfi[i] >= 0) {
                        EXPECT_EQ(aa(i, j), 0);
                    }
                    if (i != n || j != 1) {
                        EXPECT_EQ(bb(i, j), 0);
                    }
                }
            // The corner element of bb carries the tolerance the routine worked with and not a
            // matrix element. It must be positive and of the order of rounding for a matrix of
            // this size.
            EXPECT_GT(bb(n, 1), 0);
            EXPECT_LT(bb(n, 1), 1e-13 * norm_inf(b) * n);
            // Without vectors the same eigenvalues.
            qz_result v;
            // Leaving out the vectors must not change the path of the iteration, so the values are
            // compared exactly and not within a tolerance.
            run_qz(a, b, v, false);
            for (int j = 1; j <= n; ++j) {
                EXPECT_EQ(v.alfr[j], r.alfr[j]);
                EXPECT_EQ(v.beta[j], r.beta[j]);
            }
        }
    }
}

TEST(qz, cyclic_permutation_needs_the_fixed_shift)
{
    // The plain double shift makes no progress on a cyclic shift matrix.
    dmatrix a, b;
    set(a, {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}});
    set(b, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    qz_result r;
    run_qz(a, b, r);
    ASSERT_EQ(r.ierr, 0);
    // The eigenvalues are the four fourth roots of 1. They are rounded to nine decimals before
    // sorting, as a real part of 1e-17 instead of 0 could otherwise swap i and -i, which are
    // ordered by their imaginary parts.
    std::vector<std::pair<double, double>> l;
    for (int j = 1; j <= 4; ++j)
        l.push_back({std::round(r.alfr[j] / r.beta[j] * 1e9) / 1e9,
                     std::round(r.alfi[j] / r.beta[j] * 1e9) / 1e9});
    std::sort(l.begin(), l.end());
    const std::vector<std::pair<double, double>> want = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(l[k].first, want[k].first, 1e-9);
        EXPECT_NEAR(l[k].second, want[k].second, 1e-9);
    }
    expect_qz_pairs(a, b, r, 1e-12);
}

TEST(qz, zero_on_the_diagonal_of_b_gives_an_infinite_eigenvalue)
{
    // A Hessenberg and B triangular already, so the zero stays where it is put.
    std::mt19937 gen(29);
    // Puts the zero at the first, a middle and the last place of the diagonal.
    for (int zero_at : {1, 3, 5}) {
        SCOPED_TRACE(zero_at);
        const int n = 5;
        dmatrix a, b;
        random_matrix(a, n, n, gen);
        random_matrix(b, n, n, gen);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j < i; ++j) {
                // Column i - 1 is spared, so A keeps the one diagonal below the main one that the
                // Hessenberg form allows, while B loses everything below its diagonal.
                if (j < i - 1) a(i, j) = 0;
                b(i, j) = 0;
            }
        // Moves each diagonal element away from zero to a size of at least 1, so the zero placed
        // next is the only one and exactly one infinite eigenvalue is expected.
        for (int i = 1; i <= n; ++i)
            b(i, i) += b(i, i) > 0 ? 1 : -1;
        b(zero_at, zero_at) = 0;
        qz_result r;
        run_qz(a, b, r);
        ASSERT_EQ(r.ierr, 0);
        int infinite = 0;
        for (int j = 1; j <= n; ++j)
            infinite += r.beta[j] == 0;
        EXPECT_EQ(infinite, 1);
        expect_qz_pairs(a, b, r, 1e-12);
    }
}

// The solver thread runs with division by zero, overflow and invalid operation
// trapped: the singular and degenerate cases handled by result must not trap.
TEST(dense_traps, degenerate_cases_run_on_a_trapping_thread)
{
    // The flags start as true and the numbers as 0, the opposite of what is expected, so a job
    // that stopped early could not pass the checks at the end.
    int infinite = 0;
    bool inverted = true, factored = true;
    double band_x = 0, lu_x = 0;
    const std::string message = on_trapping_thread([&] {
        dmatrix a, b;
        qz_result r;
        set(a, {{1, 2}, {3, 4}});
        for (rows_t rb : {rows_t{{1, 0}, {0, 0}}, rows_t{{0, 0}, {0, 1}}}) {
            set(b, rb);
            run_qz(a, b, r);
            // Each of these two pencils has one infinite eigenvalue and the 6 x 6 pencil below
            // adds one through b(4, 4), which makes the expected total of 3.
            infinite += (r.beta[1] == 0) + (r.beta[2] == 0);
        }
        std::mt19937 gen(31);
        random_matrix(a, 6, 6, gen);
        random_matrix(b, 6, 6, gen);
        for (int i = 1; i <= 6; ++i)
            for (int j = 1; j < i; ++j) {
                if (j < i - 1) a(i, j) = 0;
                b(i, j) = 0;
            }
        b(4, 4) = 0;
        run_qz(a, b, r);
        for (int j = 1; j <= 6; ++j)
            infinite += r.beta[j] == 0;
        set(a, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}});
        set(b, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
        // Nothing is read from this result: the cyclic shift matrix only has to get through the
        // iteration without a trap.
        run_qz(a, b, r);

        dmatrix s;
        set(s, {{1, 2}, {2, 4}});
        dvector x, rhs;
        lvector piv;
        set(rhs, {1, 1});
        s.lusolve(x, rhs, piv);
        // Copied out at once because x is used again below, for the eigenvalues and for the band
        // solve. The matrix s is set anew for a like reason, lusolve having overwritten it.
        lu_x = x[2];
        set(s, {{1, 2}, {2, 4}});
        inverted = s.invert();
        dmatrix m;
        set(a, {{2, 1}, {1, 2}});
        set(s, {{1, 2}, {2, 1}}); // indefinite
        factored = m.general_eigen(x, a, s);
        bandlu f;
        f.resize(2, 1, 1);
        f.at(1, 1) = 1, f.at(1, 2) = 2, f.at(2, 1) = 2, f.at(2, 2) = 4;
        f.factor();
        set(rhs, {1, 1});
        f.solve(x, rhs);
        band_x = x[2];
    });
    // A trap would have been raised as an rt_exception and left its message here, so this is
    // checked before the results.
    EXPECT_EQ(message, "");
    EXPECT_EQ(infinite, 3);
    EXPECT_FALSE(inverted);
    EXPECT_FALSE(factored);
    EXPECT_GT(std::fabs(lu_x), 1e15);
    EXPECT_GT(std::fabs(band_x), 1e15);
}

// Whether the last thread to end still held a dense work set once the
// thread-exit hooks before this one had run (the set's own hook among them).
std::atomic<bool> set_held_at_exit{true};
// Runs on the thread that is ending, so held() looks at that thread's set. The result goes into an
// atomic variable because the test thread reads it.
void note_set_at_exit()
{
    set_held_at_exit = matrixwork::held() != nullptr;
}

} // namespace

// Regression: a thread's dense work set outlived the thread and leaked.
TEST(MatrixWork, dense_work_set_ends_with_its_thread)
{
    // Nothing here removes the hook again, so threads that end later in the same program also
    // write to set_held_at_exit.
    BThread::add_exit_hook(&note_set_at_exit); // after the set's own, added at start-up
    struct Body : BThread
    {
        explicit Body(bool f) : BThread(nullptr, nullptr), fails(f) {}
        bool fails;
        std::int64_t during = 0;
        void xrun() override
        {
            // Makes the set and gives one of its vectors some memory, so there is something to be
            // counted and given back. The run does not free the set itself; that is left to the
            // end of the thread.
            matrixwork::current()->dv1.resize(100, 0);
            during = threadinfo::current()->bytes.load();
            // Leaves the run by an error after the count was taken, so the set has to be freed on
            // this way out as well.
            if (fails) rt_exception::raise_trap("after the dense work");
        }
    };
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "run ended by an error" : "run ended normally");
        Body t(fails);
        // Reset before each thread, so a false read afterwards was written by the hook in this
        // round and is not left from the one before.
        set_held_at_exit = true;
        t.start();
        t.wait();
        // The thread's record is looked up by its slot after the thread has ended, when its count
        // can no longer change.
        threadinfo* rec = threadinfo::record(t.get_slot());
        ASSERT_NE(rec, nullptr);
        EXPECT_GT(t.during, 1024);
        EXPECT_FALSE(set_held_at_exit.load());
        EXPECT_EQ(rec->bytes.load(), 1024); // all that the set took was given back
    }
}
