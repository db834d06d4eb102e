// The two point indexes side by side on the 2D mesher's question "which nodes
// lie within rho of this point": the domain's bucket grid (at most 50 buckets
// per axis, a bucket and its neighbours listed per query) and the front grid
// that the 2D front uses (cells of about the node spacing, as many as four
// per item). N nodes spread evenly over the unit square, rho the spacing,
// one query per node; the counters give the candidates looked at per query.
#include "domain/bucketgrid.h"
#include "meshgen/frontgrid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<dpoint3> spread(int n)
{
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<dpoint3> p(static_cast<std::size_t>(n) + 1);
    for (int i = 1; i <= n; ++i)
        p[i] = {u(gen), u(gen), 0.0};
    return p;
}

double spacing(int n)
{
    return 1.0 / std::sqrt(static_cast<double>(n));
}

void BM_NearNodes_BucketGrid(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<dpoint3> p = spread(n);
    const double rho = spacing(n);
    bucketgrid g;
    g.setup({0, 0, 0}, {1, 1, 0}, rho, 1);
    for (int i = 1; i <= n; ++i)
        g.insert(i, p[i]);
    double looked = 0, found = 0;
    for (auto _ : state) {
        for (int i = 1; i <= n; ++i) {
            g.neighbourhood(p[i], true);
            for (const std::vector<int>* b : g.query())
                for (int k : *b) {
                    looked += 1;
                    const double dx = p[k].x - p[i].x, dy = p[k].y - p[i].y;
                    if (dx * dx + dy * dy <= rho * rho) found += 1;
                }
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["queries/s"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["looked/query"] =
        looked / (static_cast<double>(n) * static_cast<double>(state.iterations()));
}

void BM_NearNodes_FrontGrid(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<dpoint3> p = spread(n);
    const double rho = spacing(n);
    frontgrid g;
    g.setup(0, 0, 1, 1, rho, 4 * n + 16);
    for (int i = 1; i <= n; ++i)
        g.place(i, p[i].x, p[i].y, p[i].x, p[i].y);
    double looked = 0, found = 0;
    for (auto _ : state) {
        for (int i = 1; i <= n; ++i) {
            const dpoint3 x = p[i];
            g.query(x.x - rho, x.y - rho, x.x + rho, x.y + rho, [&](int k) {
                looked += 1;
                const double dx = p[k].x - x.x, dy = p[k].y - x.y;
                if (dx * dx + dy * dy <= rho * rho) found += 1;
            });
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["queries/s"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["looked/query"] =
        looked / (static_cast<double>(n) * static_cast<double>(state.iterations()));
}

} // namespace

BENCHMARK(BM_NearNodes_BucketGrid)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearNodes_FrontGrid)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);
