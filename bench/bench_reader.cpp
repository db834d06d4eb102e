// The script reader on large generated scripts: lines per second for the
// lexer alone (tokens to the end of the script) and for the whole parse, on
// scripts of 1e4 and 1e5 lines spread over a main file and ten include files,
// with REPEAT loops among the definitions.
#include "baselib/threadinfo.h"
#include "fem/pdedat.h"
#include "reader/rdpde.h"

#include <benchmark/benchmark.h>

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
    for (auto _ : state) {
        if (!rdpde::open_script(&problem, path.c_str())) state.SkipWithError("cannot open");
        rdpde::run_parse(&problem);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

BENCHMARK(BM_lex_script)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_script)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
