// Pooled vector operations: memory bandwidth of dot, axpy and copy on long
// vectors with 1, 2, 4, 7 and 8 workers (1 worker runs serially), and the cost of a
// pooled call on a short vector, where the dispatch dominates.
#include "baselib/ServicePool.h"
#include "baselib/dvector.h"

#include <benchmark/benchmark.h>

namespace {

constexpr double gigabyte = 1e9;

void fill(dvector& v, int n, double seed)
{
    v.create(n, 0);
    for (int i = 1; i <= n; ++i)
        v[i] = seed + 1e-6 * (i % 1000);
}

// Bytes moved per call (doubles read plus doubles written), shown as GB per second.
void report(benchmark::State& state, int n, int doubles_per_index)
{
    const double bytes = static_cast<double>(n) * doubles_per_index * sizeof(double);
    state.counters["GB"] =
        benchmark::Counter(bytes * state.iterations() / gigabyte, benchmark::Counter::kIsRate);
}

void bm_dot(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    ServicePool pool(static_cast<int>(state.range(1)), nullptr, nullptr);
    dvector x, y;
    fill(x, n, 1.0);
    fill(y, n, 2.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(dvector::dot(x, y, 0, &pool));
    report(state, n, 2);
}

void bm_axpy(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    ServicePool pool(static_cast<int>(state.range(1)), nullptr, nullptr);
    dvector x, y, z;
    fill(x, n, 1.0);
    fill(y, n, 2.0);
    fill(z, n, 0.0);
    for (auto _ : state) {
        dvector::zaxpy(z, 0.5, x, y, &pool);
        benchmark::ClobberMemory();
    }
    report(state, n, 3);
}

void bm_copy(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    ServicePool pool(static_cast<int>(state.range(1)), nullptr, nullptr);
    dvector x, z;
    fill(x, n, 1.0);
    fill(z, n, 0.0);
    for (auto _ : state) {
        dvector::copy(z, x, &pool);
        benchmark::ClobberMemory();
    }
    report(state, n, 2);
}

void long_vectors(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"n", "workers"});
    for (int n : {100000, 1000000, 10000000, 100000000})
        for (int workers : {1, 2, 4, 7, 8})
            b->Args({n, workers});
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

void short_vectors(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"n", "workers"});
    for (int workers : {1, 2, 4, 8})
        b->Args({100, workers});
    b->UseRealTime();
}

} // namespace

BENCHMARK(bm_dot)->Apply(long_vectors);
BENCHMARK(bm_axpy)->Apply(long_vectors);
BENCHMARK(bm_copy)->Apply(long_vectors);
BENCHMARK(bm_dot)->Name("bm_dot_overhead")->Apply(short_vectors);
BENCHMARK(bm_axpy)->Name("bm_axpy_overhead")->Apply(short_vectors);
