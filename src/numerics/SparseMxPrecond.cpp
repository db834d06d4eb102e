// SparseMx preconditioners: the diagonal and column scalings of a system
// matrix, the patterns of the incomplete factorisations, the incomplete
// Cholesky and LU factorisations done in place on a factor matrix, and the
// triangular solves and Gauss-Seidel sweeps that apply them. The solves borrow
// their vectors; the factor matrix keeps its positions and work vector.
#include "numerics/SparseMx.h"

#include "numerics/dtensor.h"
#include "baselib/lvector.h"
#include "baselib/nvector2.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/TraceGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr int no_level = 0x7fff; // a level not reached

int first_column(const ldvector& r)
{
    return r.length() > 0 ? r.indices()[1] : 0;
}

int last_column(const ldvector& r)
{
    return r.length() > 0 ? r.indices()[r.length()] : 0;
}

// Position of column c in a row in column order; 0 when the row lacks it.
int position_of(const ldvector& r, int c)
{
    const int n = r.length();
    if (n == 0) return 0;
    const std::int32_t* idx = r.indices();
    const std::int32_t* p = std::lower_bound(idx + 1, idx + n + 1, c);
    return (p != idx + n + 1 && *p == c) ? static_cast<int>(p - idx) : 0;
}

// Position of the diagonal entry of row i; raises when the row lacks it.
int diagonal_of(const ldvector& r, int i)
{
    const int k = position_of(r, i);
    if (k == 0) rt_exception::raise_uncle("No Diagonal Element");
    return k;
}

// Whether two rows in column order share a column.
bool rows_share(const ldvector& a, const ldvector& b)
{
    TraceGuard tg("SparseMx::rows_share");
    const std::int32_t* ca = a.indices();
    const std::int32_t* cb = b.indices();
    int i = 1;
    int j = 1;
    while (i <= a.length() && j <= b.length()) {
        if (ca[i] == cb[j]) return true;
        if (ca[i] < cb[j])
            ++i;
        else
            ++j;
    }
    return false;
}

// The level of (l, k) in the level rows of the level-limited fill: row l
// covers columns lo[l] .. lo[l] + length - 1; anything else is not reached.
int level_at(const nvector2& levels, const lvector& lo, int l, int k)
{
    const nvector& row = levels[l];
    const int at = k - lo[l] + 1;
    return (at >= 1 && at <= row.length()) ? row[at] : no_level;
}

} // namespace

// D[i] = 1 / a(i, i), or 1 / (RMS of the row) when the diagonal is negligible
// against it, or 1 for an empty or all-zero row; with root, sqrt |D[i]|.
void SparseMx::diag_inverse(dvector& d, bool root) const
{
    TraceGuard tg("SparseMx::diag_inverse");
    const int n = nrows;
    if (d.length() != n) d.resize(n, -1);
    for (int i = 1; i <= n; ++i) {
        const ldvector& r = rowarray[i];
        const std::int32_t* c = r.indices();
        const double* v = r.values();
        double s = 0.0;
        double diag = 0.0;
        for (int k = 1; k <= r.length(); ++k) {
            s += v[k] * v[k];
            if (c[k] == i) diag = v[k];
        }
        const double h = r.length() > 0 ? std::sqrt(s / r.length()) : 0.0;
        double x = 1.0;
        if (std::fabs(diag) > 1e-9 * h)
            x = 1.0 / diag;
        else if (h != 0.0)
            x = 1.0 / h;
        d[i] = root ? std::sqrt(std::fabs(x)) : x;
    }
}

// D[c] = 1 / (sum of squares of column c), 1 for an empty column; then k
// square roots, so k = 1 gives the reciprocal column norm.
void SparseMx::inverse_column_norms(dvector& d, int k) const
{
    TraceGuard tg("SparseMx::inverse_column_norms");
    const int n = nrows;
    if (d.length() != n) d.resize(n, -1);
    d.fill(0.0);
    for (int i = 1; i <= n; ++i) {
        const ldvector& r = rowarray[i];
        for (int p = 1; p <= r.length(); ++p)
            d[r.indices()[p]] += r.values()[p] * r.values()[p];
    }
    for (int c = 1; c <= n; ++c) {
        double x = d[c] == 0.0 ? 1.0 : 1.0 / d[c];
        for (int t = 0; t < k; ++t)
            x = std::sqrt(x);
        d[c] = x;
    }
}

// The pattern of a a^T: (k, l) wherever rows k and l of a share a column.
// Quadratic in the row count.
void SparseMx::pattern_aat(const SparseMx& a, bool with_values)
{
    TraceGuard tg("SparseMx::pattern_aat");
    if (&a == this) rt_exception::raise_uncle("pattern_aat of a matrix into itself");
    const int n = a.rows();
    resize(n, n);
    for (int k = 1; k <= n; ++k) {
        ldvector& out = rowarray[k];
        out.resize(0, 0);
        for (int l = 1; l <= n; ++l)
            if (rows_share(a.row(k), a.row(l))) out.append(l, with_values ? a.get(k, l) : 0.0);
    }
}

// The fill of an exact factorisation within the profile of a: row i runs
// from its first column on while a has an entry there or some row k in
// first(i)..i of a reaches the column; (i, j) is filled when such a row k < i
// already has column j in the result.
void SparseMx::fill_pattern(const SparseMx& a)
{
    TraceGuard tg("SparseMx::fill_pattern");
    if (&a == this) rt_exception::raise_uncle("fill_pattern of a matrix into itself");
    const int n = a.rows();
    resize(n, n);
    const std::uint32_t token = progress_start("Matrix Fill-in", n);
    for (int i = 1; i <= n; ++i) {
        if (i % 256 == 0) {
            progress_step(token, i);
            poll();
        }
        ldvector& out = rowarray[i];
        out.resize(0, 0);
        const ldvector& ar = a.row(i);
        if (ar.length() == 0) continue;
        const int f = first_column(ar);
        int pa = 1;
        for (int j = f; j <= n; ++j) {
            bool go_on = false;
            if (pa <= ar.length() && ar.indices()[pa] == j) {
                out.append(j, ar.values()[pa]);
                ++pa;
                go_on = true;
            } else {
                for (int k = f; k <= i; ++k) {
                    if (last_column(a.row(k)) < j) continue;
                    go_on = true;
                    if (k < i && position_of(rowarray[k], j) != 0) {
                        out.append(j, 0.0);
                        break;
                    }
                }
            }
            if (!go_on && pa > ar.length()) break;
        }
    }
    progress_end(token);
}

// Fill by levels: an entry of a has level 0; (i, k) gets the smallest
// max(level(i, l), level(l, k)) + 1 over the rows l in first(i)..i that reach
// k; row i keeps the columns first(i)..R(i) of level at most max_level, R(i)
// being the furthest last column of the rows 1..i.
void SparseMx::fill_pattern_level(const SparseMx& a, int max_level)
{
    TraceGuard tg("SparseMx::fill_pattern_level");
    if (&a == this) rt_exception::raise_uncle("fill_pattern_level of a matrix into itself");
    const int n = a.rows();
    resize(n, n);
    nvector2 levels; // owned: row i covers columns lo[i] .. reach[i]
    levels.Create(n, n);
    lvector lo;
    lvector reach;
    lo.create(n, n);
    reach.create(n, n);
    if (work.length() != n) work.resize(n, -1);
    work.fill(0.0);
    const std::uint32_t token = progress_start("Matrix Fill-in", n);
    int furthest = 0;
    for (int i = 1; i <= n; ++i) {
        if (i % 256 == 0) {
            progress_step(token, i);
            poll();
        }
        const ldvector& ar = a.row(i);
        ldvector& out = rowarray[i];
        out.resize(0, 0);
        furthest = std::max(furthest, last_column(ar));
        reach[i] = furthest;
        lo[i] = ar.length() > 0 ? first_column(ar) : furthest + 1;
        const int f = lo[i];
        nvector& lv = levels[i];
        lv.resize(std::max(furthest - f + 1, 0), -1);
        lv.fill(static_cast<std::uint16_t>(no_level));
        for (int p = 1; p <= ar.length(); ++p) {
            lv[ar.indices()[p] - f + 1] = 0;
            work[ar.indices()[p]] = ar.values()[p];
        }
        for (int k = f; k <= furthest; ++k) {
            int level = lv[k - f + 1];
            if (level == 0) continue;
            for (int l = f; l <= i; ++l) {
                if (reach[l] < k) continue;
                const int via =
                    std::max(level_at(levels, lo, i, l), level_at(levels, lo, l, k)) + 1;
                level = std::min(level, via);
            }
            lv[k - f + 1] = static_cast<std::uint16_t>(level);
        }
        for (int k = f; k <= furthest; ++k)
            if (lv[k - f + 1] <= max_level) out.append(k, work[k]);
        for (int p = 1; p <= ar.length(); ++p)
            work[ar.indices()[p]] = 0.0;
    }
    progress_end(token);
}

// Sum over the columns j < limit of (i, j) (c, j), merging the two rows; row i
// must hold the column limit where its scan stops.
double SparseMx::rowdot(int i, int c, int limit) const
{
    TraceGuard tg("SparseMx::rowdot");
    const ldvector& ri = rowarray[i];
    const ldvector& rc = rowarray[c];
    const std::int32_t* ci = ri.indices();
    const std::int32_t* cc = rc.indices();
    const double* vi = ri.values();
    const double* vc = rc.values();
    double s = 0.0;
    int a = 1;
    int b = 1;
    for (; a <= ri.length() && ci[a] < limit; ++a) {
        while (b <= rc.length() && cc[b] < ci[a])
            ++b;
        if (b <= rc.length() && cc[b] == ci[a]) s += vi[a] * vc[b];
    }
    if (a > ri.length() || ci[a] != limit) {
        const int col = a <= ri.length() ? ci[a] : 0;
        if (FILE* f = threadinfo::current()->dbf) {
            std::fprintf(f, "NO ROWDOT ELEMENT, LISTI=%d, COL=%d, LIM=%d\n", a, col, limit);
            std::fflush(f);
        }
        throw rt_exception("NO ROWDOT ELEMENT", rt_exception::error);
    }
    return s;
}

// Incomplete Cholesky in place on the pattern of this matrix, with the
// diagonal raised by a fifth: left of the diagonal L, on it 1 / sqrt(pivot),
// right of it L transposed. A pivot that is zero, or negative in the first
// `count` rows, fails; so do an entry right of the diagonal that is not zero
// and has no partner, and a stop request during the transpose.
bool SparseMx::ic_factor(int count)
{
    TraceGuard tg("SparseMx::ic_factor");
    const int n = nrows;
    if (diagpos.length() != n) diagpos.resize(n, -1);
    std::uint32_t token = progress_start("Factoring", n);
    for (int i = 1; i <= n; ++i) {
        if (i % 16384 == 0) progress_step(token, i);
        if (i % 100 == 0) poll();
        ldvector& r = rowarray[i];
        diagpos[i] = 0;
        for (int k = 1; k <= r.length() && r.indices()[k] <= i; ++k) {
            const int c = r.indices()[k];
            const double t = rowdot(i, c, c);
            if (c < i) {
                r.values()[k] = (r.values()[k] - t) * rowarray[c].values()[diagpos[c]];
                continue;
            }
            const double v = 1.2 * r.values()[k] - t;
            if (v > 0.0) {
                r.values()[k] = 1.0 / std::sqrt(v);
            } else if (v < 0.0 && i > count) {
                r.values()[k] = 1.0 / std::sqrt(-v);
            } else {
                progress_end(token);
                return false;
            }
            diagpos[i] = k;
        }
        if (diagpos[i] == 0) rt_exception::raise_uncle("No Diagonal Element");
    }
    progress_end(token);
    token = progress_start("Transpose", n);
    for (int k = 1; k <= n; ++k) {
        if (k % 256 == 0) progress_step(token, k);
        ldvector& r = rowarray[k];
        for (int p = diagpos[k] + 1; p <= r.length(); ++p) {
            const ldvector& partner = rowarray[r.indices()[p]];
            const int q = position_of(partner, k);
            if (q != 0) {
                r.values()[p] = partner.values()[q];
            } else if (r.values()[p] != 0.0) {
                progress_end(token);
                return false;
            }
        }
        if (k % 100 == 0) {
            poll();
            if (stop_requested()) {
                progress_end(token);
                return false;
            }
        }
    }
    progress_end(token);
    return true;
}

// Incomplete LU, column by column on the pattern of this matrix: for column j
// the entries U(k, j), k <= j, then the multipliers L(m, j) below; the
// pivots go to d. w[k] carries U(k, j) of the current column and reads 0 for
// every row that does not reach it.
void SparseMx::ilu_factor(dvector& d)
{
    TraceGuard tg("SparseMx::ilu_factor");
    const int n = nrows;
    if (d.length() != n) d.resize(n, -1);
    if (work.length() != n) work.resize(n, -1);
    work.fill(0.0);
    double* w = work.store();
    // below[j]: the last row m whose first column is at most j.
    lvector below;
    below.create(n, n);
    below.fill(0);
    for (int m = 1; m <= n; ++m)
        if (rowarray[m].length() > 0) {
            const int f = first_column(rowarray[m]);
            if (f <= n) below[f] = std::max(below[f], m);
        }
    for (int j = 2; j <= n; ++j)
        below[j] = std::max(below[j], below[j - 1]);

    const std::uint32_t token = progress_start("Factoring", n);
    int visits = 0;
    int lowest = 1; // rows before it do not reach the current column
    for (int j = 1; j <= n; ++j) {
        if (visits > n) {
            poll();
            progress_step(token, j);
            visits = 0;
        }
        while (lowest <= j && last_column(rowarray[lowest]) < j)
            w[lowest++] = 0.0;
        for (int k = lowest; k <= j; ++k) {
            ldvector& r = rowarray[k];
            if (last_column(r) < j) {
                w[k] = 0.0;
                continue;
            }
            double s = 0.0;
            for (int p = 1; p <= r.length() && r.indices()[p] < k; ++p)
                s += r.values()[p] * w[r.indices()[p]];
            const int q = position_of(r, j);
            if (q != 0) {
                r.values()[q] -= s;
                w[k] = r.values()[q];
            } else {
                w[k] = -s;
            }
            ++visits;
        }
        d[j] = w[j];
        for (int m = j + 1; m <= below[j]; ++m) {
            ldvector& r = rowarray[m];
            if (r.length() == 0 || first_column(r) > j) continue;
            double s = 0.0;
            for (int p = 1; p <= r.length() && r.indices()[p] < j; ++p)
                s += r.values()[p] * w[r.indices()[p]];
            const int q = position_of(r, j);
            if (q != 0) r.values()[q] = (r.values()[q] - s) / d[j];
            ++visits;
        }
    }
    progress_end(token);
}

// Records the position of every row's diagonal entry.
void SparseMx::find_diagonals()
{
    TraceGuard tg("SparseMx::find_diagonals");
    if (diagpos.length() != nrows) diagpos.resize(nrows, -1);
    for (int i = 1; i <= nrows; ++i)
        diagpos[i] = diagonal_of(rowarray[i], i);
}

// L out = in with the symmetric factor: the stored diagonal is 1 / L(i, i).
void SparseMx::ic_forward(dvector& out, const dvector& in) const
{
    TraceGuard tg("SparseMx::ic_forward");
    check_length(in);
    if (out.length() != nrows) out.resize(nrows, -1);
    double* o = out.store();
    const double* x = in.store();
    for (int i = 1; i <= nrows; ++i) {
        const ldvector& r = rowarray[i];
        const std::int32_t* c = r.indices();
        const double* v = r.values();
        double s = 0.0;
        int p = 1;
        for (; p <= r.length() && c[p] < i; ++p)
            s += v[p] * o[c[p]];
        if (p > r.length() || c[p] != i) rt_exception::raise_uncle("No Diagonal Element");
        o[i] = (x[i] - s) * v[p];
    }
}

// L^T out = in with the symmetric factor, whose right part holds L^T.
void SparseMx::ic_backward(dvector& out, const dvector& in) const
{
    TraceGuard tg("SparseMx::ic_backward");
    check_length(in);
    if (out.length() != nrows) out.resize(nrows, -1);
    double* o = out.store();
    const double* x = in.store();
    for (int i = nrows; i >= 1; --i) {
        const ldvector& r = rowarray[i];
        const std::int32_t* c = r.indices();
        const double* v = r.values();
        double s = 0.0;
        int p = r.length();
        for (; p >= 1 && c[p] > i; --p)
            s += v[p] * o[c[p]];
        if (p < 1 || c[p] != i) rt_exception::raise_uncle("No Diagonal Element");
        o[i] = (x[i] - s) * v[p];
    }
}

void SparseMx::factor_solve(dvector& out, const dvector& in) const
{
    TraceGuard tg("SparseMx::factor_solve");
    ic_forward(out, in);
    ic_backward(out, out);
}

// L U out = in with the general factor (unit L left of the diagonal, U from
// it on) and its pivots d.
void SparseMx::ilu_solve(dvector& out, const dvector& d, const dvector& in)
{
    TraceGuard tg("SparseMx::ilu_solve");
    check_length(in);
    if (out.length() != nrows) out.resize(nrows, -1);
    if (diagpos.length() != nrows) diagpos.resize(nrows, -1);
    double* o = out.store();
    const double* x = in.store();
    for (int j = 1; j <= nrows; ++j) {
        if (j % 256 == 0) poll();
        const ldvector& r = rowarray[j];
        double s = 0.0;
        int p = 1;
        for (; p <= r.length() && r.indices()[p] < j; ++p)
            s += r.values()[p] * o[r.indices()[p]];
        diagpos[j] = p;
        o[j] = x[j] - s;
    }
    for (int j = nrows; j >= 1; --j) {
        if (j % 256 == 0) poll();
        const ldvector& r = rowarray[j];
        double s = 0.0;
        for (int p = diagpos[j]; p <= r.length(); ++p)
            if (r.indices()[p] > j) s += r.values()[p] * o[r.indices()[p]];
        o[j] = (o[j] - s) / d[j];
    }
}

// (L U)^T out = in: U^T y = in, then L^T out = y. Each row, once solved,
// pushes its contributions into the later (first sweep) or earlier (second
// sweep) unknowns, so every row is read once per sweep whatever its pattern.
void SparseMx::ilu_solve_transpose(dvector& out, const dvector& d, const dvector& in)
{
    TraceGuard tg("SparseMx::ilu_solve_transpose");
    check_length(in);
    if (&out != &in) out.assign(in);
    double* o = out.store();
    for (int i = 1; i <= nrows; ++i) {
        if (i % 256 == 0) poll();
        const ldvector& r = rowarray[i];
        o[i] /= d[i];
        const double xi = o[i];
        for (int p = r.length(); p >= 1 && r.indices()[p] > i; --p)
            o[r.indices()[p]] -= r.values()[p] * xi;
    }
    for (int k = nrows; k >= 2; --k) {
        if (k % 256 == 0) poll();
        const ldvector& r = rowarray[k];
        const double xk = o[k];
        for (int p = 1; p <= r.length() && r.indices()[p] < k; ++p)
            o[r.indices()[p]] -= r.values()[p] * xk;
    }
}

// Symmetric Gauss-Seidel with this matrix's own entries: (D + L) y = in, then
// out = y - D^-1 U out from the last row up.
void SparseMx::sgs_solve(dvector& out, const dvector& in)
{
    TraceGuard tg("SparseMx::sgs_solve");
    check_length(in);
    if (out.length() != nrows) out.resize(nrows, -1);
    if (diagpos.length() != nrows) diagpos.resize(nrows, -1);
    double* o = out.store();
    const double* x = in.store();
    for (int j = 1; j <= nrows; ++j) {
        const ldvector& r = rowarray[j];
        double s = 0.0;
        int p = 1;
        for (; p <= r.length() && r.indices()[p] < j; ++p)
            s += r.values()[p] * o[r.indices()[p]];
        if (p > r.length() || r.indices()[p] != j) rt_exception::raise_uncle("No Diagonal Element");
        diagpos[j] = p;
        o[j] = (x[j] - s) / r.values()[p];
    }
    for (int j = nrows - 1; j >= 1; --j) {
        const ldvector& r = rowarray[j];
        const int dp = diagpos[j];
        double s = 0.0;
        for (int p = dp + 1; p <= r.length(); ++p)
            s += r.values()[p] * o[r.indices()[p]];
        o[j] -= s / r.values()[dp];
    }
}

// The transpose of sgs_solve: (D + U^T) y = in, then out = y - D^-1 L^T out.
// Rows push their contributions as in ilu_solve_transpose; the second sweep
// gathers the sums in the work vector.
void SparseMx::sgs_solve_transpose(dvector& out, const dvector& in)
{
    TraceGuard tg("SparseMx::sgs_solve_transpose");
    check_length(in);
    if (&out != &in) out.assign(in);
    if (work.length() != nrows) work.resize(nrows, -1);
    work.fill(0.0);
    double* o = out.store();
    double* s = work.store();
    for (int j = 1; j <= nrows; ++j) {
        const ldvector& r = rowarray[j];
        const int dp = diagonal_of(r, j);
        o[j] /= r.values()[dp];
        const double xj = o[j];
        for (int p = dp + 1; p <= r.length(); ++p)
            o[r.indices()[p]] -= r.values()[p] * xj;
    }
    for (int k = nrows; k >= 1; --k) {
        const ldvector& r = rowarray[k];
        const int dp = diagonal_of(r, k);
        if (k < nrows) o[k] -= s[k] / r.values()[dp];
        const double xk = o[k];
        for (int p = 1; p < dp; ++p)
            s[r.indices()[p]] += r.values()[p] * xk;
    }
}

// Block symmetric Gauss-Seidel with the inverse diagonal blocks (all b x b):
// forward, each block's part of out is its inverse block times its rows of in
// less their coupling to the earlier blocks; backward, from the second-to-last
// block up, each part loses its inverse block times its coupling to the later
// blocks.
void SparseMx::bsgs_solve(dvector& out, const dtensor& blocks, const dvector& in)
{
    TraceGuard tg("SparseMx::bsgs_solve");
    check_length(in);
    const int b = blocks.cols();
    const int nb = blocks.slices();
    if (b < 1 || blocks.slice_rows() != b || static_cast<long long>(nb) * b != nrows)
        rt_exception::raise_uncle_fmt("Diagonal blocks %d x %d x %d do not fit %d rows", nb,
                                      blocks.slice_rows(), b, nrows);
    const int mid = (nrows + 1) / 2;
    const bool stale = nrows > 0 && (diagpos.length() != nrows || diagpos[mid] < 1 ||
                                     diagpos[mid] > rowarray[mid].length() ||
                                     rowarray[mid].index(diagpos[mid]) != mid);
    if (stale) find_diagonals();
    if (out.length() != nrows) out.resize(nrows, -1);
    if (work.length() < b) work.resize(b, -1);
    double* o = out.store();
    double* w = work.store();
    for (int k = 1; k <= nb; ++k) {
        const int f = (k - 1) * b + 1;
        for (int g = f; g < f + b; ++g) {
            const ldvector& r = rowarray[g];
            double s = 0.0;
            for (int p = 1; p <= r.length() && r.indices()[p] < f; ++p)
                s += r.values()[p] * o[r.indices()[p]];
            w[g - f + 1] = in[g] - s;
        }
        for (int i = 1; i <= b; ++i) {
            double s = 0.0;
            for (int j = 1; j <= b; ++j)
                s += blocks(k, i, j) * w[j];
            o[f + i - 1] = s;
        }
    }
    for (int k = nb - 1; k >= 1; --k) {
        const int f = (k - 1) * b + 1;
        const int e = f + b - 1;
        for (int g = f; g <= e; ++g) {
            const ldvector& r = rowarray[g];
            double s = 0.0;
            for (int p = r.length(); p >= 1 && r.indices()[p] > e; --p)
                s += r.values()[p] * o[r.indices()[p]];
            w[g - f + 1] = s;
        }
        for (int i = 1; i <= b; ++i) {
            double s = 0.0;
            for (int j = 1; j <= b; ++j)
                s += blocks(k, i, j) * w[j];
            o[f + i - 1] -= s;
        }
    }
}

void SparseMx::bsgs_solve_transpose(dvector&, const dtensor&, const dvector&)
{
    TraceGuard tg("SparseMx::bsgs_solve_transpose");
    rt_exception::raise_uncle("bsgs_solvet not implemented");
}
