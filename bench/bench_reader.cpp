// The script reader on large generated scripts: lines per second for the
// lexer alone (tokens to the end of the script) and for the whole parse, on
// scripts of 1e4 and 1e5 lines spread over a main file and ten include files,
// with REPEAT loops among the definitions (read through the grammar alone);
// and the definition actions with the parameter table's dependency order on a
// chain of 1e4 definitions that each depend on the one before, and on a
// REPEAT loop that reads its body 1e4 times; and the geometry actions on one
// path of 1e4 and 1e5 line segments, on 1e4 and 1e5 square regions that share
// their corners and sides, and on a REPEAT that draws 1e4 such regions with
// boundary conditions of their own (the
// reading should grow linearly: 1e5 segments or regions well under 2 s); and
// a definition whose string is one line of 60,000 characters.
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "run/control.h"
#include "trees/formulas.h"
#include "trees/params.h"
#include "trees/paramtable.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int include_files = 10;

// A definition line as long scripts have them, numbered k.
std::string definition(int k)
{
    switch (k % 5) {
    case 0:
        return "  d" + std::to_string(k) + " = (a + b*c)^2 - sin(x)/cos(y) + max(u, 0.5e-3)\n";
    case 1:
        return "  d" + std::to_string(k) + " = if x < 0 then 1 else 2*x  { a comment }\n";
    case 2:
        return "  repeat i = 1 to 10 e" + std::to_string(k) + " = i*2 + x endrepeat\n";
    case 3:
        return "  d" + std::to_string(k) + " = vector(1, 2) + integral(u, 'inner') ! note\n";
    default:
        return "  d" + std::to_string(k) + " = 'text of a definition'\n";
    }
}

// Writes main.pde and its include files with `lines` lines in all under a
// fresh folder; returns the main file's path.
std::string write_script(int lines, const std::string& folder)
{
    std::filesystem::create_directories(folder);
    int per_file = lines / (include_files + 1);
    std::ofstream main(folder + "/main.pde");
    main << "TITLE 'generated'\nSELECT errlim = 1e-4\nVARIABLES u v\nDEFINITIONS\n";
    int k = 0;
    for (int f = 1; f <= include_files; ++f) {
        std::string name = "part" + std::to_string(f) + ".pde";
        std::ofstream part(folder + "/" + name);
        for (int i = 0; i < per_file; ++i)
            part << definition(k++);
        main << "#INCLUDE '" << name << "'\n";
    }
    for (int i = 0; i < per_file - 20; ++i)
        main << definition(k++);
    main << "EQUATIONS\n  u: div(k*grad(u)) = 0\n  v: div(grad(v)) = u\n"
            "BOUNDARIES\n  REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\n"
            "PLOTS\n  CONTOUR(u)\nEND\n";
    return folder + "/main.pde";
}

std::string script_of(int lines)
{
    std::string folder = std::filesystem::temp_directory_path().string() + "/tolv_bench_reader_" +
                         std::to_string(lines);
    return write_script(lines, folder);
}

struct quiet_streams
{
    threadinfo* rec = threadinfo::current();
    FILE* dbf = rec->dbf;
    FILE* log = rec->log;
    quiet_streams() { rec->dbf = rec->log = nullptr; }
    ~quiet_streams()
    {
        rec->dbf = dbf;
        rec->log = log;
    }
};

void BM_lex_script(benchmark::State& state)
{
    int lines = int(state.range(0));
    std::string path = script_of(lines);
    quiet_streams q;
    pdedat problem;
    control::make_parts(&problem);
    long tokens = 0;
    for (auto _ : state) {
        if (!rdpde::open_script(&problem, path.c_str())) state.SkipWithError("cannot open");
        parse_pde& pp = *problem.reader;
        pp.stack.resize(1, 4);
        tokens = 0;
        while (rdpde::readsymbol(pp, 1) != 1)
            ++tokens;
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["tokens"] = double(tokens);
}

void BM_parse_script(benchmark::State& state)
{
    int lines = int(state.range(0));
    std::string path = script_of(lines);
    quiet_streams q;
    pdedat problem;
    control::make_parts(&problem);
    for (auto _ : state) {
        if (!rdpde::open_script(&problem, path.c_str())) state.SkipWithError("cannot open");
        problem.reader->grammar_only = true; // the engine: lexer, tables, dispatch
        rdpde::run_parse(&problem);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

// A script of its own text in a fresh folder; returns its path.
std::string write_text(const std::string& name, const std::string& text)
{
    std::string folder =
        std::filesystem::temp_directory_path().string() + "/tolv_bench_reader_" + name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/main.pde") << text;
    return folder + "/main.pde";
}

// d1 = 1, d2 = d1 + 1, ... : every definition depends on the one before.
std::string chain_script(int n)
{
    std::string s = "DEFINITIONS\n  d1 = 1\n";
    for (int k = 2; k <= n; ++k)
        s += "  d" + std::to_string(k) + " = d" + std::to_string(k - 1) + " + x\n";
    return s + "END\n";
}

// One REPEAT whose body (a region with its own value of k) is read n times;
// each region is named after its turn, as region names must differ.
std::string repeat_script(int n)
{
    return "DEFINITIONS k = 0\nBOUNDARIES\n  REPEAT i = 1 TO " + std::to_string(n) +
           "\n    REGION 'r'+$i k = 2*i + 1\n  ENDREPEAT\nEND\n";
}

// One region whose path has n line segments around a circle.
std::string path_script(int n)
{
    std::string s = "VARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
                    "    START(100, 0) LINE";
    char point[64];
    for (int k = 1; k < n; ++k) {
        const double a = 6.283185307179586 * k / n;
        std::snprintf(point, sizeof point, " TO (%.9f, %.9f)\n", 100 * std::cos(a),
                      100 * std::sin(a));
        s += point;
    }
    return s + " TO CLOSE\nEND\n";
}

// n unit squares, one region each, on a grid: neighbours share corners and
// sides, which the reader finds again.
std::string regions_script(int n)
{
    int m = 1;
    while (m * m < n)
        ++m;
    std::string s = "VARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES\n";
    char region[160];
    for (int k = 0; k < n; ++k) {
        const int i = k % m, j = k / m;
        std::snprintf(region, sizeof region,
                      "  REGION %d START(%d,%d) LINE TO (%d,%d) TO (%d,%d) TO (%d,%d) TO CLOSE\n",
                      k + 1, i, j, i + 1, j, i + 1, j + 1, i, j + 1);
        s += region;
    }
    return s + "END\n";
}

// The same squares in a row, drawn by one REPEAT, each with boundary
// conditions of its own.
std::string repeat_regions_script(int n)
{
    return "VARIABLES u\nEQUATIONS div(grad(u)) = 0\nBOUNDARIES\n  REPEAT i = 0 TO " +
           std::to_string(n - 1) +
           "\n    REGION 'r'+$i START(i,0) VALUE(u)=i LINE TO (i+1,0) TO (i+1,1)\n"
           "      NATURAL(u)=2*i LINE TO (i,1) TO CLOSE\n"
           "  ENDREPEAT\nEND\n";
}

// Reads the script into a fresh problem with every action, then orders the
// parameters; the counters show what was built.
void read_and_order(benchmark::State& state, const std::string& path, bool order)
{
    quiet_streams q;
    int params = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* problem = new pdedat;
        control::make_parts(problem);
        state.ResumeTiming();
        if (!rdpde::open_script(problem, path.c_str())) state.SkipWithError("cannot open");
        rdpde::run_parse(problem);
        if (order) params::param_dependencies(&problem->formulation->params);
        params = problem->formulation->params.count();
        state.PauseTiming();
        delete problem;
        state.ResumeTiming();
    }
    state.counters["parameters"] = double(params);
}

void BM_definition_chain(benchmark::State& state)
{
    read_and_order(
        state,
        write_text("chain" + std::to_string(state.range(0)), chain_script(int(state.range(0)))),
        state.range(1) != 0);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_repeat_bodies(benchmark::State& state)
{
    read_and_order(
        state,
        write_text("repeat" + std::to_string(state.range(0)), repeat_script(int(state.range(0)))),
        state.range(1) != 0);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_path_segments(benchmark::State& state)
{
    const int n = int(state.range(0));
    read_and_order(state, write_text("path" + std::to_string(n), path_script(n)), false);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_regions(benchmark::State& state)
{
    const int n = int(state.range(0));
    read_and_order(state, write_text("regions" + std::to_string(n), regions_script(n)), false);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_repeat_regions(benchmark::State& state)
{
    const int n = int(state.range(0));
    read_and_order(state, write_text("reregions" + std::to_string(n), repeat_regions_script(n)),
                   false);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_long_string_line(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string script =
        "DEFINITIONS\n  s = '" + std::string(std::size_t(n), 'a') + "'\nEND\n";
    read_and_order(state, write_text("string" + std::to_string(n), script), false);
    state.SetBytesProcessed(state.iterations() * n);
}

// The dependency order alone, on the chain already read.
void BM_dependency_order(benchmark::State& state)
{
    quiet_streams q;
    int n = int(state.range(0));
    pdedat problem;
    control::make_parts(&problem);
    if (!rdpde::open_script(&problem,
                            write_text("order" + std::to_string(n), chain_script(n)).c_str()))
        state.SkipWithError("cannot open");
    rdpde::run_parse(&problem);
    for (auto _ : state)
        benchmark::DoNotOptimize(params::param_dependencies(&problem.formulation->params));
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_lex_script)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_script)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// Argument 2: 0 reads only, 1 reads and orders the parameters.
BENCHMARK(BM_definition_chain)
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_repeat_bodies)
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_path_segments)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_regions)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_repeat_regions)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_long_string_line)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dependency_order)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);

} // namespace
