// The time-dependent solver: the heat equation u_t = div(grad(u)) on the unit
// square to t = 0.1 from sin(pi x) sin(pi y), quadratic triangles on one
// fixed grid (REGRID off), run as a script on a solver thread, at the
// default settings and with third-order steps at ERRLIM 1e-5. Reported per
// run: the steps taken and refused, the unknowns, the relative L2 error at
// t = 0.1, the seconds of the solver step in all and per step, and the
// split of a step into the error measures and the rest (the linear solves,
// residuals, Jacobian builds and the step control), read from the measure
// times the run writes to its debug file when asked. (The Jacobian builds'
// debug lines come with a print of every matrix, which cost the run more
// than the builds themselves.) The process's CPU seconds over the solver
// step are reported beside its wall seconds.
#include "runanswers.h"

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
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

std::string folder()
{
    static const std::string dir = scriptbench::new_folder("tolvheat");
    return dir;
}

double solve_seconds = 0, solve_cpu = 0;
int unknowns = 0;
double relative_error = 0;
// Milliseconds the debug file gives to the error measures: the error-factor
// builds and every step's spatial error measure.
long measure_ms = 0;

// The number of a line "PREFIX<digits>SUFFIX", or -1 when the line is not one.
long number_between(const std::string& s, const std::string& prefix, const std::string& suffix)
{
    if (s.size() <= prefix.size() + suffix.size() || s.compare(0, prefix.size(), prefix) != 0 ||
        s.compare(s.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stol(digits);
}

// Sums the "NAME TIME=%d MS" lines of the debug text.
long sum_of(const std::string& text, const std::string& name)
{
    long sum = 0;
    std::istringstream in(text);
    std::string s;
    while (std::getline(in, s)) {
        const long ms = number_between(s, name + " TIME=", " MS");
        if (ms >= 0) sum += ms;
    }
    return sum;
}

// CPU seconds of the whole process (every thread).
double process_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

int timed_runjob(pdedat* p)
{
    p->ctl.debug[dbg::MEASURE] = 1;
    const auto start = clock_type::now();
    const double cpu_start = process_seconds();
    const int next = control::do_runjob(p);
    solve_seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    solve_cpu = process_seconds() - cpu_start;
    unknowns = p->system ? p->system->rows : 0;
    std::string errors;
    const auto values = runanswers::evaluate(p, {"rel"}, errors);
    const auto rel = values.find("rel");
    relative_error = rel == values.end() ? -1 : rel->second;
    if (FILE* f = threadinfo::current()->dbf) std::fflush(f);
    std::ifstream in(folder() + "heat.dbg");
    std::ostringstream s;
    s << in.rdbuf();
    measure_ms = sum_of(s.str(), "BUILD_MEASURE") + sum_of(s.str(), "ERROR_MEASURE");
    return next;
}

// Runs the script silently to its end; its run log.
std::string run(const std::string& text)
{
    // The debug file is appended to: each run reads its own.
    std::remove((folder() + "heat.dbg").c_str());
    return scriptbench::run(folder(), "heat", text, timed_runjob);
}

int count_lines(const std::string& log, bool (*wanted)(const std::string&))
{
    int n = 0;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (wanted(line)) ++n;
    return n;
}

// A step line holds "| Step N Time="; a retry line "Retry at DT=".
bool is_step(const std::string& line)
{
    const std::size_t at = line.find("| Step ");
    if (at == std::string::npos) return false;
    const std::size_t digits = at + 7;
    const std::size_t end = line.find_first_not_of("0123456789", digits);
    return end != digits && end != std::string::npos && line.compare(end, 6, " Time=") == 0;
}

bool is_retry(const std::string& line)
{
    return line.find("Retry at DT=") != std::string::npos;
}

// Arguments: NGRID, the number of workers, 0 for the default settings or 3
// for third-order steps at ERRLIM 1e-5 (near the error of BDF2 at
// dt = 1e-3 at NGRID 208, about 2e5 unknowns).
void BM_heat_steps(benchmark::State& state)
{
    const int ngrid = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const char* select = state.range(2) == 3 ? "TORDER = 3 ERRLIM = 1e-5" : "";
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'heat'\n"
                  "SELECT NGRID = %d ORDER = 2 REGRID = OFF THREADS = %d %s\n"
                  "VARIABLES u(THRESHOLD = 0.01)\n"
                  "DEFINITIONS exact = exp(-2*pi^2*t)*sin(pi*x)*sin(pi*y)\n"
                  "  rel = sqrt(integral((u - exact)^2)/integral(exact^2))\n"
                  "INITIAL VALUES u = sin(pi*x)*sin(pi*y)\n"
                  "EQUATIONS u: dt(u) = div(grad(u))\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "TIME 0 TO 0.1\n"
                  "END\n",
                  ngrid, threads, select);
    int steps = 0, retries = 0;
    for (auto _ : state) {
        const std::string log = run(text);
        steps = count_lines(log, is_step);
        retries = count_lines(log, is_retry);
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
    state.counters["rel_error"] = relative_error;
    state.counters["solve_s"] = solve_seconds;
    state.counters["solve_cpu_s"] = solve_cpu;
    state.counters["s_per_step"] = solve_seconds * per;
    state.counters["measure_s"] = 1e-3 * measure_ms * per;
    state.counters["rest_s"] = (solve_seconds - 1e-3 * measure_ms) * per;
}

BENCHMARK(BM_heat_steps)
    ->ArgsProduct({{40, 120, 208}, {1, 4}, {0, 3}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
