// The peak memory of the steady Poisson rows of the solver comparison:
// quadratic triangles on the unit square (NGRID 209: about 2e5 unknowns;
// 466: about 1e6) and quadratic tetrahedra on the unit cube (NGRID 29:
// about 2e5), each against its exact solution, run as scripts to their end
// in this process on one worker. Reported per run: the unknowns, the
// resident peak of the process over the run (its high-water mark reset
// before the run, so a row run alone reads what /usr/bin/time reads of a
// silent run, less the program's start), the resident size before the run,
// the peak of the heap bytes in use (which counts memory reserved and never
// touched, such as the multigrid set-up's product buffers, and so stands
// above the resident peak), each also per unknown, and the L2 error. The
// target for the 1e6 row is at most the peer's incomplete-Cholesky CG peak
// (553 MB). Run one row at a time (--benchmark_filter) for figures: a row
// after another starts with what the first left in the C library's pools.
#include "fem/assembly.h"
#include "heapbytes.h"
#include "problem/pdedat.h"
#include "run/control.h"
#include "runanswers.h"
#include "scriptbench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string folder()
{
    static const std::string dir = scriptbench::new_folder("tolvpeak");
    return dir;
}

double l2 = -1;
int unknowns = 0;

int measured_runjob(pdedat* p)
{
    const int next = control::do_runjob(p);
    unknowns = p->system ? p->system->rows : 0;
    std::string errors;
    const auto values = runanswers::evaluate(p, {"l2"}, errors);
    const auto at = values.find("l2");
    l2 = at != values.end() ? at->second : -1;
    return next;
}

// A field of /proc/self/status in bytes (its figure is in kB); -1 where
// there is none.
double status_bytes(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return 1024.0 * std::stod(line.substr(key.size()));
    return -1;
}

// Sets the resident high-water mark to the resident size now; false where
// the system does not let it be reset.
bool reset_resident_peak()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

std::string cube(int ngrid)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'P2 Poisson on the unit cube'\n"
                  "COORDINATES CARTESIAN3\n"
                  "SELECT NGRID = %d ORDER = 2 REGRID = OFF THREADS = 1\n"
                  "VARIABLES u\n"
                  "DEFINITIONS exact = sin(pi*x)*sin(pi*y)*sin(pi*z)\n"
                  "  l2 = sqrt(integral((u - exact)^2))\n"
                  "EQUATIONS u: -div(grad(u)) = 3*pi^2*exact\n"
                  "EXTRUSION z = 0, 1\n"
                  "BOUNDARIES SURFACE 1 VALUE(u) = 0 SURFACE 2 VALUE(u) = 0\n"
                  "  REGION 1 START(0,0) VALUE(u) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "END\n",
                  ngrid);
    return text;
}

// Arguments: NGRID; 2 for the square, 3 for the cube.
void BM_poisson_peak(benchmark::State& state)
{
    const int ngrid = static_cast<int>(state.range(0));
    const std::string text = state.range(1) == 3 ? cube(ngrid) : scriptbench::poisson_square(ngrid);
    double resident = -1, before = -1;
    long long heap = 0;
    for (auto _ : state) {
        l2 = -1;
        unknowns = 0;
        if (!reset_resident_peak()) {
            state.SkipWithError("the resident peak cannot be reset here");
            break;
        }
        before = status_bytes("VmRSS");
        heapbytes::reset_peak();
        const long long heap_before = heapbytes::current();
        const std::string log = scriptbench::run(folder(), "peak", text, measured_runjob);
        resident = status_bytes("VmHWM");
        heap = heapbytes::peak() - heap_before;
        if (unknowns == 0) {
            state.SkipWithError("the run solved nothing");
            std::fputs(log.c_str(), stderr);
            break;
        }
    }
    const double n = unknowns > 0 ? unknowns : 1;
    state.counters["unknowns"] = unknowns;
    state.counters["resident_peak_MB"] = resident / 1e6;
    state.counters["resident_before_MB"] = before / 1e6;
    state.counters["resident_peak_bytes_per_unknown"] = resident / n;
    state.counters["heap_peak_MB"] = static_cast<double>(heap) / 1e6;
    state.counters["l2_error"] = l2;
}

} // namespace

BENCHMARK(BM_poisson_peak)
    ->Args({209, 2})
    ->Args({466, 2})
    ->Args({29, 3})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
