// Dense linear systems on dmatrix: LU decomposition with scaled partial
// pivoting and its back substitution, Gauss-Jordan inversion with full pivoting,
// Cramer's rule for 2x2 and 3x3 systems, and the Cholesky factor.
#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "numerics/densehelp.h"
#include "numerics/dmatrix.h"
#include "numerics/matrixwork.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double tiny_pivot = 1e-20; // stands in for an exactly zero LU pivot

void swap_rows(dmatrix& m, int a, int b)
{
    // Rows are 1-based, so the range starts at row(a) + 1 and ends one past element cols; element
    // 0 stays where it is.
    std::swap_ranges(m.row(a) + 1, m.row(a) + m.cols() + 1, m.row(b) + 1);
}

void swap_columns(dmatrix& m, int a, int b)
{
    for (int i = 1; i <= m.rows(); ++i)
        std::swap(m.row(i)[a], m.row(i)[b]);
}

// Determinant of the 3x3 matrix whose columns are c1, c2, c3.
double det3(const double* c1, const double* c2, const double* c3)
{
    return c1[0] * (c2[1] * c3[2] - c2[2] * c3[1]) - c2[0] * (c1[1] * c3[2] - c1[2] * c3[1]) +
           c3[0] * (c1[1] * c2[2] - c1[2] * c2[1]);
}

// Column j of the Crout order: the U part above the diagonal, then the
// candidates on and below it; returns the pivot row (ties keep the earlier).
int crout_column(dmatrix& m, int j, const dvector& scale)
{
    const int n = m.rows();
    // Row i must go in ascending order: it subtracts products with the U elements of column j in
    // rows k < i, which earlier passes of this loop have just finished.
    for (int i = 1; i < j; ++i) {
        double s = m.row(i)[j];
        for (int k = 1; k < i; ++k)
            s -= m.row(i)[k] * m.row(k)[j];
        m.row(i)[j] = s;
    }
    // The pivot stays at j when no candidate exceeds 0, so the caller gets a valid row even for a
    // column of zeros.
    int pivot = j;
    double big = 0;
    for (int i = j; i <= n; ++i) {
        double s = m.row(i)[j];
        for (int k = 1; k < j; ++k)
            s -= m.row(i)[k] * m.row(k)[j];
        m.row(i)[j] = s;
        // Scaling compares each candidate with the size of its own row. With first-column
        // candidates 1 in the rows (1 1000) and (1 1), the scaled values are 0.001 and 1, so the
        // second row is chosen.
        const double candidate = scale[i] * std::fabs(s);
        if (candidate > big) big = candidate, pivot = i;
    }
    return pivot;
}

// The largest |element| among rows and columns not yet used as pivots, a later
// one of equal size winning. False when a column was used twice.
bool full_pivot(const dmatrix& m, const lvector& used, int& prow, int& pcol)
{
    const int n = m.rows();
    double big = 0;
    for (int j = 1; j <= n; ++j) {
        // One flag covers both row and column j, because invert moves each pivot onto the diagonal
        // before eliminating.
        if (used[j] == 1) continue;
        for (int k = 1; k <= n; ++k) {
            if (used[k] == 0) {
                // With >= a zero can still be picked, so an all-zero remainder sets prow and pcol
                // and invert then stops at its zero-pivot test.
                if (std::fabs(m.row(j)[k]) >= big) big = std::fabs(m.row(j)[k]), prow = j, pcol = k;
            } else if (used[k] > 1) {
                return false;
            }
        }
    }
    return true;
}

// One Gauss-Jordan step on pivot (c, c): the pivot row divided by the pivot,
// column c cleared in every other row.
void eliminate_column(dmatrix& m, int c)
{
    const int n = m.rows();
    double* pr = m.row(c);
    const double pivot = pr[c];
    // The inverse is built in the space of the matrix: the 1 takes the place of the pivot and the
    // division turns it into 1 / pivot. A row (2 1) with c = 1 becomes (0.5 0.5).
    pr[c] = 1;
    for (int j = 1; j <= n; ++j)
        pr[j] /= pivot;
    for (int l = 1; l <= n; ++l) {
        if (l == c) continue;
        double* rl = m.row(l);
        const double f = rl[c];
        // f must be saved before this element is cleared. With the pivot row now (0.5 0.5), a row
        // (4 3) has f = 4 and becomes (0 - 2, 3 - 2) = (-2 1).
        rl[c] = 0;
        for (int j = 1; j <= n; ++j)
            rl[j] -= f * pr[j];
    }
}

} // namespace

// Factors the matrix in place: U on and above the diagonal, L below it with its unit diagonal not
// stored. The result is 1 or -1 by the parity of the row swaps, or 0 when a row is entirely zero;
// in that case the elements are not yet changed and pivots is not filled in. scale is workspace.
double dmatrix::lu_decompose(dvector& scale, lvector& pivots)
{
    TraceGuard tg("dmatrix::lu_decompose");
    densehelp::need_square(*this);
    const int n = nrows;
    densehelp::fit_length(scale, n);
    densehelp::fit_length(pivots, n);
    for (int i = 1; i <= n; ++i) {
        double big = 0;
        for (int j = 1; j <= n; ++j)
            big = std::max(big, std::fabs(row(i)[j]));
        if (big == 0) return 0;
        scale[i] = 1 / big;
    }
    double sign = 1;
    for (int j = 1; j <= n; ++j) {
        const int pivot = crout_column(*this, j, scale);
        if (pivot != j) {
            swap_rows(*this, pivot, j);
            sign = -sign;
            // The old row j now sits at pivot and takes its scale along. scale[j] needs no update,
            // since later columns compare rows below j.
            scale[pivot] = scale[j];
        }
        pivots[j] = pivot;
        // Keeps the division below from dividing by zero. A singular matrix without a zero row
        // therefore still returns a sign: (1 1; 1 1) ends with 1e-20 at (2, 2) and returns 1.
        if (row(j)[j] == 0) row(j)[j] = tiny_pivot;
        const double d = row(j)[j];
        for (int i = j + 1; i <= n; ++i)
            row(i)[j] /= d;
    }
    return sign;
}

// Needs the factors and pivots left by lu_decompose. b is overwritten while the row swaps are
// replayed, so a caller who needs the right-hand side again must keep a copy.
void dmatrix::lu_backsub(dvector& x, dvector& b, const lvector& pivots) const
{
    TraceGuard tg("dmatrix::lu_backsub");
    const int n = nrows;
    densehelp::fit_length(x, n);
    if (n == 0) return;
    if (b.length() != n) densehelp::dimension_error();
    // Forward substitution and the swaps run together. With b = (3, 5) and pivots (2, 2), step 1
    // takes 5 and moves 3 into b[2]; step 2 takes that 3 and subtracts L(2,1) * 5. There is no
    // division because L has a unit diagonal.
    for (int i = 1; i <= n; ++i) {
        const int p = pivots[i];
        const double s = b[p];
        b[p] = b[i];
        x[i] = s - densehelp::dot(row(i), x.store(), i - 1);
    }
    x[n] /= row(n)[n];
    for (int i = n - 1; i >= 1; --i) {
        const double* ri = row(i);
        double s = x[i];
        for (int j = i + 1; j <= n; ++j)
            s -= ri[j] * x[j];
        x[i] = s / ri[i];
    }
}

void dmatrix::lusolve(dvector& x, dvector& b, lvector& pivots)
{
    TraceGuard tg("dmatrix::lusolve");
    // x lends its storage as the scale vector here and receives the solution afterwards. The
    // matrix is left holding its factors.
    if (lu_decompose(x, pivots) == 0) throw rt_exception("Singular Matrix", rt_exception::error);
    lu_backsub(x, b, pivots);
}

// Each step chooses a pivot, brings it to the diagonal by a row swap and eliminates its column in
// place. A false return can leave the matrix partly reduced. The bookkeeping overwrites lv1 to lv3
// of the current matrixwork, so callers must not keep data there.
bool dmatrix::invert()
{
    TraceGuard tg("dmatrix::invert");
    if (nrows == 0) return true;
    densehelp::need_square(*this);
    const int n = nrows;
    matrixwork* w = matrixwork::current();
    lvector& used = w->lv1;
    lvector& prows = w->lv2;
    lvector& pcols = w->lv3;
    densehelp::fit_length(used, n);
    densehelp::fit_length(prows, n);
    densehelp::fit_length(pcols, n);
    used.fill(0);
    for (int step = 1; step <= n; ++step) {
        int prow = 0, pcol = 0;
        if (!full_pivot(*this, used, prow, pcol)) return false;
        if (prow == 0) return false; // no candidate compared (not-a-number elements)
        ++used[pcol];
        if (prow != pcol) swap_rows(*this, prow, pcol);
        prows[step] = prow;
        pcols[step] = pcol;
        if (row(pcol)[pcol] == 0) return false;
        eliminate_column(*this, pcol);
    }
    // Swapping rows of a matrix swaps the same columns of its inverse, so the recorded swaps are
    // undone on columns, the last one first.
    for (int step = n; step >= 1; --step)
        if (prows[step] != pcols[step]) swap_columns(*this, prows[step], pcols[step]);
    return true;
}

bool dmatrix::solve3(double a, double b, double c, double& x1, double& x2, double& x3) const
{
    TraceGuard tg("dmatrix::solve3");
    if (nrows < 3 || ncols < 3) densehelp::dimension_error();
    // Takes the leading 3x3 block, so a larger matrix is accepted. x1 to x3 keep their values when
    // the system is singular.
    const double m[9] = {row(1)[1], row(1)[2], row(1)[3], row(2)[1], row(2)[2],
                         row(2)[3], row(3)[1], row(3)[2], row(3)[3]};
    double x[3];
    if (!solve3x3(m, {a, b, c}, x)) return false;
    x1 = x[0], x2 = x[1], x3 = x[2];
    return true;
}

bool dmatrix::solve3x3(const double (&m)[9], const double (&r)[3], double (&x)[3])
{
    TraceGuard tg("dmatrix::solve3x3");
    // m is stored row by row, so a column is every third element. Each unknown below is the
    // determinant with its column replaced by r, over det.
    const double c1[3] = {m[0], m[3], m[6]};
    const double c2[3] = {m[1], m[4], m[7]};
    const double c3[3] = {m[2], m[5], m[8]};
    const double det = det3(c1, c2, c3);
    if (det == 0) return false;
    x[0] = det3(r, c2, c3) / det;
    x[1] = det3(c1, r, c3) / det;
    x[2] = det3(c1, c2, r) / det;
    return true;
}

bool dmatrix::solve2x2(double a, double b, double c, double d, double e, double f, double& x,
                       double& y)
{
    TraceGuard tg("dmatrix::solve2x2");
    // The system is a x + b y = e, c x + d y = f. For x + 2y = 5, 3x + 4y = 11, det is -2, x = (20
    // - 22) / -2 = 1 and y = (11 - 15) / -2 = 2.
    const double det = a * d - b * c;
    if (det == 0) return false;
    x = (e * d - b * f) / det;
    y = (a * f - e * c) / det;
    return true;
}

// Factors b, or -b with negate, reading just the lower triangle of b. The diagonal receives the
// reciprocals of the factor's diagonal, which code using the result must allow for.
bool dmatrix::cholesky(const dmatrix& b, bool negate)
{
    TraceGuard tg("dmatrix::cholesky");
    densehelp::need_square(b);
    const int n = b.rows();
    densehelp::fit_shape(*this, n, n);
    const double s = negate ? -1 : 1;
    bool ok = true;
    for (int i = 1; i <= n; ++i) {
        double* mi = row(i);
        for (int l = 1; l <= i; ++l) {
            const double v = s * b.row(i)[l] - densehelp::dot(mi, row(l), l - 1);
            if (l < i) {
                // Multiplying is the division by the factor's diagonal, as row(l)[l] already holds
                // its reciprocal. For (4 2; 2 5): 1/2 at (1, 1), 2 * 0.5 = 1 at (2, 1), then v = 5
                // - 1 = 4 gives 1/2 at (2, 2).
                mi[l] = v * row(l)[l];
            } else {
                // Written as a negated test so that a not-a-number v also reports failure.
                if (!(v > 0)) ok = false; // the factorisation goes on with |v|
                mi[i] = 1 / fpmath::sqrt(std::fabs(v));
            }
        }
    }
    // Copies the lower triangle into the upper, so either one can be read as the factor.
    for (int k = 2; k <= n; ++k)
        for (int l = 1; l < k; ++l)
            row(l)[k] = row(k)[l];
    return ok;
}
