// The time-dependent solver: the heat equation u_t = div(grad(u)) on the unit
// square to t = 0.1 from sin(pi x) sin(pi y), quadratic triangles on one
// fixed grid (REGRID off), run as a script on a solver thread. Reported per
// run: the steps taken and refused, the unknowns, the time of the solver step
// per step, and its split into the Jacobian builds, the error measures and
// the rest (the linear solves, residuals and the step control), read from
// the build times the run writes to its debug file when asked.
#include "baselib/threadinfo.h"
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
#include <regex>
#include <sstream>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

std::string folder()
{
    static const std::string dir = scriptbench::new_folder("tolvheat");
    return dir;
}

double solve_seconds = 0;
int unknowns = 0;
// Milliseconds the debug file gives to the Jacobian builds (a linear
// problem builds its Jacobian again only when the step changes much) and to
// the error measures.
long matrix_ms = 0, measure_ms = 0;

// Sums the "NAME TIME=%d MS" lines of the debug text.
long sum_of(const std::string& text, const std::string& name)
{
    const std::regex line("^" + name + " TIME=([0-9]+) MS$");
    long sum = 0;
    std::istringstream in(text);
    std::string s;
    while (std::getline(in, s)) {
        std::smatch m;
        if (std::regex_match(s, m, line)) sum += std::stol(m[1]);
    }
    return sum;
}

int timed_runjob(pdedat* p)
{
    p->ctl.debug[dbg::COUPLING] = 1;
    p->ctl.debug[dbg::MEASURE] = 1;
    const auto start = clock_type::now();
    const int next = control::do_runjob(p);
    solve_seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    unknowns = p->system ? p->system->rows : 0;
    if (FILE* f = threadinfo::current()->dbf) std::fflush(f);
    std::ifstream in(folder() + "heat.dbg");
    std::ostringstream s;
    s << in.rdbuf();
    matrix_ms = sum_of(s.str(), "BUILD_MATRIX");
    measure_ms = sum_of(s.str(), "BUILD_MEASURE");
    return next;
}

// Runs the script silently to its end; its run log.
std::string run(const std::string& text)
{
    // The debug file is appended to: each run reads its own.
    std::remove((folder() + "heat.dbg").c_str());
    return scriptbench::run(folder(), "heat", text, timed_runjob);
}

int count_lines(const std::string& log, const std::regex& pattern)
{
    int n = 0;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (std::regex_search(line, pattern)) ++n;
    return n;
}

// Arguments: NGRID, the number of workers.
void BM_heat_steps(benchmark::State& state)
{
    const int ngrid = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'heat'\n"
                  "SELECT NGRID = %d ORDER = 2 REGRID = OFF THREADS = %d\n"
                  "VARIABLES u(THRESHOLD = 0.01)\n"
                  "INITIAL VALUES u = sin(pi*x)*sin(pi*y)\n"
                  "EQUATIONS u: dt(u) = div(grad(u))\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "TIME 0 TO 0.1\n"
                  "END\n",
                  ngrid, threads);
    static const std::regex step(R"(\| Step [0-9]+ Time=)");
    static const std::regex retry(R"(Retry at DT=)");
    int steps = 0, retries = 0;
    for (auto _ : state) {
        const std::string log = run(text);
        steps = count_lines(log, step);
        retries = count_lines(log, retry);
        if (steps == 0) {
            state.SkipWithError("the run took no step");
            std::fputs(log.c_str(), stderr);
            break;
        }
        state.SetIterationTime(solve_seconds);
    }
    const double per = steps > 0 ? 1.0 / steps : 0;
    state.counters["steps"] = steps;
    state.counters["retries"] = retries;
    state.counters["unknowns"] = unknowns;
    state.counters["s_per_step"] = solve_seconds * per;
    state.counters["jacobian_s"] = 1e-3 * matrix_ms * per;
    state.counters["measure_s"] = 1e-3 * measure_ms * per;
    state.counters["rest_s"] = (solve_seconds - 1e-3 * (matrix_ms + measure_ms)) * per;
}

BENCHMARK(BM_heat_steps)
    ->ArgsProduct({{40, 120}, {1, 4}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
