// Pictures of a large solution: the CONTOUR and the SURFACE of a solution on
// about a million triangles, each drawn and written as a PNG 1024 pixels
// wide, timed against the solve of the same problem. The script runs in this
// process as a silent run does: its solve step is timed once, and the timed
// loop draws the one plot again and again at the final plots step, on the
// run's solver thread (plot data, drawing into the display lists, the PNG
// and the stored plot group; the plot mesh is built by the first drawing,
// before the loop).
#include "app/PDEPage.h"
#include "app/PageStack.h"
#include "app/TaskList.h"
#include "app/headless.h"
#include "baselib/nvector.h"
#include "mesh/compmesh.h"
#include "plots/doplot.h"
#include "problem/ccontrol.h"
#include "problem/config.h"
#include "problem/pdedat.h"
#include "run/PDEThread.h"
#include "run/control.h"
#include "scriptbench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

std::function<void(pdedat*)> measure; // runs at the final plots step
double solve_seconds = 0;

int timed_runjob(pdedat* p)
{
    const auto start = clock_type::now();
    const int next = control::do_runjob(p);
    solve_seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    return next;
}

int measured_plots(pdedat* p)
{
    if (measure) measure(p);
    measure = nullptr;
    return control::do_finalplots(p);
}

// Runs the script to its end in a folder of its own; the PNG it wrote opens
// as a file of some size. False when the run failed.
bool run_script(const std::string& text)
{
    char folder[] = "/tmp/tolvdrawXXXXXX";
    if (!mkdtemp(folder)) return false;
    const std::string path = std::string(folder) + "/bench.pde";
    std::ofstream(path) << text;
    ccontrol::reset();
    config::reset();
    ccontrol::silent_mode = true;
    headless::install();
    bool ok = false;
    {
        PageStack stack;
        PageJob* job = stack.GUIcreatejob(path.c_str(), 1, nullptr, false);
        if (job) {
            PDEThread* t = job->page->thread;
            t->steps.runjob = timed_runjob;
            t->steps.finalplots = measured_plots;
            PageStack::runjob(job, 0);
            const bool open = scriptbench::wait_for_run(stack, job);
            ok = open && !t->defective.load();
            if (open) {
                job->page->terminate();
                TaskList::task_loop();
            }
        }
    }
    headless::uninstall();
    std::error_code ec;
    ok = ok && std::filesystem::file_size(std::string(folder) + "/bench_01.png", ec) > 1000;
    std::filesystem::remove_all(folder);
    return ok;
}

// A unit square meshed with the density given (700: about 1.1e6 triangles,
// linear basis), on which u solves a Poisson equation with a bump of a
// source, and the plot given of u.
std::string square(int ngrid, const std::string& plot)
{
    return "TITLE 'drawing'\nSELECT NGRID = " + std::to_string(ngrid) +
           " REGRID = OFF ORDER = 1\n"
           "VARIABLES u\n"
           "EQUATIONS u: div(grad(u)) + 50*exp(-20*((x-0.3)^2 + (y-0.6)^2)) = 0\n"
           "BOUNDARIES REGION 1 START(0,0) VALUE(u) = x*y\n"
           "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS\n  " +
           plot + " PNG(1024)\nEND\n";
}

// Args: the mesh density; 0 the CONTOUR, 1 the SURFACE.
void BM_DrawingAgainstSolve(benchmark::State& state)
{
    solve_seconds = 0;
    double draw_seconds = 0;
    measure = [&](pdedat* p) {
        nvector one;
        one.append(p->plots[1]);
        doplot::show_plots(p, one); // builds the plot mesh
        for (auto _ : state) {
            const auto start = clock_type::now();
            doplot::show_plots(p, one);
            draw_seconds += std::chrono::duration<double>(clock_type::now() - start).count();
        }
        state.counters["cells"] = p->mesh->ncells;
    };
    const char* plot = state.range(1) ? "SURFACE(u)" : "CONTOUR(u)";
    if (!run_script(square(static_cast<int>(state.range(0)), plot))) {
        state.SkipWithError("the run failed");
        return;
    }
    const double draw =
        draw_seconds / static_cast<double>(std::max<long long>(state.iterations(), 1));
    state.counters["solve_s"] = solve_seconds;
    state.counters["draw/solve"] = solve_seconds > 0 ? draw / solve_seconds : 0;
}
BENCHMARK(BM_DrawingAgainstSolve)
    ->Args({700, 0})
    ->Args({700, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
