// Built without non-call exceptions (see "Hot loops" in CONTRIBUTING.md):
// nothing here may have a cleanup. Every row is summed in the same order
// whichever worker runs it, so results do not depend on the worker count.
#include "numerics/sparsekernels.h"

#include <sched.h>

namespace {

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until row c is solved in this sweep; false when the sweep failed. A
// long wait yields the core, in case the worker that owns c is not running.
inline bool await(const sparsekernels::sweep_share& s, int c)
{
    int spins = 0;
    while (s.done[c].load(std::memory_order_acquire) != s.stamp) {
        if (s.failed->load(std::memory_order_relaxed) != 0) return false;
        if (++spins < 4000)
            relax();
        else
            sched_yield();
    }
    return true;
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

void sparsekernels::ic_forward_share(const sweep_share& s, int share)
{
    for (int l = 0; l < s.order.levels; ++l) {
        const long long lo = s.order.level_start[l];
        const long long count = s.order.level_start[l + 1] - lo;
        const long long from = lo + count * share / s.shares;
        const long long to = lo + count * (share + 1) / s.shares;
        for (long long q = from; q < to; ++q) {
            const int i = s.order.rows[q];
            const std::int32_t* c = s.cols + s.h[i].start;
            const double* v = s.vals + s.h[i].start;
            const int len = s.h[i].len;
            double sum = 0.0;
            int p = 1;
            for (; p <= len && c[p] < i; ++p) {
                if (!await(s, c[p])) return;
                sum += v[p] * s.o[c[p]];
            }
            s.o[i] = (s.x[i] - sum) * v[p];
            s.done[i].store(s.stamp, std::memory_order_release);
        }
    }
}

void sparsekernels::ic_backward_share(const sweep_share& s, int share)
{
    for (int l = 0; l < s.order.levels; ++l) {
        const long long lo = s.order.level_start[l];
        const long long count = s.order.level_start[l + 1] - lo;
        const long long from = lo + count * share / s.shares;
        const long long to = lo + count * (share + 1) / s.shares;
        for (long long q = from; q < to; ++q) {
            const int i = s.order.rows[q];
            const std::int32_t* c = s.cols + s.h[i].start;
            const double* v = s.vals + s.h[i].start;
            double sum = 0.0;
            int p = s.h[i].len;
            for (; p >= 1 && c[p] > i; --p) {
                if (!await(s, c[p])) return;
                sum += v[p] * s.o[c[p]];
            }
            s.o[i] = (s.x[i] - sum) * v[p];
            s.done[i].store(s.stamp, std::memory_order_release);
        }
    }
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
