// Whole-matrix arithmetic of dmatrix: printing, diagonal set-up, scaling,
// transposition, element-wise combinations, products and matrix-vector products.
#include "baselib/dvector.h"
#include "numerics/densehelp.h"
#include "numerics/dmatrix.h"

#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/rt_exception.h"

#include <algorithm>

namespace {

// Grows m (not a view) to rows x cols, the elements outside its old shape 0.
void grow_zeroed(dmatrix& m, int rows, int cols)
{
    // Read before Resize, which changes the row count, to know where the new rows begin.
    const int r0 = m.rows();
    m.Resize(rows, cols, 0);
    for (int i = r0 + 1; i <= rows; ++i)
        std::fill(m.row(i) + 1, m.row(i) + cols + 1, 0.0);
}

// m(i, j) = f(m(i, j), a(i, j)) over the larger of the two shapes, a missing
// element counting as 0.
template <class F> void combine(dmatrix& m, const dmatrix& a, F f)
{
    if (m.rows() != a.rows() || m.cols() != a.cols()) {
        const int rows = std::max(m.rows(), a.rows());
        const int cols = std::max(m.cols(), a.cols());
        // A view is not grown, so it must already cover the larger shape: a 3x3 view accepts a 2x2
        // operand but not a 4x3 one.
        if (m.is_view()) {
            if (m.rows() != rows || m.cols() != cols) densehelp::dimension_error();
        } else {
            grow_zeroed(m, rows, cols);
        }
    }
    for (int i = 1; i <= m.rows(); ++i) {
        double* mi = m.row(i);
        // Past the last row of a the pointer is null and ac is 0, so the test j <= ac below keeps
        // it from being read.
        const double* ai = i <= a.rows() ? a.row(i) : nullptr;
        const int ac = ai ? a.cols() : 0;
        for (int j = 1; j <= m.cols(); ++j)
            mi[j] = f(mi[j], j <= ac ? ai[j] : 0.0);
    }
}

void need_overwrite_free(const dmatrix& m, const dmatrix& a, const dmatrix& b)
{
    // The products write the target while still reading both factors, so the target can be neither
    // of them.
    if (&m == &a || &m == &b) rt_exception::raise_uncle("MATRIX OVERWRITE");
}

} // namespace

void dmatrix::print(FILE* f, const char* title, int digits, int per_block) const
{
    TraceGuard tg("dmatrix::print");
    std::fprintf(f, "%s\n", title ? title : "");
    // A per_block of 0 or less puts all columns into one block; the lower bound of 1 keeps the
    // loop step positive for a matrix without columns.
    const int per = per_block > 0 ? per_block : std::max(ncols, 1);
    bstring text;
    for (int c0 = 1; c0 <= ncols; c0 += per) {
        // The last block may be short: 7 columns at 3 per block print as 1-3, 4-6 and 7.
        const int c1 = std::min(ncols, c0 + per - 1);
        std::fprintf(f, "    ");
        for (int j = c0; j <= c1; ++j)
            std::fprintf(f, "%*d", digits + 1, j);
        std::fprintf(f, "\n");
        for (int i = 1; i <= nrows; ++i) {
            std::fprintf(f, "%6d|", i);
            for (int j = c0; j <= c1; ++j)
                std::fprintf(f, " %s", text.format_real((*this)(i, j), digits, false, false));
            std::fprintf(f, "\n");
        }
    }
}

// a goes off the diagonal and d on it; the whole row is filled first, so the diagonal element must
// be written last.
void dmatrix::set_diagonal(double a, double d)
{
    TraceGuard tg("dmatrix::set_diagonal");
    densehelp::need_square(*this);
    for (int i = 1; i <= nrows; ++i) {
        std::fill(row(i) + 1, row(i) + ncols + 1, a);
        row(i)[i] = d;
    }
}

void dmatrix::scale(double x)
{
    TraceGuard tg("dmatrix::scale");
    for (int i = 1; i <= nrows; ++i)
        for (double* p = row(i) + 1; p <= row(i) + ncols; ++p)
            *p *= x;
}

void dmatrix::negate()
{
    TraceGuard tg("dmatrix::negate");
    for (int i = 1; i <= nrows; ++i)
        for (double* p = row(i) + 1; p <= row(i) + ncols; ++p)
            *p = -*p;
}

void dmatrix::transpose()
{
    TraceGuard tg("dmatrix::transpose");
    densehelp::need_square(*this);
    // Visits each pair once, from below the diagonal. Running j over the full row would swap every
    // pair back.
    for (int i = 2; i <= nrows; ++i)
        for (int j = 1; j < i; ++j)
            std::swap(row(i)[j], row(j)[i]);
}

void dmatrix::symmetrize()
{
    TraceGuard tg("dmatrix::symmetrize");
    densehelp::need_square(*this);
    for (int i = 2; i <= nrows; ++i)
        for (int j = 1; j < i; ++j) {
            // Both elements are read before either is written; a pair 2 and 4 becomes 3 and 3.
            const double s = 0.5 * (row(i)[j] + row(j)[i]);
            row(i)[j] = s;
            row(j)[i] = s;
        }
}

// Adds x times a. Like the other combine callers it may enlarge this matrix, so an element that
// only a has ends up as x * v.
void dmatrix::axpy(double x, const dmatrix& a)
{
    TraceGuard tg("dmatrix::axpy");
    combine(*this, a, [x](double m, double v) { return m + x * v; });
}

void dmatrix::add(const dmatrix& a)
{
    TraceGuard tg("dmatrix::add");
    combine(*this, a, [](double m, double v) { return m + v; });
}

// Where a reaches beyond this matrix, the result there is the negated element of a.
void dmatrix::sub(const dmatrix& a)
{
    TraceGuard tg("dmatrix::sub");
    combine(*this, a, [](double m, double v) { return m - v; });
}

// A missing element counts as 0, not 1, so multiplying a 3x3 matrix by a 2x2 one clears the third
// row and column.
void dmatrix::mul_elements(const dmatrix& a)
{
    TraceGuard tg("dmatrix::mul_elements");
    combine(*this, a, [](double m, double v) { return m * v; });
}

void dmatrix::product(const dmatrix& a, const dmatrix& b)
{
    TraceGuard tg("dmatrix::product");
    need_overwrite_free(*this, a, b);
    if (a.cols() != b.rows()) densehelp::dimension_error();
    densehelp::fit_shape(*this, a.rows(), b.cols());
    for (int i = 1; i <= nrows; ++i) {
        double* mi = row(i);
        // The loops below accumulate with +=, so the row must start at zero whatever the storage
        // held before.
        std::fill(mi + 1, mi + ncols + 1, 0.0);
        const double* ai = a.row(i);
        // The order i, k, j adds multiples of whole rows of b, so the inner loop runs along stored
        // rows instead of down columns.
        for (int k = 1; k <= a.cols(); ++k) {
            const double aik = ai[k];
            const double* bk = b.row(k);
            for (int j = 1; j <= ncols; ++j)
                mi[j] += aik * bk[j];
        }
    }
}

// Computes a times the transpose of b as dot products of their rows, with no transposed copy. Both
// operands must have the same shape, so the result is square: two 2x5 matrices give a 2x2.
void dmatrix::product_abt(const dmatrix& a, const dmatrix& b)
{
    TraceGuard tg("dmatrix::product_abt");
    if (a.rows() != b.rows() || a.cols() != b.cols()) densehelp::dimension_error();
    need_overwrite_free(*this, a, b);
    densehelp::fit_shape(*this, a.rows(), b.rows());
    for (int i = 1; i <= nrows; ++i)
        for (int j = 1; j <= ncols; ++j)
            row(i)[j] = densehelp::dot(a.row(i), b.row(j), a.cols());
}

// Each y[i] is row i times x; y is fitted to the row count and its old values are replaced, unlike
// in mv_sub.
void dmatrix::mv(dvector& y, const dvector& x) const
{
    TraceGuard tg("dmatrix::mv");
    if (x.length() != ncols) densehelp::dimension_error();
    densehelp::fit_length(y, nrows);
    for (int i = 1; i <= nrows; ++i)
        y[i] = densehelp::dot(row(i), x.store(), ncols);
}

void dmatrix::mv_sub(dvector& y, const dvector& x) const
{
    TraceGuard tg("dmatrix::mv_sub");
    if (x.length() != ncols) densehelp::dimension_error();
    const int n0 = y.length();
    // The old y is part of the result, so a length mismatch is repaired, not rejected. A y of
    // length 2 with 3 rows gets y[3] = 0 before the subtraction; a y that is too long is cut and
    // this loop does nothing.
    if (n0 != nrows) {
        y.resize(nrows, 0);
        for (int i = n0 + 1; i <= nrows; ++i)
            y[i] = 0;
    }
    for (int i = 1; i <= nrows; ++i)
        y[i] -= densehelp::dot(row(i), x.store(), ncols);
}

void dmatrix::mtv(dvector& y, const dvector& x) const
{
    TraceGuard tg("dmatrix::mtv");
    if (x.length() != nrows) densehelp::dimension_error();
    densehelp::fit_length(y, ncols);
    // y is cleared before x is read, so y and x must be different vectors.
    for (int j = 1; j <= ncols; ++j)
        y[j] = 0;
    // Adds x[i] times row i to y, which gives the transposed product while still walking along
    // rows.
    for (int i = 1; i <= nrows; ++i) {
        const double xi = x[i];
        const double* ri = row(i);
        for (int j = 1; j <= ncols; ++j)
            y[j] += ri[j] * xi;
    }
}
