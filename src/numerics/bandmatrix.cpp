/*
 * Direct solvers for banded systems, in three forms with the same course: set the shape, fill in
 * the values, factor, then solve as often as needed. The two fixed-width forms overwrite their
 * band with the factor, so the matrix must be filled in again before another factor. The
 * variable-band form reads its values from a sparse matrix, renumbers them and leaves the
 * arithmetic to bandkernels. Its shape can serve several factors, as long as none of them fails.
 */
#include "numerics/bandmatrix.h"

#include "baselib/dvector.h"
#include "numerics/SparseMx.h"
#include "numerics/bandkernels.h"
#include "numerics/densehelp.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double tiny_pivot = 1e-20; // stands in for an exactly zero pivot

void need_length(const dvector& b, int n)
{
    if (b.length() != n) throw rt_exception("SIZE MISMATCH", rt_exception::error);
}

} // namespace

bandmatrix::~bandmatrix()
{
    low = up = w = 0;
}

void bandmatrix::create(int n, int lower, int upper)
{
    TraceGuard tg("bandmatrix::create");
    low = lower;
    up = upper < 0 ? lower : upper;
    w = low + up + 1;
    band.Create(n, w, 0);
}

void bandmatrix::release()
{
    TraceGuard tg("bandmatrix::release");
    low = up = w = 0;
    band.Release();
}

// Step j completes row j of U and column j of L from the rows and columns before it. The pivot
// L(j, j) is the k = j case of the first loop, so it is final before the rest of row j is divided
// by it. There is no search for a pivot: the matrix must be one whose pivots stay away from zero
// in the given order.
void bandmatrix::factor()
{
    TraceGuard tg("bandmatrix::factor");
    const int n = band.rows();
    const int d = low + 1;
    for (int j = 1; j <= n; ++j) {
        double* rj = band.row(j);
        const int last = std::min(j + up, n);
        for (int k = j; k <= last; ++k) {
            double s = rj[k - j + d];
            // L(j, r) is outside the band for r < j - low and U(r, k) for r < k - up. With low =
            // 1, up = 2, j = 5 and k = 6 just r = 4 is left.
            for (int r = std::max({1, j - low, k - up}); r < j; ++r)
                s -= rj[r - j + d] * band.row(r)[k - r + d];
            rj[k - j + d] = s;
        }
        const double pivot = rj[d];
        for (int k = j + 1; k <= last; ++k)
            rj[k - j + d] /= pivot;
        for (int i = j + 1; i <= std::min(j + low, n); ++i) {
            double* ri = band.row(i);
            double s = ri[j - i + d];
            for (int r = std::max({1, i - low, j - up}); r < j; ++r)
                s -= ri[r - i + d] * band.row(r)[j - r + d];
            ri[j - i + d] = s;
        }
    }
}

void bandmatrix::solve(dvector& x, const dvector& b) const
{
    TraceGuard tg("bandmatrix::solve");
    const int n = band.rows();
    need_length(b, n);
    densehelp::fit_length(x, n);
    const int d = low + 1;
    for (int i = 1; i <= n; ++i) {
        const double* ri = band.row(i);
        double s = b[i];
        for (int r = std::max(1, i - low); r < i; ++r)
            s -= ri[r - i + d] * x[r];
        x[i] = s / ri[d];
    }
    // U has a unit diagonal, so x[n] is already final and no row is divided. Both sweeps read
    // entry i before they write it, which lets x be b.
    for (int i = n - 1; i >= 1; --i) {
        const double* ri = band.row(i);
        double s = x[i];
        for (int c = i + 1; c <= std::min(i + up, n); ++c)
            s -= ri[c - i + d] * x[c];
        x[i] = s;
    }
}

bandlu::~bandlu()
{
    low = up = w = 0;
}

void bandlu::resize(int n, int lower, int upper)
{
    TraceGuard tg("bandlu::resize");
    low = lower;
    up = upper;
    w = low + up + 1;
    densehelp::fit_shape(band, n, w);
}

void bandlu::release()
{
    TraceGuard tg("bandlu::release");
    low = up = w = 0;
    band.Release();
    mult.Release();
    pivots.release();
}

// The first rows start with their first stored element: row i moves left by
// lower + 1 - i places and its vacated last places become 0.
void bandlu::shift_first_rows()
{
    TraceGuard tg("bandlu::shift_first_rows");
    const int n = band.rows();
    for (int i = 1; i <= std::min(low, n); ++i) {
        double* ri = band.row(i);
        // With low = 2 and up = 1 (w = 4), row 1 has its diagonal in storage column 3: shift is 2,
        // columns 3 and 4 move to 1 and 2, and 3 and 4 become 0. Going upward in j reads each
        // element before it is overwritten.
        const int shift = low + 1 - i;
        for (int j = low + 2 - i; j <= w; ++j)
            ri[j - shift] = ri[j];
        for (int j = w - shift + 1; j <= w; ++j)
            ri[j] = 0;
    }
}

// Eliminates column k from rows k + 1..last with the pivot row k.
void bandlu::eliminate(int k, int last)
{
    TraceGuard tg("bandlu::eliminate");
    const double* rk = band.row(k);
    for (int i = k + 1; i <= last; ++i) {
        double* ri = band.row(i);
        const double m = ri[1] / rk[1];
        mult.row(k)[i - k] = m;
        // Each result goes one place to the left, over the eliminated element. Storage column 1 of
        // these rows then stands for matrix column k + 1, which is where the next step looks for
        // its pivot.
        for (int j = 2; j <= w; ++j)
            ri[j - 1] = ri[j] - m * rk[j];
        ri[w] = 0;
    }
}

double bandlu::factor()
{
    TraceGuard tg("bandlu::factor");
    const int n = band.rows();
    densehelp::fit_shape(mult, n, low);
    densehelp::fit_length(pivots, n);
    shift_first_rows();
    double sign = 1;
    int last = std::min(low, n); // a band wider than the matrix stops at row n
    for (int k = 1; k <= n; ++k) {
        // Row k + low is the last one that reaches column k, so one row joins at each step: with
        // low = 2 and n = 10, step 1 works on rows 1..3 and step 8 on 8..10. The joining row has
        // its first stored element in column k already and needs no shift.
        if (last < n) ++last;
        int p = k;
        for (int i = k + 1; i <= last; ++i)
            if (std::fabs(band.row(i)[1]) > std::fabs(band.row(p)[1])) p = i;
        pivots[k] = p;
        if (band.row(p)[1] == 0) band.row(p)[1] = tiny_pivot;
        if (p != k) {
            // Whole storage rows change places, since a row from below can reach further right; U
            // may fill all w columns. The multipliers of earlier steps are not exchanged, so
            // forward must apply interchange k and then the multipliers of step k, in turn.
            std::swap_ranges(band.row(p) + 1, band.row(p) + w + 1, band.row(k) + 1);
            sign = -sign;
        }
        eliminate(k, last);
    }
    return sign;
}

void bandlu::forward(dvector& x, const dvector& b) const
{
    TraceGuard tg("bandlu::forward");
    const int n = band.rows();
    need_length(b, n);
    if (&x != &b) {
        densehelp::fit_length(x, n);
        std::copy(b.begin(), b.end(), x.begin());
    }
    // The same growth of last as in factor, so that each step meets the rows its multipliers were
    // made for.
    int last = std::min(low, n);
    for (int k = 1; k <= n; ++k) {
        const int p = pivots[k];
        if (p != k) std::swap(x[k], x[p]);
        if (last < n) ++last;
        const double* mk = mult.row(k);
        for (int i = k + 1; i <= last; ++i)
            x[i] -= mk[i - k] * x[k];
    }
}

void bandlu::backward(dvector& x, const dvector& b) const
{
    TraceGuard tg("bandlu::backward");
    const int n = band.rows();
    need_length(b, n);
    densehelp::fit_length(x, n);
    int l = 1;
    for (int i = n; i >= 1; --i) {
        const double* ri = band.row(i);
        double s = b[i];
        for (int k = 2; k <= l; ++k)
            s -= ri[k] * x[k + i - 1];
        x[i] = s / ri[1];
        // l is the number of elements of the row inside the matrix: for n = 5 and w = 3 it is 1 in
        // row 5, 2 in row 4 and 3 from row 3 upward.
        if (l < w) ++l;
    }
}

void bandlu::solve(dvector& x, const dvector& b) const
{
    TraceGuard tg("bandlu::solve");
    forward(x, b);
    backward(x, x);
}

void envelopelu::release()
{
    TraceGuard tg("envelopelu::release");
    n = 0;
    adds = 0.0;
    place.release();
    // A swap with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<std::int32_t>().swap(first);
    std::vector<std::int64_t>().swap(start);
    lower.release();
    upper.release();
    diag.release();
    work_x.release();
}

void envelopelu::shape(const SparseMx& a, const lvector& numbering)
{
    TraceGuard tg("envelopelu::shape");
    // n stays 0 until the end, so a shape that throws leaves an object of no rows.
    n = 0;
    adds = 0.0;
    const int rows = a.rows();
    if (numbering.length() != rows) throw rt_exception("SIZE MISMATCH", rt_exception::error);
    place.resize(rows, rows);
    for (int r = 1; r <= rows; ++r) {
        const int i = numbering[r];
        if (i < 1 || i > rows)
            rt_exception::raise_uncle_fmt("Row %d numbered %d of %d", r, i, rows);
        place[r] = i;
    }
    first.assign(static_cast<std::size_t>(rows) + 1, 0);
    // The numbers are all in 1..rows by now, so a repeated one leaves a gap: 1, 3, 3 never sets
    // first[2], and the search below finds its 0.
    for (int r = 1; r <= rows; ++r)
        first[static_cast<std::size_t>(place[r])] = place[r];
    if (std::find(first.begin() + 1, first.end(), 0) != first.end())
        rt_exception::raise_uncle("A numbering that is not a permutation");
    // Entry (i, c) lies in the span of row max(i, c): the envelope holds the
    // pattern and its transpose.
    for (int r = 1; r <= rows; ++r) {
        const SparseMx::const_row_view rw = a.row(r);
        for (int k = 1; k <= rw.length(); ++k) {
            const int i = place[r];
            const int c = place[rw.index(k)];
            std::int32_t& f = first[static_cast<std::size_t>(std::max(i, c))];
            f = std::min(f, std::min(i, c));
        }
    }
    // One slot past the last row holds the total of one triangle. For first = 1, 1, 3, 2 the
    // starts are 0, 0, 1, 1 and the total is 3, so entries() gives 2 * 3 + 4 = 10.
    start.assign(static_cast<std::size_t>(rows) + 2, 0);
    for (int i = 1; i <= rows; ++i)
        start[static_cast<std::size_t>(i) + 1] =
            start[static_cast<std::size_t>(i)] + (i - first[static_cast<std::size_t>(i)]);
    // The multiply-adds of row i: one dot product per column j of its span for
    // L and one for U over their common span, and one for the pivot.
    for (int i = 1; i <= rows; ++i) {
        const int fi = first[static_cast<std::size_t>(i)];
        for (int j = fi; j < i; ++j)
            adds += 2.0 * (j - std::max(fi, first[static_cast<std::size_t>(j)]));
        adds += i - fi;
    }
    n = rows;
}

std::int64_t envelopelu::entries() const
{
    return n == 0 ? 0 : 2 * start[static_cast<std::size_t>(n) + 1] + n;
}

// v of length len in storage kept from the last factor where that has room:
// a new block comes with an eighth more, and the old one goes before it, so
// that the factors of a run's meshes do not leave the heap a block apiece.
void envelopelu::hold(dvector& v, int len)
{
    if (v.capacity() < len) {
        v.release();
        // A len of 800 gets room for 900; close to max_capacity the extra shrinks so that the sum
        // does not pass it.
        v.resize(len, len + std::min(len / 8, containers::max_capacity - len));
    }
    v.resize(len, v.capacity());
}

bool envelopelu::factor(const SparseMx& a, double tiny)
{
    TraceGuard tg("envelopelu::factor");
    if (a.rows() != n) throw rt_exception("SIZE MISMATCH", rt_exception::error);
    const std::int64_t span = start[static_cast<std::size_t>(n) + 1];
    if (span > containers::max_capacity)
        rt_exception::raise_uncle_fmt("An envelope of %lld entries", static_cast<long long>(span));
    const int held = static_cast<int>(span);
    hold(lower, held);
    hold(upper, held);
    hold(diag, n);
    // Places of the envelope without an entry in a must start at 0, as the elimination fills them
    // in.
    lower.fill(0.0);
    upper.fill(0.0);
    diag.fill(0.0);
    double* lo = lower.begin();
    double* up = upper.begin();
    for (int r = 1; r <= n; ++r) {
        const SparseMx::const_row_view rw = a.row(r);
        const int i = place[r];
        for (int k = 1; k <= rw.length(); ++k) {
            const int c = place[rw.index(k)];
            // The index is computed without a test, so an entry must lie within the spans that
            // shape found. With first[4] = 2 and start[4] = 1, entry (4, 3) goes to lo[2] and its
            // mirror (3, 4) to up[2].
            if (c < i)
                lo[start[static_cast<std::size_t>(i)] + c - first[static_cast<std::size_t>(i)]] =
                    rw.value(k);
            else if (c > i)
                up[start[static_cast<std::size_t>(c)] + i - first[static_cast<std::size_t>(c)]] =
                    rw.value(k);
            else
                diag[i] = rw.value(k);
        }
    }
    if (bandkernels::envelope_factor(first.data(), start.data(), lo, up, diag.store(), n, tiny) ==
        0)
        return true;
    // This drops the shape as well: after a false, shape must be called again before the next
    // factor.
    release();
    return false;
}

void envelopelu::solve(dvector& x, const dvector& b) const
{
    TraceGuard tg("envelopelu::solve");
    need_length(b, n);
    densehelp::fit_length(work_x, n);
    // b is carried into the envelope's numbering, solved there and carried back. x is not touched
    // before b has been read, so the two may be one vector. The work vector belongs to the object,
    // so two solves with one object must not run at the same time.
    for (int r = 1; r <= n; ++r)
        work_x[place[r]] = b[r];
    bandkernels::envelope_solve(first.data(), start.data(), lower.begin(), upper.begin(),
                                diag.store(), n, work_x.store());
    densehelp::fit_length(x, n);
    for (int r = 1; r <= n; ++r)
        x[r] = work_x[place[r]];
}
