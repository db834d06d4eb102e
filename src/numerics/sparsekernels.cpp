// Built without non-call exceptions (see "Hot loops" in CONTRIBUTING.md):
// nothing here may have a cleanup. Every row is summed in the same order
// whichever worker runs it, so results do not depend on the worker count.
#include "numerics/sparsekernels.h"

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
constexpr std::uint64_t wait_least = 1u << 7;

// The rows that row i reads: positions first_read .. while reads, by step;
// the position where they end holds the diagonal.
template <bool forward> inline int first_read(const sparse_header& h)
{
    return forward ? 1 : h.len;
}
template <bool forward> inline bool reads(const std::int32_t* c, int p, int len, int i)
{
    if constexpr (forward)
        return p <= len && c[p] < i;
    else
        return p >= 1 && c[p] > i;
}
template <bool forward> inline int step(int p)
{
    return forward ? p + 1 : p - 1;
}

// Rows may be solved by two shares at once (both write the same bits), so
// the elements of the result are read and written as relaxed atomics.
inline double result(const sweep_share& s, int c)
{
    return std::atomic_ref<double>(s.o[c]).load(std::memory_order_relaxed);
}

inline bool solved(const sweep_share& s, int c)
{
    return s.done[c].load(std::memory_order_acquire) == s.stamp;
}

// Row i from the rows it reads, all solved: as in the serial sweep.
template <bool forward> inline void solve_row(const sweep_share& s, int i)
{
    const std::int32_t* c = s.cols + s.h[i].start;
    const double* v = s.vals + s.h[i].start;
    const int len = s.h[i].len;
    double sum = 0.0;
    int p = first_read<forward>(s.h[i]);
    for (; reads<forward>(c, p, len, i); p = step<forward>(p))
        sum += v[p] * result(s, c[p]);
    std::atomic_ref<double>(s.o[i]).store((s.x[i] - sum) * v[p], std::memory_order_relaxed);
    s.done[i].store(s.stamp, std::memory_order_release);
}

// Solves row root and, first, every row it needs that is not solved yet,
// depth first with the stack (row, next position) of the share: each row on
// it lies in an earlier level than the one above it, so it never holds more
// rows than there are levels. 0, or why it stopped.
template <bool forward> int solve_with_reads(const sweep_share& s, int root, std::int32_t* stack)
{
    int top = 1;
    stack[0] = root;
    stack[1] = first_read<forward>(s.h[root]);
    while (top > 0) {
        if (s.failed->load(std::memory_order_relaxed) != 0) return sparsekernels::sweep_failed;
        const int i = stack[2 * top - 2];
        int p = stack[2 * top - 1];
        const std::int32_t* c = s.cols + s.h[i].start;
        const int len = s.h[i].len;
        while (reads<forward>(c, p, len, i) && solved(s, c[p]))
            p = step<forward>(p);
        if (reads<forward>(c, p, len, i)) {
            if (top >= s.order.levels) return sparsekernels::sweep_overrun;
            stack[2 * top - 1] = step<forward>(p);
            stack[2 * top] = c[p];
            stack[2 * top + 1] = first_read<forward>(s.h[c[p]]);
            ++top;
            continue;
        }
        if (!solved(s, i)) solve_row<forward>(s, i);
        --top;
    }
    return 0;
}

// Row c, which the share needs now: waited for a little, then solved here.
template <bool forward>
int await_or_solve(const sweep_share& s, int c, std::int32_t* stack, std::uint64_t& budget)
{
    const std::uint64_t start = ticks();
    while (!solved(s, c)) {
        if (s.failed->load(std::memory_order_relaxed) != 0) return sparsekernels::sweep_failed;
        if (ticks() - start > budget) {
            budget = budget / 2 > wait_least ? budget / 2 : wait_least;
            return solve_with_reads<forward>(s, c, stack);
        }
        relax();
    }
    budget = budget * 2 < wait_most ? budget * 2 : wait_most;
    return 0;
}

template <bool forward> int run_share(const sweep_share& s, int share)
{
    std::int32_t* stack = s.stacks + 2LL * (s.order.levels + 1) * share;
    std::uint64_t budget = wait_most;
    for (int l = 0; l < s.order.levels; ++l) {
        if (s.failed->load(std::memory_order_relaxed) != 0) return sparsekernels::sweep_failed;
        const long long lo = s.order.level_start[l];
        const long long count = s.order.level_start[l + 1] - lo;
        const long long from = lo + count * share / s.shares;
        const long long to = lo + count * (share + 1) / s.shares;
        for (long long q = from; q < to; ++q) {
            const int i = s.order.rows[q];
            if (solved(s, i)) continue; // another share needed it first
            const std::int32_t* c = s.cols + s.h[i].start;
            const double* v = s.vals + s.h[i].start;
            const int len = s.h[i].len;
            double sum = 0.0;
            int p = first_read<forward>(s.h[i]);
            for (; reads<forward>(c, p, len, i); p = step<forward>(p)) {
                if (!solved(s, c[p])) {
                    const int why = await_or_solve<forward>(s, c[p], stack, budget);
                    if (why != 0) return why;
                }
                sum += v[p] * result(s, c[p]);
            }
            std::atomic_ref<double>(s.o[i]).store((s.x[i] - sum) * v[p], std::memory_order_relaxed);
            s.done[i].store(s.stamp, std::memory_order_release);
        }
    }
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
    const std::int32_t* c = cols + h[i].start;
    const double* v = vals + h[i].start;
    const int n = h[i].len;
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
        double s = 0.0;
        int p = 1;
        for (; p <= len && c[p] < i; ++p)
            s += v[p] * o[c[p]];
        if (p > len || c[p] != i) return i;
        o[i] = (x[i] - s) * v[p];
    }
    return 0;
}

int sparsekernels::ic_backward(const sparse_header* h, const std::int32_t* cols, const double* vals,
                               double* o, const double* x, int n)
{
    for (int i = n; i >= 1; --i) {
        const std::int32_t* c = cols + h[i].start;
        const double* v = vals + h[i].start;
        double s = 0.0;
        int p = h[i].len;
        for (; p >= 1 && c[p] > i; --p)
            s += v[p] * o[c[p]];
        if (p < 1 || c[p] != i) return i;
        o[i] = (x[i] - s) * v[p];
    }
    return 0;
}

int sparsekernels::ic_forward_share(const sweep_share& s, int share)
{
    return run_share<true>(s, share);
}

int sparsekernels::ic_backward_share(const sweep_share& s, int share)
{
    return run_share<false>(s, share);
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
