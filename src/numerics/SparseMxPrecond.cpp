// SparseMx preconditioners: the diagonal and column scalings of a system
// matrix, the patterns of the incomplete factorisations, the incomplete
// Cholesky and LU factorisations done in place on a factor matrix, and the
// triangular solves and Gauss-Seidel sweeps that apply them. The solves borrow
// their vectors; the factor matrix keeps its positions and work vector.
#include "numerics/SparseMx.h"

#include "baselib/Semaphore.h"
#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/lvector.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "numerics/dtensor.h"
#include "numerics/sweepchoice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int no_level = 0x7fff; // a level not reached

int first_column(SparseMx::const_row_view r)
{
    return r.length() > 0 ? r.indices()[1] : 0;
}

int last_column(SparseMx::const_row_view r)
{
    return r.length() > 0 ? r.indices()[r.length()] : 0;
}

// Position of column c in a row in column order; 0 when the row lacks it.
int position_of(SparseMx::const_row_view r, int c)
{
    const int n = r.length();
    if (n == 0) return 0;
    const std::int32_t* idx = r.indices();
    const std::int32_t* p = std::lower_bound(idx + 1, idx + n + 1, c);
    return (p != idx + n + 1 && *p == c) ? static_cast<int>(p - idx) : 0;
}

// Position of the diagonal entry of row i; raises when the row lacks it.
int diagonal_of(SparseMx::const_row_view r, int i)
{
    const int k = position_of(r, i);
    if (k == 0) rt_exception::raise_uncle("No Diagonal Element");
    return k;
}

// Whether two rows in column order share a column.
bool rows_share(SparseMx::const_row_view a, SparseMx::const_row_view b)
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

} // namespace

// D[i] = 1 / a(i, i), or 1 / (RMS of the row) when the diagonal is negligible
// against it, or 1 for an empty or all-zero row; with root, sqrt |D[i]|.
void SparseMx::diag_inverse(dvector& d, bool root) const
{
    TraceGuard tg("SparseMx::diag_inverse");
    const int n = nrows;
    if (d.length() != n) d.resize(n, -1);
    for (int i = 1; i <= n; ++i) {
        const const_row_view r = row(i);
        const std::int32_t* c = r.indices();
        const double* v = r.values();
        double s = 0.0;
        double diag = 0.0;
        for (int k = 1; k <= r.length(); ++k) {
            s += v[k] * v[k];
            if (c[k] == i) diag = v[k];
        }
        const double h = r.length() > 0 ? fpmath::sqrt(s / r.length()) : 0.0;
        double x = 1.0;
        if (std::fabs(diag) > 1e-9 * h)
            x = 1.0 / diag;
        else if (h != 0.0)
            x = 1.0 / h;
        d[i] = root ? fpmath::sqrt(std::fabs(x)) : x;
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
        const const_row_view r = row(i);
        for (int p = 1; p <= r.length(); ++p)
            d[r.indices()[p]] += r.values()[p] * r.values()[p];
    }
    for (int c = 1; c <= n; ++c) {
        double x = d[c] == 0.0 ? 1.0 : 1.0 / d[c];
        for (int t = 0; t < k; ++t)
            x = fpmath::sqrt(x);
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
        const row_view out = row(k);
        out.resize(0, 0);
        for (int l = 1; l <= n; ++l)
            if (rows_share(a.row(k), a.row(l))) out.append(l, with_values ? a.get(k, l) : 0.0);
    }
    fit_rows();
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
        const row_view out = row(i);
        out.resize(0, 0);
        const const_row_view ar = a.row(i);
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
                    if (k < i && position_of(row(k), j) != 0) {
                        out.append(j, 0.0);
                        break;
                    }
                }
            }
            if (!go_on && pa > ar.length()) break;
        }
    }
    fit_rows();
    progress_end(token);
}

// Fill by levels: an entry of a has level 0; (i, k) gets the smallest
// max(level(i, l), level(l, k)) + 1 over the rows l in first(i)..i that reach
// k, where level(i, l) is final for l < k and a's own for l > k; row i keeps
// the columns first(i)..R(i) of level at most max_level, R(i) being the
// furthest last column of the rows 1..i.
// Only levels up to max_level can lead to a kept entry (a step through a
// higher level is higher still), so each row is built from the kept entries
// of the rows it links to, in column order, and its cost follows the entries
// it meets, not its profile: a dense row or column (a global variable, a
// constraint) costs its length once, not its length for every row it spans.
void SparseMx::fill_pattern_level(const SparseMx& a, int max_level)
{
    TraceGuard tg("SparseMx::fill_pattern_level");
    if (&a == this) rt_exception::raise_uncle("fill_pattern_level of a matrix into itself");
    const int n = a.rows();
    resize(n, n);
    if (work.length() != n) work.resize(n, -1);
    work.fill(0.0);
    const int m = std::max(max_level, 0);
    const bool whole_profile = m >= no_level; // every unreached entry has level no_level
    // The kept entries of the rows done, with their levels, row after row.
    std::vector<std::int32_t> kept_cols;
    std::vector<std::uint16_t> kept_levels;
    std::vector<std::int64_t> kept_start(static_cast<std::size_t>(n) + 2, 0);
    std::vector<std::int32_t> level(static_cast<std::size_t>(n) + 1, no_level + 1);
    std::vector<std::int32_t> heap; // columns of the row with a level, smallest on top
    std::vector<std::int32_t> row_cols;
    const auto by_column = [](std::int32_t x, std::int32_t y) { return x > y; };
    const auto reach_level = [&](int k, int lv) {
        if (lv > m || lv >= level[k]) return;
        if (level[k] > no_level) {
            heap.push_back(k);
            std::push_heap(heap.begin(), heap.end(), by_column);
        }
        level[k] = lv;
    };
    const std::uint32_t token = progress_start("Matrix Fill-in", n);
    int furthest = 0;
    for (int i = 1; i <= n; ++i) {
        if (i % 256 == 0) {
            progress_step(token, i);
            poll();
        }
        const const_row_view ar = a.row(i);
        const int len = ar.length();
        furthest = std::max(furthest, last_column(ar));
        row_cols.clear();
        kept_start[i] = static_cast<std::int64_t>(kept_cols.size());
        if (len > 0 && whole_profile) {
            for (int k = first_column(ar); k <= furthest; ++k)
                row_cols.push_back(k);
        } else if (len > 0) {
            const int f = first_column(ar);
            const std::int32_t* ac = ar.indices();
            for (int p = 1; p <= len; ++p)
                reach_level(ac[p], 0);
            // Through an entry (i, l) of a with l < i to the kept (l, k), k < l.
            for (int p = 1; p <= len && ac[p] < i; ++p) {
                const int l = ac[p];
                for (std::int64_t q = kept_start[l]; q < kept_start[l + 1] && kept_cols[q] < l; ++q)
                    if (kept_cols[q] >= f && kept_levels[q] < m)
                        reach_level(kept_cols[q], kept_levels[q] + 1);
            }
            // Column by column: a final (i, l), l < i, reaches the kept (l, k), k > l.
            while (!heap.empty()) {
                std::pop_heap(heap.begin(), heap.end(), by_column);
                const int l = heap.back();
                heap.pop_back();
                row_cols.push_back(l);
                kept_cols.push_back(l);
                kept_levels.push_back(static_cast<std::uint16_t>(level[l]));
                const int via = level[l];
                if (l >= i || via >= m) continue;
                for (std::int64_t q = kept_start[l + 1] - 1; q >= kept_start[l] && kept_cols[q] > l;
                     --q)
                    if (kept_levels[q] < m)
                        reach_level(kept_cols[q], std::max(via, +kept_levels[q]) + 1);
            }
        }
        kept_start[i + 1] = static_cast<std::int64_t>(kept_cols.size());
        for (int p = 1; p <= len; ++p)
            work[ar.indices()[p]] = ar.values()[p];
        const row_view out = row(i);
        out.resize(static_cast<int>(row_cols.size()), 0);
        std::int32_t* oc = out.indices();
        double* ov = out.values();
        for (std::size_t q = 0; q < row_cols.size(); ++q) {
            oc[q + 1] = row_cols[q];
            ov[q + 1] = work[row_cols[q]];
            level[row_cols[q]] = no_level + 1;
        }
        for (int p = 1; p <= len; ++p)
            work[ar.indices()[p]] = 0.0;
    }
    fit_rows();
    progress_end(token);
}

// Sum over the columns j < limit of (i, j) (c, j), merging the two rows; row i
// must hold the column limit where its scan stops.
double SparseMx::rowdot(int i, int c, int limit) const
{
    TraceGuard tg("SparseMx::rowdot");
    int a = 0;
    const double s = sparsekernels::rowdot(hdr[i], hdr[c], cols, vals, limit, &a);
    const const_row_view ri = row(i);
    if (a > ri.length() || ri.index(a) != limit) {
        const int col = a <= ri.length() ? ri.index(a) : 0;
        if (FILE* f = threadinfo::current()->dbf) {
            std::fprintf(f, "NO ROWDOT ELEMENT, LISTI=%d, COL=%d, LIM=%d\n", a, col, limit);
            std::fflush(f);
        }
        throw rt_exception("NO ROWDOT ELEMENT", rt_exception::error);
    }
    return s;
}

// One pass of the incomplete Cholesky rows with the diagonal multiplied by
// shift; 0 when every pivot was accepted, else the row whose pivot was zero
// or negative within the first `count` rows.
int SparseMx::ic_rows(int count, double shift, std::uint32_t token)
{
    TraceGuard tg("SparseMx::ic_rows");
    const int n = nrows;
    for (int i = 1; i <= n; ++i) {
        if (i % 16384 == 0) progress_step(token, i);
        if (i % 100 == 0) poll();
        const sparse_header& h = hdr[i];
        diagpos[i] = 0;
        for (int k = 1; k <= h.len && cols[h.start + k] <= i; ++k) {
            const int c = cols[h.start + k];
            int stop = 0; // stops at k, where row i holds column c
            const double t = sparsekernels::rowdot(h, hdr[c], cols, vals, c, &stop);
            double& v = vals[h.start + k];
            if (c < i) {
                v = (v - t) * vals[hdr[c].start + diagpos[c]];
                continue;
            }
            const double pivot = shift * v - t;
            if (pivot > 0.0)
                v = 1.0 / fpmath::sqrt(pivot);
            else if (pivot < 0.0 && i > count)
                v = 1.0 / fpmath::sqrt(-pivot);
            else
                return i;
            diagpos[i] = k;
        }
        if (diagpos[i] == 0) rt_exception::raise_uncle("No Diagonal Element");
    }
    return 0;
}

// Incomplete Cholesky in place on the pattern of this matrix: left of the
// diagonal L, on it 1 / sqrt(pivot), right of it L transposed. The plain
// diagonal is tried first; when a pivot fails (zero, or negative in the first
// `count` rows) the values are put back and the rows are factored again with
// the diagonal raised by a fifth. A pivot that fails then as well fails the
// factorisation; so do an entry right of the diagonal that is not zero and
// has no partner, and a stop request during the transpose.
bool SparseMx::ic_factor(int count, bool shared)
{
    TraceGuard tg("SparseMx::ic_factor");
    values_changed();
    const int n = nrows;
    if (diagpos.length() != n) diagpos.resize(n, -1);
    std::vector<double> saved;
    for (int i = 1; i <= n; ++i)
        saved.insert(saved.end(), vals + hdr[i].start + 1, vals + hdr[i].start + 1 + hdr[i].len);
    std::uint32_t token = progress_start("Factoring", n);
    if (ic_rows(count, 1.0, token) != 0) {
        std::size_t at = 0;
        for (int i = 1; i <= n; ++i) {
            std::copy(saved.begin() + static_cast<std::ptrdiff_t>(at),
                      saved.begin() + static_cast<std::ptrdiff_t>(at + hdr[i].len),
                      vals + hdr[i].start + 1);
            at += static_cast<std::size_t>(hdr[i].len);
        }
        if (ic_rows(count, 1.2, token) != 0) {
            progress_end(token);
            return false;
        }
    }
    progress_end(token);
    token = progress_start("Transpose", n);
    for (int k = 1; k <= n; ++k) {
        if (k % 256 == 0) progress_step(token, k);
        const row_view r = row(k);
        for (int p = diagpos[k] + 1; p <= r.length(); ++p) {
            const const_row_view partner = row(r.indices()[p]);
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
    build_schedule(shared);
    return true;
}

// Incomplete LU, column by column on the pattern of this matrix: for column j
// the entries U(k, j), k <= j, then the multipliers L(m, j) below; the
// pivots go to d. w[k] carries U(k, j) of the current column and reads 0 for
// every row that does not reach it.
void SparseMx::ilu_factor(dvector& d)
{
    TraceGuard tg("SparseMx::ilu_factor");
    values_changed();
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
        if (row(m).length() > 0) {
            const int f = first_column(row(m));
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
        while (lowest <= j && last_column(row(lowest)) < j)
            w[lowest++] = 0.0;
        for (int k = lowest; k <= j; ++k) {
            const row_view r = row(k);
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
            const row_view r = row(m);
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
        diagpos[i] = diagonal_of(row(i), i);
}

// The level-scheduled sweeps of the symmetric factor: a row's level is one
// more than the highest level among the rows left of its diagonal, and the
// rows of one level can be solved at once. Where runs of rows each read the
// row before (the lines of a grid), the levels are those of blocks of
// consecutive rows instead, each solved in row order by one share: pieces of
// the runs, so that a level passes down the pieces as in a pipeline, in far
// fewer levels, and each share reads and writes the vectors by row in
// stretches rather than one row here and one there. Where the runs are short
// (the bands of a renumbered mesh), the levels of single rows are cut into
// pieces of rows that one share solves, so that the shares pass on a stamp
// per piece rather than per row. Whichever order is the cheapest for the
// cores is kept. The backward sweep, whose rows
// read the rows right of their diagonal, runs the same order reversed (the
// factor's pattern is symmetric, so those lie in later forward levels). Built
// with the factor (ic_factor), for each direction the rows in level order with
// the entries they read copied in that order, so that the workers read the
// factor in one stream instead of gathering rows from all over it. A shared
// solve then works by position throughout: the right side is gathered into
// level order, the forward results stay by position, and the backward sweep
// reads them in its own (reversed) order; only its results are scattered
// back to rows. Each direction is also copied in row order, half the factor
// each, for the serial sweeps, which then read no more than they use. Where
// the blocks are runs of rows (the pieces of grid lines), a block is a range
// of that row-order copy, read in one stream as well: the shared sweeps then
// read the serial sweeps' copies, by row, and no copy in level order is made
// (half the factor's entries and a position per row, each way); the forward
// results go to a vector by row, which the backward sweep reads as its right
// side, and its results go straight to the solve's output, so that each
// result is written once and nothing is gathered or scattered. The copies
// hold the factor's values as ic_factor left them: a later change of the
// factor marks it edited, and its solves then run serially until it is
// factored again. Only read by the solves, so that several threads may solve
// with one factor at once. The state of a running shared solve (the stamps,
// the vectors of results, the shares' stacks) serves one solve at a time:
// the thread that holds `busy`; a solve that finds it taken sweeps serially.
struct SparseMx::sweep_schedule
{
    struct direction
    {
        std::vector<std::int32_t> rows;        // position -> row; none with runs
        std::vector<std::int32_t> level_start; // levels + 1, in blocks
        std::vector<std::int32_t> block_start; // blocks + 1 positions; empty: one row each
        std::vector<std::int64_t> at;          // position -> first entry; n + 1; none with runs
        std::vector<std::int32_t> from;        // entry -> position it reads
        std::vector<double> coef;              // entry -> value; a position's diagonal last
        std::vector<std::int32_t> runs;        // blocks: first index in the row-order copy
        std::vector<std::int32_t> dep_at;      // blocks + 1: block -> first block it reads
        std::vector<std::int32_t> deps;        // the blocks each block reads
        int depth = 0;                         // the levels of single rows
        std::int32_t row_step = 0;             // see sweep_order
        std::int32_t row_base = 0;             // see sweep_order
        bool pieces_of_levels = false;         // the blocks are pieces of levels
        int levels() const { return static_cast<int>(level_start.size()) - 1; }
        // The first position of block b.
        std::int32_t block(std::int32_t b) const
        {
            return block_start.empty() ? b : block_start[b];
        }
    };

    struct stream
    {
        std::vector<std::int64_t> at; // n + 2
        std::vector<std::int32_t> from;
        std::vector<double> coef;
    };

    std::uint64_t shape = 0; // the structure it belongs to
    int n = 0;
    int most_shares = 1;   // the cores when it was built
    bool levelled = false; // dir holds the level orders
    direction dir[2];      // forward, backward (the forward order reversed)
    stream streams[2];     // forward, backward: row order for the serial sweeps

    std::atomic<bool> busy{false};
    // By block, done_step apart: a cache line each where the n entries give
    // room for that (blocks of a cache line's stamps or more rows on average).
    std::unique_ptr<std::atomic<std::uint32_t>[]> done;
    std::int32_t done_step = 1;
    std::uint32_t stamp = 0;
    std::vector<double> gathered;         // the right side, by position of the first sweep
    std::vector<double> forward_results;  // by forward position (with runs: by row, from 1)
    std::vector<double> backward_results; // by backward position; none with runs
    std::vector<std::int32_t> stacks;     // most_shares stacks of stack_size entries
    std::unique_ptr<sparsekernels::sweep_progress[]> progress; // most_shares
    std::size_t stack_size = 0;

    std::unique_ptr<sweep_choice> choice; // owned: serial or shared, by their times

    const direction& of(bool forward) const { return dir[forward ? 0 : 1]; }
    // Whether the blocks are ranges of the row-order copies.
    bool by_runs() const { return !dir[0].runs.empty(); }
    sweep_order order(bool forward) const
    {
        const direction& d = of(forward);
        const stream& c = streams[forward ? 0 : 1];
        const bool runs = !d.runs.empty();
        return {d.rows.data(),
                d.level_start.data(),
                d.levels(),
                runs ? c.at.data() : d.at.data(),
                runs ? c.from.data() : d.from.data(),
                runs ? c.coef.data() : d.coef.data(),
                d.block_start.empty() ? nullptr : d.block_start.data(),
                d.depth,
                d.dep_at.data(),
                d.deps.data(),
                d.row_step,
                runs ? d.runs.data() : nullptr,
                d.row_base};
    }
    // Worth sharing when the levels are wide: a share that runs ahead of its
    // neighbours waits for them about once a level, which costs about as much
    // as solving a few dozen rows, so each share needs sweep_grain rows per
    // level on average. Pieces of levels need 16 times as many: a piece reads
    // the pieces of the level before on either side, so that every level is
    // about a wait for both neighbours, where the pieces of a pipeline read
    // their neighbour's a level ahead. (A 2D grid renumbered into bands, 1999
    // levels of 500 rows on average, was solved by 2, 4 and 8 shares in 2-3
    // times the serial time; a 3D grid numbered by planes, 298 levels of
    // 3355, by 4 shares in 0.85 of it.)
    bool pays(int shares) const
    {
        const long long grain = dir[0].pieces_of_levels ? 16LL * sweep_grain : sweep_grain;
        return !dir[0].level_start.empty() && n >= grain * shares * dir[0].levels();
    }
    sparsekernels::sweep_stream serial(bool forward) const
    {
        const stream& c = streams[forward ? 0 : 1];
        return {c.at.data(), c.from.data(), c.coef.data(), n, forward};
    }
    std::uint32_t next_stamp()
    {
        if (++stamp == 0) { // after 2^32 sweeps: start the stamps again
            for (int q = 0; q < n; ++q)
                done[q].store(0, std::memory_order_relaxed);
            stamp = 1;
        }
        return stamp;
    }
    // How many shares solve next (1: serially): among all that the pool
    // allows, the count one less (a busy process takes one core), half of
    // it, and the serial sweep, whichever has been the fastest lately (see
    // sweep_choice). Shares whose workers do not get their cores are slow,
    // and fewer shares, or the serial sweep, take over.
    int choose_shares(int shares)
    {
        int counts[4] = {shares, 1, 0, 0};
        int m = 2;
        for (int k : {shares - 1, shares / 2})
            if (k >= 2 && k != counts[m - 1] && k != shares) counts[m++] = k;
        return choice->choose(counts, m);
    }
};

void SparseMx::schedule_deleter::operator()(sweep_schedule* s) const
{
    delete s;
}

namespace {

// The level of every row (one more than the highest level among the rows
// left of its diagonal) when each row is a block of its own, or of every
// block of consecutive rows (blocks starting at the rows in starts, the last
// entry n + 1) when each is solved in row order by one share: one more than
// the highest level among the blocks its rows read. Returns the levels.
int block_levels(const sparse_header* h, const std::int32_t* cols, int n,
                 const std::vector<std::int32_t>& starts, std::vector<std::int32_t>& level)
{
    const std::size_t blocks = starts.size() - 1;
    std::vector<std::int32_t> block_of(static_cast<std::size_t>(n) + 1, 0);
    for (std::size_t b = 0; b < blocks; ++b)
        for (int i = starts[b]; i < starts[b + 1]; ++i)
            block_of[i] = static_cast<std::int32_t>(b);
    level.assign(blocks, 0);
    int top = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        int lv = 0;
        for (int i = starts[b]; i < starts[b + 1]; ++i) {
            const std::int32_t* c = cols + h[i].start;
            for (int p = 1; p <= h[i].len && c[p] < starts[b]; ++p)
                lv = std::max(lv, level[block_of[c[p]]] + 1);
        }
        level[b] = lv;
        top = std::max(top, lv);
    }
    return top + 1;
}

// The blocks of each level in level order (ascending by row within a
// level): order[level_start[l]] .. order[level_start[l+1] - 1].
void blocks_by_level(const std::vector<std::int32_t>& level, int levels,
                     std::vector<std::int32_t>& level_start, std::vector<std::int32_t>& order)
{
    const std::size_t blocks = level.size();
    level_start.assign(static_cast<std::size_t>(levels) + 1, 0);
    for (std::size_t b = 0; b < blocks; ++b)
        ++level_start[level[b] + 1];
    for (int l = 1; l <= levels; ++l)
        level_start[l] += level_start[l - 1];
    order.assign(blocks, 0);
    std::vector<std::int32_t> fill(level_start.begin(), level_start.end() - 1);
    for (std::size_t b = 0; b < blocks; ++b)
        order[fill[level[b]]++] = static_cast<std::int32_t>(b);
}

// A level order in the making: the blocks level by level (level l holds
// blocks level_start[l] .. level_start[l+1]-1), block k the rows
// rows[first[k]] .. rows[first[k+1]-1], solved in that order.
struct block_order
{
    std::vector<std::int32_t> level_start, first, rows;
    int levels() const { return static_cast<int>(level_start.size()) - 1; }
    std::size_t blocks() const { return first.size() - 1; }
};

// The blocks of consecutive rows (starting at the rows in starts, the last
// entry n + 1) by their levels, ascending by row within a level.
block_order runs_by_level(const std::vector<std::int32_t>& starts,
                          const std::vector<std::int32_t>& level, int levels)
{
    block_order o;
    std::vector<std::int32_t> order;
    blocks_by_level(level, levels, o.level_start, order);
    o.first.reserve(order.size() + 1);
    o.rows.reserve(static_cast<std::size_t>(starts.back() - starts.front()));
    for (const std::int32_t b : order) {
        o.first.push_back(static_cast<std::int32_t>(o.rows.size()));
        for (int i = starts[b]; i < starts[b + 1]; ++i)
            o.rows.push_back(i);
    }
    o.first.push_back(static_cast<std::int32_t>(o.rows.size()));
    return o;
}

// The rows of every level of single rows (ascending by row), each level cut
// into pieces of equal length, at most `pieces` of at least min_piece rows:
// rows of one level read none of each other, so that a piece is a block
// that one share solves in any order, and the shares pass on stamps per
// piece rather than per row. more: whether more pieces would cut some level
// finer.
constexpr int min_piece = 16;

block_order level_pieces(const block_order& single, int pieces, bool& more)
{
    block_order o;
    o.rows = single.rows;
    o.level_start.push_back(0);
    more = false;
    for (int l = 0; l < single.levels(); ++l) {
        const long long a = single.first[single.level_start[l]];
        const long long len = single.first[single.level_start[l + 1]] - a;
        const long long k = std::max(1LL, std::min<long long>(pieces, len / min_piece));
        if (len / min_piece > k) more = true;
        for (long long j = 0; j < k; ++j)
            o.first.push_back(static_cast<std::int32_t>(a + len * j / k));
        o.level_start.push_back(static_cast<std::int32_t>(o.first.size()));
    }
    o.first.push_back(static_cast<std::int32_t>(o.rows.size()));
    return o;
}

// What a block costs a share beyond its rows, in rows: the stamps of the
// blocks it reads checked, its own stamp stored, its entries fetched ahead.
// Measured by one share solving a 2D grid's level order of blocks of 16 rows
// alone: about a fifth slower than the serial sweep.
constexpr long long block_cost = 4;

// The time of a sweep shared by `shares`, in rows: per level, the rows and
// blocks of the share with the most (the shares take the level's blocks as
// the sweep hands them out), and sweep_grain rows for the wait at its end.
long long sweep_cost(const block_order& o, int shares)
{
    long long cost = 0;
    std::vector<long long> sum; // rows of the level's first k blocks
    for (int l = 0; l < o.levels(); ++l) {
        const long long lo = o.level_start[l], count = o.level_start[l + 1] - lo;
        sum.assign(static_cast<std::size_t>(count) + 1, 0);
        for (long long k = 0; k < count; ++k)
            sum[k + 1] = sum[k] + o.first[lo + k + 1] - o.first[lo + k];
        long long most = 0;
        for (int k = 0; k < shares; ++k) {
            const long long a = count * k / shares, z = count * (k + 1) / shares;
            most = std::max(most, sum[z] - sum[a] + block_cost * (z - a));
        }
        cost += most + SparseMx::sweep_grain;
    }
    return cost;
}

// The cost of a level order over as many shares as there are cores, and one
// less (a busy process takes a core).
long long order_cost(const block_order& o, int cores)
{
    long long cost = sweep_cost(o, cores);
    if (cores > 2) cost += sweep_cost(o, cores - 1);
    return cost;
}

// The runs of rows that each read the row before (a grid line, say), each cut
// into pieces of equal length, at most `pieces` of at least min_piece rows.
std::vector<std::int32_t> row_runs(const sparse_header* h, const std::int32_t* cols, int n,
                                   int pieces, bool& more)
{
    std::vector<std::int32_t> runs;
    for (int i = 1; i <= n; ++i) {
        const std::int32_t* c = cols + h[i].start;
        bool chained = false;
        for (int p = 1; p <= h[i].len && c[p] < i; ++p)
            chained = c[p] == i - 1;
        if (!chained) runs.push_back(i);
    }
    runs.push_back(n + 1);
    more = false; // whether more pieces would cut some run finer
    std::vector<std::int32_t> cut;
    for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
        const long long a = runs[r], len = runs[r + 1] - a;
        const long long k = std::max(1LL, std::min<long long>(pieces, len / min_piece));
        if (len / min_piece > k) more = true;
        for (long long j = 0; j < k; ++j)
            cut.push_back(static_cast<std::int32_t>(a + len * j / k));
    }
    cut.push_back(n + 1);
    return cut;
}

// The cheapest of the orders made with 1, 2, 4 .. 64 pieces by make(pieces,
// more) into best (of cost best_cost), until finer pieces cost more; whether
// one of them was cheaper than best was.
template <typename F>
bool cheapest(const F& make, int cores, block_order& best, long long& best_cost)
{
    bool found = false;
    bool more = true;
    long long last = -1; // the cost with half as many pieces
    for (int pieces = 1; more && pieces <= 64; pieces *= 2) {
        block_order o = make(pieces, more);
        const long long cost = order_cost(o, cores);
        if (last >= 0 && cost > last) break; // finer pieces cost more from here on
        last = cost;
        if (best_cost < 0 || cost < best_cost) {
            best_cost = cost;
            best = std::move(o);
            found = true;
        }
    }
    return found;
}

// The forward order: the blocks by level, the rows of each block in order.
// The blocks are the runs of row_runs cut into pieces (the rows of each in
// row order; runs of one row are single rows), or where the runs are short,
// the levels of single rows cut into pieces (ascending by row), whichever
// costs least with as many pieces as cost least.
void order_forward(const sparse_header* h, const std::int32_t* cols, int n, int cores,
                   SparseMx::sweep_schedule::direction& d)
{
    TraceGuard tg("SparseMx::order_forward");
    std::vector<std::int32_t> starts(static_cast<std::size_t>(n) + 1);
    for (int i = 1; i <= n + 1; ++i)
        starts[i - 1] = i;
    std::vector<std::int32_t> level;
    d.depth = block_levels(h, cols, n, starts, level);
    const block_order single = runs_by_level(starts, level, d.depth);
    block_order best;
    long long best_cost = -1;
    cheapest(
        [&](int pieces, bool& more) {
            std::vector<std::int32_t> runs = row_runs(h, cols, n, pieces, more);
            std::vector<std::int32_t> run_level;
            const int run_levels = block_levels(h, cols, n, runs, run_level);
            return runs_by_level(runs, run_level, run_levels);
        },
        cores, best, best_cost);
    // Pieces of levels where the runs are short (a numbering by bands of a
    // mesh): their rows lie about the vectors, where the rows of a run lie
    // side by side, which the costs do not count.
    d.pieces_of_levels =
        best.blocks() > static_cast<std::size_t>(n / min_piece) &&
        cheapest([&](int pieces, bool& more) { return level_pieces(single, pieces, more); }, cores,
                 best, best_cost);
    d.level_start = std::move(best.level_start);
    d.rows = std::move(best.rows);
    const bool one_each = best.blocks() == static_cast<std::size_t>(n);
    if (one_each)
        d.block_start.clear();
    else
        d.block_start = std::move(best.first);
}

// The backward order: the forward one reversed, position q being forward
// position n - 1 - q (the blocks reversed, and the rows in each).
void order_backward(const SparseMx::sweep_schedule::direction& f, int n,
                    SparseMx::sweep_schedule::direction& d)
{
    TraceGuard tg("SparseMx::order_backward");
    const int levels = f.levels();
    const int blocks = f.level_start[levels];
    d.depth = f.depth;
    d.rows.assign(f.rows.rbegin(), f.rows.rend());
    d.level_start.assign(static_cast<std::size_t>(levels) + 1, 0);
    for (int l = 0; l <= levels; ++l)
        d.level_start[l] = blocks - f.level_start[levels - l];
    d.block_start.clear();
    if (!f.block_start.empty()) {
        d.block_start.assign(static_cast<std::size_t>(blocks) + 1, 0);
        for (int b = 0; b <= blocks; ++b)
            d.block_start[b] = n - f.block_start[blocks - b];
    }
}

// 1 when the rows of every block of the order run up by one from its first
// (-1: down), else 0.
std::int32_t row_step_of(const SparseMx::sweep_schedule::direction& d, std::int32_t step)
{
    const std::int32_t blocks = d.level_start.back();
    for (std::int32_t b = 0; b < blocks; ++b)
        for (std::int32_t q = d.block(b) + 1; q < d.block(b + 1); ++q)
            if (d.rows[q] != d.rows[q - 1] + step) return 0;
    return step;
}

// The entries each position reads, in the order the serial sweep sums them,
// then its diagonal, with the positions they read; only checked, not copied,
// without `copy`. False when a position reads one that is neither in an
// earlier level nor earlier in its own block (a pattern that is not
// symmetric, for the backward order).
bool copy_entries(const sparse_header* h, const std::int32_t* cols, const double* vals, int n,
                  bool forward, bool copy, SparseMx::sweep_schedule::direction& d)
{
    TraceGuard tg("SparseMx::copy_entries");
    std::vector<std::int32_t> position(static_cast<std::size_t>(n) + 1, 0);
    for (int q = 0; q < n; ++q)
        position[d.rows[q]] = q;
    d.at.assign(static_cast<std::size_t>(n) + 1, 0);
    d.from.clear();
    d.coef.clear();
    int level = 0;
    std::int32_t block = 0;
    for (int q = 0; q < n; ++q) {
        while (q >= d.block(block + 1))
            ++block;
        while (block >= d.level_start[level + 1])
            ++level;
        const std::int32_t level_first = d.block(d.level_start[level]);
        const std::int32_t block_first = d.block(block);
        const int i = d.rows[q];
        const std::int32_t* c = cols + h[i].start;
        const double* v = vals + h[i].start;
        d.at[q] = static_cast<std::int64_t>(d.from.size());
        int p = forward ? 1 : h[i].len;
        for (; forward ? c[p] < i : c[p] > i; p += forward ? 1 : -1) {
            const std::int32_t at = position[c[p]];
            if (at >= level_first && (at < block_first || at >= q)) return false;
            if (!copy) continue;
            d.from.push_back(at);
            d.coef.push_back(v[p]);
        }
        if (!copy) continue;
        d.from.push_back(q); // the diagonal
        d.coef.push_back(v[p]);
    }
    d.at[n] = static_cast<std::int64_t>(d.from.size());
    if (!copy) std::vector<std::int64_t>().swap(d.at);
    return true;
}

// The blocks as ranges of the row-order copy (see sweep_order): block b
// starts at index runs[b], whose row is row_base + row_step * runs[b]. The
// positions' rows are no longer needed.
void runs_of_rows(SparseMx::sweep_schedule::direction& d, int n)
{
    const std::int32_t blocks = d.level_start.back();
    d.row_base = d.row_step > 0 ? 0 : n + 1;
    d.runs.resize(static_cast<std::size_t>(blocks));
    for (std::int32_t b = 0; b < blocks; ++b)
        d.runs[b] = (d.rows[d.block(b)] - d.row_base) * d.row_step;
    std::vector<std::int32_t>().swap(d.rows);
}

// The blocks each block reads (other than itself), each once, in the order
// its positions first read them: a share checks their stamps once before it
// solves the block. Entries from the level-order copy, or with runs from the
// row-order copy c.
void block_reads(SparseMx::sweep_schedule::direction& d, const SparseMx::sweep_schedule::stream& c,
                 int n)
{
    TraceGuard tg("SparseMx::block_reads");
    const std::int32_t blocks = d.level_start.back();
    const bool runs = !d.runs.empty();
    const std::int64_t* at = runs ? c.at.data() : d.at.data();
    const std::int32_t* from = runs ? c.from.data() : d.from.data();
    // Index b of the copy read for block b's first position.
    const auto first = [&](std::int32_t b) { return runs ? d.runs[b] : d.block(b); };
    // By position, or by row with runs.
    std::vector<std::int32_t> block_of(static_cast<std::size_t>(n) + 1, 0);
    for (std::int32_t b = 0; b < blocks; ++b)
        for (std::int32_t t = first(b); t < first(b) + d.block(b + 1) - d.block(b); ++t)
            block_of[runs ? d.row_base + d.row_step * t : t] = b;
    std::vector<std::int32_t> seen(static_cast<std::size_t>(blocks), -1);
    d.dep_at.assign(static_cast<std::size_t>(blocks) + 1, 0);
    d.deps.clear();
    for (std::int32_t b = 0; b < blocks; ++b) {
        d.dep_at[b] = static_cast<std::int32_t>(d.deps.size());
        for (std::int32_t t = first(b); t < first(b) + d.block(b + 1) - d.block(b); ++t)
            for (std::int64_t k = at[t]; k + 1 < at[t + 1]; ++k) {
                const std::int32_t r = block_of[from[k]];
                if (r == b || seen[r] == b) continue;
                seen[r] = b;
                d.deps.push_back(r);
            }
    }
    d.dep_at[blocks] = static_cast<std::int32_t>(d.deps.size());
}

// One direction in row order for the serial sweep: as ic_forward or
// ic_backward reads each row, then its diagonal.
void copy_stream(const sparse_header* h, const std::int32_t* cols, const double* vals, int n,
                 bool forward, SparseMx::sweep_schedule::stream& d)
{
    TraceGuard tg("SparseMx::copy_stream");
    d.at.assign(static_cast<std::size_t>(n) + 2, 0);
    d.from.clear();
    d.coef.clear();
    long long entries = 0;
    for (int i = 1; i <= n; ++i)
        entries += h[i].len;
    const std::size_t half = static_cast<std::size_t>((entries + n) / 2 + 1);
    d.from.reserve(half);
    d.coef.reserve(half);
    for (int t = 1; t <= n; ++t) {
        const int i = forward ? t : n + 1 - t;
        const std::int32_t* c = cols + h[i].start;
        const double* v = vals + h[i].start;
        d.at[t] = static_cast<std::int64_t>(d.from.size());
        int p = forward ? 1 : h[i].len;
        for (; forward ? c[p] < i : c[p] > i; p += forward ? 1 : -1) {
            d.from.push_back(c[p]);
            d.coef.push_back(v[p]);
        }
        d.from.push_back(i); // the diagonal
        d.coef.push_back(v[p]);
    }
    d.at[n + 1] = static_cast<std::int64_t>(d.from.size());
}

struct sweep_job
{
    sparsekernels::sweep_share share;
    std::atomic<int> failed{0};
};

void sweep_share_job(void* data, int, int, int worker)
{
    TraceGuard tg("SparseMx::factor_sweep");
    sweep_job* j = static_cast<sweep_job*>(data);
    if (worker > j->share.shares) return; // more workers than shares
    int outcome = 0;
    try {
        outcome = sparsekernels::sweep_share_run(j->share, worker - 1);
    } catch (...) {
        // A trap in this share: the others leave as well.
        j->failed.store(1, std::memory_order_relaxed);
        throw;
    }
    if (outcome == sparsekernels::sweep_overrun) {
        j->failed.store(1, std::memory_order_relaxed);
        rt_exception::raise_uncle("The level schedule of the factor does not fit its rows");
    }
}

// Between rows and positions of a level order, over the pool's chunks; a
// plain copy by row without rows.
struct permute_job
{
    double* to;               // view
    const double* from;       // view
    const std::int32_t* rows; // view: position -> row, or none
    bool gather;              // to by position from a vector by row; else back
};

void permute_chunk(void* data, int first, int last, int)
{
    TraceGuard tg("SparseMx::permute_chunk");
    const permute_job* j = static_cast<const permute_job*>(data);
    if (!j->rows)
        std::copy(j->from + first, j->from + last + 1, j->to + first);
    else if (j->gather)
        sparsekernels::sweep_gather(j->to, j->from, j->rows, first - 1, last - 1);
    else
        sparsekernels::sweep_scatter(j->to, j->from, j->rows, first - 1, last - 1);
}

void permute(ServicePool* pool, double* to, const double* from, const std::int32_t* rows, int n,
             bool gather)
{
    TraceGuard tg("SparseMx::permute");
    permute_job j{to, from, rows, gather};
    pool->parallel_for_any(&permute_chunk, &j, n, "SparseMx::permute");
}

// The shared sweep state for the scope of one solve, when no other solve
// holds it.
class sweep_lease
{
public:
    explicit sweep_lease(std::atomic<bool>& b)
        : busy(b), held(!b.exchange(true, std::memory_order_acquire))
    {
    }
    ~sweep_lease()
    {
        if (held) busy.store(false, std::memory_order_release);
    }
    sweep_lease(const sweep_lease&) = delete;
    sweep_lease& operator=(const sweep_lease&) = delete;
    bool taken() const { return held; }

private:
    std::atomic<bool>& busy;
    bool held;
};

} // namespace

// Both sweeps in row order for the present factor, and when it is to be
// shared (and the levels are wide enough to be shared by two workers) in
// level order as well. Every row needs its diagonal, and for the level order
// the pattern must be symmetric.
void SparseMx::build_schedule(bool shared)
{
    TraceGuard tg("SparseMx::build_schedule");
    schedule.reset();
    for (int i = 1; i <= nrows; ++i)
        if (position_of(row(i), i) == 0) return;
    std::unique_ptr<sweep_schedule, schedule_deleter> s(new sweep_schedule);
    s->shape = shape.load(std::memory_order_relaxed);
    s->n = nrows;
    copy_stream(hdr, cols, vals, nrows, true, s->streams[0]);
    copy_stream(hdr, cols, vals, nrows, false, s->streams[1]);
    if (shared) build_levels(*s);
    schedule = std::move(s);
    edited.store(false, std::memory_order_relaxed);
}

// The level orders of both sweeps and the state of a shared solve; none when
// the levels are too narrow or a row reads one of a later level.
void SparseMx::build_levels(sweep_schedule& s) const
{
    TraceGuard tg("SparseMx::build_levels");
    sweep_schedule::direction* dir = s.dir;
    order_forward(hdr, cols, nrows, std::max(1, Semaphore::usable_cores()), dir[0]);
    if (s.pays(2)) {
        order_backward(dir[0], nrows, dir[1]);
        dir[0].row_step = row_step_of(dir[0], 1);
        dir[1].row_step = row_step_of(dir[1], -1);
        // Runs of min_piece rows on average: ranges of the row-order copies.
        const bool runs = dir[0].row_step != 0 &&
                          static_cast<long long>(dir[0].level_start.back()) * min_piece <= nrows;
        s.levelled = copy_entries(hdr, cols, vals, nrows, true, !runs, dir[0]) &&
                     copy_entries(hdr, cols, vals, nrows, false, !runs, dir[1]);
        if (s.levelled && runs) {
            runs_of_rows(dir[0], nrows);
            runs_of_rows(dir[1], nrows);
        }
    }
    if (!s.levelled) {
        dir[0] = sweep_schedule::direction();
        dir[1] = sweep_schedule::direction();
        return;
    }
    block_reads(dir[0], s.streams[0], nrows);
    block_reads(dir[1], s.streams[1], nrows);
    s.most_shares = std::max(1, Semaphore::usable_cores());
    constexpr std::int32_t line = 64 / sizeof(std::atomic<std::uint32_t>);
    s.done_step = dir[0].level_start.back() <= nrows / line ? line : 1;
    s.done = std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(nrows));
    for (int q = 0; q < nrows; ++q)
        s.done[q].store(0, std::memory_order_relaxed);
    if (s.by_runs()) {
        s.forward_results.assign(static_cast<std::size_t>(nrows) + 1, 0.0);
    } else {
        s.gathered.assign(static_cast<std::size_t>(nrows), 0.0);
        s.forward_results.assign(static_cast<std::size_t>(nrows), 0.0);
        s.backward_results.assign(static_cast<std::size_t>(nrows), 0.0);
    }
    s.stack_size = 2 * (static_cast<std::size_t>(dir[0].levels()) + 1);
    s.stacks.assign(s.stack_size * static_cast<std::size_t>(s.most_shares), 0);
    s.progress =
        std::make_unique<sparsekernels::sweep_progress[]>(static_cast<std::size_t>(s.most_shares));
    s.choice = std::make_unique<sweep_choice>(s.most_shares);
}

// The copies of the factor when they hold its present values, else none.
const SparseMx::sweep_schedule* SparseMx::fresh_schedule() const
{
    const sweep_schedule* s = schedule.get();
    if (!s || edited.load(std::memory_order_relaxed) ||
        s->shape != shape.load(std::memory_order_relaxed) || s->n != nrows)
        return nullptr;
    return s;
}

// The shares that a solve over this pool can use: no more than the process
// has cores, since a share whose thread is not running slows the others; 0
// when the solve runs serially (no pool, a call from inside one of its jobs,
// no level order, a factor changed since it was made, or levels too narrow).
int SparseMx::sweep_shares(ServicePool* pool) const
{
    if (!pool || pool->workers() < 2 || pool->in_job()) return 0;
    const sweep_schedule* s = fresh_schedule();
    if (!s || !s->levelled) return 0;
    const int shares = std::min({pool->workers(), Semaphore::usable_cores(), s->most_shares});
    return shares > 1 && s->pays(shares) ? shares : 0;
}

// One sweep by levels over the pool, by position: the right side of
// position q is x[q * xstep] (or x_by_row at its row), the results go to r
// (and out_by_row at their rows).
void SparseMx::shared_sweep(double* r, const double* x, std::int64_t xstep, ServicePool* pool,
                            int shares, bool forward, const double* x_by_row,
                            double* out_by_row) const
{
    TraceGuard tg("SparseMx::shared_sweep");
    sweep_job j;
    j.share = {schedule->order(forward),
               r,
               x,
               xstep,
               schedule->done.get(),
               schedule->next_stamp(),
               &j.failed,
               shares,
               schedule->stacks.data(),
               x_by_row,
               out_by_row,
               schedule->progress.get(),
               schedule->done_step};
    // Shared, always: whether sharing pays is the schedule's own choice.
    pool->parallel_for_shared(&sweep_share_job, &j, shares,
                              forward ? "SparseMx::ic_forward" : "SparseMx::ic_backward");
}

// The forward sweep, the backward one or both over the pool with the shared
// state held. A whole solve reads the right side by row in the forward sweep
// and writes the results by row in the backward one as they come (o may be
// x: the backward sweep reads only the forward results). A single sweep
// gathers the right side into its order first and scatters its results back
// after (o may be x). With runs every sweep works by row: a whole solve
// keeps the forward results by row for the backward sweep; a single sweep
// reads x as it is, or a copy of it where it is o (a block solved by two
// shares would read a result of the other as its right side).
void SparseMx::shared_solve(double* o, const double* x, ServicePool* pool, int shares, bool forward,
                            bool backward) const
{
    TraceGuard tg("SparseMx::shared_solve");
    sweep_schedule& s = *schedule;
    if (s.by_runs()) {
        double* between = s.forward_results.data();
        if (forward && backward) {
            shared_sweep(between, nullptr, 1, pool, shares, true, x);
            shared_sweep(o, nullptr, 1, pool, shares, false, between);
            return;
        }
        if (o == x) permute(pool, between, x, nullptr, nrows, true);
        shared_sweep(o, nullptr, 1, pool, shares, forward, o == x ? between : x);
        return;
    }
    if (forward && backward) {
        shared_sweep(s.forward_results.data(), nullptr, 1, pool, shares, true, x, nullptr);
        // forward position n - 1 - q is backward position q
        shared_sweep(s.backward_results.data(), s.forward_results.data() + (nrows - 1), -1, pool,
                     shares, false, nullptr, o);
        return;
    }
    const std::int32_t* rows = s.of(forward).rows.data();
    std::vector<double>& results = forward ? s.forward_results : s.backward_results;
    permute(pool, s.gathered.data(), x, rows, nrows, true);
    shared_sweep(results.data(), s.gathered.data(), 1, pool, shares, forward);
    permute(pool, o, results.data(), rows, nrows, false);
}

// One triangular solve on the calling thread (o may be x), from the row-order
// copy when it is fresh.
void SparseMx::serial_sweep(double* o, const double* x, bool forward) const
{
    TraceGuard tg("SparseMx::serial_sweep");
    if (const sweep_schedule* s = fresh_schedule()) {
        sparsekernels::ic_stream(s->serial(forward), o, x);
    } else {
        const int missing = forward ? sparsekernels::ic_forward(hdr, cols, vals, o, x, nrows)
                                    : sparsekernels::ic_backward(hdr, cols, vals, o, x, nrows);
        if (missing != 0) rt_exception::raise_uncle("No Diagonal Element");
    }
}

// The forward sweep, the backward one or both: serially, or by levels over
// the pool when the levels are wide enough to share and sharing (by as many
// shares as chosen) has been the faster lately. Where both ways are open,
// the whole solve is timed either way, for the choice.
void SparseMx::factor_sweeps(dvector& out, const dvector& in, ServicePool* pool, bool forward,
                             bool backward) const
{
    TraceGuard tg("SparseMx::factor_sweeps");
    check_length(in);
    if (out.length() != nrows) out.resize(nrows, -1);
    double* o = out.store();
    const double* x = in.store();
    const auto serially = [&] {
        if (forward) serial_sweep(o, x, true);
        if (backward) serial_sweep(o, forward ? o : x, false);
    };
    const int shares = sweep_shares(pool);
    if (shares == 0) {
        serially();
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const int chosen = schedule->choose_shares(shares);
    int ran = 1;
    if (chosen > 1) {
        sweep_lease lease(schedule->busy);
        if (lease.taken()) {
            shared_solve(o, x, pool, chosen, forward, backward);
            ran = chosen;
        }
    }
    if (ran == 1) serially();
    const std::int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    schedule->choice->record(ran, ns / ((forward ? 1 : 0) + (backward ? 1 : 0)));
}

std::int64_t SparseMx::sweep_solves(int shares) const
{
    const sweep_schedule* s = schedule.get();
    return s && s->choice ? s->choice->solves_by(shares) : 0;
}

// L out = in with the symmetric factor: the stored diagonal is 1 / L(i, i).
void SparseMx::ic_forward(dvector& out, const dvector& in, ServicePool* pool) const
{
    TraceGuard tg("SparseMx::ic_forward");
    factor_sweeps(out, in, pool, true, false);
}

// L^T out = in with the symmetric factor, whose right part holds L^T.
void SparseMx::ic_backward(dvector& out, const dvector& in, ServicePool* pool) const
{
    TraceGuard tg("SparseMx::ic_backward");
    factor_sweeps(out, in, pool, false, true);
}

// L L^T out = in: both sweeps.
void SparseMx::factor_solve(dvector& out, const dvector& in, ServicePool* pool) const
{
    TraceGuard tg("SparseMx::factor_solve");
    factor_sweeps(out, in, pool, true, true);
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
        const const_row_view r = row(j);
        double s = 0.0;
        int p = 1;
        for (; p <= r.length() && r.indices()[p] < j; ++p)
            s += r.values()[p] * o[r.indices()[p]];
        diagpos[j] = p;
        o[j] = x[j] - s;
    }
    for (int j = nrows; j >= 1; --j) {
        if (j % 256 == 0) poll();
        const const_row_view r = row(j);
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
        const const_row_view r = row(i);
        o[i] /= d[i];
        const double xi = o[i];
        for (int p = r.length(); p >= 1 && r.indices()[p] > i; --p)
            o[r.indices()[p]] -= r.values()[p] * xi;
    }
    for (int k = nrows; k >= 2; --k) {
        if (k % 256 == 0) poll();
        const const_row_view r = row(k);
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
        const const_row_view r = row(j);
        double s = 0.0;
        int p = 1;
        for (; p <= r.length() && r.indices()[p] < j; ++p)
            s += r.values()[p] * o[r.indices()[p]];
        if (p > r.length() || r.indices()[p] != j) rt_exception::raise_uncle("No Diagonal Element");
        diagpos[j] = p;
        o[j] = (x[j] - s) / r.values()[p];
    }
    for (int j = nrows - 1; j >= 1; --j) {
        const const_row_view r = row(j);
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
        const const_row_view r = row(j);
        const int dp = diagonal_of(r, j);
        o[j] /= r.values()[dp];
        const double xj = o[j];
        for (int p = dp + 1; p <= r.length(); ++p)
            o[r.indices()[p]] -= r.values()[p] * xj;
    }
    for (int k = nrows; k >= 1; --k) {
        const const_row_view r = row(k);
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
    const bool stale =
        nrows > 0 && (diagpos.length() != nrows || diagpos[mid] < 1 ||
                      diagpos[mid] > row(mid).length() || row(mid).index(diagpos[mid]) != mid);
    if (stale) find_diagonals();
    if (out.length() != nrows) out.resize(nrows, -1);
    if (work.length() < b) work.resize(b, -1);
    double* o = out.store();
    double* w = work.store();
    for (int k = 1; k <= nb; ++k) {
        const int f = (k - 1) * b + 1;
        for (int g = f; g < f + b; ++g) {
            const const_row_view r = row(g);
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
            const const_row_view r = row(g);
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
