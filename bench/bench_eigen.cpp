// The eigenvalue solver: MODES 4, 10 and 20 of the Dirichlet Laplacian on
// the unit square with quadratic triangles, on one fixed grid (REGRID off),
// run as a script on a solver thread; and the solver comparison's case, six
// modes at about 2e5 unknowns to ERRLIM 1e-7. Reported per run: the passes,
// the unknowns, the multigrid cycles of the solves' lockstep, the time of
// the solver step and its time per pass (the operator built, the solves,
// the projection and the recombination of every pass; the mesh and the
// analysis excluded).
#include "fem/assembly.h"
#include "problem/ccontrol.h"
#include "problem/config.h"
#include "problem/pdedat.h"
#include "run/control.h"
#include "scriptbench.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

double solve_seconds = 0;
int unknowns = 0;
double cycles = 0;

int timed_runjob(pdedat* p)
{
    const auto start = clock_type::now();
    const int next = control::do_runjob(p);
    solve_seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    unknowns = p->system ? p->system->rows : 0;
    cycles = static_cast<double>(assembly::of(p).lockstep_cycles);
    return next;
}

std::string folder()
{
    static const std::string dir = scriptbench::new_folder("tolveig");
    return dir;
}

// Runs the script silently to its end; its run log.
std::string run(const std::string& text)
{
    return scriptbench::run(folder(), "modes", text, timed_runjob);
}

int count_passes(const std::string& log)
{
    int n = 0;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.find("Lambda Err=") != std::string::npos) ++n;
    return n;
}

// Arguments: MODES, NGRID and, where not 0, ERRLIM as a power of ten.
void BM_eigen_modes(benchmark::State& state)
{
    const int modes = static_cast<int>(state.range(0));
    const int ngrid = static_cast<int>(state.range(1));
    const int errlim = static_cast<int>(state.range(2));
    char limit[64] = "";
    if (errlim != 0) std::snprintf(limit, sizeof limit, " ERRLIM = 1e%d RANDOM_SEED = 1", errlim);
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'modes'\n"
                  "SELECT MODES = %d NGRID = %d ORDER = 2 REGRID = OFF%s\n"
                  "VARIABLES u\n"
                  "EQUATIONS u: div(grad(u)) + lambda*u = 0\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "END\n",
                  modes, ngrid, limit);
    int passes = 0;
    for (auto _ : state) {
        const std::string log = run(text);
        passes = count_passes(log);
        if (passes == 0) {
            state.SkipWithError("the run made no pass");
            std::fputs(log.c_str(), stderr);
            break;
        }
        state.SetIterationTime(solve_seconds);
    }
    state.counters["passes"] = passes;
    state.counters["unknowns"] = unknowns;
    state.counters["cycles"] = cycles;
    state.counters["s_per_pass"] = passes > 0 ? solve_seconds / passes : 0;
}

BENCHMARK(BM_eigen_modes)
    ->ArgsProduct({{4, 10, 20}, {60, 120}, {0}})
    ->Args({6, 208, -7})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
