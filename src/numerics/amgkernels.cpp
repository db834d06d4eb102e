// Built without non-call exceptions (see "Hot loops" in CONTRIBUTING.md):
// nothing here may have a cleanup. Every row is computed in the same order
// whichever worker runs it, and the cycle's kernels sum nothing across rows,
// so the preconditioner's results do not depend on the worker count.
#include "numerics/amgkernels.h"

#include "baselib/dpair.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// Whether (i, j) with value x is a strong connection: x^2 >= theta^2 d_i d_j.
inline bool strong(double x, double di, double dj, double theta2)
{
    // Both sides are squared, so no root is taken and the sign of x does not matter. With theta =
    // 0.25 and d_i = d_j = 4, x = -1 gives 1 >= 0.0625 * 16 = 1 and counts as strong. The test
    // relies on positive diagonals, which diagonal() checks.
    return x * x >= theta2 * di * dj;
}

// Row i of the matrix times x, summed in the row's order.
inline double amg_row_product(const sparse_header* h, const std::int32_t* c, const double* v,
                              const double* x, int i)
{
    // Rows and columns count from 1, and a row's entries sit at start + 1 .. start + len, so start
    // is the position just before the first entry. The other loops over sparse rows here use the
    // same layout.
    const std::int64_t s = h[i].start;
    const int len = h[i].len;
    double t = 0.0;
#pragma GCC unroll 4
    // Unrolling keeps the one running sum, so the additions still happen in the row's order and
    // the rounding does not change.
    for (int k = 1; k <= len; ++k)
        t += v[s + k] * x[c[s + k]];
    return t;
}

// Whether (i, j) with value x is a strong connection between rows of one
// kind (any two rows without kinds).
template <bool Kinds>
inline bool linked(double x, int i, int j, const double* d, const std::int32_t* kind, double t2)
{
    // With Kinds false the first test is settled at compile time and kind is never read, so it may
    // be null.
    return (!Kinds || kind[i] == kind[j]) && strong(x, d[i], d[j], t2);
}

// Groups rows into aggregates numbered from 1 and returns how many there are. agg must be 0 on
// entry for the rows to be placed; a row without a strong neighbour of its own that no other row
// takes stays 0, so callers must expect 0 in the result. On a chain of six rows with strong links
// between neighbours, row 1 takes 2, row 3 is refused because 2 is taken, row 4 takes 3 and 5, and
// row 6 joins through 5: 1 1 2 2 2 2.
template <bool Kinds>
int aggregate_of(const sparse_header* h, const std::int32_t* c, const double* v, const double* d,
                 double theta, int n, std::int32_t* agg, const std::int32_t* kind,
                 const std::int32_t* order)
{
    const double t2 = theta * theta;
    int count = 0;
    // Pass 1: a row whose strong neighbours are all free starts an aggregate
    // with them.
    for (int t = 1; t <= n; ++t) {
        // order, if given, is a 1-based list of the rows in the order to visit. The visiting order
        // decides who starts an aggregate, so another order gives another, equally valid,
        // grouping.
        const int i = order ? order[t] : t;
        if (agg[i] != 0) continue;
        const std::int64_t s = h[i].start;
        const int len = h[i].len;
        bool any = false, free = true;
        for (int k = 1; k <= len; ++k) {
            const int j = c[s + k];
            // The diagonal entry always passes the strength test for theta up to 1, so it has to
            // be skipped by index or each row would count as its own neighbour.
            if (j == i || !linked<Kinds>(v[s + k], i, j, d, kind, t2)) continue;
            any = true;
            if (agg[j] != 0) {
                free = false;
                break;
            }
        }
        // A row with no strong neighbour starts nothing here, so it does not become an aggregate
        // of one.
        if (!any || !free) continue;
        ++count;
        agg[i] = count;
        // The row is walked again because nothing may be written until all its strong neighbours
        // are known to be free; the first walk can stop halfway.
        for (int k = 1; k <= len; ++k) {
            const int j = c[s + k];
            if (j != i && linked<Kinds>(v[s + k], i, j, d, kind, t2)) agg[j] = count;
        }
    }
    // Pass 2: a free row joins the first aggregate of pass 1 among its
    // strong neighbours (marked negative until the pass ends).
    for (int t = 1; t <= n; ++t) {
        const int i = order ? order[t] : t;
        if (agg[i] != 0) continue;
        const std::int64_t s = h[i].start;
        const int len = h[i].len;
        for (int k = 1; k <= len; ++k) {
            const int j = c[s + k];
            // The sign test keeps out rows that joined during this pass, so an aggregate grows by
            // one layer around its pass 1 rows and not along a chain. The first match in the row's
            // order wins, not the strongest one.
            if (j != i && agg[j] > 0 && linked<Kinds>(v[s + k], i, j, d, kind, t2)) {
                agg[i] = -agg[j];
                break;
            }
        }
    }
    // The marks can be turned positive only after the whole pass; doing it earlier would let later
    // rows attach to rows that had just joined.
    for (int i = 1; i <= n; ++i)
        if (agg[i] < 0) agg[i] = -agg[i];
    // Pass 3: the rows still free with a strong neighbour make aggregates
    // with their free strong neighbours.
    for (int t = 1; t <= n; ++t) {
        const int i = order ? order[t] : t;
        if (agg[i] != 0) continue;
        const std::int64_t s = h[i].start;
        const int len = h[i].len;
        bool any = false;
        for (int k = 1; k <= len; ++k) {
            const int j = c[s + k];
            if (j != i && linked<Kinds>(v[s + k], i, j, d, kind, t2)) {
                any = true;
                break;
            }
        }
        if (!any) continue;
        ++count;
        agg[i] = count;
        for (int k = 1; k <= len; ++k) {
            const int j = c[s + k];
            if (j != i && agg[j] == 0 && linked<Kinds>(v[s + k], i, j, d, kind, t2)) agg[j] = count;
        }
    }
    return count;
}

} // namespace

// Copies the diagonal into d and returns 0, or returns the number of the first row whose diagonal
// is missing, zero, negative or NaN. Rows count from 1, so 0 cannot be mistaken for a row. On
// failure d is filled only for the rows before the returned one.
int amgkernels::diagonal(const sparse_header* h, const std::int32_t* c, const double* v, double* d,
                         int n)
{
    for (int i = 1; i <= n; ++i) {
        const std::int64_t s = h[i].start;
        const int len = h[i].len;
        double x = 0.0;
        // The whole row is searched, so the columns need not be sorted; if the diagonal appears
        // twice, the last value counts.
        for (int k = 1; k <= len; ++k)
            if (c[s + k] == i) x = v[s + k];
        // Written as a negated comparison so that NaN fails too; x <= 0.0 would let it through.
        if (!(x > 0.0)) return i;
        d[i] = x;
    }
    return 0;
}

int amgkernels::aggregate(const sparse_header* h, const std::int32_t* c, const double* v,
                          const double* d, double theta, int n, std::int32_t* agg,
                          const std::int32_t* kind, const std::int32_t* order)
{
    // The choice is made once here, so the inner loops carry no test for a missing kind array.
    if (kind) return aggregate_of<true>(h, c, v, d, theta, n, agg, kind, order);
    return aggregate_of<false>(h, c, v, d, theta, n, agg, kind, order);
}

// Counts the entries of rows a..b of the product A B, so that the caller can lay out storage
// before product_fill. mark has one slot per column of B, must not hold a row number of a..b on
// entry (zeros will do), and must not be shared by workers running at the same time.
void amgkernels::product_count(const sparse_header* ha, const std::int32_t* ca, const double* va,
                               const sparse_header* hb, const std::int32_t* cb, int a, int b,
                               std::int32_t* mark, std::int32_t* len, const std::int32_t* rk,
                               const std::int32_t* ck)
{
    for (int i = a; i <= b; ++i) {
        const std::int64_t s = ha[i].start;
        const int n = ha[i].len;
        int count = 0;
        for (int k = 1; k <= n; ++k) {
            // product_row_of skips stored zeros in the same way. The two tests must stay alike, or
            // the counted length and the filled length would differ.
            if (va[s + k] == 0.0) continue;
            const int j = ca[s + k];
            const std::int64_t sb = hb[j].start;
            const int nb = hb[j].len;
            for (int q = 1; q <= nb; ++q) {
                const int col = cb[sb + q];
                // rk gives the kind of a row of A and ck that of a column of B; both are needed
                // together. Entries joining different kinds are left out of the product.
                if (rk && rk[i] != ck[col]) continue;
                // Stamping the column with the row number makes the marks of earlier rows stale by
                // themselves, so nothing is cleared between rows. If row 3 of A reaches B rows
                // with columns {2, 5} and {5, 7}, the second 5 finds the stamp 3 and the count is
                // 3.
                if (mark[col] != i) {
                    mark[col] = i;
                    ++count;
                }
            }
        }
        len[i] = count;
    }
}

namespace {

// product_row with or without the kinds, each its own loop.
template <bool Kinds>
std::int64_t product_row_of(const sparse_header* ha, const std::int32_t* ca, const double* va,
                            const sparse_header* hb, const std::int32_t* cb, const double* vb,
                            int i, std::int64_t* mark, std::int64_t at, std::int32_t* cc,
                            double* vc, const std::int32_t* rk, const std::int32_t* ck)
{
    const std::int64_t s = ha[i].start;
    const int n = ha[i].len;
    const std::int64_t base = at;
    for (int k = 1; k <= n; ++k) {
        const int j = ca[s + k];
        const double x = va[s + k];
        if (x == 0.0) continue;
        const std::int64_t sb = hb[j].start;
        const int nb = hb[j].len;
        for (int q = 1; q <= nb; ++q) {
            const int col = cb[sb + q];
            if (Kinds && rk[i] != ck[col]) continue;
            const std::int64_t p = mark[col];
            // A position beyond base was given out by this row, so the column already has an entry
            // to add to; anything else is left from an earlier row. From at = 10, columns 2, 5, 5,
            // 7 go to 11, 12, 12 again and 13, and 13 is returned.
            if (p > base) {
                vc[p] += x * vb[sb + q];
            } else {
                ++at;
                mark[col] = at;
                cc[at] = col;
                vc[at] = x * vb[sb + q];
            }
        }
    }
    return at;
}

} // namespace

std::int64_t amgkernels::product_row(const sparse_header* ha, const std::int32_t* ca,
                                     const double* va, const sparse_header* hb,
                                     const std::int32_t* cb, const double* vb, int i,
                                     std::int64_t* mark, std::int64_t at, std::int32_t* cc,
                                     double* vc, const std::int32_t* rk, const std::int32_t* ck)
{
    // Null rk selects the loop without kinds, and then ck is not read.
    return rk ? product_row_of<true>(ha, ca, va, hb, cb, vb, i, mark, at, cc, vc, rk, ck)
              : product_row_of<false>(ha, ca, va, hb, cb, vb, i, mark, at, cc, vc, rk, ck);
}

void amgkernels::product_fill(const sparse_header* ha, const std::int32_t* ca, const double* va,
                              const sparse_header* hb, const std::int32_t* cb, const double* vb,
                              int a, int b, std::int64_t* mark, const sparse_header* hc,
                              std::int32_t* cc, double* vc, const std::int32_t* rk,
                              const std::int32_t* ck)
{
    for (int i = a; i <= b; ++i)
        product_row(ha, ca, va, hb, cb, vb, i, mark, hc[i].start, cc, vc, rk, ck);
}

// Gives a cheap upper estimate of the length of product row i by adding the lengths of the B rows
// it reaches, without looking for repeated columns. Rows with columns {2, 5} and {5, 7} give 4
// where product_count finds 3. Leaving out kinds can only make the true length smaller.
int amgkernels::product_bound(const sparse_header* ha, const std::int32_t* ca, const double* va,
                              const sparse_header* hb, int i)
{
    const std::int64_t s = ha[i].start;
    std::int64_t bound = 0;
    for (int k = 1; k <= ha[i].len; ++k)
        if (va[s + k] != 0.0) bound += hb[ca[s + k]].len;
    // The sum is kept in 64 bits and capped at 2^30 so that the cast to int cannot overflow.
    return static_cast<int>(std::min<std::int64_t>(bound, 1 << 30));
}

// Turns row i in place into t[i] at column agg[i] minus s[i] times its old values. Column agg[i]
// must be present in the row, because t[i] is added to an existing entry and is otherwise dropped.
// With s = 0.5, t = 1, agg = 2 and entries 4 at column 2 and -2 at column 3, the row becomes -1
// and 1.
void amgkernels::smooth_rows(const sparse_header* h, const std::int32_t* c, double* v,
                             const double* s, const std::int32_t* agg, const double* t, int a,
                             int b)
{
    for (int i = a; i <= b; ++i) {
        const std::int64_t st = h[i].start;
        const int len = h[i].len;
        const double f = -s[i];
        // An agg of 0 matches no column, since columns count from 1, so such a row is just scaled.
        const int g = agg[i];
        for (int k = 1; k <= len; ++k) {
            v[st + k] *= f;
            if (c[st + k] == g) v[st + k] += t[i];
        }
    }
}

// Copies rows a..b to consecutive rows of the output beginning at row at. The starts in ho must be
// set beforehand, and the lengths are not written here. Entries keep their order, so sorted
// columns stay sorted only if the map to is increasing.
void amgkernels::copy_rows(const sparse_header* h, const std::int32_t* c, const double* v, int a,
                           int b, const std::int32_t* to, const sparse_header* ho, std::int32_t* co,
                           double* vo, int at)
{
    for (int i = a; i <= b; ++i, ++at) {
        const std::int64_t s = h[i].start, t = ho[at].start;
        const int len = h[i].len;
        for (int k = 1; k <= len; ++k) {
            co[t + k] = to ? to[c[s + k]] : c[s + k];
            vo[t + k] = v[s + k];
        }
    }
}

// Computes y = D^-1 A (s x) for rows a..b and returns the sum of squares of the new y, so one pass
// gives both the product and its squared norm. y must not overlap x, which later rows still read.
// Partial sums from different splits of the rows can round differently when added up.
double amgkernels::scaled_product(const sparse_header* h, const std::int32_t* c, const double* v,
                                  const double* dinv, double* y, const double* x, double s, int a,
                                  int b)
{
    double sum = 0.0;
    for (int i = a; i <= b; ++i) {
        const std::int64_t st = h[i].start;
        const int len = h[i].len;
        double p = 0.0;
#pragma GCC unroll 4
        // s multiplies the vector entry and not the finished sum, so the rounding is that of a
        // product with an already scaled copy of x.
        for (int k = 1; k <= len; ++k)
            p += v[st + k] * (s * x[c[st + k]]);
        const double t = dinv[i] * p;
        y[i] = t;
        sum += t * t;
    }
    return sum;
}

// Returns the squared norm over a..b; the root is left to the caller, who can first add the parts
// of several ranges.
double amgkernels::selfdot(const double* x, int a, int b)
{
    double sum = 0.0;
    for (int i = a; i <= b; ++i)
        sum += x[i] * x[i];
    return sum;
}

// Modified Gram-Schmidt: takes the k basis vectors out of w one after another, puts the
// coefficients in h[0..k-1] and returns the squared norm of what is left. The basis vectors must
// have unit length, as no division is done. With w = (3, 4) and the single vector (1, 0), h[0] =
// 3, w becomes (0, 4) and the result is 16.
double amgkernels::arnoldi_orthogonalize(double* w, const double* basis, std::size_t stride, int k,
                                         double* h, int a, int b)
{
    for (int j = 0; j < k; ++j) {
        const double* q = basis + static_cast<std::size_t>(j) * stride;
        // Each dot is taken with the w already reduced by the earlier vectors, which loses less
        // orthogonality than taking all of them from the first w. The dots cover a..b alone, so
        // the range must be the whole vector and cannot be split among workers.
        double dot = 0.0;
        for (int i = a; i <= b; ++i)
            dot += q[i] * w[i];
        for (int i = a; i <= b; ++i)
            w[i] -= dot * q[i];
        h[j] = dot;
    }
    return selfdot(w, a, b);
}

// The squared norm in the inner product weighted by d. For a symmetric A with diagonal d, D^-1 A
// is self-adjoint in that product, which is what a three-term recurrence such as lanczos_step
// needs.
double amgkernels::weighted_selfdot(const double* d, const double* x, int a, int b)
{
    double sum = 0.0;
    for (int i = a; i <= b; ++i)
        sum += d[i] * x[i] * x[i];
    return sum;
}

// One step of the three-term recurrence in the d-weighted product. On entry y holds the operator
// applied to u = s x, and p the previous unit vector. On return y is the unnormalised next vector,
// p is u, alpha is the diagonal coefficient, and the result is y's squared weighted norm, whose
// root serves as the next beta. With d = 1, s = 1, x = (1, 0), y = (2, 3) and beta = 0, alpha is
// 2, y becomes (0, 3) and 9 is returned.
double amgkernels::lanczos_step(const double* d, double* y, const double* x, double s, double* p,
                                double beta, int a, int b, double& alpha)
{
    double dot = 0.0;
    // The dot must be complete before any y changes, so it has a loop of its own.
    for (int i = a; i <= b; ++i)
        dot += d[i] * y[i] * (s * x[i]);
    double sum = 0.0;
    for (int i = a; i <= b; ++i) {
        const double u = s * x[i];
        // The old p[i] is used here, before it is replaced by u two lines below.
        const double w = y[i] - dot * u - beta * p[i];
        y[i] = w;
        p[i] = u;
        sum += d[i] * w * w;
    }
    alpha = dot;
    return sum;
}

// y may be x itself, since each element is read before it is written.
void amgkernels::scale(double* y, const double* x, double s, int a, int b)
{
    for (int i = a; i <= b; ++i)
        y[i] = s * x[i];
}

// The first step from a zero guess: the residual is then b itself, so no matrix product is needed.
// x and the correction d get the same value, which is what a following cheb_step or cheb_pass
// expects in d.
void amgkernels::cheb_start(const double* dinv, double* x, double* d, const double* b, double s,
                            int a, int bb)
{
    for (int i = a; i <= bb; ++i) {
        const double t = s * dinv[i] * b[i];
        x[i] = t;
        d[i] = t;
    }
}

// The residual already multiplied by the inverse diagonal, as cheb_step takes it. r must not
// overlap x, because the rows after i still read x.
void amgkernels::cheb_residual(const sparse_header* h, const std::int32_t* c, const double* v,
                               const double* dinv, double* r, const double* x, const double* b,
                               int a, int bb)
{
    for (int i = a; i <= bb; ++i) {
        r[i] = dinv[i] * (b[i] - amg_row_product(h, c, v, x, i));
    }
}

// Sets d = p d + q r and adds it to x. With p = 0.5, d = 2, q = 1.5 and r = 4 the new d is 1 + 6 =
// 7. No other row is read, so the rows can be split freely.
void amgkernels::cheb_step(double* x, double* d, const double* r, double p, double q, int a, int b)
{
    // With p zero the old d is not read at all, so it may be uninitialised; multiplying it by zero
    // would still carry a NaN or an infinity into x.
    if (p == 0.0) {
        for (int i = a; i <= b; ++i) {
            d[i] = q * r[i];
            x[i] += d[i];
        }
        return;
    }
    for (int i = a; i <= b; ++i) {
        d[i] = p * d[i] + q * r[i];
        x[i] += d[i];
    }
}

// The plain residual b - A x, without the diagonal scaling of cheb_residual. r may be b, which is
// read at i alone, but not x.
void amgkernels::residual(const sparse_header* h, const std::int32_t* c, const double* v, double* r,
                          const double* x, const double* b, int a, int bb)
{
    for (int i = a; i <= bb; ++i) {
        r[i] = b[i] - amg_row_product(h, c, v, x, i);
    }
}

// cheb_residual and cheb_step in one walk over the rows. The new iterate goes to y while x stays
// as it was, so each row sees the old values whichever worker runs it; y must therefore not
// overlap x. With keep false d is not stored, which suits a last pass, but it is still read when p
// is not zero.
void amgkernels::cheb_pass(const sparse_header* h, const std::int32_t* c, const double* v,
                           const double* dinv, double* d, double* y, const double* x,
                           const double* rhs, double p, double q, bool keep, int a, int bb)
{
    if (p == 0.0) {
        for (int i = a; i <= bb; ++i) {
            const double r = dinv[i] * (rhs[i] - amg_row_product(h, c, v, x, i));
            const double di = q * r;
            if (keep) d[i] = di;
            y[i] = x[i] + di;
        }
        return;
    }
    for (int i = a; i <= bb; ++i) {
        const double r = dinv[i] * (rhs[i] - amg_row_product(h, c, v, x, i));
        const double di = p * d[i] + q * r;
        if (keep) d[i] = di;
        y[i] = x[i] + di;
    }
}

// Finds for each column j the first and last row holding it. The caller must preset lo above n and
// hi below 1; a column without entries then keeps lo > hi. The spans can serve to choose the fine
// rows fa..fb for restrict_rows.
void amgkernels::transfer_span(const sparse_header* h, const std::int32_t* c, int n,
                               std::int32_t* lo, std::int32_t* hi)
{
    for (int i = 1; i <= n; ++i) {
        const std::int64_t s = h[i].start;
        const int len = h[i].len;
        for (int k = 1; k <= len; ++k) {
            const std::int32_t j = c[s + k];
            if (i < lo[j]) lo[j] = i;
            // Rows come in ascending order, so the last write is the largest row and needs no
            // comparison.
            hi[j] = i;
        }
    }
}

// Computes y = P^T r for the coarse entries ca..cb without storing the transpose. Workers take
// separate coarse ranges and write just their own part, though they may read the same fine rows.
// fa..fb must include each row with an entry in ca..cb, or its share is lost.
void amgkernels::restrict_rows(const sparse_header* h, const std::int32_t* c, const double* v,
                               double* y, const double* r, int fa, int fb, int ca, int cb)
{
    for (int j = ca; j <= cb; ++j)
        y[j] = 0.0;
    for (int i = fa; i <= fb; ++i) {
        const std::int64_t s = h[i].start;
        const int len = h[i].len;
        const double ri = r[i];
        for (int k = 1; k <= len; ++k) {
            const std::int32_t j = c[s + k];
            // A fine row with columns 50 and 51 is read both for 1..50 and for 51..100, and each
            // call takes its own entry. The terms of y[j] are added in ascending row order however
            // the columns are split, so its bits do not change.
            if (j >= ca && j <= cb) y[j] += v[s + k] * ri;
        }
    }
}

// First half of building rows ca..cb of a transpose: adds up the entries per column. Counts are
// added to what is there, so the caller clears them first. pos, if given, renumbers the columns,
// and ca..cb then refer to the new numbers.
void amgkernels::transpose_block_count(const sparse_header* h, const std::int32_t* c, int fa,
                                       int fb, int ca, int cb, std::int32_t* count,
                                       const std::int32_t* pos)
{
    for (int i = fa; i <= fb; ++i) {
        const std::int64_t s = h[i].start;
        const int len = h[i].len;
        for (int k = 1; k <= len; ++k) {
            const std::int32_t j = pos ? pos[c[s + k]] : c[s + k];
            // Slots are local to the block and count from 1: with ca = 10, column 12 goes to slot
            // 3.
            if (j >= ca && j <= cb) ++count[j - ca + 1];
        }
    }
}

// Second half: places the entries counted by transpose_block_count, which must have had the same
// ranges and pos. On entry the starts in ht must follow from those counts and the lengths must be
// 0. to, if given, renames the row numbers that become columns.
void amgkernels::transpose_block_fill(const sparse_header* h, const std::int32_t* c,
                                      const double* v, int fa, int fb, int ca, int cb,
                                      const std::int32_t* to, sparse_header* ht, std::int32_t* ct,
                                      double* vt, const std::int32_t* pos)
{
    for (int i = fa; i <= fb; ++i) {
        const std::int64_t s = h[i].start;
        const int len = h[i].len;
        for (int k = 1; k <= len; ++k) {
            const std::int32_t j = pos ? pos[c[s + k]] : c[s + k];
            if (j < ca || j > cb) continue;
            sparse_header& r = ht[j - ca + 1];
            // The length doubles as the write position: with start 20 and length 0 the first entry
            // lands at 21. Source rows are walked upwards, so each transposed row is ordered by
            // its source row.
            ++r.len;
            ct[r.start + r.len] = to ? to[i] : i;
            vt[r.start + r.len] = v[s + k];
        }
    }
}

void amgkernels::divide_rows(const sparse_header* h, double* v, const double* s, int a, int b)
{
    for (int i = a; i <= b; ++i) {
        const std::int64_t t = h[i].start;
        const int len = h[i].len;
        // One division per row and then products; s[i] must not be zero, and the last bit can
        // differ from dividing each entry.
        const double f = 1.0 / s[i];
        for (int k = 1; k <= len; ++k)
            v[t + k] *= f;
    }
}

// Adds P y to x. The row's product is summed on its own and added to x[i] once, the order that
// prolong_k also follows.
void amgkernels::prolong_add(const sparse_header* h, const std::int32_t* c, const double* v,
                             double* x, const double* y, int a, int b)
{
    for (int i = a; i <= b; ++i) {
        const std::int64_t s = h[i].start;
        const int len = h[i].len;
        double t = 0.0;
        for (int k = 1; k <= len; ++k)
            t += v[s + k] * y[c[s + k]];
        x[i] += t;
    }
}

namespace {

// The block loops carry the sums of two vectors in one register, with the
// bits of the scalar code.
using amg_pair = dpair;

// The entries at column c of K vectors each in an array of its own, of
// stride sx: entry [j] of row(c) is vector j's.
struct vectors_apart
{
    const double* const* x;
    int sx;
    struct column
    {
        const double* const* x;
        std::int64_t at;
        double operator[](int j) const { return x[j][at]; }
    };
    // The index is widened before the product, because a row number times the stride can exceed 32
    // bits in a large block.
    column row(int c) const { return {x, static_cast<std::int64_t>(c) * sx}; }
};

// The entries at column c of K vectors laid out by rows from x (entry c of
// vector j at x[c K + j]): a pair's entries are side by side and load as one.
template <int K> struct vectors_by_rows
{
    const double* x;
    const double* row(int c) const { return x + static_cast<std::int64_t>(c) * K; }
};

// Row i of the matrix times each of K vectors, each summed in the row's
// order as amg_row_product sums it; K fixed, so that the sums stay in
// registers, two vectors to a register (the last alone for an odd K).
template <int K, class Vectors>
inline void amg_row_products_of(const sparse_header* h, const std::int32_t* c, const double* v,
                                Vectors x, int i, double* t)
{
    // K = 5 gives two pairs and one vector left over, which is summed separately in odd.
    constexpr int P = K / 2;
    const std::int64_t s = h[i].start;
    const int len = h[i].len;
    // K = 1 has no pairs, but an array of length zero is not allowed, so one unused element is
    // kept.
    amg_pair tp[P > 0 ? P : 1];
    double odd = 0.0;
    for (int j = 0; j < P; ++j)
        tp[j] = amg_pair{0.0, 0.0};
    // Each matrix entry is loaded once and used for all K vectors. Each lane has a sum of its own
    // and sees the entries in the row's order, so a vector's result does not depend on which
    // others share its block.
    for (int e = 1; e <= len; ++e) {
        const double ve = v[s + e];
        const auto xr = x.row(c[s + e]);
        const amg_pair vv = {ve, ve};
        for (int j = 0; j < P; ++j)
            tp[j] += vv * amg_pair{xr[2 * j], xr[2 * j + 1]};
        if constexpr (K % 2 == 1) odd += ve * xr[K - 1];
    }
    for (int j = 0; j < P; ++j) {
        t[2 * j] = tp[j][0];
        t[2 * j + 1] = tp[j][1];
    }
    if constexpr (K % 2 == 1) t[K - 1] = odd;
}

// Row i times each of the K vectors x[j] of stride sx.
template <int K>
inline void amg_row_products(const sparse_header* h, const std::int32_t* c, const double* v,
                             const double* const* x, int sx, int i, double* t)
{
    amg_row_products_of<K>(h, c, v, vectors_apart{x, sx}, i, t);
}

// Row i times each of the K vectors laid out by rows from x.
template <int K>
inline void amg_row_products_rows(const sparse_header* h, const std::int32_t* c, const double* v,
                                  const double* x, int i, double* t)
{
    amg_row_products_of<K>(h, c, v, vectors_by_rows<K>{x}, i, t);
}

// Whether the K vectors x[j] of stride s are laid out by rows from x[0].
template <int K> inline bool by_rows(const double* const* x, int s)
{
    // Both conditions are needed: with K = 4 the stride must be 4 and the pointers x[0], x[0] + 1,
    // x[0] + 2, x[0] + 3. A stride of 4 with the vectors in another order reads correctly only
    // through the separate pointers. One vector gains nothing from the paired layout.
    if (K == 1 || s != K) return false;
    for (int j = 1; j < K; ++j)
        if (x[j] != x[0] + j) return false;
    return true;
}

// Row i times the K vectors x (stride s), by rows where rows says so.
template <int K>
inline void amg_block_row(const sparse_header* h, const std::int32_t* c, const double* v,
                          const double* const* x, int s, bool rows, int i, double* t)
{
    if (rows)
        amg_row_products_rows<K>(h, c, v, x[0], i, t);
    else
        amg_row_products<K>(h, c, v, x, s, i, t);
}

// Vector j of a block is x[j] with element i at x[j][i * s]: s is 1 for
// vectors of their own and k for a block laid out row by row (the k
// entries of a row side by side).
template <int K>
void cheb_residual_k(const sparse_header* h, const std::int32_t* c, const double* v,
                     const double* dinv, double* const* r, const double* const* x,
                     const double* const* rhs, int st, int a, int bb)
{
    const double* xs[K];
    const double* bs[K];
    double* rs[K];
    for (int j = 0; j < K; ++j) {
        xs[j] = x[j];
        bs[j] = rhs[j];
        rs[j] = r[j];
    }
    // Only the layout of x matters here, since the row products read nothing else; r and rhs are
    // reached through their pointers with the same stride.
    const bool rows = by_rows<K>(xs, st);
    for (int i = a; i <= bb; ++i) {
        const std::int64_t o = static_cast<std::int64_t>(i) * st;
        // All K products of the row are finished before anything is written, but later rows still
        // read x, so no r[j] may overlap the x block.
        double t[K];
        amg_block_row<K>(h, c, v, xs, st, rows, i, t);
        for (int j = 0; j < K; ++j)
            rs[j][o] = dinv[i] * (bs[j][o] - t[j]);
    }
}

template <int K>
void residual_k(const sparse_header* h, const std::int32_t* c, const double* v, double* const* r,
                const double* const* x, const double* const* rhs, int st, int a, int bb)
{
    const double* xs[K];
    const double* bs[K];
    double* rs[K];
    for (int j = 0; j < K; ++j) {
        xs[j] = x[j];
        bs[j] = rhs[j];
        rs[j] = r[j];
    }
    const bool rows = by_rows<K>(xs, st);
    for (int i = a; i <= bb; ++i) {
        const std::int64_t o = static_cast<std::int64_t>(i) * st;
        double t[K];
        amg_block_row<K>(h, c, v, xs, st, rows, i, t);
        for (int j = 0; j < K; ++j)
            rs[j][o] = bs[j][o] - t[j];
    }
}

// x and y have strides of their own, because the fine and the coarse block may be laid out
// differently. The layout test looks at y, the side the row products read.
template <int K>
void prolong_k(const sparse_header* h, const std::int32_t* c, const double* v, double* const* x,
               const double* const* y, int sx, int sy, int a, int b)
{
    const double* ys[K];
    double* xs[K];
    for (int j = 0; j < K; ++j) {
        ys[j] = y[j];
        xs[j] = x[j];
    }
    const bool rows = by_rows<K>(ys, sy);
    for (int i = a; i <= b; ++i) {
        const std::int64_t o = static_cast<std::int64_t>(i) * sx;
        double t[K];
        amg_block_row<K>(h, c, v, ys, sy, rows, i, t);
        for (int j = 0; j < K; ++j)
            xs[j][o] += t[j];
    }
}

// The block form of restrict_rows, with the same demand that fa..fb include the rows reaching
// ca..cb. The outputs are cleared first for that range alone, so calls for other coarse ranges are
// not disturbed.
template <int K>
void restrict_k(const sparse_header* h, const std::int32_t* c, const double* v, double* const* y,
                const double* const* r, int sy, int sr, int fa, int fb, int ca, int cb)
{
    double* ys[K];
    const double* rs[K];
    for (int j = 0; j < K; ++j) {
        ys[j] = y[j];
        rs[j] = r[j];
        for (int q = ca; q <= cb; ++q)
            ys[j][static_cast<std::int64_t>(q) * sy] = 0.0;
    }
    for (int i = fa; i <= fb; ++i) {
        const std::int64_t s = h[i].start;
        const int len = h[i].len;
        // The row's K residual entries are gathered once, before the walk over its columns, so the
        // matrix row is read once for the whole block.
        double ri[K];
        for (int j = 0; j < K; ++j)
            ri[j] = rs[j][static_cast<std::int64_t>(i) * sr];
        for (int e = 1; e <= len; ++e) {
            const std::int32_t q = c[s + e];
            if (q < ca || q > cb) continue;
            const double ve = v[s + e];
            const std::int64_t o = static_cast<std::int64_t>(q) * sy;
            for (int j = 0; j < K; ++j)
                ys[j][o] += ve * ri[j];
        }
    }
}

template <int K>
void cheb_pass_k(const sparse_header* h, const std::int32_t* c, const double* v, const double* dinv,
                 double* const* d, double* const* y, const double* const* x,
                 const double* const* rhs, double p, double q, bool keep, int st, int a, int bb)
{
    const double* xs[K];
    const double* bs[K];
    double* ds[K];
    double* ys[K];
    for (int j = 0; j < K; ++j) {
        xs[j] = x[j];
        bs[j] = rhs[j];
        ds[j] = d[j];
        ys[j] = y[j];
    }
    const bool rows = by_rows<K>(xs, st);
    for (int i = a; i <= bb; ++i) {
        const std::int64_t o = static_cast<std::int64_t>(i) * st;
        double t[K];
        amg_block_row<K>(h, c, v, xs, st, rows, i, t);
        for (int j = 0; j < K; ++j) {
            const double r = dinv[i] * (bs[j][o] - t[j]);
            // When p is zero the conditional leaves ds unread, as the separate branch of cheb_pass
            // does, so d may hold anything before the first pass.
            const double dj = p == 0.0 ? q * r : p * ds[j][o] + q * r;
            if (keep) ds[j][o] = dj;
            ys[j][o] = xs[j][o] + dj;
        }
    }
}

// The entries at column c of the vectors of another view, each times
// s dinv[c] (each lane multiplied as the scalar code does it).
template <class Vectors> struct scaled_vectors
{
    Vectors x;
    double s;
    const double* dinv;
    struct column
    {
        // The type of the wrapped view's row, a plain pointer or a column object, so that one
        // wrapper serves both layouts.
        decltype(std::declval<Vectors>().row(0)) r;
        double sd;
        double operator[](int j) const { return sd * r[j]; }
    };
    // s dinv is formed first and then multiplied by the entry, the order cheb_start uses, so the
    // values match a stored start vector bit for bit.
    column row(int c) const { return {x.row(c), s * dinv[c]}; }
};

// Joins cheb_start and the cheb_pass after it, without storing the start vector: x0 is recomputed
// wherever a row needs it. For one row with a = 4, dinv = 0.25, b = 8, s = 0.5, p = 0.5 and q = 1:
// x0 = 1, t = 4, r = 1, dj = 1.5 and y = 2.5. y must not overlap rhs, which later rows still read.
template <int K, class Vectors>
void cheb_first_pass_kv(const sparse_header* h, const std::int32_t* c, const double* v,
                        const double* dinv, double* const* d, double* const* y,
                        const double* const* rhs, Vectors scaled, double s, double p, double q,
                        bool keep, int st, int a, int bb)
{
    const double* bs[K];
    double* ds[K];
    double* ys[K];
    for (int j = 0; j < K; ++j) {
        bs[j] = rhs[j];
        ds[j] = d[j];
        ys[j] = y[j];
    }
    for (int i = a; i <= bb; ++i) {
        double t[K];
        amg_row_products_of<K>(h, c, v, scaled, i, t);
        const double si = s * dinv[i];
        const std::int64_t o = static_cast<std::int64_t>(i) * st;
        for (int j = 0; j < K; ++j) {
            const double x0 = si * bs[j][o];
            const double r = dinv[i] * (bs[j][o] - t[j]);
            // x0 stands in for the old d, because cheb_start gives x and d the same value. d is
            // therefore not read here and needs no preparation.
            const double dj = p == 0.0 ? q * r : p * x0 + q * r;
            if (keep) ds[j][o] = dj;
            ys[j][o] = x0 + dj;
        }
    }
}

// The first pass from x = s D^-1 b: each row's product with the start taken
// as the row's product with b, each entry scaled by s dinv of its column.
template <int K>
void cheb_first_pass_k(const sparse_header* h, const std::int32_t* c, const double* v,
                       const double* dinv, double* const* d, double* const* y,
                       const double* const* rhs, double s, double p, double q, bool keep, int st,
                       int a, int bb)
{
    // Here the row products read rhs, so its layout is the one tested.
    if (by_rows<K>(rhs, st))
        cheb_first_pass_kv<K>(h, c, v, dinv, d, y, rhs,
                              scaled_vectors<vectors_by_rows<K>>{{rhs[0]}, s, dinv}, s, p, q, keep,
                              st, a, bb);
    else
        cheb_first_pass_kv<K>(h, c, v, dinv, d, y, rhs,
                              scaled_vectors<vectors_apart>{{rhs, st}, s, dinv}, s, p, q, keep, st,
                              a, bb);
}

// Solves with the factor left by dense_cholesky for K right-hand sides at once, in the same steps
// as dense_solve. The matrix counts from 0 and the vectors from 1, hence the k + 1 and m + 1 in
// the indices. x[j] may be b[j], as the copy then changes nothing.
template <int K>
void dense_solve_k(const double* l, int n, double* const* x, const double* const* b, int st)
{
    double* xs[K];
    for (int j = 0; j < K; ++j) {
        xs[j] = x[j];
        for (int i = 1; i <= n; ++i)
            xs[j][static_cast<std::int64_t>(i) * st] = b[j][static_cast<std::int64_t>(i) * st];
    }
    const auto at = [st](int i) { return static_cast<std::int64_t>(i) * st; };
    for (int k = 0; k < n; ++k) {
        const double* rk = l + static_cast<std::int64_t>(k) * n;
        double t[K];
        for (int j = 0; j < K; ++j)
            t[j] = xs[j][at(k + 1)];
        for (int m = 0; m < k; ++m) {
            const double lm = rk[m];
            for (int j = 0; j < K; ++j)
                t[j] -= lm * xs[j][at(m + 1)];
        }
        for (int j = 0; j < K; ++j)
            xs[j][at(k + 1)] = t[j];
    }
    for (int k = 0; k < n; ++k) {
        const double dk = l[static_cast<std::int64_t>(k) * n + k];
        for (int j = 0; j < K; ++j)
            xs[j][at(k + 1)] *= dk;
    }
    // Going upwards, entry k is final when it is reached, since all later rows have already been
    // subtracted. Its effect is then taken from the entries before it, so L^T is applied by
    // walking rows of L and no column is read across the matrix.
    for (int k = n - 1; k >= 0; --k) {
        const double* rk = l + static_cast<std::int64_t>(k) * n;
        double xk[K];
        for (int j = 0; j < K; ++j)
            xk[j] = xs[j][at(k + 1)];
        for (int m = 0; m < k; ++m) {
            const double lm = rk[m];
            for (int j = 0; j < K; ++j)
                xs[j][at(m + 1)] -= lm * xk[j];
        }
    }
}

template <int K>
void cheb_start_k(const double* dinv, double* const* x, double* const* d, const double* const* rhs,
                  double s, int st, int a, int bb)
{
    for (int i = a; i <= bb; ++i) {
        const std::int64_t o = static_cast<std::int64_t>(i) * st;
        for (int j = 0; j < K; ++j) {
            const double t = s * dinv[i] * rhs[j][o];
            x[j][o] = t;
            d[j][o] = t;
        }
    }
}

// The block form of cheb_step; with p zero the old d is again left unread.
template <int K>
void cheb_step_k(double* const* x, double* const* d, const double* const* r, double p, double q,
                 int st, int a, int b)
{
    for (int i = a; i <= b; ++i) {
        const std::int64_t o = static_cast<std::int64_t>(i) * st;
        for (int j = 0; j < K; ++j) {
            d[j][o] = p == 0.0 ? q * r[j][o] : p * d[j][o] + q * r[j][o];
            x[j][o] += d[j][o];
        }
    }
}

template <int K> void copy_k(double* const* y, const double* const* x, int st, int a, int b)
{
    for (int i = a; i <= b; ++i) {
        const std::int64_t o = static_cast<std::int64_t>(i) * st;
        for (int j = 0; j < K; ++j)
            y[j][o] = x[j][o];
    }
}

// Calls F<K>(args...) for the k of the call, 1..max_block.
#define AMG_BLOCK_DISPATCH(F, k, ...)                                                              \
    switch (k) {                                                                                   \
    case 1:                                                                                        \
        F<1>(__VA_ARGS__);                                                                         \
        break;                                                                                     \
    case 2:                                                                                        \
        F<2>(__VA_ARGS__);                                                                         \
        break;                                                                                     \
    case 3:                                                                                        \
        F<3>(__VA_ARGS__);                                                                         \
        break;                                                                                     \
    case 4:                                                                                        \
        F<4>(__VA_ARGS__);                                                                         \
        break;                                                                                     \
    case 5:                                                                                        \
        F<5>(__VA_ARGS__);                                                                         \
        break;                                                                                     \
    case 6:                                                                                        \
        F<6>(__VA_ARGS__);                                                                         \
        break;                                                                                     \
    case 7:                                                                                        \
        F<7>(__VA_ARGS__);                                                                         \
        break;                                                                                     \
    case 8:                                                                                        \
        F<8>(__VA_ARGS__);                                                                         \
        break;                                                                                     \
    default:                                                                                       \
        break;                                                                                     \
    }

// The dispatch lists its cases by hand, so raising max_block without adding cases stops the build
// here. A k outside 1..8 falls to the default and leaves the outputs untouched.
static_assert(amgkernels::max_block == 8);

} // namespace

// All of r, x and rhs share the stride s, and no r vector may overlap an x vector.
void amgkernels::cheb_residual_block(const sparse_header* h, const std::int32_t* c, const double* v,
                                     const double* dinv, double* const* r, const double* const* x,
                                     const double* const* rhs, int k, int s, int a, int bb)
{
    AMG_BLOCK_DISPATCH(cheb_residual_k, k, h, c, v, dinv, r, x, rhs, s, a, bb)
}

void amgkernels::residual_block(const sparse_header* h, const std::int32_t* c, const double* v,
                                double* const* r, const double* const* x, const double* const* rhs,
                                int k, int s, int a, int bb)
{
    AMG_BLOCK_DISPATCH(residual_k, k, h, c, v, r, x, rhs, s, a, bb)
}

// sy is the stride of the coarse vectors y and sr that of the fine vectors r.
void amgkernels::restrict_rows_block(const sparse_header* h, const std::int32_t* c, const double* v,
                                     double* const* y, const double* const* r, int k, int sy,
                                     int sr, int fa, int fb, int ca, int cb)
{
    AMG_BLOCK_DISPATCH(restrict_k, k, h, c, v, y, r, sy, sr, fa, fb, ca, cb)
}

void amgkernels::prolong_add_block(const sparse_header* h, const std::int32_t* c, const double* v,
                                   double* const* x, const double* const* y, int k, int sx, int sy,
                                   int a, int b)
{
    AMG_BLOCK_DISPATCH(prolong_k, k, h, c, v, x, y, sx, sy, a, b)
}

void amgkernels::cheb_pass_block(const sparse_header* h, const std::int32_t* c, const double* v,
                                 const double* dinv, double* const* d, double* const* y,
                                 const double* const* x, const double* const* rhs, double p,
                                 double q, bool keep, int k, int s, int a, int bb)
{
    AMG_BLOCK_DISPATCH(cheb_pass_k, k, h, c, v, dinv, d, y, x, rhs, p, q, keep, s, a, bb)
}

// Takes the place of cheb_start_block followed by cheb_pass_block; p, q and keep mean the same as
// in the latter.
void amgkernels::cheb_first_pass_block(const sparse_header* h, const std::int32_t* c,
                                       const double* v, const double* dinv, double* const* d,
                                       double* const* y, const double* const* rhs, double s,
                                       double p, double q, bool keep, int k, int st, int a, int bb)
{
    AMG_BLOCK_DISPATCH(cheb_first_pass_k, k, h, c, v, dinv, d, y, rhs, s, p, q, keep, st, a, bb)
}

void amgkernels::dense_solve_block(const double* l, int n, double* const* x, const double* const* b,
                                   int k, int s)
{
    AMG_BLOCK_DISPATCH(dense_solve_k, k, l, n, x, b, s)
}

void amgkernels::cheb_start_block(const double* dinv, double* const* x, double* const* d,
                                  const double* const* rhs, double s, int k, int st, int a, int b)
{
    AMG_BLOCK_DISPATCH(cheb_start_k, k, dinv, x, d, rhs, s, st, a, b)
}

void amgkernels::cheb_step_block(double* const* x, double* const* d, const double* const* r,
                                 double p, double q, int k, int s, int a, int b)
{
    AMG_BLOCK_DISPATCH(cheb_step_k, k, x, d, r, p, q, s, a, b)
}

void amgkernels::copy_block(double* const* y, const double* const* x, int k, int s, int a, int b)
{
    AMG_BLOCK_DISPATCH(copy_k, k, y, x, s, a, b)
}

#undef AMG_BLOCK_DISPATCH

namespace {

// Row k's w(j) = a(k, j) - sum_{m<j} w(m) L(j, m) = L(k, j) D(j) in place for
// columns j0..j1 - 1, from the rows above it (final where j < k).
inline void lower_row(double* a, int n, int k, int j0, int j1)
{
    // rk holds the undivided w while rj already holds L, which is why a row is divided by D only
    // after all its columns are done. Column j needs w(0) .. w(j - 1) of the same row, so columns
    // left of j0 must have been treated before.
    double* rk = a + static_cast<std::int64_t>(k) * n;
    for (int j = j0; j < j1; ++j) {
        const double* rj = a + static_cast<std::int64_t>(j) * n;
        double t = rk[j];
        for (int m = 0; m < j; ++m)
            t -= rk[m] * rj[m];
        rk[j] = t;
    }
}

} // namespace

// L D L^T in place: the strict lower triangle becomes L, the diagonal 1 / D.
int amgkernels::dense_cholesky(double* a, int n, double tiny)
{
    // The whole matrix as one block, so nothing lies left of it and dense_cholesky_left is not
    // needed.
    return dense_cholesky_finish(a, n, 0, n, tiny);
}

// Prepares rows r0..r1 - 1 of a block beginning at k0 against the finished rows 0..k0 - 1. Each
// row writes only itself, so rows can be shared among workers. A row must pass here once, with k0
// the start of its own block; a second pass would subtract again. With n = 100 and blocks of 40:
// finish 0..40, left for rows 40..80, finish 40..80, left for 80..100, finish 80..100.
void amgkernels::dense_cholesky_left(double* a, int n, int k0, int r0, int r1)
{
    for (int k = r0; k < r1; ++k)
        lower_row(a, n, k, 0, k0);
}

// Completes rows k0..k1 - 1 in order and returns how many pivots were replaced, or -1 if a
// diagonal is not positive. For the rows (4, 2) and (2, 5): row 0 stores 1/4; row 1 has w = 2, L =
// 2 * 0.25 = 0.5, D = 5 - 2 * 0.5 = 4, and stores 0.25.
int amgkernels::dense_cholesky_finish(double* a, int n, int k0, int k1, double tiny)
{
    int replaced = 0;
    // All diagonals of the block are checked before any of its rows is changed here; they still
    // hold the matrix's own values, since a row's diagonal is overwritten only when that row is
    // completed.
    for (int k = k0; k < k1; ++k)
        if (!(a[static_cast<std::int64_t>(k) * n + k] > 0.0)) return -1;
    // Row k: first its w(j) (those left of k0 came before), then
    // L(k, j) = w(j) / D(j) and D(k) = a(k, k) - sum w(j) L(k, j).
    for (int k = k0; k < k1; ++k) {
        double* rk = a + static_cast<std::int64_t>(k) * n;
        const double orig = rk[k];
        lower_row(a, n, k, k0, k);
        double dk = orig;
        for (int j = 0; j < k; ++j) {
            const double dinv = a[static_cast<std::int64_t>(j) * n + j];
            const double l = rk[j] * dinv;
            dk -= rk[j] * l;
            rk[j] = l;
        }
        // A pivot that cancelled to almost nothing, or became NaN, is replaced by the original
        // diagonal, which was checked to be positive. D stays positive, but the factor then
        // belongs to a changed matrix, which the returned count reveals.
        if (!(dk > tiny * orig)) {
            dk = orig;
            ++replaced;
        }
        rk[k] = 1.0 / dk;
    }
    return replaced;
}

// Solves L D L^T x = b: forward with L, a product with the stored 1 / D, then backward with L^T.
// With L = 0.5, both stored diagonals 0.25 and b = (8, 12), the forward step gives (8, 8), the
// scaling (2, 2) and the backward step (1, 2). x may be b.
void amgkernels::dense_solve(const double* l, int n, double* x, const double* b)
{
    for (int i = 1; i <= n; ++i)
        x[i] = b[i];
    for (int k = 0; k < n; ++k) {
        const double* rk = l + static_cast<std::int64_t>(k) * n;
        double t = x[k + 1];
        for (int m = 0; m < k; ++m)
            t -= rk[m] * x[m + 1];
        x[k + 1] = t;
    }
    for (int k = 0; k < n; ++k)
        x[k + 1] *= l[static_cast<std::int64_t>(k) * n + k];
    for (int k = n - 1; k >= 0; --k) {
        const double xk = x[k + 1];
        const double* rk = l + static_cast<std::int64_t>(k) * n;
        for (int m = 0; m < k; ++m)
            x[m + 1] -= rk[m] * xk;
    }
}

// LU with row exchanges in place: multipliers below the diagonal, U on and above it. piv[k] is the
// 0-based row exchanged with row k, and the result is the number of pivots replaced. tiny must be
// positive, so that a replaced pivot can be divided by.
int amgkernels::dense_lu(double* a, int n, std::int32_t* piv, double tiny)
{
    const std::int64_t size = static_cast<std::int64_t>(n) * n;
    double scale = 0.0;
    for (std::int64_t i = 0; i < size; ++i) {
        const double v = a[i] < 0.0 ? -a[i] : a[i];
        if (v > scale) scale = v;
    }
    // The threshold is relative to the largest entry of the matrix; a matrix of zeros falls back
    // to tiny itself, so the replacement is still not zero.
    const double least = tiny * (scale > 0.0 ? scale : 1.0);
    int replaced = 0;
    for (int k = 0; k < n; ++k) {
        int p = k;
        // Starting below zero lets the first candidate win even in a column of zeros, so p is
        // always a row from k on.
        double best = -1.0;
        for (int i = k; i < n; ++i) {
            const double x = a[static_cast<std::int64_t>(i) * n + k];
            const double v = x < 0.0 ? -x : x;
            if (v > best) {
                best = v;
                p = i;
            }
        }
        piv[k] = p;
        double* rk = a + static_cast<std::int64_t>(k) * n;
        if (p != k) {
            double* rp = a + static_cast<std::int64_t>(p) * n;
            // Whole rows are exchanged, with the multipliers left of column k, so dense_lu_solve
            // can do all exchanges before it starts on L.
            for (int j = 0; j < n; ++j) {
                const double t = rk[j];
                rk[j] = rp[j];
                rp[j] = t;
            }
        }
        if (!(best > least)) {
            // The replacement keeps the sign of the small pivot; zero and NaN take the positive
            // value.
            rk[k] = rk[k] < 0.0 ? -least : least;
            ++replaced;
        }
        const double inv = 1.0 / rk[k];
        for (int i = k + 1; i < n; ++i) {
            double* ri = a + static_cast<std::int64_t>(i) * n;
            const double l = ri[k] * inv;
            ri[k] = l;
            if (l == 0.0) continue;
            for (int j = k + 1; j < n; ++j)
                ri[j] -= l * rk[j];
        }
    }
    return replaced;
}

// Solves one system with the factors of dense_lu, on vectors counted from 1 with stride s. For
// rows (0, 2) and (4, 6), piv[0] is 1; b = (2, 14) is exchanged to (14, 2), L changes nothing, and
// the backward step gives 2 / 2 = 1 and (14 - 6) / 4 = 2.
void amgkernels::dense_lu_solve(const double* lu, const std::int32_t* piv, int n, double* x,
                                const double* b, int s)
{
    const auto at = [s](int i) { return static_cast<std::int64_t>(i) * s; };
    if (x != b)
        for (int i = 1; i <= n; ++i)
            x[at(i)] = b[at(i)];
    // The exchanges must run in the order in which dense_lu made them, because a later one can
    // move an entry that an earlier one has moved.
    for (int k = 0; k < n; ++k)
        if (piv[k] != k) {
            const double t = x[at(k + 1)];
            x[at(k + 1)] = x[at(piv[k] + 1)];
            x[at(piv[k] + 1)] = t;
        }
    for (int k = 1; k < n; ++k) {
        const double* rk = lu + static_cast<std::int64_t>(k) * n;
        double t = x[at(k + 1)];
        for (int m = 0; m < k; ++m)
            t -= rk[m] * x[at(m + 1)];
        x[at(k + 1)] = t;
    }
    for (int k = n - 1; k >= 0; --k) {
        const double* rk = lu + static_cast<std::int64_t>(k) * n;
        double t = x[at(k + 1)];
        for (int m = k + 1; m < n; ++m)
            t -= rk[m] * x[at(m + 1)];
        // Unlike the Cholesky factor, the diagonal here holds U itself and not its reciprocal, so
        // this divides.
        x[at(k + 1)] = t / rk[k];
    }
}

// Shortens each row to its columns up to limit by lowering the length alone; the entries stay in
// storage. The columns must be in ascending order, since the scan stops at the first one within
// the limit: columns 2, 5, 9, 11 with limit 8 leave length 2.
void amgkernels::cut_rows(sparse_header* h, const std::int32_t* c, int n, int limit)
{
    for (int i = 1; i <= n; ++i) {
        const std::int64_t s = h[i].start;
        int len = h[i].len;
        while (len > 0 && c[s + len] > limit)
            --len;
        h[i].len = len;
    }
}

// Gathers column col of the part that cut_rows dropped into a dense vector. h must keep the full
// lengths and cut the shortened ones over the same storage, so the search covers just the dropped
// tail. Rows without the column get 0.
void amgkernels::border_column(const sparse_header* h, const std::int32_t* c, const double* v,
                               const sparse_header* cut, int n, int col, double* f)
{
    for (int i = 1; i <= n; ++i) {
        const std::int64_t s = h[i].start;
        double x = 0.0;
        for (int k = cut[i].len + 1; k <= h[i].len; ++k)
            if (c[s + k] == col) x = v[s + k];
        f[i] = x;
    }
}

// Forms a border row's m entries minus the row's first n entries times the columns of w. If column
// k of w solves the leading n by n system for border column n + k + 1, out is that row of the
// Schur complement. With n = 10 and m = 2, an entry in column 12 is added to out[1], and one in
// column 13 is ignored.
void amgkernels::schur_row(const sparse_header* h, const std::int32_t* c, const double* v, int row,
                           int n, int m, const double* w, std::size_t stride, double* out)
{
    for (int k = 0; k < m; ++k)
        out[k] = 0.0;
    const std::int64_t s = h[row].start;
    const int len = h[row].len;
    for (int q = 1; q <= len; ++q) {
        const int j = c[s + q];
        const double x = v[s + q];
        if (j > n) {
            if (j <= n + m) out[j - n - 1] += x;
            continue;
        }
        // The columns of w count their elements from 1, like the matrix's columns, while k counts
        // from 0.
        for (int k = 0; k < m; ++k)
            out[k] -= x * w[static_cast<std::size_t>(k) * stride + static_cast<std::size_t>(j)];
    }
}

// The product of a row with x over columns up to limit. Each entry is tested, so an uncut row
// works and its columns need not be sorted; x is not read beyond limit.
double amgkernels::row_product_upto(const sparse_header* h, const std::int32_t* c, const double* v,
                                    int row, int limit, const double* x)
{
    const std::int64_t s = h[row].start;
    const int len = h[row].len;
    double t = 0.0;
    for (int q = 1; q <= len; ++q) {
        const int j = c[s + q];
        if (j <= limit) t += v[s + q] * x[j];
    }
    return t;
}

// Subtracts from x the m columns of w times t, the last step of a bordered solve once the border
// unknowns t are known. t counts from 1 while the columns of w are found from 0, hence the k - 1.
// Each x[i] takes its terms in the order of k, so splitting a..b does not change the result.
void amgkernels::border_correct(double* x, const double* w, std::size_t stride, const double* t,
                                int m, int a, int b)
{
    for (int k = 1; k <= m; ++k) {
        const double tk = t[k];
        const double* wk = w + static_cast<std::size_t>(k - 1) * stride;
        for (int i = a; i <= b; ++i)
            x[i] -= wk[i] * tk;
    }
}
