// The relaxer's barrier exponentials, e^(-g u) capped at 600, over distances
// u as its faces give them: one at a time through the library's wrapper, and
// two at a time with pair_exp.
#include "baselib/fpmath.h"
#include "baselib/pairexp.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

const double rate = 3.2530809179474236;

std::vector<double> distances(size_t n)
{
    // The fixed seed gives both benchmarks the same 4096 distances, so their rates compare like
    // with like.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> u(-0.2, 4.0);
    std::vector<double> us(n);
    for (double& x : us)
        x = u(random);
    return us;
}

void BM_barrier_exp_library(benchmark::State& state)
{
    const std::vector<double> us = distances(4096);
    std::vector<double> es(us.size());
    for (auto _ : state) {
        // With u from -0.2 to 4 the exponent runs from about 0.65 down to -13, so the cap of 600
        // is computed but never reached.
        for (size_t i = 0; i < us.size(); ++i)
            es[i] = fpmath::exp(std::min(-rate * us[i], 600.0));
        // Exposing the pointer and clobbering memory keeps the compiler from dropping the stores,
        // which nothing reads.
        benchmark::DoNotOptimize(es.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(us.size()));
}
BENCHMARK(BM_barrier_exp_library);

void BM_barrier_exp_pairs(benchmark::State& state)
{
    const std::vector<double> us = distances(4096);
    std::vector<double> es(us.size());
    const dpair ng{-rate, -rate}, cap{600.0, 600.0};
    for (auto _ : state) {
        // The count must be even: 4096 gives 2048 full pairs, while an odd one would read and
        // write past the end.
        for (size_t i = 0; i < us.size(); i += 2) {
            dpair u;
            std::memcpy(&u, us.data() + i, sizeof u);
            const dpair e = pair_exp(_mm_min_pd(cap, ng * u));
            std::memcpy(es.data() + i, &e, sizeof e);
        }
        benchmark::DoNotOptimize(es.data());
        benchmark::ClobberMemory();
    }
    // Counts single exponentials, not pairs, to match the other benchmark's rate.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(us.size()));
}
BENCHMARK(BM_barrier_exp_pairs);

} // namespace
