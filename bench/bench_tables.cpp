// Data from outside: table lookups per second on grids of one, two and three
// coordinates (random points, the evaluator's cursor kept between lookups);
// the read of a table file of 1e6 points through a script's TABLE; and the
// conversion of a DXF drawing of 1e4 entities (lines forming closed squares
// on ten layers).
#include "baselib/threadinfo.h"
#include "numerics/tableinterp.h"
#include "problem/pdedat.h"
#include "reader/rddxf.h"
#include "reader/rdpde.h"
#include "run/control.h"
#include "trees/formulas.h"
#include "trees/paramtable.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

// Three timed loops, each of which builds its input before timing starts: a table in memory, a
// table file with a short script beside it, and a DXF text held in a string. The axes made here
// start at 0 and rise in uneven steps of 0.7, 0.5 and 0.6 in turn, so entries 1 to 4 are 0, 0.7,
// 1.2 and 1.8 and an interval cannot be found by one division. The registrations at the end choose
// the dimension and the drawing sizes.
void fill_axis(dvector& a, int n)
{
    a.resize(n, n);
    for (int i = 1; i <= n; ++i)
        a[i] = (i - 1) * (1.0 + 0.1 * ((i * 7) % 3));
    for (int i = 2; i <= n; ++i)
        a[i] = a[i - 1] + 0.5 + 0.1 * (i % 3);
}

void BM_table_lookup(benchmark::State& state)
{
    const int dim = static_cast<int>(state.range(0));
    const int n = dim == 1 ? 1000 : dim == 2 ? 100 : 50;
    tableinterp t;
    t.dimensionality = dim;
    fill_axis(t.xaxis, n);
    if (dim >= 2) fill_axis(t.yaxis, n);
    if (dim >= 3) fill_axis(t.zaxis, n);
    t.allocate(n, dim >= 2 ? n : 0, dim >= 3 ? n : 0);
    const double top = t.xaxis[n];
    std::mt19937 gen(1);
    // The axes in use share one n and so one last value, which lets a single range serve all
    // coordinates and keeps the points inside the grid.
    std::uniform_real_distribution<double> u(0, top);
    std::vector<double> points(3 * 4096);
    for (double& p : points)
        p = u(gen);
    tablecursor c;
    std::size_t k = 0;
    double sum = 0;
    for (auto _ : state) {
        sum += t.value(&points[k], c);
        // Points lie as triples whatever the dimension. The 12288 numbers divide by 3, so k ends
        // at 12285 and returns to 0, still at the start of a triple.
        k = (k + 3) % points.size();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

std::string folder()
{
    // The lambda runs once, at the first call; the closing slash lets callers append a bare file
    // name.
    static const std::string dir = [] {
        std::string d = (std::filesystem::temp_directory_path() / "tolv_bench_tables").string();
        std::filesystem::create_directories(d);
        return d + "/";
    }();
    return dir;
}

void BM_table_file_read(benchmark::State& state)
{
    const int n = 1000; // 1000 x 1000 points
    const std::string dir = folder();
    {
        // The stream closes with this block, so the file is complete before the first parse.
        std::ofstream f(dir + "big.tbl");
        f << "x " << n;
        for (int i = 0; i < n; ++i)
            f << ' ' << i * 0.001;
        f << "\ny " << n;
        for (int i = 0; i < n; ++i)
            f << ' ' << i * 0.002;
        f << "\nDATA\n";
        char buf[32];
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                // The x index runs fastest: i = 2, j = 4 gives 1.5 + 0.5 - 0.5 = 1.5.
                std::snprintf(buf, sizeof buf, " %.9g", 1.5 + i * 0.25 - j * 0.125);
                f << buf;
            }
            f << '\n';
        }
        std::ofstream(dir + "big.pde") << "DEFINITIONS f = TABLE('big.tbl')\nEND\n";
    }
    FILE* dbf = threadinfo::current()->dbf;
    threadinfo::current()->dbf = nullptr;
    for (auto _ : state) {
        // A new problem for each pass, so its setup and destruction are timed along with the
        // parse.
        pdedat problem;
        control::make_parts(&problem);
        rdpde::open_script(&problem, (dir + "big.pde").c_str());
        rdpde::run_parse(&problem);
        benchmark::DoNotOptimize(problem.formulation->params.tables.count());
    }
    threadinfo::current()->dbf = dbf;
    state.SetItemsProcessed(state.iterations() * n * n);
}

void BM_dxf_convert(benchmark::State& state)
{
    const int entities = static_cast<int>(state.range(0));
    std::string d = "0\nSECTION\n2\nENTITIES\n";
    char buf[200];
    for (int e = 0; e < entities / 4; ++e) {
        // Squares of side 1 on a pitch of 2 do not touch. With 100 to a row, square 205 starts at
        // (10, 4) on layer L5.
        const double x = (e % 100) * 2.0, y = (e / 100) * 2.0;
        const double c[5][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}, {x, y}};
        for (int s = 0; s < 4; ++s) {
            std::snprintf(buf, sizeof buf, "0\nLINE\n8\nL%d\n10\n%g\n20\n%g\n11\n%g\n21\n%g\n",
                          e % 10, c[s][0], c[s][1], c[s + 1][0], c[s + 1][1]);
            d += buf;
        }
    }
    d += "0\nENDSEC\n0\nEOF\n";
    std::string script;
    for (auto _ : state) {
        dxfconv conv;
        conv.convert(d, script);
        benchmark::DoNotOptimize(script.size());
    }
    state.SetItemsProcessed(state.iterations() * entities);
}

} // namespace

BENCHMARK(BM_table_lookup)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_table_file_read)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_dxf_convert)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
