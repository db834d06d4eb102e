// Interval search: a walk along a curve asks for the interval of each of a
// run of ascending values. Located from the interval found before, each
// search is a constant-time check; plain bisection pays log n every time.
#include "baselib/dvector.h"

#include <benchmark/benchmark.h>

namespace {

// Ascending, unevenly spaced abscissae.
void abscissae(dvector& x, int n)
{
    x.create(n, 0);
    double at = 0.0;
    for (int i = 1; i <= n; ++i) {
        x[i] = at;
        at += 1.0 + 0.5 * ((i * 7919) % 13) / 13.0;
    }
}

// Values walking up the whole range, about `per_interval` per interval.
template <class Search> void walk(benchmark::State& state, Search search)
{
    const int n = static_cast<int>(state.range(0));
    const int per_interval = static_cast<int>(state.range(1));
    dvector x;
    abscissae(x, n);
    const long long steps = static_cast<long long>(n - 1) * per_interval;
    const double dv = (x[n] - x[1]) / static_cast<double>(steps);
    for (auto _ : state) {
        int hint = 0;
        long long total = 0;
        for (long long k = 0; k < steps; ++k)
            total += search(x, x[1] + dv * static_cast<double>(k), hint);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * steps);
}

void bm_locate_hinted(benchmark::State& state)
{
    walk(state, [](const dvector& x, double v, int& hint) { return x.locate(v, &hint); });
}

void bm_locate_plain(benchmark::State& state)
{
    walk(state, [](const dvector& x, double v, int&) { return x.locate(v); });
}

void bm_binary_search(benchmark::State& state)
{
    walk(state, [](const dvector& x, double v, int&) { return x.binary_search(v, 0, 0); });
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"n", "per_interval"});
    for (int n : {100, 10000, 1000000})
        for (int per : {1, 4})
            b->Args({n, per});
    b->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(bm_locate_hinted)->Apply(sizes);
BENCHMARK(bm_locate_plain)->Apply(sizes);
BENCHMARK(bm_binary_search)->Apply(sizes);
