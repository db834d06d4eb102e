// Plot data and table exports of runs: the contour data of a function over
// the plot mesh of about 1e5 and 1e6 cells (plot nodes per second), the
// TABLE export of a 1000 x 1000 grid (values per second: point location,
// evaluation and the written numbers), and a whole VECTOR picture (its plot
// mesh, arrow grid, data and drawing) beside the solve it draws. Each benchmark runs a script in
// this process as a silent run does; its loop runs on the run's solver thread at the final plots
// step, where the plot builders run in a run.
#include "app/PDEPage.h"
#include "app/PageStack.h"
#include "app/TaskList.h"
#include "app/headless.h"
#include "mesh/compmesh.h"
#include "plots/doplot.h"
#include "plots/exporter.h"
#include "plots/plotbases.h"
#include "plots/plotdata.h"
#include "plots/plotmesh.h"
#include "problem/ccontrol.h"
#include "problem/config.h"
#include "problem/pdedat.h"
#include "run/PDEThread.h"
#include "run/control.h"
#include "scriptbench.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

std::function<void(pdedat*)> measure; // runs at the final plots step
double solve_seconds = 0;             // the last run's solve step

int measured_plots(pdedat* p)
{
    if (measure) measure(p);
    return control::do_finalplots(p);
}

int timed_solve(pdedat* p)
{
    const auto start = std::chrono::steady_clock::now();
    const int next = control::do_runjob(p);
    solve_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return next;
}

// Runs the script to its end in a folder of its own; false when it failed.
bool run_script(const std::string& text)
{
    char folder[] = "/tmp/tolvbenchXXXXXX";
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
            t->steps.finalplots = measured_plots;
            t->steps.runjob = timed_solve;
            PageStack::runjob(job, 0);
            const bool open = scriptbench::wait_for_run(stack, job);
            // A plot without PRINT is a picture, not drawn yet: such a run
            // ends defective, but its plots step ran.
            if (open) {
                ok = true;
                job->page->terminate();
                TaskList::task_loop();
            }
        }
    }
    headless::uninstall();
    std::filesystem::remove_all(folder);
    return ok;
}

// A unit square meshed with the density given, and a plotted function of x
// and y (no equations: the run goes from its mesh to its plots).
std::string square(int ngrid, const std::string& plots)
{
    return "TITLE 'bench'\nSELECT NGRID = " + std::to_string(ngrid) +
           " REGRID = OFF\n"
           "DEFINITIONS f = sin(3*x)*cos(2*y) + x*y\n"
           "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS\n" +
           plots + "END\n";
}

// Args: the mesh density (224: about 1.2e5 cells, 700: about 1.1e6).
void BM_ContourData(benchmark::State& state)
{
    measure = [&](pdedat* p) {
        plotrec& rec = *(*p->records)[1];
        plotbase& b = *(*p->bases)[rec.base];
        if (!plotbases::validate_plot_mesh(b, p->mesh)) {
            state.SkipWithError("no plot mesh");
            return;
        }
        dvector values;
        double range[8] = {};
        for (auto _ : state)
            plotdata::build_contour_data(b, values, range, rec.trees[1], false, false);
        state.counters["cells"] = p->mesh->ncells;
        state.counters["plot nodes"] = b.mesh->nnodes;
        state.SetItemsProcessed(state.iterations() * b.mesh->nnodes);
    };
    if (!run_script(square(static_cast<int>(state.range(0)), "  CONTOUR(f)\n")))
        state.SkipWithError("the run failed");
    measure = nullptr;
}
BENCHMARK(BM_ContourData)->Arg(224)->Arg(700)->Unit(benchmark::kMillisecond)->UseRealTime();

// Args: 0 the table layout, 1 a FORMAT line per point.
void BM_TableExport(benchmark::State& state)
{
    measure = [&](pdedat* p) {
        plotrec& rec = *(*p->records)[1];
        for (auto _ : state) {
            ++rec.draw_count;
            exporter::table_export(rec, 2);
        }
        state.counters["cells"] = p->mesh->ncells;
        state.SetItemsProcessed(state.iterations() * 1000 * 1000);
    };
    const std::string format = state.range(0) ? " FORMAT '#x #y #1'" : "";
    if (!run_script(square(60, "  TABLE(f) POINTS=1000" + format + "\n")))
        state.SkipWithError("the run failed");
    measure = nullptr;
}
BENCHMARK(BM_TableExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A VECTOR picture of grad(u) drawn from scratch (plot mesh and arrow grid
// made again, data, arrows) on the solution of a Poisson problem with
// quadratic cells of about 2e5 nodes; "solve s" is the run's solve step (one
// linear solve, no regrid) and "plot/solve" the picture's share of it: the
// target is below 1. Args: the domain: 0 the unit square, 1 an L-shape
// (its missing quarter is in the arrow grid's box), 2 a disc (its box's
// corners are).
void BM_VectorPicture(benchmark::State& state)
{
    double plot_seconds = 0;
    measure = [&](pdedat* p) {
        plotrec& rec = *(*p->records)[1];
        plotbase& b = *(*p->bases)[rec.base];
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            b.valid = 0;
            doplot::do_plot(rec, false, false);
            plot_seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        state.counters["nodes"] = p->mesh->nnodes;
        state.counters["arrows"] = b.hit_points.length();
    };
    static const char* const domains[] = {
        "START(0,0) VALUE(u) = x*y LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE",
        "START(0,0) VALUE(u) = x*y LINE TO (1,0) TO (1,0.5) TO (0.5,0.5) TO (0.5,1) TO (0,1) "
        "TO CLOSE",
        "START(0,-0.5) VALUE(u) = x*y ARC(CENTER = 0, 0) ANGLE = 360"};
    static const int ngrid[] = {205, 235, 230};
    const int d = static_cast<int>(state.range(0));
    const std::string text = "TITLE 'bench'\nSELECT NGRID = " + std::to_string(ngrid[d]) +
                             " REGRID = OFF\nVARIABLES u\nEQUATIONS u: div(grad(u)) = -2\n"
                             "BOUNDARIES REGION 1 " +
                             domains[d] + "\nPLOTS\n  VECTOR(grad(u))\nEND\n";
    solve_seconds = 0;
    // The run ends defective (a picture without a pane): its steps ran.
    if (!run_script(text)) state.SkipWithError("the run failed");
    measure = nullptr;
    state.counters["solve s"] = solve_seconds;
    if (solve_seconds > 0 && state.iterations() > 0)
        state.counters["plot/solve"] =
            plot_seconds / static_cast<double>(state.iterations()) / solve_seconds;
}
BENCHMARK(BM_VectorPicture)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
