/*
 * Works on raw 1-based arrays and on sparse rows with sorted columns, reporting through return
 * values, counters and output arrays. Eigenvalue estimates use one power iteration, run for a
 * single matrix or for a stream of them over interleaved lanes in the caller's work space. The
 * symmetry tests share one row norm and one binary search, and the half tests add to counters that
 * the caller keeps across calls. Functions over a first..last range let a caller split the matrix
 * into shares; they change stored values but not the pattern of entries.
 */
#include "fem/assemblykernels.h"

#include "baselib/fpmath.h"
#include "numerics/SparseMx.h"

#include <algorithm>
#include <cmath>

namespace assemblykernels {

namespace {

// The power iteration of dominant_eigenvalue; a size N above 0 is known at
// compile time, which unrolls the loops of the usual element matrices (the
// same operations in the same order).
template <int N>
double power_iteration(const double* a, int size, double tol, int limit, double* p, double* q)
{
    // With N above 0 the length is a constant and size is not read; N = 0 takes the length at run
    // time.
    const int n = N > 0 ? N : size;
    // The signs alternate because a matrix whose rows sum to zero, such as a plain diffusion
    // stiffness, maps a vector of ones to zero and would end the iteration at once.
    for (int i = 1; i <= n; ++i)
        p[i] = i % 2 == 1 ? 1.0 : -1.0;
    // The first quotient is compared with 1, so the identity matrix stops after one step.
    double f = 0.0, previous = 1.0;
    for (int step = 1; step <= limit; ++step) {
        double h = 0.0;
        for (int i = 1; i <= n; ++i)
            h += p[i] * p[i];
        if (h < 1e-300) return 0.0;
        double l = 0.0;
        for (int i = 1; i <= n; ++i) {
            // Offset so that r[1] is the first element of row i: for n = 4 and i = 2, r[1] is
            // a[5].
            const double* r = a + static_cast<long>(i - 1) * n;
            double s = 0.0;
            for (int j = 1; j <= n; ++j)
                s += r[j] * p[j];
            q[i] = s;
            l += p[i] * s;
        }
        if (std::fabs(l) < 1e-300) return 0.0;
        f = l / h;
        // The last step's quotient is the answer: its iterate is not needed.
        if (std::fabs(f - previous) <= std::fabs(f) * tol || step == limit) break;
        // Dividing A p by the length of p keeps the iterate near the size of the eigenvalue
        // instead of growing by that factor each step. For diag(4, 1), p = (1, -1) gives 5 / 2 =
        // 2.5; then p = (4, -1) / sqrt(2) gives 32.5 / 8.5 = 3.82, on its way to 4.
        const double root = fpmath::sqrt(h);
        for (int i = 1; i <= n; ++i)
            p[i] = q[i] / root;
        previous = f;
    }
    return f;
}

// power_iteration on a stream of matrices, eigen_lanes at a time: a step of
// each lane in turn, so that the lanes' chains of dependent operations
// overlap; a lane that has its answer takes the next matrix.
template <int N>
void power_lanes(const double* a, long stride, int count, int size, double tol, int limit,
                 double* work, double* out)
{
    constexpr int L = eigen_lanes;
    const int n = N > 0 ? N : size;
    double* p[L];
    double* q[L];
    const double* mat[L];
    int at[L], steps[L];
    double previous[L];
    // Zero is already the answer for a matrix whose iterate vanishes: its lane stores nothing
    // below and just moves on.
    for (int k = 0; k < count; ++k)
        out[k] = 0.0;
    if (limit < 1) return;
    // next is the first matrix not yet handed out; running counts the lanes that hold one and ends
    // the main loop at 0.
    int next = 0, running = 0;
    // Lane m takes matrix k from the start vector.
    auto take = [&](int m, int k) {
        at[m] = k;
        mat[m] = a + k * stride;
        steps[m] = 1;
        previous[m] = 1.0;
        for (int i = 1; i <= n; ++i)
            p[m][i] = i % 2 == 1 ? 1.0 : -1.0;
    };
    for (int m = 0; m < L; ++m) {
        // Each lane owns 2 (n + 1) doubles, p and then q, with slot 0 of both unused. For n = 3,
        // lane 1 has p at work + 8 and q at work + 12.
        p[m] = work + 2L * m * (n + 1);
        q[m] = p[m] + n + 1;
        // -1 marks an idle lane; with fewer matrices than lanes the surplus lanes stay idle from
        // the start.
        at[m] = -1;
        if (next < count) {
            take(m, next++);
            ++running;
        }
    }
    while (running > 0) {
        for (int m = 0; m < L; ++m) {
            if (at[m] < 0) continue;
            double* pm = p[m];
            double* qm = q[m];
            double h = 0.0;
            for (int i = 1; i <= n; ++i)
                h += pm[i] * pm[i];
            // The tests are the reverse of those in power_iteration, so that each way of ending
            // falls through to the hand-over at the bottom, while a lane with more steps to do
            // leaves by continue.
            if (h >= 1e-300) {
                const double* am = mat[m];
                double l = 0.0;
                for (int i = 1; i <= n; ++i) {
                    const double* r = am + static_cast<long>(i - 1) * n;
                    double s = 0.0;
                    for (int j = 1; j <= n; ++j)
                        s += r[j] * pm[j];
                    qm[i] = s;
                    l += pm[i] * s;
                }
                if (std::fabs(l) >= 1e-300) {
                    const double f = l / h;
                    // A lane at its step limit gives its quotient as it stands, settled or not.
                    if (std::fabs(f - previous[m]) > std::fabs(f) * tol && steps[m] < limit) {
                        const double root = fpmath::sqrt(h);
                        for (int i = 1; i <= n; ++i)
                            pm[i] = qm[i] / root;
                        previous[m] = f;
                        ++steps[m];
                        continue;
                    }
                    // Stored under the matrix index, since lanes finish in any order.
                    out[at[m]] = f;
                }
            }
            if (next < count) {
                take(m, next++);
            } else {
                at[m] = -1;
                --running;
            }
        }
    }
}

} // namespace

void dominant_eigenvalues(const double* a, long stride, int count, int n, double tol, int limit,
                          double* work, double* out)
{
    // The cases fix the loop length at compile time; the default passes N = 0 and takes any n, so
    // a case affects speed and not the operations done.
    switch (n) {
    case 3:
        return power_lanes<3>(a, stride, count, n, tol, limit, work, out);
    case 4:
        return power_lanes<4>(a, stride, count, n, tol, limit, work, out);
    case 6:
        return power_lanes<6>(a, stride, count, n, tol, limit, work, out);
    case 10:
        return power_lanes<10>(a, stride, count, n, tol, limit, work, out);
    default:
        return power_lanes<0>(a, stride, count, n, tol, limit, work, out);
    }
}

double dominant_eigenvalue(const double* a, int n, double tol, int limit, double* p, double* q)
{
    // Size 9 has its own case here, while dominant_eigenvalues sends it through the default.
    switch (n) {
    case 3:
        return power_iteration<3>(a, n, tol, limit, p, q);
    case 4:
        return power_iteration<4>(a, n, tol, limit, p, q);
    case 6:
        return power_iteration<6>(a, n, tol, limit, p, q);
    case 9:
        return power_iteration<9>(a, n, tol, limit, p, q);
    case 10:
        return power_iteration<10>(a, n, tol, limit, p, q);
    default:
        return power_iteration<0>(a, n, tol, limit, p, q);
    }
}

// Repeated row numbers accumulate. A zero v[i] leaves its target untouched even when s is
// infinite, where the product would be NaN.
void scatter_add(double* out, const std::int32_t* row, const double* v, int n, double s)
{
    for (int i = 1; i <= n; ++i)
        if (row[i] > 0 && v[i] != 0.0) out[row[i]] += s * v[i];
}

void scatter_column(double* out, const std::int32_t* row, const double* a, int n, int m, double s)
{
    for (int i = 1; i <= n; ++i) {
        // Element (i, 1) of rows m wide: for m = 3 and i = 2 this is a[4].
        const double v = a[static_cast<long>(i - 1) * m + 1];
        if (row[i] > 0 && v != 0.0) out[row[i]] += s * v;
    }
}

void add_to_row(double* row, const std::int32_t* c, const double* v, int n)
{
    for (int k = 1; k <= n; ++k)
        if (c[k] > 0 && v[k] != 0.0) row[c[k]] += v[k];
}

double sumsq(const double* x, int n)
{
    double s = 0.0;
    for (int i = 1; i <= n; ++i)
        s += x[i] * x[i];
    return s;
}

namespace {

// The place of column c in the row (sorted columns), or 0 when the row has none.
int place_of(const SparseMx::const_row_view& t, int c)
{
    const std::int32_t* tc = t.indices();
    // Narrows to the first column not below c. For columns 2, 5, 9 and c = 5: mid = 2 sets hi = 2,
    // mid = 1 sets lo = 2, and place 2 matches. An empty row starts with lo = 1 above hi = 0 and
    // skips the loop.
    int lo = 1, hi = t.length();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (tc[mid] < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The length test comes first, so an empty row's columns are not read.
    return lo <= t.length() && tc[lo] == c ? lo : 0;
}

} // namespace

void ask_rows_ahead(const SparseMx& m, const std::int32_t* rows, int q, int count)
{
    if (q % rows_ahead != 0) return;
    // The size of the group starting at from, cut at the end of the list and 0 beyond it.
    auto span = [&](int from) { return std::max(0, std::min(rows_ahead, count - from)); };
    // The first call also covers the groups that no earlier position could ask for. With 40 rows,
    // q = 0 asks for headers of 0..31 and then 32..39, and entries of 0..15 and then 16..31; q =
    // 16 asks for entries of 32..39.
    if (q == 0) {
        m.prefetch_rows(rows, span(0), false);
        m.prefetch_rows(rows + rows_ahead, span(rows_ahead), false);
        m.prefetch_rows(rows, span(0), true);
    }
    if (q + 2 * rows_ahead < count)
        m.prefetch_rows(rows + q + 2 * rows_ahead, span(q + 2 * rows_ahead), false);
    if (q + rows_ahead < count) m.prefetch_rows(rows + q + rows_ahead, span(q + rows_ahead), true);
}

long fix_value_rows(SparseMx& m, const std::int32_t* rows, int first, int last,
                    const std::uint8_t* fixed, const double* value, std::uint8_t* no_diagonal)
{
    // Lookups go through the const view; the writable view of row c is taken only when an entry
    // there is to be zeroed.
    const SparseMx& cm = m;
    const int n = m.rows();
    long missing = 0;
    for (int q = first; q <= last; ++q) {
        ask_rows_ahead(cm, rows + first - 1, q - first, last - first + 1);
        const int r = rows[q - 1];
        const SparseMx::row_view rr = m.row(r);
        const std::int32_t* cols = rr.indices();
        double* vals = rr.values();
        const int len = rr.length();
        bool diagonal = false;
        for (int k = 1; k <= len; ++k) {
            const int c = cols[k];
            if (c == r) {
                vals[k] = value[r];
                diagonal = true;
                continue;
            }
            // The entry stays stored with value 0. Neither it nor the column entry zeroed below is
            // saved, so whoever needs the old coefficients must read them before this call.
            vals[k] = 0.0;
            if (c < 1 || c > n) continue;
            // For r = 3 with columns 1, 3, 7 the partners looked up are (1, 3) and (7, 3).
            const int at = place_of(cm.row(c), r);
            if (at == 0)
                ++missing;
            else if (!fixed[c])
                m.row(c).values()[at] = 0.0;
        }
        no_diagonal[r] = diagonal ? 0 : 1;
    }
    return missing;
}

namespace {

// The norm of v[1..n], its squares summed in index order.
inline double norm_of(const double* v, int n)
{
    // The tolerances of all the symmetry tests come from this one sum, so they agree to the last
    // bit for the same row.
    return fpmath::sqrt(sumsq(v, n));
}

} // namespace

void row_tolerances(const SparseMx& m, int first, int last, double tol, double* q)
{
    for (int i = first; i <= last; ++i) {
        const SparseMx::const_row_view r = m.row(i);
        q[i] = norm_of(r.values(), r.length()) * tol;
    }
}

namespace {

// Whether the entry v of row i at column j lies within the tolerances qi and
// qj of its partner, the entry at place lo of row j (t), or within qi of
// zero where row j holds no such entry (lo 0); a partner found is counted.
inline bool pair_within(double v, const SparseMx::const_row_view& t, int lo, double qi, double qj,
                        long& paired)
{
    // Written as not greater, so a NaN passes, as it does in row_symmetric.
    if (lo == 0) return !(std::fabs(v) > qi);
    ++paired;
    const double d = std::fabs(v - t.values()[lo]);
    return !(d > qi || d > qj);
}

} // namespace

bool half_symmetric(const SparseMx& m, int i, const double* q, bool below, long& paired,
                    long& other)
{
    const SparseMx::const_row_view r = m.row(i);
    const std::int32_t* c = r.indices();
    const double* v = r.values();
    const int n = r.length();
    // q must already be filled for row i and for each row j compared here. paired and other are
    // added to, not reset, so the caller clears them before the first row.
    const double qi = q[i];
    for (int k = 1; k <= n; ++k) {
        const int j = c[k];
        if (j == i) continue;
        // An entry (1, 3) without a partner (3, 1) is not compared when below is set: it adds 1 to
        // other and nothing to paired, and the unequal totals reveal it.
        if ((j < i) != below) {
            ++other;
            continue;
        }
        const SparseMx::const_row_view t = m.row(j);
        if (!pair_within(v[k], t, place_of(t, i), qi, q[j], paired)) return false;
    }
    return true;
}

bool half_symmetric_rows(const SparseMx& m, int from, int first, int last, double tol, double* q,
                         std::int32_t* place, long& paired, long& other)
{
    for (int i = first; i <= last; ++i) {
        const SparseMx::const_row_view r = m.row(i);
        const std::int32_t* c = r.indices();
        const double* v = r.values();
        const int n = r.length();
        const double qi = norm_of(v, n) * tol;
        // Stored before the comparisons because later rows of the walk read it as the tolerance of
        // their partner row.
        q[i] = qi;
        int k = 1;
        // A partner before from: searched for, its row's tolerance made
        // here (that row's share makes its own q, perhaps not yet).
        for (; k <= n && c[k] < from; ++k) {
            const SparseMx::const_row_view t = m.row(c[k]);
            const double qj = norm_of(t.values(), t.length()) * tol;
            if (!pair_within(v[k], t, place_of(t, i), qi, qj, paired)) return false;
        }
        for (; k <= n && c[k] < i; ++k) {
            const int j = c[k];
            const SparseMx::const_row_view t = m.row(j);
            const std::int32_t* tc = t.indices();
            const int len = t.length();
            // Rows i come in rising order, so the place in row j only moves forward and its
            // entries are passed once over the whole walk. A matched entry is not stepped over
            // here; the next row to look does that.
            int at = place[j];
            while (at <= len && tc[at] < i)
                ++at;
            place[j] = at;
            const int lo = at <= len && tc[at] == i ? at : 0;
            if (!pair_within(v[k], t, lo, qi, q[j], paired)) return false;
        }
        if (k <= n && c[k] == i) ++k;
        // Not reached when a pair fails, so after a false result the walk cannot be continued from
        // the next row.
        place[i] = k;
        // Sorted columns make the rest of the row the upper half. Row 5 with columns 2, 5, 7, 9
        // ends at k = 3 and adds 4 - 3 + 1 = 2.
        other += n - k + 1;
    }
    return true;
}

void zero_rows(SparseMx& m, int first, int last)
{
    const sparse_header* h = m.headers();
    if (first > last) return;
    // The block's values from the first row's place (a row view marks the
    // values changed).
    double* block = m.row(first).values() - h[first].start;
    int i = first;
    while (i <= last) {
        int j = i;
        // The run grows while the next row starts exactly where this row's room ends.
        while (j < last && h[j + 1].start == h[j].start + h[j].cap)
            ++j;
        double* x = block + h[i].start;
        // Counts up to the last entry of the run, leaving out the spare room of its last row.
        // Starts 0 and 5, rooms 5 and 4, lengths 3 and 2 give 5 + 2 - 0 = 7.
        const std::int64_t n = h[j].start + h[j].len - h[i].start;
        for (std::int64_t k = 1; k <= n; ++k)
            x[k] = 0.0;
        i = j + 1;
    }
}

void row_scales(const std::int32_t* var, const double* rows, const double* cols, bool symmetric,
                double* l, double* c, int first, int last)
{
    for (int e = first; e <= last; ++e) {
        const int v = var[e];
        const double s = v > 0 ? rows[v] : 1.0;
        l[e] = s;
        // With symmetric, a scale of -2 gives l = -2 and c = 2: the sign acts on the row only, and
        // cols is not read.
        c[e] = symmetric ? std::fabs(s) : (v > 0 ? cols[v] : 1.0);
    }
}

void scale_rows_columns(SparseMx& m, const double* rows, const double* cols, int first, int last)
{
    for (int i = first; i <= last; ++i) {
        const SparseMx::row_view rw = m.row(i);
        const std::int32_t* c = rw.indices();
        double* v = rw.values();
        const double s = rows[i];
        // Multiplied left to right; forming s * cols[c] first could round differently.
        for (int k = 1; k <= rw.length(); ++k)
            v[k] = v[k] * s * cols[c[k]];
    }
}

bool row_symmetric(const SparseMx& m, int i, double tol)
{
    const SparseMx::const_row_view r = m.row(i);
    const std::int32_t* c = r.indices();
    const double* v = r.values();
    const int n = r.length();
    // Only row i's own norm counts here, while the half tests also hold a found partner to the
    // tolerance of its row.
    const double q = norm_of(v, n) * tol;
    for (int k = 1; k <= n; ++k) {
        const SparseMx::const_row_view t = m.row(c[k]);
        const int lo = place_of(t, i);
        const double w = lo != 0 ? t.values()[lo] : 0.0;
        if (std::fabs(v[k] - w) > q) return false;
    }
    return true;
}

void scale(double* a, int n, int m, double s)
{
    // Widened before multiplying, so that the product is not formed in int.
    const long count = static_cast<long>(n) * m;
    for (long k = 1; k <= count; ++k)
        a[k] *= s;
}

} // namespace assemblykernels
