// Sparse matrix-vector products over the worker pool on 2D 5-point and 3D
// 7-point Laplacians of 1e6 unknowns, in GB/s counting 12 bytes per nonzero
// plus the two vectors; a triad over the same pool for the memory bandwidth
// they are measured against; element loads per second from several threads.
#include "baselib/ServicePool.h"
#include "numerics/SparseMx.h"
#include "baselib/dmatrix.h"
#include "baselib/dvector.h"
#include "baselib/lvector.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// The Laplacian of an nx x ny x nz grid in natural order (nz = 1: 5-point).
// Rows are allocated to their exact length, one after the other, as the
// structure layout allocates them.
std::unique_ptr<SparseMx> laplacian(int nx, int ny, int nz)
{
    auto a = std::make_unique<SparseMx>();
    const int n = nx * ny * nz;
    a->resize(n, n);
    const int plane = nx * ny;
    std::vector<int> cols;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const int i = z * plane + y * nx + x + 1;
                cols.clear();
                if (z > 0) cols.push_back(i - plane);
                if (y > 0) cols.push_back(i - nx);
                if (x > 0) cols.push_back(i - 1);
                cols.push_back(i);
                if (x + 1 < nx) cols.push_back(i + 1);
                if (y + 1 < ny) cols.push_back(i + nx);
                if (z + 1 < nz) cols.push_back(i + plane);
                const SparseMx::row_view rw = a->row(i);
                const int len = static_cast<int>(cols.size());
                rw.resize(len, len);
                for (int k = 1; k <= len; ++k) {
                    rw.index(k) = cols[k - 1];
                    rw.value(k) = cols[k - 1] == i ? (nz > 1 ? 6.0 : 4.0) : -1.0;
                }
            }
    return a;
}

SparseMx& laplacian_2d()
{
    static std::unique_ptr<SparseMx> a = laplacian(1000, 1000, 1);
    return *a;
}

SparseMx& laplacian_3d()
{
    static std::unique_ptr<SparseMx> a = laplacian(100, 100, 100);
    return *a;
}

long long nonzeros(const SparseMx& a)
{
    long long nz = 0;
    for (int i = 1; i <= a.rows(); ++i)
        nz += a.row(i).length();
    return nz;
}

void spmv(benchmark::State& state, SparseMx& a)
{
    const int workers = static_cast<int>(state.range(0));
    ServicePool pool(workers, nullptr, nullptr);
    const int n = a.rows();
    dvector x, y;
    x.resize(n, n);
    x.fill(1.0);
    y.resize(n, n);
    for (auto _ : state) {
        a.mvthread(y, x, &pool);
        benchmark::DoNotOptimize(y.store());
    }
    const double bytes = 12.0 * nonzeros(a) + 16.0 * n;
    state.counters["GB/s"] =
        benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_spmv_2d_5point(benchmark::State& state)
{
    spmv(state, laplacian_2d());
}
BENCHMARK(BM_spmv_2d_5point)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void BM_spmv_3d_7point(benchmark::State& state)
{
    spmv(state, laplacian_3d());
}
BENCHMARK(BM_spmv_3d_7point)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// a = b + s c over the pool: 24 bytes per element, on vectors well beyond the caches.
struct triad_data
{
    double* a;
    const double* b;
    const double* c;
};

void triad_job(void* data, int first, int last, int)
{
    const triad_data* t = static_cast<triad_data*>(data);
    for (int i = first; i <= last; ++i)
        t->a[i] = t->b[i] + 3.0 * t->c[i];
}

void BM_triad(benchmark::State& state)
{
    const int workers = static_cast<int>(state.range(0));
    const int n = 1 << 24;
    ServicePool pool(workers, nullptr, nullptr);
    dvector a, b, c;
    a.resize(n, n);
    b.resize(n, n);
    c.resize(n, n);
    a.fill(0.0);
    b.fill(1.0);
    c.fill(2.0);
    triad_data t{a.store(), b.store(), c.store()};
    for (auto _ : state) {
        pool.parallel_for(&triad_job, &t, n, "bench::triad");
        benchmark::DoNotOptimize(a.store());
    }
    state.counters["GB/s"] =
        benchmark::Counter(24.0 * n / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_triad)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// Bilinear elements of a 500 x 500 node grid, loaded through the matrix lock
// into a matrix whose structure is already complete.
struct element_set
{
    int n = 0;
    std::vector<std::unique_ptr<lvector>> nodes;
    dmatrix e;
    lvector map;
};

element_set& elements()
{
    static std::unique_ptr<element_set> s = [] {
        auto set = std::make_unique<element_set>();
        const int nx = 500;
        set->n = nx * nx;
        for (int y = 0; y + 1 < nx; ++y)
            for (int x = 0; x + 1 < nx; ++x) {
                auto l = std::make_unique<lvector>();
                const int base = y * nx + x + 1;
                for (int v : {base, base + 1, base + nx + 1, base + nx})
                    l->append(v);
                set->nodes.push_back(std::move(l));
            }
        set->e.Create(4, 4, 0);
        for (int i = 1; i <= 4; ++i)
            for (int k = 1; k <= 4; ++k)
                set->e(i, k) = i == k ? 2.0 / 3.0 : -1.0 / 6.0;
        for (int i = 1; i <= set->n; ++i)
            set->map.append(i);
        return set;
    }();
    return *s;
}

struct load_data
{
    SparseMx* a;
    element_set* s;
};

void load_job(void* data, int first, int last, int)
{
    const load_data* d = static_cast<load_data*>(data);
    for (int k = first; k <= last; ++k)
        d->a->load_submatrix(*d->s->nodes[k - 1], d->s->e, d->s->map, d->s->map);
}

void BM_element_loads(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    element_set& s = elements();
    const int count = static_cast<int>(s.nodes.size());
    SparseMx a;
    a.resize(s.n, s.n);
    ServicePool pool(threads, nullptr, nullptr);
    load_data d{&a, &s};
    pool.parallel_for(&load_job, &d, count, "bench::element_loads"); // lays out the pattern
    for (auto _ : state) {
        state.PauseTiming();
        a.zero();
        state.ResumeTiming();
        pool.parallel_for(&load_job, &d, count, "bench::element_loads");
    }
    state.counters["loads/s"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_element_loads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

} // namespace
