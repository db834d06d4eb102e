// Built without non-call exceptions (see "Hot loops" in CONTRIBUTING.md):
// nothing here may have a cleanup. Every row is summed in the same order
// whichever worker runs it, so results do not depend on the worker count.
#include "numerics/sparsekernels.h"

#include "baselib/prefetch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace {

using sparsekernels::sweep_share;

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A clock for the short waits of the shared sweeps: the time-stamp counter
// where there is one, else the count of calls (one per pause).
inline std::uint64_t ticks()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    static thread_local std::uint64_t calls = 0;
    return calls += 64;
#endif
}

// How long a share waits for a row of another before it solves the row
// itself, in ticks: doubled after a wait that the row ended (its share is
// running), halved down to the least after one that ran out (its share is
// slow or not running), so that a share that is not running costs the others
// only a short wait per level.
constexpr std::uint64_t wait_most = 1u << 14;
constexpr std::uint64_t wait_least = 1u << 9;

// Results are read and written as relaxed atomics: a block may be solved by
// two shares at once, and both write the same bits. The stamps of the blocks
// order them: a block's stamp is stored (release) after its results, and
// read (acquire) before a block that reads it is solved.
inline double result(const sweep_share& s, std::int32_t q)
{
    return std::atomic_ref<double>(s.r[q]).load(std::memory_order_relaxed);
}

inline bool solved(const sweep_share& s, std::int32_t b)
{
    return s.done[static_cast<std::int64_t>(b) * s.done_step].load(std::memory_order_acquire) ==
           s.stamp;
}

inline std::int32_t block_first(const sweep_share& s, std::int32_t b)
{
    return s.order.block_start ? s.order.block_start[b] : b;
}

// The vectors of a sweep taken into locals once: the stores of the results
// would otherwise make the compiler read them again per row.
struct sweep_view
{
    const std::int64_t* at;
    const std::int32_t* from;
    const double* coef;
    const std::int32_t* rows;
    const double* x;
    const double* x_by_row;
    std::int64_t xstep;
    double* r;
    double* out;
    std::int32_t row_step;
    const std::int32_t* runs;
    std::int32_t row_base;
    explicit sweep_view(const sweep_share& s)
        : at(s.order.at), from(s.order.from), coef(s.order.coef), rows(s.order.rows), x(s.x),
          x_by_row(s.x_by_row), xstep(s.xstep), r(s.r), out(s.out_by_row),
          row_step(s.order.row_step), runs(s.order.runs), row_base(s.order.row_base)
    {
    }
};

// Position q as the serial sweep solves its row from its right side rhs,
// every position it reads solved; `row` is its row, where the result goes
// by row as well. The result put last (v, at position v_at) is taken from a
// register rather than read back: in a block each row reads the one before,
// and the read back would lengthen the chain from row to row. With by_row,
// q indexes the row-order copy, r and from are by row (v_at a row), and the
// result goes to r[row] only.
template <bool out_by_row, bool by_row>
[[gnu::always_inline]] inline void solve_position(const std::int64_t* at, const std::int32_t* from,
                                                  const double* coef, double rhs, double* r,
                                                  double* out, std::int32_t q, std::int32_t row,
                                                  double& v, std::int32_t& v_at)
{
    const std::int64_t end = at[q + 1] - 1; // the diagonal
    double sum = rhs;
    for (std::int64_t k = at[q]; k < end; ++k) {
        const std::int32_t c = from[k];
        sum -= coef[k] *
               (c == v_at ? v : std::atomic_ref<double>(r[c]).load(std::memory_order_relaxed));
    }
    v = sum * coef[end];
    v_at = by_row ? row : q;
    std::atomic_ref<double>(r[v_at]).store(v, std::memory_order_relaxed);
    if (out_by_row) std::atomic_ref<double>(out[row]).store(v, std::memory_order_relaxed);
}

// The positions first .. past-1 of a block in order. The vectors are taken
// into locals: the stores of the results would otherwise make the compiler
// read them again from the view per position. With runs (the order's
// row_step not 0) the rows of the block follow from its first, unread.
template <bool in_by_row, bool out_by_row, bool runs>
void solve_positions(const sweep_view& w, std::int32_t first, std::int32_t past, double& last,
                     std::int32_t& last_q)
{
    const std::int64_t* const at = w.at;
    const std::int32_t* const from = w.from;
    const double* const coef = w.coef;
    const std::int32_t* const rows = w.rows;
    const double* const x = w.x;
    const double* const x_by_row = w.x_by_row;
    const std::int64_t xstep = w.xstep;
    double* const r = w.r;
    double* const out = w.out;
    const std::int32_t step = w.row_step;
    std::int32_t row = runs ? rows[first] : 0;
    double v = last;
    std::int32_t v_at = last_q;
    for (std::int32_t q = first; q < past; ++q) {
        const std::int32_t i = runs ? row : (in_by_row || out_by_row ? rows[q] : 0);
        const double rhs = in_by_row ? x_by_row[i] : x[q * xstep];
        solve_position<out_by_row, false>(at, from, coef, rhs, r, out, q, i, v, v_at);
        if (runs) row += step;
    }
    last = v;
    last_q = v_at;
}

// The four forms of the right side and the result, with rows followed or
// read.
template <bool runs>
void solve_span(const sweep_view& w, std::int32_t first, std::int32_t past, double& last,
                std::int32_t& last_q)
{
    if (w.x_by_row) {
        if (w.out)
            solve_positions<true, true, runs>(w, first, past, last, last_q);
        else
            solve_positions<true, false, runs>(w, first, past, last, last_q);
    } else if (w.out) {
        solve_positions<false, true, runs>(w, first, past, last, last_q);
    } else {
        solve_positions<false, false, false>(w, first, past, last, last_q);
    }
}

// The indices first .. past-1 of the row-order copy in order, by row alone
// (see solve_positions; last_row a row).
void solve_run(const sweep_view& w, std::int32_t first, std::int32_t past, double& last,
               std::int32_t& last_row)
{
    const std::int64_t* const at = w.at;
    const std::int32_t* const from = w.from;
    const double* const coef = w.coef;
    const double* const x = w.x_by_row;
    double* const r = w.r;
    const std::int32_t step = w.row_step;
    std::int32_t row = w.row_base + step * first;
    double v = last;
    std::int32_t v_at = last_row;
    for (std::int32_t t = first; t < past; ++t) {
        solve_position<false, true>(at, from, coef, x[row], r, nullptr, t, row, v, v_at);
        row += step;
    }
    last = v;
    last_row = v_at;
}

// Block b, the blocks it reads all solved; then its stamp.
inline void solve_block(const sweep_share& s, const sweep_view& w, std::int32_t b, double& last,
                        std::int32_t& last_q)
{
    const std::int32_t first = block_first(s, b);
    const std::int32_t past = block_first(s, b + 1);
    if (w.runs)
        solve_run(w, w.runs[b], w.runs[b] + (past - first), last, last_q);
    else if (w.row_step != 0)
        solve_span<true>(w, first, past, last, last_q);
    else
        solve_span<false>(w, first, past, last, last_q);
    s.done[static_cast<std::int64_t>(b) * s.done_step].store(s.stamp, std::memory_order_release);
}

// The lines of a[lo] .. a[hi - 1] asked for ahead of use: a share's next block lies elsewhere in
// the level order and its rows elsewhere in the vectors by row, where the processor does not look
// ahead by itself.
template <typename T> inline void prefetch_range(const T* a, std::int64_t lo, std::int64_t hi)
{
    if (hi <= lo) return;
    const char* p = reinterpret_cast<const char*>(a + lo);
    const char* e = reinterpret_cast<const char*>(a + hi);
    for (; p < e; p += 64)
        prefetch(p);
    prefetch(e - 1);
}

// Everything block b reads but the results of other positions, and the
// lines its results go to by row, asked for before it is solved.
void prefetch_block(const sweep_view& w, const std::int32_t* block_start, std::int32_t b)
{
    std::int32_t first = block_start ? block_start[b] : b;
    std::int32_t past = block_start ? block_start[b + 1] : b + 1;
    if (w.runs) { // indices of the row-order copy
        past = w.runs[b] + (past - first);
        first = w.runs[b];
    }
    prefetch_range(w.at, first, past + 1);
    const std::int64_t lo = w.at[first], hi = w.at[past];
    prefetch_range(w.from, lo, hi);
    prefetch_range(w.coef, lo, hi);
    if ((w.x_by_row || w.out) && w.row_step != 0) {
        const std::int32_t a = w.runs ? w.row_base + w.row_step * first : w.rows[first];
        const std::int32_t z = a + w.row_step * (past - 1 - first);
        const std::int32_t low = std::min(a, z), high = std::max(a, z) + 1;
        if (w.x_by_row) prefetch_range(w.x_by_row, low, high);
        if (w.out) prefetch_range(w.out, low, high);
        if (w.runs) prefetch_range(w.r, low, high);
    }
    if (!w.x_by_row) {
        const std::int64_t a = first * w.xstep, z = (past - 1) * w.xstep;
        prefetch_range(w.x, std::min(a, z), std::max(a, z) + 1);
    }
}

// The blocks that sweep_share_run deals to a share, in the order it takes
// them: next() moves to the next one (b), false after the last.
struct share_blocks
{
    const sweep_order& order;
    int share, shares;
    int l = -1;
    std::int32_t b = 0, last = 0;
    share_blocks(const sweep_order& o, int sh, int all) : order(o), share(sh), shares(all) {}
    bool next()
    {
        if (++b < last) return true;
        while (++l < order.levels) {
            const long long lo = order.level_start[l];
            const long long count = order.level_start[l + 1] - lo;
            b = static_cast<std::int32_t>(lo + count * share / shares);
            last = static_cast<std::int32_t>(lo + count * (share + 1) / shares);
            if (b < last) return true;
        }
        l = order.levels;
        return false;
    }
};

// What a share keeps while it sweeps: its progress count (none without
// counts) and what it has counted, how long it waits for a block before it
// looks at the block's share, and the share it last found standing still
// with that share's count then (-1: none), whose blocks it then takes at
// once while that count stays.
struct share_state
{
    std::atomic<std::uint32_t>* mine;
    std::uint32_t counted;
    std::uint64_t budget;
    int still_share = -1;
    std::uint32_t still_count = 0;
    // One more block solved here, its own or another's: a share that solves
    // blocks for another is running, and the shares waiting for it wait on.
    void solved_one()
    {
        if (mine) mine->store(++counted, std::memory_order_relaxed);
    }
};

// Solves block root and, first, every block it reads that is not solved yet,
// depth first with the stack (block, next read) of the share: each block on
// it is read by the one above, in an earlier level, so it never holds more
// than the levels. 0, or why it stopped.
int solve_with_reads(const sweep_share& s, std::int32_t root, std::int32_t* stack, share_state& st)
{
    const std::int32_t* dep_at = s.order.dep_at;
    const std::int32_t* deps = s.order.deps;
    const sweep_view w(s);
    double last = 0.0;
    std::int32_t last_q = -1;
    int top = 1;
    stack[0] = root;
    stack[1] = 0; // reads counted from dep_at[b]
    while (top > 0) {
        if (s.failed->load(std::memory_order_relaxed) != 0) return sparsekernels::sweep_failed;
        const std::int32_t b = stack[2 * top - 2];
        const std::int32_t end = dep_at[b + 1];
        std::int32_t k = dep_at[b] + stack[2 * top - 1];
        while (k < end && solved(s, deps[k]))
            ++k;
        if (k < end) {
            if (top > s.order.levels) return sparsekernels::sweep_overrun;
            stack[2 * top - 1] = k + 1 - dep_at[b];
            stack[2 * top] = deps[k];
            stack[2 * top + 1] = 0;
            ++top;
            continue;
        }
        if (!solved(s, b)) {
            solve_block(s, w, b, last, last_q);
            st.solved_one();
        }
        --top;
    }
    return 0;
}

// The last of the n ascending entries of a at or before v (0 when none is).
std::int32_t last_at_or_before(const std::int32_t* a, std::int32_t n, std::int32_t v)
{
    const std::int32_t k = static_cast<std::int32_t>(std::upper_bound(a, a + n, v) - a);
    return k > 0 ? k - 1 : 0;
}

} // namespace

int sparsekernels::sweep_block_owner(const sweep_order& order, int shares, std::int32_t b)
{
    const std::int32_t* level_start = order.level_start;
    const std::int32_t lo = last_at_or_before(level_start, order.levels, b);
    const long long first = level_start[lo];
    const long long count = level_start[lo + 1] - first;
    const long long t = b - first;
    int o = static_cast<int>(t * shares / count);
    while (o + 1 < shares && count * (o + 1) / shares <= t)
        ++o;
    while (o > 0 && count * o / shares > t)
        --o;
    return o;
}

int sparsekernels::sweep_owner(const sweep_order& order, int shares, std::int32_t c)
{
    const std::int32_t b =
        order.block_start ? last_at_or_before(order.block_start, order.level_start[order.levels], c)
                          : c;
    return sweep_block_owner(order, shares, b);
}

namespace {

// Block c, which the share needs now: waited for while its share makes
// progress (or, without counts, a little), then solved here. A share found
// standing still once is not waited for again while its count stays: its
// thread has lost its core, and every block of it that others need costs a
// wait otherwise.
// Out of line: kept out of the loop of a share, whose registers it would take.
[[gnu::noinline, gnu::cold]] int await_or_solve(const sweep_share& s, std::int32_t c,
                                                std::int32_t* stack, share_state& st)
{
    std::uint64_t start = ticks();
    int owner = -1; // the share of c, once looked up
    std::uint32_t seen = 0;
    if (s.progress && st.still_share >= 0) {
        owner = sparsekernels::sweep_block_owner(s.order, s.shares, c);
        seen = s.progress[owner].count.load(std::memory_order_relaxed);
        if (owner == st.still_share && seen == st.still_count)
            return solve_with_reads(s, c, stack, st);
    }
    while (!solved(s, c)) {
        if (s.failed->load(std::memory_order_relaxed) != 0) return sparsekernels::sweep_failed;
        const std::uint64_t now = ticks();
        if (now - start > st.budget) {
            if (s.progress) {
                // Looked up only now: most waits end sooner.
                if (owner < 0) {
                    owner = sparsekernels::sweep_block_owner(s.order, s.shares, c);
                    seen = s.progress[owner].count.load(std::memory_order_relaxed);
                    start = now;
                    continue;
                }
                const std::uint32_t p = s.progress[owner].count.load(std::memory_order_relaxed);
                if (p != seen) { // its share is running: wait on
                    seen = p;
                    start = now;
                    continue;
                }
                st.still_share = owner;
                st.still_count = p;
            }
            st.budget = st.budget / 2 > wait_least ? st.budget / 2 : wait_least;
            return solve_with_reads(s, c, stack, st);
        }
        relax();
    }
    st.budget = st.budget * 2 < wait_most ? st.budget * 2 : wait_most;
    return 0;
}

} // namespace

int sparsekernels::lower_position(const std::int32_t* idx, int lo, int len, int c)
{
    int hi = len + 1; // the answer lies in lo..hi
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (idx[mid] < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int sparsekernels::add_sorted(const std::int32_t* idx, double* val, int len, const std::int32_t* c,
                              const double* x, const std::int32_t* order, int from, int m)
{
    int p = 1;
    for (int q = from; q < m; ++q) {
        const int k = order[q];
        const int col = c[k];
        while (p <= len && idx[p] < col)
            ++p;
        if (p > len || idx[p] != col) return q;
        val[p] += x[k];
    }
    return m;
}

namespace {

// Row i . x, four entries at a time.
inline double row_times(const sparse_header* h, const std::int32_t* cols, const double* vals,
                        const double* x, int i)
{
    return sparsekernels::row_dot(cols + h[i].start, vals + h[i].start, h[i].len, x);
}

} // namespace

void sparsekernels::mv_rows(const sparse_header* h, const std::int32_t* cols, const double* vals,
                            double* y, const double* x, int a, int b)
{
    for (int i = a; i <= b; ++i)
        y[i] = row_times(h, cols, vals, x, i);
}

double sparsekernels::mv_rows_dot(const sparse_header* h, const std::int32_t* cols,
                                  const double* vals, double* y, const double* x, int a, int b)
{
    double s = 0.0;
    for (int i = a; i <= b; ++i) {
        y[i] = row_times(h, cols, vals, x, i);
        s += x[i] * y[i];
    }
    return s;
}

double sparsekernels::residual_rows(const sparse_header* h, const std::int32_t* cols,
                                    const double* vals, double* r, const double* x,
                                    const double* rhs, int a, int b)
{
    double s = 0.0;
    for (int i = a; i <= b; ++i) {
        r[i] = rhs[i] - row_times(h, cols, vals, x, i);
        s += r[i] * r[i];
    }
    return s;
}

void sparsekernels::mtv_rows(const sparse_header* h, const std::int32_t* cols, const double* vals,
                             double* out, const double* x, int a, int b, int n)
{
    for (int i = 1; i <= n; ++i)
        out[i] = 0.0;
    for (int i = a; i <= b; ++i) {
        const std::int32_t* c = cols + h[i].start;
        const double* v = vals + h[i].start;
        const int len = h[i].len;
        const double xi = x[i];
        int k = 1;
        for (; k + 3 <= len; k += 4) {
            out[c[k]] += v[k] * xi;
            out[c[k + 1]] += v[k + 1] * xi;
            out[c[k + 2]] += v[k + 2] * xi;
            out[c[k + 3]] += v[k + 3] * xi;
        }
        for (; k <= len; ++k)
            out[c[k]] += v[k] * xi;
    }
}

int sparsekernels::ic_forward(const sparse_header* h, const std::int32_t* cols, const double* vals,
                              double* o, const double* x, int n)
{
    for (int i = 1; i <= n; ++i) {
        const std::int32_t* c = cols + h[i].start;
        const double* v = vals + h[i].start;
        const int len = h[i].len;
        double s = x[i];
        int p = 1;
        for (; p <= len && c[p] < i; ++p)
            s -= v[p] * o[c[p]];
        if (p > len || c[p] != i) return i;
        o[i] = s * v[p];
    }
    return 0;
}

int sparsekernels::ic_backward(const sparse_header* h, const std::int32_t* cols, const double* vals,
                               double* o, const double* x, int n)
{
    for (int i = n; i >= 1; --i) {
        const std::int32_t* c = cols + h[i].start;
        const double* v = vals + h[i].start;
        double s = x[i];
        int p = h[i].len;
        for (; p >= 1 && c[p] > i; --p)
            s -= v[p] * o[c[p]];
        if (p < 1 || c[p] != i) return i;
        o[i] = s * v[p];
    }
    return 0;
}

namespace {

template <bool forward>
void stream_rows(const sparsekernels::sweep_stream& s, double* o, const double* x)
{
    const std::int64_t* at = s.at;
    const std::int32_t* from = s.from;
    const double* coef = s.coef;
    const int n = s.n;
    // The row solved last, kept in a register: the next row reads it as its
    // last term, and reading it back from o would lengthen the chain from
    // row to row.
    double last = 0.0;
    int last_row = -1;
    for (int t = 1; t <= n; ++t) {
        const int i = forward ? t : n + 1 - t;
        const std::int64_t end = at[t + 1] - 1; // the diagonal
        double sum = x[i];
        for (std::int64_t k = at[t]; k < end; ++k)
            sum -= coef[k] * (from[k] == last_row ? last : o[from[k]]);
        last = sum * coef[end];
        last_row = i;
        o[i] = last;
    }
}

} // namespace

void sparsekernels::ic_stream(const sweep_stream& s, double* o, const double* x)
{
    if (s.forward)
        stream_rows<true>(s, o, x);
    else
        stream_rows<false>(s, o, x);
}

int sparsekernels::sweep_share_run(const sweep_share& s, int share)
{
    std::int32_t* stack = s.stacks + 2LL * (s.order.levels + 1) * share;
    const std::int32_t* dep_at = s.order.dep_at;
    const std::int32_t* deps = s.order.deps;
    const sweep_view w(s);
    double result_put = 0.0;
    std::int32_t put_at = -1; // no result put yet
    std::atomic<std::uint32_t>* mine = s.progress ? &s.progress[share].count : nullptr;
    // Going on from the last sweep's count, so that every store changes it.
    share_state st{mine, mine ? mine->load(std::memory_order_relaxed) : 0, wait_most};
    // The blocks of the share, fetched two ahead of the one it solves.
    share_blocks ahead(s.order, share, s.shares);
    for (int k = 0; k < 2 && ahead.next(); ++k)
        prefetch_block(w, s.order.block_start, ahead.b);
    for (int l = 0; l < s.order.levels; ++l) {
        if (s.failed->load(std::memory_order_relaxed) != 0) return sweep_failed;
        const long long lo = s.order.level_start[l];
        const long long count = s.order.level_start[l + 1] - lo;
        const auto first = static_cast<std::int32_t>(lo + count * share / s.shares);
        const auto last = static_cast<std::int32_t>(lo + count * (share + 1) / s.shares);
        for (std::int32_t b = first; b < last; ++b) {
            if (ahead.next()) prefetch_block(w, s.order.block_start, ahead.b);
            if (solved(s, b)) continue; // another share needed it first
            for (std::int32_t k = dep_at[b]; k < dep_at[b + 1]; ++k) {
                if (solved(s, deps[k])) continue;
                const int why = await_or_solve(s, deps[k], stack, st);
                if (why != 0) return why;
            }
            solve_block(s, w, b, result_put, put_at);
            st.solved_one();
        }
    }
    return 0;
}

void sparsekernels::sweep_gather(double* to, const double* x, const std::int32_t* rows, int a,
                                 int b)
{
    for (int q = a; q <= b; ++q)
        to[q] = x[rows[q]];
}

void sparsekernels::sweep_scatter(double* o, const double* r, const std::int32_t* rows, int a,
                                  int b)
{
    for (int q = a; q <= b; ++q)
        o[rows[q]] = r[q];
}

double sparsekernels::rowdot(const sparse_header& ri, const sparse_header& rc,
                             const std::int32_t* cols, const double* vals, int limit, int* stop)
{
    const std::int32_t* ci = cols + ri.start;
    const std::int32_t* cc = cols + rc.start;
    const double* vi = vals + ri.start;
    const double* vc = vals + rc.start;
    const int li = ri.len;
    const int lc = rc.len;
    double s = 0.0;
    int a = 1;
    int b = 1;
    for (; a <= li && ci[a] < limit; ++a) {
        while (b <= lc && cc[b] < ci[a])
            ++b;
        if (b <= lc && cc[b] == ci[a]) s += vi[a] * vc[b];
    }
    *stop = a;
    return s;
}
