// sparsekernels: the inner loops of the sparse matrix (products of rows, the
// triangular sweeps of the incomplete Cholesky factor, serial over its
// one-block storage and shared by levels over a copy in level order, the row
// merge of the factorisation). Compiled without non-call exceptions and free
// of cleanups, like every kernel; the traced members of SparseMx check
// lengths and positions and call them.
#pragma once

#include <atomic>
#include <cstdint>

// One row of the block: entries start+1 .. start+len in the column and value
// stores, room up to start+cap.
struct sparse_header
{
    std::int64_t start = 0;
    std::int32_t len = 0;
    std::int32_t cap = 0;
};

// One direction of a level-scheduled sweep of the symmetric factor, with the
// factor's rows copied in that order, so that the workers read them in one
// stream. Position q (0-based) is row rows[q]. The order is cut into blocks
// of consecutive positions, each solved in order by one share: without
// block_start every position is a block of its own; with it, block b is the
// positions block_start[b] .. block_start[b+1]-1. Blocks level_start[l] ..
// level_start[l+1]-1 form level l, ascending by row: a position reads only
// positions of earlier levels and earlier ones of its own block. The entries
// of position q are at[q] .. at[q+1]-1: those the row reads, in the order the
// serial sweep sums them, with the position each reads (from) and its value
// (coef), then the row's diagonal (its from unused). depth is the levels of
// single rows (the chains of blocks that a share may have to solve for
// another are bounded by the levels, which size its stack). Block b reads the blocks
// deps[dep_at[b]] .. deps[dep_at[b+1]-1] (other than itself, each once): the blocks of the
// positions its positions read, so that a share checks those once per block
// rather than entry by entry.
struct sweep_order
{
    const std::int32_t* rows;        // view: n entries
    const std::int32_t* level_start; // view: levels + 1 entries
    std::int32_t levels;
    const std::int64_t* at;                    // view: n + 1 entries
    const std::int32_t* from;                  // view
    const double* coef;                        // view
    const std::int32_t* block_start = nullptr; // view: blocks + 1 entries, or none
    std::int32_t depth = 0;
    const std::int32_t* dep_at = nullptr; // view: blocks + 1 entries
    const std::int32_t* deps = nullptr;   // view
    // 1 (or -1) when the rows of every block run up (or down) by one from
    // its first, so that the sweep finds a position's row without reading
    // rows; 0 when they need not.
    std::int32_t row_step = 0;
    // Where the rows of the blocks lie side by side (row_step not 0), the
    // sweep may read the row-order copy of its direction (a sweep_stream's
    // at, from and coef, index t from 1, from holding rows) in place of a
    // copy in level order: with runs set, block b is the copy's indices
    // runs[b] .. runs[b] + its length - 1 (its length from block_start, or
    // 1), the row of index t is row_base + row_step * t, the right side is
    // read by row (x_by_row) and the results are read from r and written to
    // r by row (r element 0 of a vector by row). Positions are then only
    // counted, never stored: rows is not read.
    const std::int32_t* runs = nullptr; // view: blocks entries, or none
    std::int32_t row_base = 0;
};

namespace sparsekernels {

// Row . x over the row's n entries (columns c, values v, read 1-based), four
// entries at a time: the row sum of the products here and of the passes over
// several vectors (blockkernels), so that both give the same bits.
inline double row_dot(const std::int32_t* c, const double* v, int n, const double* x)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int k = 1;
    for (; k + 3 <= n; k += 4) {
        s0 += v[k] * x[c[k]];
        s1 += v[k + 1] * x[c[k + 1]];
        s2 += v[k + 2] * x[c[k + 2]];
        s3 += v[k + 3] * x[c[k + 3]];
    }
    for (; k <= n; ++k)
        s0 += v[k] * x[c[k]];
    return (s0 + s1) + (s2 + s3);
}

// y[i] = row i . x for rows a..b, four entries at a time.
void mv_rows(const sparse_header* h, const std::int32_t* cols, const double* vals, double* y,
             const double* x, int a, int b);
// y[i] = row i . x for rows a..b as mv_rows does; returns the sum of x[i] y[i]
// over those rows, in row order.
double mv_rows_dot(const sparse_header* h, const std::int32_t* cols, const double* vals, double* y,
                   const double* x, int a, int b);
// r[i] = rhs[i] - row i . x for rows a..b (the row sum as in mv_rows); returns
// the sum of r[i]^2 over those rows, in row order.
double residual_rows(const sparse_header* h, const std::int32_t* cols, const double* vals,
                     double* r, const double* x, const double* rhs, int a, int b);
// out[1..n] = 0, then out[c] += a(i, c) x[i] for rows a..b.
void mtv_rows(const sparse_header* h, const std::int32_t* cols, const double* vals, double* out,
              const double* x, int a, int b, int n);

// The symmetric factor's solves (stored diagonal 1 / L(i, i), L left of it and
// L^T right of it). Every sweep, serial or shared, solves a row alike: from
// its right side it subtracts the products of the entries it reads, in
// column order away from the diagonal, then multiplies by the diagonal. The
// nearest row comes last, so the chain from one row's result to the next is
// a product, a subtraction and a product, which sets the pace of a sweep. Serial over all n rows; 0
// when done, else the first row found without its diagonal entry.
int ic_forward(const sparse_header* h, const std::int32_t* cols, const double* vals, double* o,
               const double* x, int n);
int ic_backward(const sparse_header* h, const std::int32_t* cols, const double* vals, double* o,
                const double* x, int n);

// One direction of the symmetric factor copied for a serial sweep: the rows
// in the order the sweep takes them (1..n forward, n..1 backward), row t of
// the copy at entries at[t] .. at[t+1]-1 (t from 1): the columns the row
// reads, in the order the serial sweep sums them, then the row's diagonal
// (its column unused). Half the factor, read in one stream.
struct sweep_stream
{
    const std::int64_t* at;   // view: n + 2 entries, at[0] unused
    const std::int32_t* from; // view: columns (1-based)
    const double* coef;       // view
    int n;
    bool forward;
};
// The serial sweep over such a copy: the same rows, sums and bits as
// ic_forward or ic_backward. o may be x.
void ic_stream(const sweep_stream& s, double* o, const double* x);

// One worker's share of a level-scheduled sweep: of every level of count
// blocks, the blocks share*count/shares .. (share+1)*count/shares - 1 of the
// level.
// The sweep works by position: the right side of position q is
// x[q * xstep] (xstep -1: x points at the last result of the other
// direction, whose order is this one reversed), or x_by_row[rows[q]] when
// that is set, and its result goes to r[q], and to out_by_row[rows[q]] as
// well when that is set (vectors by row from element 0; out_by_row may be
// x_by_row only when the sweep does not read it). An order of runs read from
// the row-order copy (order.runs) works by row instead: x_by_row[row] in,
// r[row] out. Either way r is never the right side it reads.
// Blocks are stamped whole: before a block is solved, every block it reads
// must carry the stamp in done (by block, done_step apart); a solved one gets
// it once all its positions are. A share never waits long for another that
// stands still: when a block it reads is still missing after a short wait
// and its share's progress count has not moved meanwhile (its thread is not
// running, or it waits itself), it solves that block itself, with whatever
// that reads in turn, and blocks of its own that another share solved
// meanwhile are skipped. The blocks a share solves for another count as its
// own progress (it is running: a share that waits for it waits on), and a
// share once found standing still is not waited for again while its count
// stays where it stood. A share that is running is waited for: taking its rows would only
// make two threads solve them. Every row is computed exactly as in the serial
// sweep, whoever computes it, so two shares that solve the same row write the
// same bits; x is only read, and is never r. A share gives up (and returns)
// once `failed` is set: another share has left by an exception.
// A share's count of solved positions, on a cache line of its own.
struct alignas(64) sweep_progress
{
    std::atomic<std::uint32_t> count{0};
};

struct sweep_share
{
    sweep_order order;
    double* r;                        // view: the results by position (order.runs: by row)
    const double* x;                  // view: the right side, by position (see xstep)
    std::int64_t xstep;               // 1, or -1 for the reversed results of the other direction
    std::atomic<std::uint32_t>* done; // view: by block
    std::uint32_t stamp;
    const std::atomic<int>* failed; // view
    int shares;
    // view: per share 2 * (order.levels + 1) entries at least, the blocks
    // (and their next reads) that a share solves for another, one per level
    // at most.
    std::int32_t* stacks;
    const double* x_by_row = nullptr; // view
    double* out_by_row = nullptr;     // view
    // view: per share a count that it raises as it solves its positions, or
    // none. A share waiting for a position steals it only once the count of
    // the position's share has stood still for a while: a share that is
    // running is waited for, one that is not is not.
    sweep_progress* progress = nullptr;
    // The stamp of block b is done[b * done_step]: with a step of a cache
    // line, the stamps of neighbouring blocks, which other shares write, do
    // not share a line with it.
    std::int32_t done_step = 1;
};
// 0 when the share is done, sweep_failed when it gave up, sweep_overrun
// when a block reads one of a level that is not earlier than its own (the
// order does not belong to the factor's structure).
constexpr int sweep_failed = 1;
constexpr int sweep_overrun = 2;
int sweep_share_run(const sweep_share& s, int share);
// The share (from 0) of `shares` that sweep_share_run deals position c to.
int sweep_owner(const sweep_order& order, int shares, std::int32_t c);
// The share that sweep_share_run deals block b to.
int sweep_block_owner(const sweep_order& order, int shares, std::int32_t b);
// Between rows and positions of a level order (rows[q] is the row of
// position q), for positions a..b: to[q] = x[rows[q]] (x element 0 of a
// vector by row), and o[rows[q]] = r[q] (o element 0 of one).
void sweep_gather(double* to, const double* x, const std::int32_t* rows, int a, int b);
void sweep_scatter(double* o, const double* r, const std::int32_t* rows, int a, int b);

// Sum over the columns j < limit of (i, j) (c, j) by merging rows i and c.
// *stop receives the position in row i where the scan stopped.
double rowdot(const sparse_header& ri, const sparse_header& rc, const std::int32_t* cols,
              const double* vals, int limit, int* stop);

// Adds x[k] into the entry of column c[k] of one row (columns idx[1..len],
// values val[1..len], ascending) for k = order[q], q = from .. m - 1, the
// order taking the columns in ascending order (equal ones in their given
// order). Returns m when every column was there, else the first q whose
// column the row lacks (the entries before it are added).
int add_sorted(const std::int32_t* idx, double* val, int len, const std::int32_t* c,
               const double* x, const std::int32_t* order, int from, int m);

// Position of column c among positions lo..len of a row in column order: the
// first position whose column is >= c (len + 1 when none).
int lower_position(const std::int32_t* idx, int lo, int len, int c);

} // namespace sparsekernels
