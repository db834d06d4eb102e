// Preconditioned conjugate gradients on the 2D 5-point Laplacian of an N x N
// grid with the incomplete Cholesky factor and with the diagonal inverse: the
// iterations of a solve, the time per iteration, and the heap allocations of
// a solve after the first, which must be none. The allocations are counted by
// a replacement of the global operator new for this benchmark program.
#include "baselib/ServicePool.h"
#include "numerics/SparseMx.h"
#include "baselib/dvector.h"
#include "baselib/dvectorpool.h"
#include "numerics/sparsecg.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

namespace {
std::atomic<long long> heap_allocations{0};
}

void* operator new(std::size_t size)
{
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

// The deletes hand back what the counting new took from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// The Laplacian of an N x N grid in natural order, a smooth right side.
struct grid_problem
{
    SparseMx a;
    dvector b;
    dvector x;

    explicit grid_problem(int N)
    {
        const int n = N * N;
        a.resize(n, n);
        for (int j = 1; j <= N; ++j)
            for (int i = 1; i <= N; ++i) {
                const int r = (j - 1) * N + i;
                const SparseMx::row_view row = a.row(r);
                row.resize(0, 0);
                if (j > 1) row.append(r - N, -1.0);
                if (i > 1) row.append(r - 1, -1.0);
                row.append(r, 4.0);
                if (i < N) row.append(r + 1, -1.0);
                if (j < N) row.append(r + N, -1.0);
            }
        dvector xs;
        xs.resize(n, -1);
        for (int j = 1; j <= N; ++j)
            for (int i = 1; i <= N; ++i)
                xs[(j - 1) * N + i] = std::sin(3.0 * i / N) * std::cos(2.0 * j / N);
        a.mv(b, xs);
    }
};

// Args: grid size N, worker count, preconditioner (sparsecg::ilu or dinv).
void pcg_laplacian(benchmark::State& state)
{
    const int N = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    const int precond = static_cast<int>(state.range(2));
    grid_problem p(N);
    const int n = N * N;
    SparseMx factor;
    dvector d;
    if (precond == sparsecg::ilu) {
        factor.copy_rows(p.a, 0, 0);
        if (!factor.ic_factor(n)) {
            state.SkipWithError("incomplete Cholesky failed");
            return;
        }
    } else {
        p.a.diag_inverse(d, false);
    }
    dvectorpool vpool;
    std::unique_ptr<ServicePool> pool;
    if (workers > 1) pool = std::make_unique<ServicePool>(workers, nullptr, nullptr);
    sparsecg s;
    s.method = sparsecg::pcg;
    s.precond = precond;
    s.D = &d;
    s.M = &factor;
    s.vpool = &vpool;
    s.pool = pool.get();
    s.reltol = 1e-8;
    s.maxit = 1000 + static_cast<int>(std::sqrt(static_cast<double>(n)));
    if (s.cg(p.a, p.x, p.b) != sparsecg::status::converged) { // warm-up
        state.SkipWithError("the solve did not converge");
        return;
    }
    long long allocations = 0;
    long long solver_iterations = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const long long before = heap_allocations.load();
        const auto t0 = std::chrono::steady_clock::now();
        s.cg(p.a, p.x, p.b);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        allocations += heap_allocations.load() - before;
        solver_iterations += s.iterations();
    }
    state.counters["iterations"] = static_cast<double>(s.iterations());
    state.counters["us_per_iteration"] = 1e6 * seconds / static_cast<double>(solver_iterations);
    state.counters["allocs_per_solve"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    if (allocations != 0) state.SkipWithError("a solve after the first allocated");
}

void pcg_args(benchmark::internal::Benchmark* b)
{
    for (int precond : {sparsecg::ilu, sparsecg::dinv})
        for (int workers : {1, 4})
            for (int N : {64, 128, 256, 512})
                b->Args({N, workers, precond});
    b->ArgNames({"N", "workers", "precond"});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(pcg_laplacian)->Apply(pcg_args);
