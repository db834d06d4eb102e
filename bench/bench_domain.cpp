// The scans of the domain on boundaries traced from fine polygons of 1e3 and
// 1e4 edges: building (joint merging and the line-edge lookup), the merge
// tolerance, splitting at joints and crossings, merging edges drawn twice, the
// sides of every edge, and the region holding a point, with and without a
// region index.
#include "domain/domain.h"
#include "domain/regionindex.h"
#include "problem/pdedat.h"
#include "run/control.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

constexpr double pi = 3.14159265358979323846;

// A star-shaped outline of n edges around an inner region, inside a square:
// region 1 the square, region 2 the traced outline over it.
std::unique_ptr<domain> traced(int n, pdedat* problem = nullptr)
{
    auto d = std::make_unique<domain>(problem, problem ? problem->formulation.get() : nullptr);
    d->dimension = 2;
    auto add_loop = [&](int region, const std::vector<dpoint>& pts) {
        const int l = d->loops.new_loop();
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const dpoint& p = pts[i];
            const dpoint& q = pts[(i + 1) % pts.size()];
            const int a = d->joints.find_or_add2(p.x, p.y, d->bnds);
            const int b = d->joints.find_or_add2(q.x, q.y, d->bnds);
            d->loops.add_edge(l, edges::make_line_edge(d->edges, d->joints, a, b, d->bnds));
        }
        d->regions.region(region).loops.append(l);
    };
    d->regions.new_region(regionrec::includereg, 0, 1);
    d->regions.new_region(regionrec::includereg, 0, 1);
    add_loop(1, {{-2, -2}, {2, -2}, {2, 2}, {-2, 2}});
    std::vector<dpoint> star;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * pi * i / n;
        const double r = 1 + 0.3 * std::sin(7 * t);
        star.push_back({r * std::cos(t), r * std::sin(t)});
    }
    add_loop(2, star);
    return d;
}

void BM_BuildTraced(benchmark::State& state)
{
    for (auto _ : state) {
        auto d = traced(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(d->edges.count());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildTraced)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MergeTolerance(benchmark::State& state)
{
    auto d = traced(static_cast<int>(state.range(0)));
    for (auto _ : state)
        d->joints.merge_tolerance(d->bnds);
}
BENCHMARK(BM_MergeTolerance)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Splitting with nothing to split: the cost of the joint pass and the sweep.
void BM_SplitEdges(benchmark::State& state)
{
    auto d = traced(static_cast<int>(state.range(0)));
    d->joints.merge_tolerance(d->bnds);
    for (auto _ : state)
        d->split_edges();
}
BENCHMARK(BM_SplitEdges)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A chord across the outline: every edge it crosses is split.
void BM_SplitCrossings(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto d = traced(static_cast<int>(state.range(0)));
        const int a = d->joints.find_or_add2(-1.9, 0.01, d->bnds);
        const int b = d->joints.find_or_add2(1.9, 0.02, d->bnds);
        edges::make_line_edge(d->edges, d->joints, a, b, d->bnds);
        d->joints.merge_tolerance(d->bnds);
        state.ResumeTiming();
        d->split_edges();
        benchmark::DoNotOptimize(d->edges.count());
    }
}
BENCHMARK(BM_SplitCrossings)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Every tenth edge drawn a second time, then merged away.
void BM_MergeEdges(benchmark::State& state)
{
    pdedat problem;
    control::make_parts(&problem);
    for (auto _ : state) {
        state.PauseTiming();
        auto d = traced(static_cast<int>(state.range(0)), &problem);
        const int n = d->edges.count();
        for (int e = 1; e <= n; e += 10)
            edges::copy_edge(d->edges, e);
        state.ResumeTiming();
        d->merge_edges(problem.formulation, 1);
        benchmark::DoNotOptimize(d->edges.count());
    }
}
BENCHMARK(BM_MergeEdges)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_TagEdges(benchmark::State& state)
{
    auto d = traced(static_cast<int>(state.range(0)));
    d->bound_regions();
    for (auto _ : state)
        d->tag_edges();
}
BENCHMARK(BM_TagEdges)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FindRegion(benchmark::State& state)
{
    auto d = traced(static_cast<int>(state.range(0)));
    d->bound_regions();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-2.1, 2.1);
    std::vector<dpoint> pts(1024);
    for (dpoint& p : pts)
        p = {u(rng), u(rng)};
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(d->find_region(pts[i++ % pts.size()]));
}
BENCHMARK(BM_FindRegion)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same lookups through a region index made once (the making not timed).
void BM_FindRegionIndexed(benchmark::State& state)
{
    auto d = traced(static_cast<int>(state.range(0)));
    d->bound_regions();
    const regionindex index(*d);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-2.1, 2.1);
    std::vector<dpoint> pts(1024);
    for (dpoint& p : pts)
        p = {u(rng), u(rng)};
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(index.find_region(pts[i++ % pts.size()]));
}
BENCHMARK(BM_FindRegionIndexed)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_MakeRegionIndex(benchmark::State& state)
{
    auto d = traced(static_cast<int>(state.range(0)));
    d->bound_regions();
    for (auto _ : state) {
        const regionindex index(*d);
        benchmark::DoNotOptimize(&index);
    }
}
BENCHMARK(BM_MakeRegionIndex)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// n square regions on a board, as a script draws them: apart (each 0.8 wide,
// over a board region under them all) or side by side (sharing their sides).
std::unique_ptr<domain> squares(pdedat* problem, int n, bool touching)
{
    auto d = std::make_unique<domain>(problem, problem->formulation);
    d->dimension = 2;
    const auto add_square = [&](double x0, double y0, double x1, double y1) {
        const int r = d->regions.new_region(regionrec::includereg, 0, 1);
        const int l = d->loops.new_loop();
        const dpoint pts[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 4; ++i) {
            const int a = d->joints.find_or_add2(pts[i].x, pts[i].y, d->bnds);
            const int b = d->joints.find_or_add2(pts[(i + 1) % 4].x, pts[(i + 1) % 4].y, d->bnds);
            d->loops.add_edge(l, edges::make_line_edge(d->edges, d->joints, a, b, d->bnds));
        }
        d->regions.region(r).loops.append(l);
    };
    const int k = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    if (!touching) add_square(-1, -1, k + 1, k + 1);
    for (int m = 0; m < n; ++m) {
        const double x = m % k, y = m / k;
        if (touching)
            add_square(x, y, x + 1, y + 1);
        else
            add_square(x + 0.1, y + 0.1, x + 0.9, y + 0.9);
    }
    d->joints.merge_tolerance(d->bnds);
    return d;
}

// The build of a domain of many regions as a run makes it before meshing:
// the 2D analysis (closed and crossing boundaries, copies, sides of edges,
// materials, live joints) and the sizes along the boundaries (joints, then
// the stations of every edge against the boundaries near them).
void BM_RegionBuild(benchmark::State& state)
{
    pdedat problem;
    control::make_parts(&problem);
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto d = squares(&problem, n, state.range(1) != 0);
        state.ResumeTiming();
        d->build_2d_domain();
        d->build_features(10);
        benchmark::DoNotOptimize(d->smallest_size);
    }
    state.SetLabel(state.range(1) ? "side by side" : "apart");
}
BENCHMARK(BM_RegionBuild)
    ->Args({1000, 0})
    ->Args({4000, 0})
    ->Args({1000, 1})
    ->Args({4000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
