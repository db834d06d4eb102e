// Drawing into display lists: records appended per second through the canvas
// (lines, filled polygons, texts) and straight into a list, and the contour
// bands of a field of about a million triangles. Each reports its rate and the
// heap allocations per record of the timed loop: only the list's blocks of
// 2048 words should be allocated, the canvas's work vectors being warm.
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"
#include "graphics/drawlistset.h"
#include "graphics/plotstyle.h"
#include "heapcount.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int batch = 100000; // records between two erasures of the load list

void report(benchmark::State& state, long long records, long long allocations)
{
    state.counters["records"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    state.counters["allocs/record"] =
        static_cast<double>(allocations) / static_cast<double>(records ? records : 1);
}

struct canvas
{
    plotstyle style;
    drawing d{nullptr, &style};
    canvas()
    {
        style.init(0);
        d.select_list(1);
        d.set_window(0, 0, 1, 1, false);
    }
};

void BM_canvas_lines(benchmark::State& state)
{
    canvas c;
    long long records = 0, allocations = 0;
    for (auto _ : state) {
        const long long before = heapcount::allocations();
        for (int i = 0; i < batch; ++i) {
            const double t = i * 1e-5;
            c.d.line(t, 0.5 - t, 1 - t, t);
        }
        allocations += heapcount::allocations() - before;
        records += batch;
        state.PauseTiming();
        c.d.current()->erase_load();
        state.ResumeTiming();
    }
    report(state, records, allocations);
}

void BM_canvas_polygons(benchmark::State& state)
{
    canvas c;
    const int corners = static_cast<int>(state.range(0));
    dpointvector poly;
    for (int k = 0; k < corners; ++k) {
        const double a = 6.283185307179586 * k / corners;
        poly.append(dpoint{0.5 + 0.1 * fpmath::cos(a), 0.5 + 0.1 * fpmath::sin(a)});
    }
    long long records = 0, allocations = 0;
    for (auto _ : state) {
        const long long before = heapcount::allocations();
        for (int i = 0; i < batch / 10; ++i)
            c.d.polyfill(poly);
        allocations += heapcount::allocations() - before;
        records += batch / 10;
        state.PauseTiming();
        c.d.current()->erase_load();
        state.ResumeTiming();
    }
    report(state, records, allocations);
}

// A text is two records: the move to its place and the packed text.
void BM_canvas_texts(benchmark::State& state)
{
    canvas c;
    long long records = 0, allocations = 0;
    for (auto _ : state) {
        const long long before = heapcount::allocations();
        for (int i = 0; i < batch / 2; ++i)
            c.d.text_at(i * 1e-5, 0.5, "u = 1.2345e-3");
        allocations += heapcount::allocations() - before;
        records += batch;
        state.PauseTiming();
        c.d.current()->erase_load();
        state.ResumeTiming();
    }
    report(state, records, allocations);
}

// The list alone: page coordinates already mapped.
void BM_list_lines(benchmark::State& state)
{
    drawlist l;
    long long records = 0, allocations = 0;
    for (auto _ : state) {
        const long long before = heapcount::allocations();
        for (int i = 0; i < batch; ++i) {
            const float t = static_cast<float>(i) * 1e-5f;
            l.line(t, 0.5f - t, 1 - t, t);
        }
        allocations += heapcount::allocations() - before;
        records += batch;
        state.PauseTiming();
        l.erase_load();
        state.ResumeTiming();
    }
    report(state, records, allocations);
}

// Painted contours of f = sin(3x) cos(2y) + x y on an n x n grid of squares,
// two triangles each, with 20 levels over the field's range.
void BM_contour_bands(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    canvas c;
    c.d.set_window(0, 0, 1, 1, false);
    std::vector<double> z(static_cast<std::size_t>(n + 1) * (n + 1));
    double zmin = 1e300, zmax = -1e300;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const double x = static_cast<double>(i) / n, y = static_cast<double>(j) / n;
            const double v = fpmath::sin(3 * x) * fpmath::cos(2 * y) + x * y;
            z[static_cast<std::size_t>(j) * (n + 1) + i] = v;
            zmin = v < zmin ? v : zmin;
            zmax = v > zmax ? v : zmax;
        }
    }
    dvector levels;
    drawing::make_levels(zmin, zmax, 20, levels, false, true);
    auto at = [&](int i, int j) { return z[static_cast<std::size_t>(j) * (n + 1) + i]; };
    auto pt = [&](int i, int j) {
        return dpoint{static_cast<double>(i) / n, static_cast<double>(j) / n};
    };
    long long triangles = 0, allocations = 0, words = 0;
    for (auto _ : state) {
        const long long before = heapcount::allocations();
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                c.d.fill_levels(pt(i, j), pt(i + 1, j), pt(i + 1, j + 1), at(i, j), at(i + 1, j),
                                at(i + 1, j + 1), levels, false);
                c.d.fill_levels(pt(i, j), pt(i + 1, j + 1), pt(i, j + 1), at(i, j),
                                at(i + 1, j + 1), at(i, j + 1), levels, false);
            }
        }
        allocations += heapcount::allocations() - before;
        triangles += 2LL * n * n;
        state.PauseTiming();
        words = 2048LL * c.d.current()->load_block_count();
        c.d.current()->erase_load();
        state.ResumeTiming();
    }
    state.counters["triangles"] =
        benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
    state.counters["levels"] = levels.length();
    state.counters["MB"] = static_cast<double>(words) * 4 / 1e6;
    state.counters["allocs/triangle"] =
        static_cast<double>(allocations) / static_cast<double>(triangles ? triangles : 1);
}

} // namespace

BENCHMARK(BM_canvas_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_canvas_polygons)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_canvas_texts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_contour_bands)->Arg(708)->Unit(benchmark::kMillisecond)->Iterations(3);
