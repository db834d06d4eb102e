// The multigrid hierarchy and its cycle. Set-up and cycle loops run in
// amgkernels; the functions here size the storage, check and dispatch. Rows
// are shared out over the pool for the long levels; the cycle's kernels sum
// nothing across rows, so its results are the same bits for any worker count.
#include "numerics/amgprecon.h"

#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "numerics/SparseMx.h"
#include "numerics/amgkernels.h"
#include "numerics/dmatrix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace {

// Rows below which a level's loops run on the calling thread alone.
constexpr int pooled_rows = 8192;
// Power steps of the estimate of rho(D^-1 A), and its safety factor. The
// estimate comes from below, and a Chebyshev interval that ends short of
// rho lets the highest modes grow: with 12 steps and 1.1 the P2 Laplacian
// of 1e6 unknowns on an unstructured mesh got 1.55 for 1.8 and took 220
// PCG iterations in place of 20.
constexpr int power_steps = 30;
constexpr double rho_margin = 1.2;
// Lanczos steps of the estimate of a symmetric level, and its safety
// factor. The largest Ritz value comes from below too, but far nearer than
// the power steps' for as many products: 12 steps and 1.1 put the end of
// the interval 6-10% above rho where 30 power steps and 1.2 put it 11-17%
// above, and the set-up of the P2 Laplacian at 2e5 unknowns takes a
// quarter fewer instructions. A general matrix takes Arnoldi steps (below).
constexpr int lanczos_steps = 12;
constexpr double lanczos_margin = 1.1;
// Arnoldi steps of the estimate of a level of a general matrix, and its
// safety factor. The largest modulus of the Ritz values of 12 steps came as
// near rho(D^-1 A) as 30 power steps (the three convected fields at 1e5
// unknowns keep their 9 Bicgstab iterations) for 12 products in place of
// 30. Far from a normal matrix it too falls short (by a tenth on a coarse
// level of a convection): the power steps' factor stays.
constexpr int arnoldi_steps = 12;
constexpr double arnoldi_margin = 1.2;
// Power steps of a refresh, started from the dominant vector of the last
// estimate: the step matrices of nearby weights share their highest modes,
// so these steps carry on the earlier ones rather than start again.
constexpr int refresh_steps = 10;
// The Chebyshev interval is [hi / ratio, hi]. The smoother need only damp
// what the coarse levels do not correct; the narrower interval damps that
// part harder for the same passes: with 7 in place of 30 the P2 Laplacian of
// 1e6 unknowns took 14 PCG iterations in place of 20, the heat equation's
// step matrices at 2e5 unknowns 8.4 in place of 11, plane elasticity 20 in
// place of 24 (5 and 10 took a few more than 7).
constexpr double cheb_ratio = 7.0;

// Storage that the products fill whole: made without being cleared, and
// grown in place where the allocator can (the coarse matrices are put
// together block by block without a second copy).
template <class T> class raw_array
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    void reset(std::size_t n)
    {
        p.reset();
        count = 0;
        grow(n);
    }
    void grow(std::size_t n)
    {
        if (n == 0) {
            p.reset();
        } else {
            void* q = std::realloc(p.get(), n * sizeof(T));
            if (!q) throw std::bad_alloc();
            static_cast<void>(p.release());
            p.reset(static_cast<T*>(q));
        }
        count = n;
    }
    T* data() { return p.get(); }
    const T* data() const { return p.get(); }
    T& operator[](std::size_t i) { return p.get()[i]; }
    const T& operator[](std::size_t i) const { return p.get()[i]; }
    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    std::size_t capacity() const { return count; }

private:
    struct release_block
    {
        void operator()(T* q) const { std::free(q); }
    };
    std::unique_ptr<T, release_block> p; // owned
    std::size_t count = 0;
};

// A matrix in the block form of SparseMx: headers 0..n, entries from 1.
struct mg_csr
{
    int n = 0;
    std::vector<sparse_header> h;
    raw_array<std::int32_t> c; // entry 0 unused
    raw_array<double> v;       // entry 0 unused

    // Lays out n rows of the given lengths (len[1..n]) one after another.
    void lay_out(int rows, const std::int32_t* len)
    {
        n = rows;
        h.assign(static_cast<std::size_t>(rows) + 1, sparse_header{});
        std::int64_t at = 0;
        for (int i = 1; i <= rows; ++i) {
            h[i].start = at;
            h[i].len = len[i];
            h[i].cap = len[i];
            at += len[i];
        }
        c.reset(static_cast<std::size_t>(at) + 1);
        v.reset(static_cast<std::size_t>(at) + 1);
    }
    std::int64_t entries() const { return c.empty() ? 0 : static_cast<std::int64_t>(c.size()) - 1; }
    std::int64_t bytes() const
    {
        return static_cast<std::int64_t>(h.capacity() * sizeof(sparse_header) +
                                         c.capacity() * sizeof(std::int32_t) +
                                         v.capacity() * sizeof(double));
    }
    void clear() { *this = mg_csr(); }
};

// The kinds of rows 1..n when they come in turn, the A rows of each node
// one of every kind in the same order (kind[i] = kind[i - A]); 0 otherwise.
int kinds_in_turn(const std::int32_t* kind, int n)
{
    if (!kind || n < 4) return 0;
    int A = 1;
    while (A < n && kind[A + 1] != kind[1])
        ++A;
    if (A < 2 || A == n || n % A != 0) return 0;
    for (int i = A + 1; i <= n; ++i)
        if (kind[i] != kind[i - A]) return 0;
    return A;
}

// The graph of the nodes of aggregate_nodes: node I links node J with the
// sum of the couplings between rows of one kind of the two. Fixed is A
// where the compiler may know it (two or three kinds), 0 otherwise. A node
// marks the nodes it has seen with its own number, so no pass clears them.
template <int Fixed>
void link_nodes(const sparse_header* h, const std::int32_t* c, const double* v, int n, int kinds,
                const std::int32_t* kind, mg_csr& nodes)
{
    const int A = Fixed > 0 ? Fixed : kinds;
    const int m = n / A;
    std::vector<std::int32_t> len(static_cast<std::size_t>(m) + 1, 0);
    std::vector<std::int32_t> at(static_cast<std::size_t>(m) + 1, 0);
    std::vector<std::int32_t> seen(static_cast<std::size_t>(m) + 1, 0);
    // Pass 1 counts each node's linked nodes, pass 2 adds their couplings.
    for (int pass = 1; pass <= 2; ++pass) {
        for (int I = 1; I <= m; ++I) {
            int count = 0;
            const std::int64_t out = pass == 2 ? nodes.h[I].start : 0;
            for (int i = (I - 1) * A + 1; i <= I * A; ++i) {
                const std::int64_t s = h[i].start;
                for (int k = 1; k <= h[i].len; ++k) {
                    const int j = c[s + k];
                    if (j > n || kind[j] != kind[i]) continue;
                    const int J = (j - 1) / A + 1;
                    if (seen[J] != I) {
                        seen[J] = I;
                        at[J] = ++count;
                        if (pass == 2) {
                            nodes.c[out + count] = J;
                            nodes.v[out + count] = 0.0;
                        }
                    }
                    if (pass == 2) nodes.v[out + at[J]] += v[s + k];
                }
            }
            if (pass == 1) len[I] = count;
        }
        if (pass == 1) {
            nodes.lay_out(m, len.data());
            std::fill(seen.begin(), seen.end(), 0);
        }
    }
}

// Renumbers aggregates 1..count of rows 1..n (agg 0: none) in the order of
// their first rows, so that a coarse level keeps its fine level's band
// whatever order made them.
void number_by_first(std::int32_t* agg, int n, int count)
{
    std::vector<std::int32_t> to(static_cast<std::size_t>(count) + 1, 0);
    int next = 0;
    for (int i = 1; i <= n; ++i) {
        const int g = agg[i];
        if (g > 0 && to[static_cast<std::size_t>(g)] == 0) to[static_cast<std::size_t>(g)] = ++next;
        if (g > 0) agg[i] = to[static_cast<std::size_t>(g)];
    }
}

// Aggregates of whole nodes, the rows of kinds in turn (A of them): the
// nodes are aggregated by the sum of their couplings between rows of one
// kind (the kinds' own operators added), and the rows of kind k of node
// aggregate g make coarse row (g - 1) A + k, whose kinds come in turn
// again. Every kind of a node thus coarsens alike, and a coarse row couples
// to the other kinds of its own aggregates, not to those of aggregates that
// overlap it. agg[1..n] zero on entry; returns the coarse rows.
int aggregate_nodes(const sparse_header* h, const std::int32_t* c, const double* v, const double* d,
                    double theta, int n, int A, const std::int32_t* kind, std::int32_t* agg,
                    const std::int32_t* visit)
{
    const int m = n / A;
    const auto node = [A](int i) { return (i - 1) / A + 1; };
    mg_csr nodes;
    if (A == 2)
        link_nodes<2>(h, c, v, n, A, kind, nodes);
    else if (A == 3)
        link_nodes<3>(h, c, v, n, A, kind, nodes);
    else
        link_nodes<0>(h, c, v, n, A, kind, nodes);
    std::vector<double> dn(static_cast<std::size_t>(m) + 1, 0.0);
    for (int i = 1; i <= n; ++i)
        dn[node(i)] += d[i];
    std::vector<std::int32_t> joined(static_cast<std::size_t>(m) + 1, 0);
    // The nodes in the order of their rows in visit.
    std::vector<std::int32_t> order;
    if (visit) {
        order.reserve(static_cast<std::size_t>(m) + 1);
        order.push_back(0);
        for (int t = 1; t <= n; ++t) {
            const int g = node(visit[t]);
            if (joined[static_cast<std::size_t>(g)] == 0) {
                joined[static_cast<std::size_t>(g)] = 1;
                order.push_back(g);
            }
        }
        std::fill(joined.begin(), joined.end(), 0);
    }
    const int count =
        amgkernels::aggregate(nodes.h.data(), nodes.c.data(), nodes.v.data(), dn.data(), theta, m,
                              joined.data(), nullptr, visit ? order.data() : nullptr);
    if (visit) number_by_first(joined.data(), m, count);
    for (int i = 1; i <= n; ++i) {
        const int g = joined[node(i)];
        agg[i] = g > 0 ? (g - 1) * A + (i - 1) % A + 1 : 0;
    }
    return count * A;
}

bool mg_serial(const ServicePool* pool, int n)
{
    return !pool || pool->workers() < 2 || pool->in_job() || n < pooled_rows;
}

// The loops of the cycle and the set-up over rows first..last.
struct mg_rows_job
{
    enum op_kind {
        cheb_start,
        cheb_residual,
        cheb_step,
        residual,
        restriction,
        prolong,
        power,
        block_cheb_start,
        block_cheb_residual,
        block_cheb_step,
        block_residual,
        block_restriction,
        block_prolong,
        cheb_pass,
        copy,
        block_cheb_first,
        block_cheb_pass,
        block_copy
    };
    op_kind op = cheb_start;
    const sparse_header* h = nullptr; // view
    const std::int32_t* c = nullptr;  // view
    const double* v = nullptr;        // view
    const double* dinv = nullptr;     // view
    double* x = nullptr;              // view
    double* d = nullptr;              // view
    double* r = nullptr;              // view
    const double* b = nullptr;        // view
    double p = 0.0, q = 0.0;
    double* partial = nullptr;        // view: per worker (power)
    const std::int32_t* lo = nullptr; // view: first row of P reaching each column (restrict)
    const std::int32_t* hi = nullptr; // view: last such row
    // The block loops: k vectors, xs[j], ds[j], rs[j] and bs[j] as x, d, r
    // and b above.
    int k = 0;
    double* const* xs = nullptr;       // view
    double* const* ds = nullptr;       // view
    double* const* rs = nullptr;       // view
    const double* const* bs = nullptr; // view
    // The fused passes: y (ys[j]) receives the new iterate, s is the start's
    // weight.
    double* y = nullptr;         // view
    double* const* ys = nullptr; // view
    double s = 0.0;
    bool keep = true; // whether a fused pass stores its step d (ds)
    // Strides of the block vectors (see amgkernels): sf of this level's,
    // sc of the coarse level's that a transfer reads or writes.
    int sf = 1, sc = 1;
};

// The rows of P that reach columns first..last.
void fine_span(const std::int32_t* lo, const std::int32_t* hi, int first, int last, int& fa,
               int& fb)
{
    fa = lo[first];
    fb = hi[first];
    for (int j = first + 1; j <= last; ++j) {
        fa = std::min(fa, lo[j]);
        fb = std::max(fb, hi[j]);
    }
}

void mg_rows_run(void* data, int first, int last, int worker)
{
    TraceGuard tg("amgprecon::mg_rows_run");
    const mg_rows_job& j = *static_cast<mg_rows_job*>(data);
    switch (j.op) {
    case mg_rows_job::cheb_start:
        amgkernels::cheb_start(j.dinv, j.x, j.d, j.b, j.q, first, last);
        return;
    case mg_rows_job::cheb_residual:
        amgkernels::cheb_residual(j.h, j.c, j.v, j.dinv, j.r, j.x, j.b, first, last);
        return;
    case mg_rows_job::cheb_step:
        amgkernels::cheb_step(j.x, j.d, j.r, j.p, j.q, first, last);
        return;
    case mg_rows_job::residual:
        amgkernels::residual(j.h, j.c, j.v, j.r, j.x, j.b, first, last);
        return;
    case mg_rows_job::restriction: {
        int fa = 0, fb = 0;
        fine_span(j.lo, j.hi, first, last, fa, fb);
        amgkernels::restrict_rows(j.h, j.c, j.v, j.r, j.b, fa, fb, first, last);
        return;
    }
    case mg_rows_job::prolong:
        amgkernels::prolong_add(j.h, j.c, j.v, j.x, j.b, first, last);
        return;
    case mg_rows_job::power:
        j.partial[worker] =
            amgkernels::scaled_product(j.h, j.c, j.v, j.dinv, j.r, j.b, j.s, first, last);
        return;
    case mg_rows_job::block_cheb_start:
        amgkernels::cheb_start_block(j.dinv, j.xs, j.ds, j.bs, j.q, j.k, j.sf, first, last);
        return;
    case mg_rows_job::block_cheb_residual:
        amgkernels::cheb_residual_block(j.h, j.c, j.v, j.dinv, j.rs, j.xs, j.bs, j.k, j.sf, first,
                                        last);
        return;
    case mg_rows_job::block_cheb_step:
        amgkernels::cheb_step_block(j.xs, j.ds, j.rs, j.p, j.q, j.k, j.sf, first, last);
        return;
    case mg_rows_job::block_residual:
        amgkernels::residual_block(j.h, j.c, j.v, j.rs, j.xs, j.bs, j.k, j.sf, first, last);
        return;
    case mg_rows_job::block_restriction: {
        int fa = 0, fb = 0;
        fine_span(j.lo, j.hi, first, last, fa, fb);
        amgkernels::restrict_rows_block(j.h, j.c, j.v, j.rs, j.bs, j.k, j.sc, j.sf, fa, fb, first,
                                        last);
        return;
    }
    case mg_rows_job::block_prolong:
        amgkernels::prolong_add_block(j.h, j.c, j.v, j.xs, j.bs, j.k, j.sf, j.sc, first, last);
        return;
    case mg_rows_job::cheb_pass:
        amgkernels::cheb_pass(j.h, j.c, j.v, j.dinv, j.d, j.y, j.x, j.b, j.p, j.q, j.keep, first,
                              last);
        return;
    case mg_rows_job::copy:
        amgkernels::scale(j.y, j.x, 1.0, first, last);
        return;
    case mg_rows_job::block_cheb_first:
        amgkernels::cheb_first_pass_block(j.h, j.c, j.v, j.dinv, j.ds, j.ys, j.bs, j.s, j.p, j.q,
                                          j.keep, j.k, j.sf, first, last);
        return;
    case mg_rows_job::block_cheb_pass:
        amgkernels::cheb_pass_block(j.h, j.c, j.v, j.dinv, j.ds, j.ys, j.xs, j.bs, j.p, j.q, j.keep,
                                    j.k, j.sf, first, last);
        return;
    case mg_rows_job::block_copy:
        amgkernels::copy_block(j.ys, j.xs, j.k, j.sf, first, last);
        return;
    }
}

// A level's rows cut into fewer shares than the pool has workers: item q
// of the dispatch is share q of rows 1..n.
struct mg_shares_job
{
    mg_rows_job* rows; // borrowed
    int n = 0;
    int shares = 0;
};

void mg_shares_run(void* data, int first, int last, int worker)
{
    const mg_shares_job& s = *static_cast<mg_shares_job*>(data);
    int a = 1, b = 0, c = 1, d = 0;
    ServicePool::share(s.n, s.shares, first, a, b);
    ServicePool::share(s.n, s.shares, last, c, d);
    if (a <= d) mg_rows_run(s.rows, a, d, worker);
}

// Runs j over rows 1..n; work is what the rows read (a restriction's coarse
// rows read many fine ones), and decides whether the pool shares them: with
// share rows per worker at the least (0: every worker from pooled_rows on),
// so that a short level wakes fewer workers. A chunk may run on any thread:
// a worker the machine has not run yet is not waited for. No row's sum
// depends on how the rows are cut, so the rows come out the same.
void mg_run_rows(mg_rows_job& j, int n, ServicePool* pool, int share, int work = 0)
{
    const int rows = std::max(n, work);
    if (mg_serial(pool, rows) || n < pool->workers()) {
        mg_rows_run(&j, 1, n, 1);
        return;
    }
    const int shares = share > 0 ? std::min(pool->workers(), rows / share) : pool->workers();
    if (shares < 2) {
        mg_rows_run(&j, 1, n, 1);
    } else if (shares < pool->workers()) {
        mg_shares_job s{&j, n, shares};
        pool->parallel_for_any(&mg_shares_run, &s, shares, "amgprecon::rows");
    } else {
        pool->parallel_for_any(&mg_rows_run, &j, n, "amgprecon::rows");
    }
}

// What a pass over n rows for k vectors reads, counted as mg_run_rows counts
// work: a block's rows read k vectors each, so a short level of a block
// cycle is worth sharing where a single vector's is not.
int block_work(int n, int k)
{
    return static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(n) * k, 1 << 30));
}

// The Chebyshev smoothing of one level's rows 1..n for the degree and the
// bounds theta, delta of its spectrum: j is set up for its start (whose op
// starts from x = 0); otherwise the first step is a residual and a step, and
// every later one a residual and a step with the recurrence's weights. The
// single and the block smoothing differ only in their jobs' kinds.
void chebyshev_sweeps(mg_rows_job& j, double theta, double delta, int n, int degree, bool from_zero,
                      mg_rows_job::op_kind residual, mg_rows_job::op_kind step, ServicePool* pool,
                      int share, int work)
{
    const double sigma = theta / delta;
    double rho0 = 1.0 / sigma;
    if (from_zero) {
        mg_run_rows(j, n, pool, share, work);
    } else {
        j.op = residual;
        mg_run_rows(j, n, pool, share, work);
        j.op = step;
        mg_run_rows(j, n, pool, share, work);
    }
    for (int k = 2; k <= degree; ++k) {
        const double rho1 = 1.0 / (2.0 * sigma - rho0);
        j.op = residual;
        mg_run_rows(j, n, pool, share, work);
        j.op = step;
        j.p = rho1 * rho0;
        j.q = 2.0 * rho1 / delta;
        mg_run_rows(j, n, pool, share, work);
        rho0 = rho1;
    }
}

// The fused Chebyshev smoothing: every step is one pass that reads the
// iterate from x (xs) and writes iterate + step into y (ys), and the two
// swap after it. From zero a block's start and second step make one pass
// (its products read the start's iterate as they form it, once for all the
// vectors); a single vector's start is a pass of its own, which costs
// less than forming its iterate at every read. The
// steps' weights and sums are those of chebyshev_sweeps, so are the bits.
// On entry x (xs) holds the iterate, y (ys) the work; the passes are laid so
// that the last writes the iterate's own vector (a copy ends a count that
// cannot).
void chebyshev_passes(mg_rows_job& j, double theta, double delta, int n, int degree, bool from_zero,
                      bool block, ServicePool* pool, int share, int work)
{
    const double sigma = theta / delta;
    double rho0 = 1.0 / sigma;
    if (from_zero && degree < 2) {
        j.op = block ? mg_rows_job::block_cheb_start : mg_rows_job::cheb_start;
        mg_run_rows(j, n, pool, share, work);
        return;
    }
    const auto swap = [&j] {
        std::swap(j.x, j.y);
        std::swap(j.xs, j.ys);
    };
    double* const home = j.x;
    double* const* const homes = j.xs;
    j.s = j.q;
    const int passes = from_zero ? degree - 1 : degree;
    if (from_zero && passes % 2 == 1) swap();
    if (from_zero && !block) {
        j.op = mg_rows_job::cheb_start;
        mg_run_rows(j, n, pool, share, work);
    }
    for (int k = from_zero ? 2 : 1; k <= degree; ++k) {
        if (k >= 2) {
            const double rho1 = 1.0 / (2.0 * sigma - rho0);
            j.p = rho1 * rho0;
            j.q = 2.0 * rho1 / delta;
            rho0 = rho1;
        }
        if (from_zero && k == 2 && block)
            j.op = mg_rows_job::block_cheb_first;
        else
            j.op = block ? mg_rows_job::block_cheb_pass : mg_rows_job::cheb_pass;
        // No step reads the last one's d: the next smoothing of the level
        // starts either from zero or with a step that ignores d.
        j.keep = k < degree;
        mg_run_rows(j, n, pool, share, work);
        swap();
    }
    if (j.x != home || j.xs != homes) {
        // The last pass wrote the work (now x), and y is the iterate's own.
        j.op = block ? mg_rows_job::block_copy : mg_rows_job::copy;
        mg_run_rows(j, n, pool, share, work);
    }
}

// Row products C = A B over the pool: counts, lay-out, values.
struct mg_product_job
{
    const sparse_header* ha; // view
    const std::int32_t* ca;  // view
    const double* va;        // view
    const sparse_header* hb; // view
    const std::int32_t* cb;  // view
    const double* vb;        // view
    int bcols;
    std::int32_t* len; // view
    mg_csr* out;       // borrowed
    bool fill;
    const std::int32_t* rk = nullptr; // view: kinds of A's rows (null: none)
    const std::int32_t* ck = nullptr; // view: kinds of B's columns
};

void mg_product_run(void* data, int first, int last, int)
{
    TraceGuard tg("amgprecon::mg_product_run");
    const mg_product_job& j = *static_cast<mg_product_job*>(data);
    const std::size_t m = static_cast<std::size_t>(j.bcols) + 1;
    if (!j.fill) {
        std::vector<std::int32_t> mark(m, 0);
        amgkernels::product_count(j.ha, j.ca, j.va, j.hb, j.cb, first, last, mark.data(), j.len,
                                  j.rk, j.ck);
    } else {
        std::vector<std::int64_t> mark(m, 0);
        amgkernels::product_fill(j.ha, j.ca, j.va, j.hb, j.cb, j.vb, first, last, mark.data(),
                                 j.out->h.data(), j.out->c.data(), j.out->v.data(), j.rk, j.ck);
    }
}

// C = A B in one pass over the rows (the entries and their order those of
// the counted and filled product). The storage is made for each row's bound
// (the entries of B's rows that A's row reaches, at most B's columns) and
// shrinks to the entries at the end: the pages of the bound that no row
// reaches are never touched, and nothing is moved while the rows are made.
void multiply_once(mg_csr& out, int rows, const mg_product_job& j)
{
    std::vector<std::int64_t> mark(static_cast<std::size_t>(j.bcols) + 1, 0);
    std::int64_t bound = 0;
    for (int i = 1; i <= rows; ++i)
        bound += std::min(amgkernels::product_bound(j.ha, j.ca, j.va, j.hb, i), j.bcols);
    out.n = rows;
    out.h.assign(static_cast<std::size_t>(rows) + 1, sparse_header{});
    out.c.reset(static_cast<std::size_t>(bound) + 1);
    out.v.reset(static_cast<std::size_t>(bound) + 1);
    std::int64_t at = 0;
    for (int i = 1; i <= rows; ++i) {
        const std::int64_t end =
            amgkernels::product_row(j.ha, j.ca, j.va, j.hb, j.cb, j.vb, i, mark.data(), at,
                                    out.c.data(), out.v.data(), j.rk, j.ck);
        out.h[i].start = at;
        out.h[i].len = static_cast<std::int32_t>(end - at);
        out.h[i].cap = out.h[i].len;
        at = end;
    }
    out.c.grow(static_cast<std::size_t>(at) + 1);
    out.v.grow(static_cast<std::size_t>(at) + 1);
}

// C = A B by rows; with kinds (rk of A's rows, ck of B's columns), each row
// of C only in the columns of its own kind.
void multiply(mg_csr& out, int rows, const sparse_header* ha, const std::int32_t* ca,
              const double* va, const mg_csr& b, int bcols, ServicePool* pool,
              const std::int32_t* rk = nullptr, const std::int32_t* ck = nullptr)
{
    TraceGuard tg("amgprecon::multiply");
    std::vector<std::int32_t> len(static_cast<std::size_t>(rows) + 1, 0);
    mg_product_job j{ha, ca, va, b.h.data(), b.c.data(), b.v.data(), 0, len.data(), &out, false};
    j.bcols = bcols;
    j.rk = rk;
    j.ck = ck;
    // A row of the product reads a row of B for each of its entries: the
    // short products of the coarse levels are long in work.
    std::int64_t entries = 0;
    for (int i = 1; i <= rows; ++i)
        entries += ha[i].len;
    const bool serial =
        rows < 64 || mg_serial(pool, static_cast<int>(std::min<std::int64_t>(
                                         std::max<std::int64_t>(rows, entries / 8), 1 << 30)));
    if (serial) {
        multiply_once(out, rows, j);
        return;
    }
    pool->parallel_for_any(&mg_product_run, &j, rows, "amgprecon::multiply");
    out.lay_out(rows, len.data());
    j.fill = true;
    pool->parallel_for_any(&mg_product_run, &j, rows, "amgprecon::multiply");
}

// The transpose's rows q = first..last (columns c0 + q - 1 of P), counted
// or filled from the rows of P that reach them.
struct mg_transpose_job
{
    const mg_csr* p;         // borrowed
    const std::int32_t* lo;  // view: first row of P holding each column
    const std::int32_t* hi;  // view: last such row
    const std::int32_t* to;  // view: renumbered rows of P, or null
    const std::int32_t* pos; // view: each column's row of the transpose
    int c0;
    std::int32_t* count; // view: entries per row of the transpose, from 1
    mg_csr* out;         // borrowed
    bool fill;
};

void mg_transpose_run(void* data, int first, int last, int)
{
    TraceGuard tg("amgprecon::mg_transpose_run");
    const mg_transpose_job& j = *static_cast<mg_transpose_job*>(data);
    const int a = j.c0 + first - 1, b = j.c0 + last - 1;
    int fa = 0, fb = 0;
    fine_span(j.lo, j.hi, a, b, fa, fb);
    if (!j.fill)
        amgkernels::transpose_block_count(j.p->h.data(), j.p->c.data(), fa, fb, a, b,
                                          j.count + first - 1, j.pos);
    else
        amgkernels::transpose_block_fill(j.p->h.data(), j.p->c.data(), j.p->v.data(), fa, fb, a, b,
                                         j.to, j.out->h.data() + first - 1, j.out->c.data(),
                                         j.out->v.data(), j.pos);
}

// Rows c0..c1 of R = P^T (P with n rows, rows fa..fb reaching those
// columns, lo and hi the first and last row of P holding each column), the
// column j of P making row pos[j],
// with the rows of P renumbered 1, 2, ... in the order of fine[] (to[]
// holds those numbers; empty keeps P's row numbers). Over the pool by
// rows of R where P is long: each row takes its entries in row order of P
// however the rows are cut.
void transposed_block(mg_csr& out, const mg_csr& p, int fa, int fb, int c0, int c1,
                      const std::vector<std::int32_t>& to, const std::int32_t* lo,
                      const std::int32_t* hi, const std::int32_t* pos, ServicePool* pool)
{
    TraceGuard tg("amgprecon::transposed_block");
    const int rows = c1 - c0 + 1;
    std::vector<std::int32_t> count(static_cast<std::size_t>(rows) + 1, 0);
    const std::int32_t* renumber = to.empty() ? nullptr : to.data();
    const std::int64_t reach = fb >= fa ? p.h[fb].start + p.h[fb].len - p.h[fa].start : 0;
    if (rows < 64 ||
        mg_serial(pool, static_cast<int>(std::min<std::int64_t>(reach / 8, 1 << 30)))) {
        amgkernels::transpose_block_count(p.h.data(), p.c.data(), fa, fb, c0, c1, count.data(),
                                          pos);
        out.lay_out(rows, count.data());
        for (int q = 1; q <= rows; ++q)
            out.h[q].len = 0;
        amgkernels::transpose_block_fill(p.h.data(), p.c.data(), p.v.data(), fa, fb, c0, c1,
                                         renumber, out.h.data(), out.c.data(), out.v.data(), pos);
        return;
    }
    mg_transpose_job j{&p, lo, hi, renumber, pos, c0, count.data(), &out, false};
    pool->parallel_for_any(&mg_transpose_run, &j, rows, "amgprecon::transpose");
    out.lay_out(rows, count.data());
    for (int q = 1; q <= rows; ++q)
        out.h[q].len = 0;
    j.fill = true;
    pool->parallel_for_any(&mg_transpose_run, &j, rows, "amgprecon::transpose");
}

// The Galerkin matrix P^T A P of the n-row A, by blocks of coarse rows: each
// block takes its rows of P^T from P and the rows of A P that they read (the
// headers of A's rows point into A's own block), so that neither P^T nor
// A P is held whole, and appends its rows to out in place. A block holds
// the coarse rows in the order in which P's rows first reach them, not
// their numbers: where the numbers do not follow the fine rows (the
// aggregates of an unnumbered mesh), a block of consecutive numbers reads
// fine rows from all over, and every fine row that reaches several blocks
// is multiplied by A again for each. Each coarse row is the same either way.
void galerkin(mg_csr& out, int n, const sparse_header* ha, const std::int32_t* ca, const double* va,
              const mg_csr& p, int nc, const std::int32_t* lo, const std::int32_t* hi,
              ServicePool* pool)
{
    TraceGuard tg("amgprecon::galerkin");
    const int blocks = std::max(1, std::min(16, n / 65536));
    out.n = nc;
    out.h.assign(static_cast<std::size_t>(nc) + 1, sparse_header{});
    out.c.reset(1);
    out.v.reset(1);
    std::vector<std::int32_t> order; // the coarse rows, in their blocks' order
    std::vector<std::int32_t> pos(static_cast<std::size_t>(nc) + 1, 0);
    order.reserve(static_cast<std::size_t>(nc));
    // Blocks of consecutive numbers serve where their fine rows lie together
    // (their spans add up to at most twice the fine rows).
    std::int64_t spans = 0;
    for (int k = 0; k < blocks; ++k) {
        const int c0 = static_cast<int>(1 + static_cast<std::int64_t>(nc) * k / blocks);
        const int c1 = static_cast<int>(static_cast<std::int64_t>(nc) * (k + 1) / blocks);
        if (c1 < c0) continue;
        int fa = 0, fb = 0;
        fine_span(lo, hi, c0, c1, fa, fb);
        spans += std::max(0, fb - fa + 1);
    }
    if (blocks > 1 && spans > 2 * static_cast<std::int64_t>(n)) {
        for (int i = 1; i <= n; ++i)
            for (int q = 1; q <= p.h[i].len; ++q) {
                const int j = p.c[p.h[i].start + q];
                if (pos[j] == 0) {
                    pos[j] = 1;
                    order.push_back(j);
                }
            }
        for (int j = 1; j <= nc; ++j)
            if (pos[j] == 0) order.push_back(j);
        std::fill(pos.begin(), pos.end(), 0);
    } else {
        for (int j = 1; j <= nc; ++j)
            order.push_back(j);
    }
    std::int64_t at = 0;
    std::vector<std::int32_t> local(static_cast<std::size_t>(n) + 1, 0);
    std::vector<std::int32_t> fine, blo, bhi;
    std::vector<sparse_header> sub;
    for (int k = 0; k < blocks; ++k) {
        const int b0 = static_cast<int>(static_cast<std::int64_t>(nc) * k / blocks);
        const int b1 = static_cast<int>(static_cast<std::int64_t>(nc) * (k + 1) / blocks);
        const int rows = b1 - b0;
        if (rows < 1) continue;
        blo.assign(static_cast<std::size_t>(rows) + 1, 0);
        bhi.assign(static_cast<std::size_t>(rows) + 1, 0);
        for (int q = 1; q <= rows; ++q) {
            const int j = order[static_cast<std::size_t>(b0 + q - 1)];
            pos[j] = q;
            blo[q] = lo[j];
            bhi[q] = hi[j];
        }
        int fa = 0, fb = 0;
        fine_span(blo.data(), bhi.data(), 1, rows, fa, fb);
        fine.clear();
        for (int i = fa; i <= fb; ++i)
            for (int q = 1; q <= p.h[i].len; ++q)
                if (pos[p.c[p.h[i].start + q]] > 0) {
                    fine.push_back(i);
                    local[i] = static_cast<std::int32_t>(fine.size());
                    break;
                }
        const int m = static_cast<int>(fine.size());
        sub.assign(static_cast<std::size_t>(m) + 1, sparse_header{});
        for (int q = 1; q <= m; ++q)
            sub[q] = ha[fine[q - 1]];
        mg_csr ap, rk, part;
        multiply(ap, m, sub.data(), ca, va, p, nc, pool);
        transposed_block(rk, p, fa, fb, 1, rows, local, blo.data(), bhi.data(), pos.data(), pool);
        for (const int i : fine)
            local[i] = 0;
        for (int q = 1; q <= rows; ++q)
            pos[order[static_cast<std::size_t>(b0 + q - 1)]] = 0;
        multiply(part, rows, rk.h.data(), rk.c.data(), rk.v.data(), ap, nc, pool);
        ap.clear();
        rk.clear();
        const std::int64_t e = part.entries();
        out.c.grow(static_cast<std::size_t>(at + e) + 1);
        out.v.grow(static_cast<std::size_t>(at + e) + 1);
        for (int q = 1; q <= part.n; ++q) {
            sparse_header& o = out.h[order[static_cast<std::size_t>(b0 + q - 1)]];
            o.start = at + part.h[q].start;
            o.len = part.h[q].len;
            o.cap = part.h[q].len;
        }
        // The part's rows lie one after another from its entry 1.
        std::copy(part.c.data() + 1, part.c.data() + 1 + e, out.c.data() + at + 1);
        std::copy(part.v.data() + 1, part.v.data() + 1 + e, out.v.data() + at + 1);
        at += e;
    }
}

// Rows of a block of the dense factor whose entries left of the block are
// shared over the pool.
constexpr int factor_block = 32;

struct mg_factor_job
{
    double* a; // view: the row-major matrix being factored
    int n;
    int k0; // the block's first row
};

void mg_factor_run(void* data, int first, int last, int)
{
    TraceGuard tg("amgprecon::mg_factor_run");
    const mg_factor_job& j = *static_cast<mg_factor_job*>(data);
    amgkernels::dense_cholesky_left(j.a, j.n, j.k0, j.k0 + first - 1, j.k0 + last);
}

// dense_cholesky of the n x n row-major a, by blocks of rows where the
// pool serves: a block's entries left of it read only the rows above, so
// its rows take them at once; the rest of the block follows in order. Each
// entry gets the operations of the serial factor, so the factor is the
// same.
int factor_dense(double* a, int n, ServicePool* pool)
{
    constexpr double tiny = 1e-10;
    if (n < 4 * factor_block || mg_serial(pool, n * 64))
        return amgkernels::dense_cholesky(a, n, tiny);
    for (int k = 0; k < n; ++k)
        if (!(a[static_cast<std::int64_t>(k) * n + k] > 0.0)) return -1;
    int replaced = 0;
    for (int k0 = 0; k0 < n; k0 += factor_block) {
        const int k1 = std::min(n, k0 + factor_block);
        if (k0 > 0) {
            mg_factor_job j{a, n, k0};
            pool->parallel_for_any(&mg_factor_run, &j, k1 - k0, "amgprecon::factor");
        }
        const int r = amgkernels::dense_cholesky_finish(a, n, k0, k1, tiny);
        if (r < 0) return -1;
        replaced += r;
    }
    return replaced;
}

// Adds the seconds since the last lap to sums[level * kinds + kind] while
// sums is set.
class pass_timer
{
public:
    pass_timer(double* sums, std::size_t level) : sums_(sums), level_(level)
    {
        if (sums_) last_ = std::chrono::steady_clock::now();
    }
    void lap(int kind)
    {
        if (!sums_) return;
        const auto now = std::chrono::steady_clock::now();
        sums_[level_ * amgprecon::pass_kinds + static_cast<std::size_t>(kind)] +=
            std::chrono::duration<double>(now - last_).count();
        last_ = now;
    }
    void skip()
    {
        if (sums_) last_ = std::chrono::steady_clock::now();
    }

private:
    double* sums_; // borrowed
    std::size_t level_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace

struct amgprecon::level
{
    int n = 0;
    const sparse_header* h = nullptr; // view: this level's matrix
    const std::int32_t* c = nullptr;  // view
    const double* v = nullptr;        // view
    std::int64_t entries = 0;
    mg_csr a;                         // owned: the matrix of a coarse level
    mg_csr p;                         // owned: prolongator to this level from the next
    std::vector<std::int32_t> lo, hi; // owned: first and last row of p holding each column
    std::vector<double> dinv;         // owned: 1 / a(i, i), entry 0 unused
    std::vector<double> cand;         // owned during set-up: the near-null candidate
    std::vector<std::int32_t> kind;   // owned during set-up: the kind of each row (coarse)
    double theta = 1.0, delta = 0.0;  // centre and half-width of the Chebyshev interval
    std::vector<double> x, b, t, d;   // owned: work, entry 0 unused
    std::vector<double> dominant;     // owned: the finest level's last power vector
    // owned: the block cycle's work for k vectors: on the finest level
    // vector j at j (n + 1), on a coarse one by rows (entry i of vector j at
    // i k + j); the finest level has no x and b of its own.
    std::vector<double> bx, bb, bt, bd;

    std::int64_t bytes() const
    {
        const auto vb = [](const std::vector<double>& u) {
            return static_cast<std::int64_t>(u.capacity() * sizeof(double));
        };
        const auto ib = [](const std::vector<std::int32_t>& u) {
            return static_cast<std::int64_t>(u.capacity() * sizeof(std::int32_t));
        };
        return a.bytes() + p.bytes() + ib(lo) + ib(hi) + vb(dinv) + vb(x) + vb(b) + vb(t) + vb(d) +
               vb(dominant) + vb(bx) + vb(bb) + vb(bt) + vb(bd);
    }
};

amgprecon::amgprecon() = default;

amgprecon::~amgprecon()
{
    release();
}

void amgprecon::release()
{
    TraceGuard tg("amgprecon::release");
    if (bytes_) threadinfo::count_bytes(-bytes_);
    levels_.clear();
    dense_.clear();
    dense_.shrink_to_fit();
    pivots_.clear();
    pivots_.shrink_to_fit();
    release_border();
    dense_n_ = 0;
    replaced_ = 0;
    block_ = 0;
    bytes_ = 0;
}

int amgprecon::rows() const
{
    return levels_.empty() ? 0 : levels_.front()->n + border_n_;
}

int amgprecon::level_rows(int l) const
{
    if (l < 0 || l >= levels()) rt_exception::raise_uncle_fmt("No multigrid level %d", l);
    return levels_[static_cast<std::size_t>(l)]->n;
}

std::int64_t amgprecon::level_entries(int l) const
{
    if (l < 0 || l >= levels()) rt_exception::raise_uncle_fmt("No multigrid level %d", l);
    return levels_[static_cast<std::size_t>(l)]->entries;
}

double amgprecon::interval_end(int l) const
{
    if (l < 0 || l >= levels()) rt_exception::raise_uncle_fmt("No multigrid level %d", l);
    if (l == levels() - 1) return 0.0;
    const level& v = *levels_[static_cast<std::size_t>(l)];
    return v.theta + v.delta;
}

double amgprecon::operator_complexity() const
{
    if (levels_.empty() || levels_.front()->entries == 0) return 0.0;
    double sum = 0.0;
    for (const auto& l : levels_)
        sum += static_cast<double>(l->entries);
    return sum / static_cast<double>(levels_.front()->entries);
}

void amgprecon::poll_stop()
{
    TraceGuard tg("amgprecon::poll_stop");
    if (watched) watched->poll();
}

bool amgprecon::build(const SparseMx& a, ServicePool* pool)
{
    TraceGuard tg("amgprecon::build");
    release();
    // The matrix's own hooks are not part of its value: a stop request may
    // end the build by its poll.
    watched = const_cast<SparseMx*>(&a);
    struct watch
    {
        SparseMx*& slot;
        ~watch() { slot = nullptr; }
    } hold{watched};
    if (a.rows() < 1 || border < 0 || border >= a.rows()) return false;
    auto top = std::make_unique<level>();
    border_n_ = border;
    top->n = a.rows() - border;
    read_finest(*top, a);
    levels_.push_back(std::move(top));
    for (;;) {
        auto next = std::make_unique<level>();
        bool last = false;
        if (!build_level(*levels_.back(), *next, pool, last)) {
            release();
            return false;
        }
        if (tidy) tidy();
        if (last) break;
        levels_.push_back(std::move(next));
    }
    for (const auto& l : levels_) {
        l->kind.clear();
        l->kind.shrink_to_fit();
    }
    if (!make_border(pool)) {
        release();
        return false;
    }
    count_bytes();
    return true;
}

// The bytes of the hierarchy, counted anew.
void amgprecon::count_bytes()
{
    std::int64_t b = 0;
    for (const auto& l : levels_)
        b += l->bytes();
    b += static_cast<std::int64_t>(dense_.capacity() * sizeof(double) +
                                   pivots_.capacity() * sizeof(std::int32_t));
    b += static_cast<std::int64_t>(cut_.capacity() * sizeof(sparse_header) +
                                   (w_.capacity() + schur_.capacity() + border_t_.capacity()) *
                                       sizeof(double) +
                                   schur_piv_.capacity() * sizeof(std::int32_t));
    threadinfo::count_bytes(b - bytes_);
    bytes_ = b;
}

// The finest level reads the rows of a before the border; where there is a
// border, through headers of its own that end each row before the border's
// columns (which follow the others in every row).
void amgprecon::read_finest(level& top, const SparseMx& a)
{
    const int n = top.n;
    whole_h_ = a.headers();
    whole_c_ = a.column_block();
    whole_v_ = a.value_block();
    top.c = whole_c_;
    top.v = whole_v_;
    top.entries = 0;
    if (border_n_ == 0) {
        top.h = whole_h_;
    } else {
        cut_.assign(whole_h_, whole_h_ + n + 1);
        amgkernels::cut_rows(cut_.data(), whole_c_, n, n);
        top.h = cut_.data();
    }
    for (int i = 1; i <= n; ++i)
        top.entries += top.h[i].len;
}

void amgprecon::release_border()
{
    border_n_ = 0;
    whole_h_ = nullptr;
    whole_c_ = nullptr;
    whole_v_ = nullptr;
    for (auto* v : {&w_, &schur_, &border_t_}) {
        v->clear();
        v->shrink_to_fit();
    }
    cut_.clear();
    cut_.shrink_to_fit();
    schur_piv_.clear();
    schur_piv_.shrink_to_fit();
}

// W = M F and the LU factor of S = H - G W, from the rows and columns of the
// border of the matrix the finest level reads; false when S cannot be
// factored (a row of the border that is all zero).
bool amgprecon::make_border(ServicePool* pool)
{
    TraceGuard tg("amgprecon::make_border");
    const int m = border_n_;
    if (m == 0) return true;
    const int n = levels_.front()->n;
    const std::size_t stride = static_cast<std::size_t>(n) + 1;
    w_.assign(stride * static_cast<std::size_t>(m), 0.0);
    std::vector<double> f(stride, 0.0);
    for (int j = 1; j <= m; ++j) {
        amgkernels::border_column(whole_h_, whole_c_, whole_v_, cut_.data(), n, n + j, f.data());
        cycle(0, w_.data() + (j - 1) * stride, f.data(), pool);
    }
    schur_.assign(static_cast<std::size_t>(m) * m, 0.0);
    for (int r = 1; r <= m; ++r)
        amgkernels::schur_row(whole_h_, whole_c_, whole_v_, n + r, n, m, w_.data(), stride,
                              schur_.data() + static_cast<std::size_t>(r - 1) * m);
    schur_piv_.assign(static_cast<std::size_t>(m), 0);
    border_t_.assign(static_cast<std::size_t>(m) + 1, 0.0);
    double largest = 0.0;
    for (const double x : schur_)
        largest = std::max(largest, std::fabs(x));
    if (!(largest > 0.0)) return false;
    amgkernels::dense_lu(schur_.data(), m, schur_piv_.data(), 1e-12);
    return true;
}

// x = the solve of the bordered matrix, given x[1..n] = M b[1..n].
void amgprecon::solve_border(double* x, const double* b)
{
    const int m = border_n_;
    const int n = levels_.front()->n;
    const std::size_t stride = static_cast<std::size_t>(n) + 1;
    double* t = border_t_.data();
    for (int r = 1; r <= m; ++r)
        t[r] = b[n + r] - amgkernels::row_product_upto(whole_h_, whole_c_, whole_v_, n + r, n, x);
    amgkernels::dense_lu_solve(schur_.data(), schur_piv_.data(), m, t, t, 1);
    amgkernels::border_correct(x, w_.data(), stride, t, m, 1, n);
    for (int r = 1; r <= m; ++r)
        x[n + r] = t[r];
}

bool amgprecon::rescale(const SparseMx& a, const dvector& s, ServicePool* pool)
{
    TraceGuard tg("amgprecon::rescale");
    bool good = levels_.size() >= 2 && a.rows() == rows() && s.length() == rows();
    for (int i = 1; good && i <= rows(); ++i)
        good = s[i] > 0.0 && s[i] < 1e300;
    if (!good || !take_finest(a)) {
        release();
        return false;
    }
    level& top = *levels_.front();
    amgkernels::divide_rows(top.p.h.data(), top.p.v.data(), s.store(), 1, top.n);
    if (!make_border(pool)) {
        release();
        return false;
    }
    count_bytes();
    return true;
}

// The finest level reads a, of the pattern it was built from, with its
// inverse diagonal taken anew; false when the pattern or a diagonal entry
// does not serve.
bool amgprecon::take_finest(const SparseMx& a)
{
    level& top = *levels_.front();
    const int n = top.n;
    const std::int64_t entries = top.entries;
    read_finest(top, a);
    if (top.entries != entries) return false;
    if (amgkernels::diagonal(top.h, top.c, top.v, top.dinv.data(), n) != 0) return false;
    for (int i = 1; i <= n; ++i)
        top.dinv[i] = 1.0 / top.dinv[i];
    return true;
}

bool amgprecon::refresh(const SparseMx& a, ServicePool* pool)
{
    TraceGuard tg("amgprecon::refresh");
    if (levels_.size() < 2 || a.rows() != rows() || !take_finest(a)) {
        release();
        return false;
    }
    level& top = *levels_.front();
    // The first refresh starts afresh and keeps its power vector (not before:
    // a steady run never refreshes and keeps the memory).
    const bool warm = !top.dominant.empty();
    if (warm) std::copy(top.dominant.begin(), top.dominant.end(), top.d.begin());
    const double rho = spectral_radius(top, pool, warm ? refresh_steps : power_steps, !warm);
    if (!warm) {
        top.dominant.resize(top.d.size());
        const auto added = static_cast<std::int64_t>(top.dominant.capacity() * sizeof(double));
        bytes_ += added;
        threadinfo::count_bytes(added);
    }
    std::copy(top.d.begin(), top.d.end(), top.dominant.begin());
    if (!(rho > 0.0)) {
        release();
        return false;
    }
    const double hi = rho_margin * rho;
    const double lo = hi / cheb_ratio;
    top.theta = 0.5 * (hi + lo);
    top.delta = 0.5 * (hi - lo);
    if (!make_border(pool)) {
        release();
        return false;
    }
    count_bytes();
    return true;
}

bool amgprecon::reread(const SparseMx& a, ServicePool* pool)
{
    TraceGuard tg("amgprecon::reread");
    if (levels_.size() < 2 || a.rows() != rows() || !take_finest(a) || !make_border(pool)) {
        release();
        return false;
    }
    count_bytes();
    return true;
}

namespace {

// The fixed scattered start x[1..n] of the radius estimates: the smooth
// vectors are the ones they must not start from.
void scattered_start(double* x, int n)
{
    std::uint32_t seed = 12345u;
    for (int i = 1; i <= n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[i] = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    }
}

// y = D^-1 A (s x) on level l, its rows over the pool (partial: the
// workers' sums, share: the rows a worker takes at once): the step of both
// radius estimates.
void scaled_product(const amgprecon::level& l, double* y, const double* x, double s,
                    double* partial, ServicePool* pool, int share)
{
    mg_rows_job j{
        mg_rows_job::power, l.h, l.c, l.v, l.dinv.data(), nullptr, nullptr, y, x, 0, 0, partial};
    j.s = s;
    mg_run_rows(j, l.n, pool, share);
}

} // namespace

// rho(D^-1 A) by power steps from the fixed scattered start, or from what
// l.d holds; l.d ends as the last normalised iterate.
double amgprecon::spectral_radius(level& l, ServicePool* pool, int steps, bool scatter)
{
    TraceGuard tg("amgprecon::spectral_radius");
    const int n = l.n;
    double* x = l.d.data();
    double* y = l.t.data();
    if (scatter) scattered_start(x, n);
    // The products over the pool, the sums serially: the same bits for any
    // worker count.
    const int workers = pool ? pool->workers() : 1;
    std::vector<double> partial(static_cast<std::size_t>(workers) + 1, 0.0);
    // The iterate is s x: each step's product scales x as it reads it, in
    // place of a pass that stores the normalised vector, and x and y swap.
    double xx = amgkernels::selfdot(x, 1, n);
    double s = 1.0;
    double rho = 0.0;
    for (int k = 0; k < steps && xx > 0.0; ++k) {
        scaled_product(l, y, x, s, partial.data(), pool, share_rows);
        const double yy = amgkernels::selfdot(y, 1, n);
        rho = fpmath::sqrt(yy / xx);
        if (!(yy > 0.0)) break;
        s = 1.0 / fpmath::sqrt(yy);
        std::swap(x, y);
        xx = 1.0;
    }
    if (x != l.d.data() || s != 1.0) amgkernels::scale(l.d.data(), x, s, 1, n);
    return rho;
}

namespace {

// The largest eigenvalue of the symmetric tridiagonal matrix of diagonal
// a[0..m-1] and off-diagonal b[1..m-1] (b[j] couples j - 1 and j), by
// bisection on the Sturm counts within its Gershgorin bounds.
double largest_tridiagonal(const double* a, const double* b, int m)
{
    double lo = 0.0, hi = 0.0;
    for (int j = 0; j < m; ++j) {
        const double r = (j > 0 ? std::fabs(b[j]) : 0.0) + (j + 1 < m ? std::fabs(b[j + 1]) : 0.0);
        lo = j == 0 ? a[j] - r : std::min(lo, a[j] - r);
        hi = j == 0 ? a[j] + r : std::max(hi, a[j] + r);
    }
    // The eigenvalues below x.
    const auto below = [&](double x) {
        int count = 0;
        double q = 1.0;
        for (int j = 0; j < m; ++j) {
            q = a[j] - x - (j > 0 ? b[j] * b[j] / q : 0.0);
            if (q == 0.0) q = -1e-300;
            if (q < 0.0) ++count;
        }
        return count;
    };
    for (int k = 0; k < 200 && hi - lo > 1e-15 * std::max(std::fabs(lo), std::fabs(hi)); ++k) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) break;
        if (below(mid) == m)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

} // namespace

// rho(D^-1 A) of a level of a symmetric matrix (d[i] = a(i, i)): the
// largest Ritz value of `steps` Lanczos steps in the inner product of D, in
// which D^-1 A is self-adjoint, from the power steps' scattered start. The
// products run over the pool, the sums serially: the same bits for any
// worker count. l.d and l.t are its work.
double amgprecon::lanczos_radius(level& l, const double* d, ServicePool* pool, int steps)
{
    TraceGuard tg("amgprecon::lanczos_radius");
    const int n = l.n;
    double* x = l.d.data();
    double* y = l.t.data();
    std::vector<double> p(static_cast<std::size_t>(n) + 1, 0.0);
    scattered_start(x, n);
    const int workers = pool ? pool->workers() : 1;
    std::vector<double> partial(static_cast<std::size_t>(workers) + 1, 0.0);
    std::vector<double> alpha, beta(1, 0.0);
    const double xx = amgkernels::weighted_selfdot(d, x, 1, n);
    double s = xx > 0.0 ? 1.0 / fpmath::sqrt(xx) : 0.0;
    for (int k = 0; k < steps && s > 0.0; ++k) {
        scaled_product(l, y, x, s, partial.data(), pool, share_rows);
        double a = 0.0;
        const double ww = amgkernels::lanczos_step(d, y, x, s, p.data(), beta.back(), 1, n, a);
        if (!std::isfinite(a) || !std::isfinite(ww)) return 0.0;
        alpha.push_back(a);
        // A vanishing step: the start lies in an invariant subspace, whose
        // eigenvalues the steps so far give exactly.
        if (!(ww > 1e-24 * a * a)) break;
        beta.push_back(fpmath::sqrt(ww));
        s = 1.0 / beta.back();
        std::swap(x, y);
    }
    if (alpha.empty()) return 0.0;
    return largest_tridiagonal(alpha.data(), beta.data(), static_cast<int>(alpha.size()));
}

// rho(D^-1 A) of a level of a general matrix: the largest modulus of the
// Ritz values of `steps` Arnoldi steps from the power steps' scattered
// start (the eigenvalues of the Hessenberg matrix, by the QZ method against
// the identity). The products run over the pool, the sums serially: the
// same bits for any worker count. Where the QZ method fails, the power
// steps' estimate.
double amgprecon::arnoldi_radius(level& l, ServicePool* pool, int steps)
{
    TraceGuard tg("amgprecon::arnoldi_radius");
    const int n = l.n;
    const std::size_t stride = static_cast<std::size_t>(n) + 1;
    std::vector<double> basis(stride * static_cast<std::size_t>(steps + 1));
    scattered_start(basis.data(), n);
    const double start = amgkernels::selfdot(basis.data(), 1, n);
    if (!(start > 0.0)) return 0.0;
    amgkernels::scale(basis.data(), basis.data(), 1.0 / fpmath::sqrt(start), 1, n);
    const int workers = pool ? pool->workers() : 1;
    std::vector<double> partial(static_cast<std::size_t>(workers) + 1, 0.0);
    // h(i, j) of the Hessenberg matrix at h[i * steps + j], from 0.
    std::vector<double> h(static_cast<std::size_t>(steps + 1) * steps, 0.0);
    int m = 0;
    for (int k = 0; k < steps; ++k) {
        const double* q = basis.data() + static_cast<std::size_t>(k) * stride;
        double* w = basis.data() + static_cast<std::size_t>(k + 1) * stride;
        scaled_product(l, w, q, 1.0, partial.data(), pool, share_rows);
        std::vector<double> column(static_cast<std::size_t>(k) + 1);
        const double ww =
            amgkernels::arnoldi_orthogonalize(w, basis.data(), stride, k + 1, column.data(), 1, n);
        double size = 0.0;
        for (int i = 0; i <= k; ++i) {
            h[static_cast<std::size_t>(i) * steps + k] = column[static_cast<std::size_t>(i)];
            size += column[static_cast<std::size_t>(i)] * column[static_cast<std::size_t>(i)];
        }
        if (!std::isfinite(ww) || !std::isfinite(size)) return 0.0;
        m = k + 1;
        // A vanishing step: the start lies in an invariant subspace, whose
        // eigenvalues the steps so far give exactly.
        if (!(ww > 1e-24 * size)) break;
        const double norm = fpmath::sqrt(ww);
        h[static_cast<std::size_t>(k + 1) * steps + k] = norm;
        amgkernels::scale(w, w, 1.0 / norm, 1, n);
    }
    if (m == 0) return 0.0;
    dmatrix a, b, z;
    a.Create(m, m, 0);
    b.Create(m, m, 0);
    b.set_diagonal(0.0, 1.0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            a(i + 1, j + 1) = h[static_cast<std::size_t>(i) * steps + j];
    dvector re, im, den;
    int ierr = 0;
    a.rgg(b, re, im, den, false, z, ierr);
    if (ierr != 0) return spectral_radius(l, pool, power_steps, true);
    double rho = 0.0;
    for (int j = 1; j <= m; ++j)
        if (den[j] > 0.0) rho = std::max(rho, fpmath::hypot(re[j], im[j]) / den[j]);
    return rho;
}

namespace {

// The entries of a level between rows of one kind (all of them with one
// kind): the couplings its strong graph is made of.
std::int64_t own_kind_entries(const amgprecon::level& l, const std::int32_t* kind)
{
    if (!kind) return l.entries;
    std::int64_t own = 0;
    for (int i = 1; i <= l.n; ++i) {
        const std::int64_t s = l.h[i].start;
        for (int k = 1; k <= l.h[i].len; ++k)
            own += kind[l.c[s + k]] == kind[i] ? 1 : 0;
    }
    return own;
}

} // namespace

bool amgprecon::build_level(level& l, level& next, ServicePool* pool, bool& last)
{
    TraceGuard tg("amgprecon::build_level");
    const int n = l.n;
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    l.dinv.assign(size, 0.0);
    if (amgkernels::diagonal(l.h, l.c, l.v, l.dinv.data(), n) != 0) return false;
    std::vector<double> diag(l.dinv);
    for (int i = 1; i <= n; ++i)
        l.dinv[i] = 1.0 / diag[i];
    l.t.assign(size, 0.0);
    l.d.assign(size, 0.0);
    if (&l != levels_.front().get()) {
        l.x.assign(size, 0.0);
        l.b.assign(size, 0.0);
    }
    const bool finest = &l == levels_.front().get();
    if (n <= coarse_rows && (symmetric || finest || n <= coarse_lu_rows)) {
        last = true;
        return make_dense(l, pool);
    }
    poll_stop();
    const double rho = symmetric ? lanczos_radius(l, diag.data(), pool, lanczos_steps)
                                 : arnoldi_radius(l, pool, arnoldi_steps);
    if (!(rho > 0.0)) return false;
    poll_stop();
    const double hi = (symmetric ? lanczos_margin : arnoldi_margin) * rho;
    const double lo = hi / cheb_ratio;
    l.theta = 0.5 * (hi + lo);
    l.delta = 0.5 * (hi - lo);

    std::vector<std::int32_t> agg(size, 0);
    const std::int32_t* kind = finest ? kinds : (l.kind.empty() ? nullptr : l.kind.data());
    const bool dense =
        !finest && own_kind_entries(l, kind) >= static_cast<std::int64_t>(dense_entries) * n;
    const int turn = kinds_in_turn(kind, n);
    const double strength = dense ? coarse_theta : (symmetric && turn > 1 ? node_theta : theta);
    const std::int32_t* order = finest ? visit : nullptr;
    const int nc = turn > 1 ? aggregate_nodes(l.h, l.c, l.v, diag.data(), strength, n, turn, kind,
                                              agg.data(), order)
                            : amgkernels::aggregate(l.h, l.c, l.v, diag.data(), strength, n,
                                                    agg.data(), kind, order);
    if (order && turn <= 1) number_by_first(agg.data(), n, nc);
    if (nc == 0 || nc > n * 0.9) {
        if (n > dense_limit) return false;
        last = true;
        return make_dense(l, pool);
    }
    // The tentative prolongator: on each aggregate, the level's candidate
    // vector (the constant on the finest level) normalised; the norms are
    // the next level's candidate. Rows with no strong neighbour have none.
    // The constant of the finest level is not stored.
    const bool unit = l.cand.empty();
    const auto cand = [&](int i) { return unit ? 1.0 : l.cand[i]; };
    std::vector<double> norms(static_cast<std::size_t>(nc) + 1, 0.0);
    for (int i = 1; i <= n; ++i)
        if (agg[i] > 0) norms[agg[i]] += cand(i) * cand(i);
    for (int g = 1; g <= nc; ++g)
        norms[g] = fpmath::sqrt(norms[g]);
    std::vector<double> t(size, 0.0);
    for (int i = 1; i <= n; ++i)
        if (agg[i] > 0 && norms[agg[i]] > 0.0) t[i] = cand(i) / norms[agg[i]];
    next.cand = std::move(norms);
    l.cand.clear();
    l.cand.shrink_to_fit();
    mg_csr tent;
    {
        std::vector<std::int32_t> len(size, 0);
        for (int i = 1; i <= n; ++i)
            len[i] = agg[i] > 0 ? 1 : 0;
        tent.lay_out(n, len.data());
        for (int i = 1; i <= n; ++i)
            if (agg[i] > 0) {
                const std::int64_t k = tent.h[i].start + 1;
                tent.c[k] = agg[i];
                tent.v[k] = t[i];
            }
    }
    // Each aggregate's kind is its rows'.
    if (kind) {
        next.kind.assign(static_cast<std::size_t>(nc) + 1, 0);
        for (int i = 1; i <= n; ++i)
            if (agg[i] > 0) next.kind[agg[i]] = kind[i];
    }
    // P = (I - omega D^-1 A) T with omega = 4/3 / rho, A's couplings
    // between kinds left out.
    poll_stop();
    multiply(l.p, n, l.h, l.c, l.v, tent, nc, pool, kind, kind ? next.kind.data() : nullptr);
    tent.clear();
    poll_stop();
    const double omega = 4.0 / 3.0 / rho;
    for (int i = 1; i <= n; ++i)
        diag[i] = omega * l.dinv[i];
    amgkernels::smooth_rows(l.p.h.data(), l.p.c.data(), l.p.v.data(), diag.data(), agg.data(),
                            t.data(), 1, n);
    agg.clear();
    agg.shrink_to_fit();
    t.clear();
    t.shrink_to_fit();
    diag.clear();
    diag.shrink_to_fit();
    l.lo.assign(static_cast<std::size_t>(nc) + 1, n + 1);
    l.hi.assign(static_cast<std::size_t>(nc) + 1, 0);
    amgkernels::transfer_span(l.p.h.data(), l.p.c.data(), n, l.lo.data(), l.hi.data());
    poll_stop();
    galerkin(next.a, n, l.h, l.c, l.v, l.p, nc, l.lo.data(), l.hi.data(), pool);
    poll_stop();
    next.n = nc;
    next.h = next.a.h.data();
    next.c = next.a.c.data();
    next.v = next.a.v.data();
    next.entries = next.a.entries();
    return true;
}

bool amgprecon::make_dense(level& l, ServicePool* pool)
{
    TraceGuard tg("amgprecon::make_dense");
    const int n = l.n;
    dense_n_ = n;
    dense_.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
    for (int i = 1; i <= n; ++i) {
        const std::int64_t s = l.h[i].start;
        for (int k = 1; k <= l.h[i].len; ++k)
            dense_[static_cast<std::size_t>(i - 1) * n + (l.c[s + k] - 1)] += l.v[s + k];
    }
    pivots_.clear();
    if (symmetric) {
        replaced_ = factor_dense(dense_.data(), n, pool);
    } else {
        pivots_.assign(static_cast<std::size_t>(n), 0);
        replaced_ = amgkernels::dense_lu(dense_.data(), n, pivots_.data(), 1e-12);
    }
    if (l.x.empty()) {
        l.x.assign(static_cast<std::size_t>(n) + 1, 0.0);
        l.b.assign(static_cast<std::size_t>(n) + 1, 0.0);
    }
    return replaced_ >= 0;
}

void amgprecon::apply(dvector& out, const dvector& in, ServicePool* pool)
{
    TraceGuard tg("amgprecon::apply");
    if (levels_.empty()) rt_exception::raise_uncle("The multigrid preconditioner is not built");
    const int n = rows();
    if (in.length() != n) rt_exception::raise_length_error(in.length(), n, "amgprecon::apply");
    if (&out == &in || (out.store() && out.store() == in.store()))
        rt_exception::raise_uncle("amgprecon::apply of a vector into itself");
    if (out.length() != n) out.resize(n, -1);
    cycle(0, out.store(), in.store(), pool);
    if (border_n_ > 0) solve_border(out.store(), in.store());
}

void amgprecon::cycle(std::size_t k, double* x, const double* b, ServicePool* pool)
{
    TraceGuard tg("amgprecon::cycle");
    level& l = *levels_[k];
    pass_timer clock(pass_seconds, k);
    if (k + 1 == levels_.size()) {
        if (dense_n_ == l.n) {
            if (pivots_.empty())
                amgkernels::dense_solve(dense_.data(), l.n, x, b);
            else
                amgkernels::dense_lu_solve(dense_.data(), pivots_.data(), l.n, x, b, 1);
            clock.lap(coarse_solve);
            return;
        }
        rt_exception::raise_uncle("The multigrid hierarchy has no coarsest factor");
    }
    level& c = *levels_[k + 1];
    smooth(l, x, b, true, pool);
    clock.lap(smoothing);
    mg_rows_job r{
        .op = mg_rows_job::residual, .h = l.h, .c = l.c, .v = l.v, .x = x, .r = l.t.data(), .b = b};
    mg_run_rows(r, l.n, pool, share_rows);
    clock.lap(residual_pass);
    {
        mg_rows_job down{.op = mg_rows_job::restriction,
                         .h = l.p.h.data(),
                         .c = l.p.c.data(),
                         .v = l.p.v.data(),
                         .r = c.b.data(),
                         .b = l.t.data(),
                         .lo = l.lo.data(),
                         .hi = l.hi.data()};
        mg_run_rows(down, c.n, pool, share_rows, l.n);
    }
    clock.lap(restriction);
    cycle(k + 1, c.x.data(), c.b.data(), pool);
    clock.skip();
    mg_rows_job up{.op = mg_rows_job::prolong,
                   .h = l.p.h.data(),
                   .c = l.p.c.data(),
                   .v = l.p.v.data(),
                   .x = x,
                   .b = c.x.data()};
    mg_run_rows(up, l.n, pool, share_rows);
    clock.lap(prolongation);
    smooth(l, x, b, false, pool);
    clock.lap(smoothing);
}

// Chebyshev steps for D^-1 A on [theta - delta, theta + delta]; the same
// polynomial before and after the coarse correction keeps the cycle
// symmetric.
void amgprecon::smooth(level& l, double* x, const double* b, bool from_zero, ServicePool* pool)
{
    TraceGuard tg("amgprecon::smooth");
    mg_rows_job j{
        mg_rows_job::cheb_start, l.h,    l.c, l.v, l.dinv.data(), x, l.d.data(), l.t.data(), b, 0.0,
        1.0 / l.theta,           nullptr};
    if (fused) {
        j.y = l.t.data();
        chebyshev_passes(j, l.theta, l.delta, l.n, degree, from_zero, false, pool, share_rows, 0);
        return;
    }
    chebyshev_sweeps(j, l.theta, l.delta, l.n, degree, from_zero, mg_rows_job::cheb_residual,
                     mg_rows_job::cheb_step, pool, share_rows, 0);
}

// The block work of every level for k vectors.
void amgprecon::grow_block(int k)
{
    TraceGuard tg("amgprecon::grow_block");
    if (k <= block_) return;
    std::int64_t before = 0, after = 0;
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        level& l = *levels_[i];
        before += l.bytes();
        const std::size_t size = static_cast<std::size_t>(k) * (static_cast<std::size_t>(l.n) + 1);
        if (i > 0) {
            l.bx.assign(size, 0.0);
            l.bb.assign(size, 0.0);
        }
        if (i + 1 < levels_.size()) {
            l.bt.assign(size, 0.0);
            l.bd.assign(size, 0.0);
        }
        after += l.bytes();
    }
    block_ = k;
    bytes_ += after - before;
    threadinfo::count_bytes(after - before);
}

void amgprecon::apply_block(dvector* const* out, const dvector* const* in, int k, ServicePool* pool)
{
    TraceGuard tg("amgprecon::apply_block");
    if (levels_.empty()) rt_exception::raise_uncle("The multigrid preconditioner is not built");
    if (k < 1 || k > block_limit)
        rt_exception::raise_uncle_fmt("A multigrid block of %d vectors", k);
    if (border_n_ > 0) {
        // The rows beside the hierarchy take their own solve: one vector at
        // a time.
        for (int j = 0; j < k; ++j)
            apply(*out[j], *in[j], pool);
        return;
    }
    const int n = rows();
    double* x[block_limit];
    const double* b[block_limit];
    for (int j = 0; j < k; ++j) {
        if (in[j]->length() != n)
            rt_exception::raise_length_error(in[j]->length(), n, "amgprecon::apply_block");
        if (out[j]->length() != n) out[j]->resize(n, -1);
        x[j] = out[j]->store();
        b[j] = in[j]->store();
    }
    for (int j = 0; j < k; ++j)
        for (int q = 0; q < k; ++q)
            if (x[j] == b[q] || (q != j && x[j] == x[q]))
                rt_exception::raise_uncle("amgprecon::apply_block of a vector into itself");
    grow_block(k);
    cycle_block(0, x, b, k, pool);
}

void amgprecon::cycle_block(std::size_t k, double* const* x, const double* const* b, int count,
                            ServicePool* pool)
{
    TraceGuard tg("amgprecon::cycle_block");
    level& l = *levels_[k];
    pass_timer clock(pass_seconds, k);
    // The finest level's vectors are the caller's, one array each, and so
    // is its work; a coarse level's work lies by rows (stride count), so
    // that a row's entries of all the vectors share their cache lines.
    const int sf = k == 0 ? 1 : count;
    if (k + 1 == levels_.size()) {
        if (dense_n_ != l.n)
            rt_exception::raise_uncle("The multigrid hierarchy has no coarsest factor");
        if (!pivots_.empty())
            for (int j = 0; j < count; ++j)
                amgkernels::dense_lu_solve(dense_.data(), pivots_.data(), l.n, x[j], b[j], sf);
        else if (fused)
            amgkernels::dense_solve_block(dense_.data(), l.n, x, b, count, sf);
        else
            for (int j = 0; j < count; ++j)
                amgkernels::dense_solve_block(dense_.data(), l.n, x + j, b + j, 1, sf);
        clock.lap(coarse_solve);
        return;
    }
    level& c = *levels_[k + 1];
    const std::size_t fine = static_cast<std::size_t>(l.n) + 1;
    double* t[block_limit];
    double* cx[block_limit];
    double* cb[block_limit];
    for (int j = 0; j < count; ++j) {
        t[j] = l.bt.data() + (k == 0 ? j * fine : static_cast<std::size_t>(j));
        cx[j] = c.bx.data() + j;
        cb[j] = c.bb.data() + j;
    }
    smooth_block(l, x, b, count, sf, true, pool);
    clock.lap(smoothing);
    mg_rows_job r{.op = mg_rows_job::block_residual,
                  .h = l.h,
                  .c = l.c,
                  .v = l.v,
                  .k = count,
                  .xs = x,
                  .rs = t,
                  .bs = b,
                  .sf = sf};
    mg_run_rows(r, l.n, pool, share_rows, block_work(l.n, count));
    clock.lap(residual_pass);
    {
        mg_rows_job down{.op = mg_rows_job::block_restriction,
                         .h = l.p.h.data(),
                         .c = l.p.c.data(),
                         .v = l.p.v.data(),
                         .lo = l.lo.data(),
                         .hi = l.hi.data(),
                         .k = count,
                         .rs = cb,
                         .bs = t,
                         .sf = sf,
                         .sc = count};
        mg_run_rows(down, c.n, pool, share_rows, block_work(l.n, count));
    }
    clock.lap(restriction);
    cycle_block(k + 1, cx, cb, count, pool);
    clock.skip();
    mg_rows_job up{.op = mg_rows_job::block_prolong,
                   .h = l.p.h.data(),
                   .c = l.p.c.data(),
                   .v = l.p.v.data(),
                   .k = count,
                   .xs = x,
                   .bs = cx,
                   .sf = sf,
                   .sc = count};
    mg_run_rows(up, l.n, pool, share_rows, block_work(l.n, count));
    clock.lap(prolongation);
    smooth_block(l, x, b, count, sf, false, pool);
    clock.lap(smoothing);
}

// smooth over k vectors of stride s (1 on the finest level, k on one whose
// block lies by rows): the same steps, each vector with its own direction
// in the block work, laid out as the vectors are.
void amgprecon::smooth_block(level& l, double* const* x, const double* const* b, int k, int s,
                             bool from_zero, ServicePool* pool)
{
    TraceGuard tg("amgprecon::smooth_block");
    const std::size_t size = s == 1 ? static_cast<std::size_t>(l.n) + 1 : 1;
    double* d[block_limit];
    double* r[block_limit];
    for (int j = 0; j < k; ++j) {
        d[j] = l.bd.data() + j * size;
        r[j] = l.bt.data() + j * size;
    }
    mg_rows_job j{.op = mg_rows_job::block_cheb_start,
                  .h = l.h,
                  .c = l.c,
                  .v = l.v,
                  .dinv = l.dinv.data(),
                  .q = 1.0 / l.theta,
                  .k = k,
                  .xs = x,
                  .ds = d,
                  .rs = r,
                  .bs = b,
                  .sf = s};
    if (fused) {
        j.ys = r;
        chebyshev_passes(j, l.theta, l.delta, l.n, degree, from_zero, true, pool, share_rows,
                         block_work(l.n, k));
        return;
    }
    chebyshev_sweeps(j, l.theta, l.delta, l.n, degree, from_zero, mg_rows_job::block_cheb_residual,
                     mg_rows_job::block_cheb_step, pool, share_rows, block_work(l.n, k));
}

bool amgprecon::project(int l, const SparseMx& b, std::vector<double>& out, ServicePool* pool) const
{
    TraceGuard tg("amgprecon::project");
    out.clear();
    if (l < 1 || l >= levels() || border_n_ != 0 || b.rows() != levels_.front()->n) return false;
    mg_csr down, next;
    const sparse_header* h = b.headers();
    const std::int32_t* c = b.column_block();
    const double* v = b.value_block();
    for (int k = 0; k < l; ++k) {
        const level& f = *levels_[static_cast<std::size_t>(k)];
        const int nc = levels_[static_cast<std::size_t>(k) + 1]->n;
        galerkin(next, f.n, h, c, v, f.p, nc, f.lo.data(), f.hi.data(), pool);
        std::swap(down, next);
        next.clear();
        h = down.h.data();
        c = down.c.data();
        v = down.v.data();
    }
    const std::size_t n = static_cast<std::size_t>(levels_[static_cast<std::size_t>(l)]->n);
    out.assign(n * n, 0.0);
    for (std::size_t i = 1; i <= n; ++i)
        for (int q = 1; q <= h[i].len; ++q) {
            const std::int64_t e = h[i].start + q;
            out[(i - 1) * n + static_cast<std::size_t>(c[e] - 1)] += v[e];
        }
    return true;
}

bool amgprecon::coarsest_solve(double* x, const double* b) const
{
    if (levels_.empty() || dense_n_ != levels_.back()->n || !pivots_.empty() || replaced_ != 0)
        return false;
    amgkernels::dense_solve(dense_.data(), dense_n_, x, b);
    return true;
}

void amgprecon::prolongate(int l, const double* x, double* out) const
{
    TraceGuard tg("amgprecon::prolongate");
    if (l < 0 || l >= levels()) rt_exception::raise_uncle_fmt("No multigrid level %d", l);
    std::vector<double> from(x, x + levels_[static_cast<std::size_t>(l)]->n + 1), to;
    for (int k = l - 1; k >= 0; --k) {
        const level& f = *levels_[static_cast<std::size_t>(k)];
        to.assign(static_cast<std::size_t>(f.n) + 1, 0.0);
        amgkernels::prolong_add(f.p.h.data(), f.p.c.data(), f.p.v.data(), to.data(), from.data(), 1,
                                f.n);
        std::swap(from, to);
    }
    std::copy(from.begin() + 1, from.end(), out + 1);
}
