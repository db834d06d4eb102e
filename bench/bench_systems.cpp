// Systems of equations beside the single one: plane elasticity (two
// variables, symmetric) and three convected, diffusing and reacting fields
// (nonsymmetric) against Poisson's equation, each with its exact solution,
// quadratic triangles on the unit square at about the same number of
// unknowns, run as scripts to their end in this process on one worker.
// Reported per run: the unknowns, the process CPU time and the peak heap of
// the whole run (reading, meshing, assembly and solve) per unknown, each
// also over Poisson's at the same size (its benchmark runs first), the L2
// error, the last solve's preconditioner and iterations, and its multigrid
// hierarchy's operator complexity and bytes per unknown. The target is
// at most 1.3 times Poisson's per unknown in both.
// A nonlinear time-dependent system beside them: two exchanging fields, one
// with a conductivity that grows with its value, stepped to t = 0.25 at the
// default settings, and again with the block inverse selected (BIPRECON):
// the steps, the process CPU time, the linear iterations of all the step
// solves, the multigrid hierarchies built and the L2 error at the end.
#include "baselib/threadinfo.h"
#include "fem/assembly.h"
#include "heapbytes.h"
#include "problem/pdedat.h"
#include "run/control.h"
#include "runanswers.h"
#include "scriptbench.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string folder()
{
    static const std::string dir = scriptbench::new_folder("tolvsystems");
    return dir;
}

struct outcome
{
    int unknowns = 0;
    int iterations = 0;
    int precond = -1;
    double l2 = -1;
    double complexity = 0;
    double hierarchy_bytes = 0;
};

outcome last;

int measured_runjob(pdedat* p)
{
    const int next = control::do_runjob(p);
    const assembly& a = assembly::of(p);
    last.unknowns = a.rows;
    last.iterations = a.solver.iterations();
    last.precond = a.solver.precond;
    // The hierarchy is gone by now: its figures from the debug file.
    if (FILE* f = threadinfo::current()->dbf) std::fflush(f);
    std::ifstream in(folder() + "system.dbg");
    std::string line;
    while (std::getline(in, line)) {
        double complexity = 0;
        long long bytes = 0;
        if (std::sscanf(line.c_str(),
                        "AMG PRECON levels=%*d rows=%*d coarsest=%*d complexity=%lf "
                        "bytes=%lld",
                        &complexity, &bytes) == 2) {
            last.complexity = complexity;
            last.hierarchy_bytes = static_cast<double>(bytes);
        }
    }
    std::string errors;
    const auto values = runanswers::evaluate(p, {"l2"}, errors);
    const auto at = values.find("l2");
    last.l2 = at != values.end() ? at->second : -1;
    return next;
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::string elasticity(int ngrid)
{
    char text[2048];
    std::snprintf(
        text, sizeof text,
        "TITLE 'plane elasticity'\n"
        "SELECT NGRID = %d ORDER = 2 REGRID = OFF THREADS = 1\n"
        "VARIABLES U V\n"
        "DEFINITIONS\n"
        "  C11 = 1/(1 - 0.09)  C12 = 0.3/(1 - 0.09)  G = 1/2.6\n"
        "  Ue = sin(pi*x)*sin(pi*y)  Ve = 4*x*(1 - x)*sin(2*pi*y)\n"
        "  sxx = C11*dx(U) + C12*dy(V)  syy = C12*dx(U) + C11*dy(V)  sxy = G*(dy(U) + dx(V))\n"
        "  sxxe = C11*dx(Ue) + C12*dy(Ve)  syye = C12*dx(Ue) + C11*dy(Ve)\n"
        "  sxye = G*(dy(Ue) + dx(Ve))\n"
        "  l2 = sqrt(integral((U - Ue)^2 + (V - Ve)^2))\n"
        "EQUATIONS\n"
        "  U: dx(sxx) + dy(sxy) = dx(sxxe) + dy(sxye)\n"
        "  V: dx(sxy) + dy(syy) = dx(sxye) + dy(syye)\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(U) = 0 VALUE(V) = 0\n"
        "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "END\n",
        ngrid);
    return text;
}

std::string reactions(int ngrid)
{
    char text[2048];
    std::snprintf(
        text, sizeof text,
        "TITLE 'convection, diffusion and reaction'\n"
        "SELECT NGRID = %d ORDER = 2 REGRID = OFF THREADS = 1\n"
        "VARIABLES u v w\n"
        "DEFINITIONS\n"
        "  k = 10\n"
        "  ue = sin(pi*x)*sin(pi*y)  ve = 16*x*(1 - x)*y*(1 - y)  we = sin(2*pi*x)*sin(pi*y)\n"
        "  l2 = sqrt(integral((u - ue)^2 + (v - ve)^2 + (w - we)^2))\n"
        "EQUATIONS\n"
        "  u: -div(grad(u)) + 2*dx(u) + k*(u - v) = -div(grad(ue)) + 2*dx(ue) + k*(ue - ve)\n"
        "  v: -div(2*grad(v)) + k*(2*v - u - w) = -div(2*grad(ve)) + k*(2*ve - ue - we)\n"
        "  w: -div(0.5*grad(w)) + dy(w) + k*(w - v) = -div(0.5*grad(we)) + dy(we) + k*(we - ve)\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 VALUE(v) = 0 VALUE(w) = 0\n"
        "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "END\n",
        ngrid);
    return text;
}

// Poisson's figures per unknown at each size, for the systems' ratios.
std::map<long, std::pair<double, double>> reference;

// Arguments: the unknowns aimed at; variables of the system (1: Poisson).
void BM_system_per_unknown(benchmark::State& state)
{
    const long target = state.range(0);
    const int variables = static_cast<int>(state.range(1));
    // About 4.6 NGRID^2 nodes of quadratic triangles on the unit square.
    const int ngrid = static_cast<int>(std::lround(std::sqrt(target / (4.6 * variables))));
    const std::string text = variables == 1
                                 ? scriptbench::poisson_square(ngrid)
                                 : (variables == 2 ? elasticity(ngrid) : reactions(ngrid));
    double cpu = 0;
    long long peak = 0;
    for (auto _ : state) {
        last = outcome{};
        heapbytes::reset_peak();
        const long long before = heapbytes::current();
        const double c0 = cpu_seconds();
        const std::string log = scriptbench::run(folder(), "system", text, measured_runjob);
        cpu = cpu_seconds() - c0;
        peak = heapbytes::peak() - before;
        if (last.unknowns == 0) {
            state.SkipWithError("the run solved nothing");
            std::fputs(log.c_str(), stderr);
            break;
        }
        state.SetIterationTime(cpu);
    }
    const double n = last.unknowns > 0 ? last.unknowns : 1;
    const double us = 1e6 * cpu / n, bytes = static_cast<double>(peak) / n;
    if (variables == 1) reference[target] = {us, bytes};
    state.counters["unknowns"] = last.unknowns;
    state.counters["cpu_us_per_unknown"] = us;
    state.counters["peak_bytes_per_unknown"] = bytes;
    const auto ref = reference.find(target);
    if (variables > 1 && ref != reference.end()) {
        state.counters["cpu_over_poisson"] = us / ref->second.first;
        state.counters["peak_over_poisson"] = bytes / ref->second.second;
    }
    state.counters["l2_error"] = last.l2;
    state.counters["amg"] = last.precond == 8 ? 1 : 0;
    state.counters["iterations"] = last.iterations;
    state.counters["amg_complexity"] = last.complexity;
    state.counters["amg_bytes_per_unknown"] = last.hierarchy_bytes / n;
}

// Two fields exchanging heat, u with the conductivity 1 + u^2, driven to
// the exact solution a(t) s and a(t) q with a = 1 + sin(4 pi t) / 2.
std::string exchange(int ngrid, bool block_inverse)
{
    char text[2048];
    std::snprintf(text, sizeof text,
                  "TITLE 'nonlinear exchange'\n"
                  "SELECT NGRID = %d ORDER = 2 REGRID = OFF THREADS = 1%s\n"
                  "VARIABLES u v\n"
                  "DEFINITIONS\n"
                  "  s = sin(pi*x)*sin(pi*y)  q = 16*x*(1 - x)*y*(1 - y)\n"
                  "  a = 1 + 0.5*sin(4*pi*t)  da = 2*pi*cos(4*pi*t)\n"
                  "  ue = a*s  ve = a*q\n"
                  "  l2 = sqrt(integral((u - ue)^2 + (v - ve)^2))\n"
                  "INITIAL VALUES u = s v = q\n"
                  "EQUATIONS\n"
                  "  u: dt(u) - div((1 + u^2)*grad(u)) + 10*(u - v)\n"
                  "     = da*s - div((1 + ue^2)*grad(ue)) + 10*(ue - ve)\n"
                  "  v: dt(v) - div(grad(v)) + 10*(v - u) = da*q - div(grad(ve)) + 10*(ve - ue)\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 VALUE(v) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "TIME 0 TO 0.25\n"
                  "END\n",
                  ngrid, block_inverse ? " BIPRECON = ON" : "");
    return text;
}

// The run's debug text, read before a clean run removes the file.
std::string debug_text;

// Every solve writes its iterations to the debug file.
int summed_runjob(pdedat* p)
{
    assembly::of(p).solver.summary = true;
    const int next = measured_runjob(p);
    if (FILE* f = threadinfo::current()->dbf) std::fflush(f);
    std::ifstream in(folder() + "exchange.dbg");
    std::ostringstream s;
    s << in.rdbuf();
    debug_text = s.str();
    return next;
}

// Over the lines that start with `start`: the sum of the numbers after
// `before` (where a line holds it), and the count of the lines.
std::pair<long, int> sum_after(const std::string& text, const std::string& start,
                               const std::string& before = "")
{
    long sum = 0;
    int lines = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, start.size(), start) != 0) continue;
        ++lines;
        const std::size_t at = before.empty() ? std::string::npos : line.find(before);
        if (at != std::string::npos) sum += std::atol(line.c_str() + at + before.size());
    }
    return {sum, lines};
}

// The step lines of a run log: " +hh:mm:ss| Step N Time= ...".
int step_lines(const std::string& log)
{
    int n = 0;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.find("| Step ") != std::string::npos) ++n;
    return n;
}

// Arguments: the unknowns aimed at; 1 for the block inverse selected.
void BM_nonlinear_time_system(benchmark::State& state)
{
    const long target = state.range(0);
    const bool block_inverse = state.range(1) != 0;
    const int ngrid = static_cast<int>(std::lround(std::sqrt(target / 9.2)));
    const std::string text = exchange(ngrid, block_inverse);
    double cpu = 0;
    std::string log;
    for (auto _ : state) {
        last = outcome{};
        debug_text.clear();
        std::remove((folder() + "exchange.dbg").c_str());
        const double c0 = cpu_seconds();
        log = scriptbench::run(folder(), "exchange", text, summed_runjob);
        cpu = cpu_seconds() - c0;
        if (last.unknowns == 0) {
            state.SkipWithError("the run solved nothing");
            std::fputs(log.c_str(), stderr);
            break;
        }
        state.SetIterationTime(cpu);
    }
    state.counters["unknowns"] = last.unknowns;
    state.counters["steps"] = step_lines(log);
    state.counters["cpu_seconds"] = cpu;
    const auto [iterations, solves] = sum_after(debug_text, "SPARSECG ", " after ");
    state.counters["solves"] = solves;
    state.counters["iterations"] = static_cast<double>(iterations);
    state.counters["hierarchies"] = sum_after(debug_text, "AMG PRECON ").second;
    state.counters["amg"] = last.precond == 8 ? 1 : 0;
    state.counters["l2_error"] = last.l2;
}

BENCHMARK(BM_nonlinear_time_system)
    ->ArgNames({"unknowns", "block_inverse"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_system_per_unknown)
    ->ArgNames({"unknowns", "variables"})
    ->Args({100000, 1})
    ->Args({100000, 2})
    ->Args({100000, 3})
    ->Args({1000000, 1})
    ->Args({1000000, 2})
    ->Args({1000000, 3})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
