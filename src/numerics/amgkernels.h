// amgkernels: the inner loops of the algebraic multigrid preconditioner
// (strength and aggregation, the row products of the prolongator and the
// Galerkin coarse matrices, the Chebyshev smoother, the transfers and the
// dense coarse factor). Compiled without non-call exceptions and free of
// cleanups, like every kernel; amgprecon checks sizes and calls them. Rows
// and vectors are 1-based as in SparseMx: row i holds entries
// h[i].start+1 .. h[i].start+h[i].len, vectors are passed by element 0.
#pragma once

#include "numerics/sparsekernels.h"

#include <cstddef>
#include <cstdint>

namespace amgkernels {

// d[i] = a(i, i) for rows 1..n; returns the first row whose diagonal is
// missing or not positive, 0 when all are positive.
int diagonal(const sparse_header* h, const std::int32_t* c, const double* v, double* d, int n);

// Greedy aggregation of the strong graph (|a_ij| >= theta sqrt(a_ii a_jj),
// i != j) of rows 1..n: agg[i] receives the aggregate of row i (1..count),
// 0 for a row with no strong neighbour. Returns the aggregate count. agg
// must be zero on entry. kind (null: none) gives each row a kind, and only
// rows of one kind are strong neighbours. The rows are visited in the
// order order[1..n] (null: 1..n), and the aggregates numbered as they are
// made.
int aggregate(const sparse_header* h, const std::int32_t* c, const double* v, const double* d,
              double theta, int n, std::int32_t* agg, const std::int32_t* kind,
              const std::int32_t* order);

// Symbolic row products of rows a..b of A (its columns index rows of B):
// len[i] = the number of distinct columns of row i of A B. Entries of A
// that are zero are passed over (a system's blocks of variables that do
// not couple are laid out but hold zeros). mark has one entry per column
// of B, zero on entry and left holding row numbers. With row kinds rk of A
// and column kinds ck of B (both null: none), row i takes only the columns
// of its own kind.
void product_count(const sparse_header* ha, const std::int32_t* ca, const double* va,
                   const sparse_header* hb, const std::int32_t* cb, int a, int b,
                   std::int32_t* mark, std::int32_t* len, const std::int32_t* rk,
                   const std::int32_t* ck);
// Numeric row products into the laid-out rows hc of C = A B (columns in the
// order they are met). mark has one entry per column of B, zero on entry; it
// is left holding positions of C. Zeros of A and kinds as for product_count.
void product_fill(const sparse_header* ha, const std::int32_t* ca, const double* va,
                  const sparse_header* hb, const std::int32_t* cb, const double* vb, int a, int b,
                  std::int64_t* mark, const sparse_header* hc, std::int32_t* cc, double* vc,
                  const std::int32_t* rk, const std::int32_t* ck);
// Row i of C = A B appended after position at of cc and vc (columns in the
// order they are met, zeros of A and kinds as for product_count); returns
// the position of its last entry. mark is as for product_fill, and positions
// must grow from row to row.
std::int64_t product_row(const sparse_header* ha, const std::int32_t* ca, const double* va,
                         const sparse_header* hb, const std::int32_t* cb, const double* vb, int i,
                         std::int64_t* mark, std::int64_t at, std::int32_t* cc, double* vc,
                         const std::int32_t* rk, const std::int32_t* ck);
// An upper bound on the entries of row i of A B: the lengths of the rows of
// B that its nonzero entries read.
int product_bound(const sparse_header* ha, const std::int32_t* ca, const double* va,
                  const sparse_header* hb, int i);
// The smoothed prolongator from the product A T in place (rows a..b): row i
// becomes T(i, :) - s[i] (A T)(i, :), T having the one entry t[i] in
// column agg[i] (none when agg[i] is 0).
void smooth_rows(const sparse_header* h, const std::int32_t* c, double* v, const double* s,
                 const std::int32_t* agg, const double* t, int a, int b);
// Copies rows a..b of one matrix to rows from `at` on of another laid out
// with room for them (columns renumbered by to[c] when to is set).
void copy_rows(const sparse_header* h, const std::int32_t* c, const double* v, int a, int b,
               const std::int32_t* to, const sparse_header* ho, std::int32_t* co, double* vo,
               int at);

// One power step of D^-1 A: y = D^-1 A (s x) over rows a..b, each s x[j]
// formed as scale() forms it; returns the sum of y[i]^2 over them in row
// order.
double scaled_product(const sparse_header* h, const std::int32_t* c, const double* v,
                      const double* dinv, double* y, const double* x, double s, int a, int b);
// Sum of x[i]^2 for i = a..b in order.
double selfdot(const double* x, int a, int b);
// Sum of d[i] x[i]^2 for i = a..b in order: x's square in the d product.
double weighted_selfdot(const double* d, const double* x, int a, int b);
// One step of the Lanczos recurrence of D^-1 A in the inner product of D
// (d[i] = a(i, i)) over rows a..b, y = D^-1 A (s x) on entry (the power
// step's scaled_product) and p the last step's vector: alpha = the sum of
// d[i] y[i] (s x[i]) in order; then y[i] -= alpha s x[i] + beta p[i], and
// p[i] = s x[i]. Returns the new y's sum of d[i] y[i]^2, with alpha.
double lanczos_step(const double* d, double* y, const double* x, double s, double* p, double beta,
                    int a, int b, double& alpha);
// y[i] = s x[i] for i = a..b.
void scale(double* y, const double* x, double s, int a, int b);
// One Arnoldi step's modified Gram-Schmidt over rows a..b: for j = 0..k-1
// in turn, h[j] = the sum of q_j[i] w[i] in order and w[i] -= h[j] q_j[i],
// q_j at basis + j stride. Returns the new w's sum of w[i]^2.
double arnoldi_orthogonalize(double* w, const double* basis, std::size_t stride, int k, double* h,
                             int a, int b);

// Rows a..b of the Chebyshev smoother's steps:
// first step from x = 0: x[i] = d[i] = s dinv[i] b[i];
void cheb_start(const double* dinv, double* x, double* d, const double* rhs, double s, int a,
                int b);
// the scaled residual r[i] = dinv[i] (b[i] - row i . x);
void cheb_residual(const sparse_header* h, const std::int32_t* c, const double* v,
                   const double* dinv, double* r, const double* x, const double* rhs, int a, int b);
// d[i] = p d[i] + q r[i] (p = 0 ignores d), x[i] += d[i].
void cheb_step(double* x, double* d, const double* r, double p, double q, int a, int b);
// r[i] = b[i] - row i . x.
void residual(const sparse_header* h, const std::int32_t* c, const double* v, double* r,
              const double* x, const double* rhs, int a, int b);
// The fused form of a Chebyshev step (the same bits as cheb_residual and
// then cheb_step): r = dinv[i] (b[i] - row i . x), d[i] = p d[i] + q r (p = 0
// ignores d), y[i] = x[i] + d[i]; y must not be x. Without keep d is left
// as it was (a smoothing's last step, whose d no later step reads).
void cheb_pass(const sparse_header* h, const std::int32_t* c, const double* v, const double* dinv,
               double* d, double* y, const double* x, const double* rhs, double p, double q,
               bool keep, int a, int b);
// The rows of P (n of them) that reach each column: lo[j] and hi[j] become
// the first and last row holding column j (lo n + 1 and hi 0 when none);
// lo and hi must hold that on entry.
void transfer_span(const sparse_header* h, const std::int32_t* c, int n, std::int32_t* lo,
                   std::int32_t* hi);
// Rows ca..cb of the transposed product y = P^T r, read through the rows
// fa..fb of P (those that reach columns ca..cb): y[j] is zeroed and then
// summed in row order of P, so a split of the columns changes no bit.
void restrict_rows(const sparse_header* h, const std::int32_t* c, const double* v, double* y,
                   const double* r, int fa, int fb, int ca, int cb);
// Rows ca..cb of P^T read through rows fa..fb of P, laid out from row 1;
// with pos, the rows of P^T are the columns j of P with ca <= pos[j] <= cb,
// row pos[j] (pos[j] = 0 for the others). First count[1..cb-ca+1] the
// entries per row (zero on entry), then, after the caller laid out those
// rows in ht with lengths 0, fill them in row order of P with the columns
// renumbered by to[] (nonzero for every row of P that reaches them).
void transpose_block_count(const sparse_header* h, const std::int32_t* c, int fa, int fb, int ca,
                           int cb, std::int32_t* count, const std::int32_t* pos = nullptr);
void transpose_block_fill(const sparse_header* h, const std::int32_t* c, const double* v, int fa,
                          int fb, int ca, int cb, const std::int32_t* to, sparse_header* ht,
                          std::int32_t* ct, double* vt, const std::int32_t* pos = nullptr);
// v[k] *= 1 / s[i] for the entries of rows a..b.
void divide_rows(const sparse_header* h, double* v, const double* s, int a, int b);
// x[i] += row i of P . y.
void prolong_add(const sparse_header* h, const std::int32_t* c, const double* v, double* x,
                 const double* y, int a, int b);

// The same loops over k vectors at once (x[j] the j-th of them, j = 0..k-1):
// each row of the matrix is read once for all k, and each vector's sums run
// in the order of its single-vector loop, so every vector gets the bits of
// that loop. Element i of vector j is x[j][i * s] for the stride s of its
// family: 1 for vectors of their own, k for a block laid out by rows (x[j]
// = base + j, the k entries of row i side by side). A transfer names the
// strides of its two sides.
void cheb_residual_block(const sparse_header* h, const std::int32_t* c, const double* v,
                         const double* dinv, double* const* r, const double* const* x,
                         const double* const* rhs, int k, int s, int a, int b);
void residual_block(const sparse_header* h, const std::int32_t* c, const double* v,
                    double* const* r, const double* const* x, const double* const* rhs, int k,
                    int s, int a, int b);
void restrict_rows_block(const sparse_header* h, const std::int32_t* c, const double* v,
                         double* const* y, const double* const* r, int k, int sy, int sr, int fa,
                         int fb, int ca, int cb);
void prolong_add_block(const sparse_header* h, const std::int32_t* c, const double* v,
                       double* const* x, const double* const* y, int k, int sx, int sy, int a,
                       int b);
void cheb_pass_block(const sparse_header* h, const std::int32_t* c, const double* v,
                     const double* dinv, double* const* d, double* const* y, const double* const* x,
                     const double* const* rhs, double p, double q, bool keep, int k, int s, int a,
                     int b);
// cheb_pass_block from x = s dinv b (cheb_start's step), which is not
// stored: the products read s dinv[j] b[j] in its place, formed once per
// entry for all k vectors (st the vectors' stride).
void cheb_first_pass_block(const sparse_header* h, const std::int32_t* c, const double* v,
                           const double* dinv, double* const* d, double* const* y,
                           const double* const* rhs, double s, double p, double q, bool keep, int k,
                           int st, int a, int b);
// cheb_start, cheb_step and a copy (y = x) of k vectors of stride st (s).
void cheb_start_block(const double* dinv, double* const* x, double* const* d,
                      const double* const* rhs, double s, int k, int st, int a, int b);
void cheb_step_block(double* const* x, double* const* d, const double* const* r, double p, double q,
                     int k, int s, int a, int b);
void copy_block(double* const* y, const double* const* x, int k, int s, int a, int b);
// The most vectors of one block call.
constexpr int max_block = 8;

// Dense Cholesky of the n x n row-major matrix a (0-based, lower triangle
// read and overwritten by L with 1 / L(k, k) on the diagonal). A pivot at
// or below tiny times the row's original diagonal (a semidefinite matrix) is
// replaced by that diagonal, which keeps the factor symmetric positive.
// Returns the number of pivots so replaced, or -1 when a diagonal is not
// positive.
int dense_cholesky(double* a, int n, double tiny);
// dense_cholesky in two parts, for rows taken a block k0..k1-1 at a time
// (the rows before k0 done): first, rows a..b-1 of the block, each alone,
// take their entries before column k0 (which read only the rows before
// k0); then dense_cholesky_finish takes the rest of the block's rows in
// order. Every entry gets the operations and bits of dense_cholesky;
// finish returns the pivots replaced, -1 for a diagonal that is not
// positive.
void dense_cholesky_left(double* a, int n, int k0, int r0, int r1);
int dense_cholesky_finish(double* a, int n, int k0, int k1, double tiny);
// x = (L L^T)^-1 b for 1-based x and b of length n (x may be b).
void dense_solve(const double* l, int n, double* x, const double* b);
// The same for k vectors of stride s (x[j] may be b[j]), each row of the
// factor read once for all of them; each x[j] gets the bits of dense_solve.
void dense_solve_block(const double* l, int n, double* const* x, const double* const* b, int k,
                       int s);

// The rows beside a hierarchy (see amgprecon::border), their columns
// following every other column of their rows. cut_rows ends each header of
// rows 1..n before the first column above limit. border_column: f[i] = the
// entry (i, col) for rows 1..n, of the whole rows h whose cut headers are
// cut (0 where absent). schur_row: out[k - 1] = a(row, n + k) - sum over
// columns j <= n of a(row, j) w[(k - 1) stride + j], k = 1..m.
// row_product_upto: the sum of a(row, j) x[j] over columns j <= limit.
// border_correct: x[i] -= sum of w[(k - 1) stride + i] t[k], k = 1..m, for
// rows a..b.
void cut_rows(sparse_header* h, const std::int32_t* c, int n, int limit);
void border_column(const sparse_header* h, const std::int32_t* c, const double* v,
                   const sparse_header* cut, int n, int col, double* f);
void schur_row(const sparse_header* h, const std::int32_t* c, const double* v, int row, int n,
               int m, const double* w, std::size_t stride, double* out);
double row_product_upto(const sparse_header* h, const std::int32_t* c, const double* v, int row,
                        int limit, const double* x);
void border_correct(double* x, const double* w, std::size_t stride, const double* t, int m, int a,
                    int b);

// LU factor with row pivoting of the n x n row-major general matrix a in
// place: the unit lower factor below the diagonal, the upper on and above
// it; piv[k] the row that step k swapped with row k. A pivot whose
// magnitude is not above tiny times the largest entry of a is set to that
// bound (with its sign): every multiplier stays within 1 and every division
// is by a number bounded away from zero. Returns the pivots so set.
int dense_lu(double* a, int n, std::int32_t* piv, double tiny);
// x = (P L U)^-1 b for 1-based x and b of stride s (entry i at i s; x may
// be b).
void dense_lu_solve(const double* lu, const std::int32_t* piv, int n, double* x, const double* b,
                    int s);

} // namespace amgkernels
