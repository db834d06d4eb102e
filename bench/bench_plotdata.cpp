// Plot data and table exports of runs: the contour data of a function over
// the plot mesh of about 1e5 and 1e6 cells (plot nodes per second), and the
// TABLE export of a 1000 x 1000 grid (values per second: point location,
// evaluation and the written numbers). Each benchmark runs a script in this
// process as a silent run does; its loop runs on the run's solver thread at
// the final plots step, where the plot builders run in a run.
#include "app/PDEPage.h"
#include "app/PageStack.h"
#include "app/TaskList.h"
#include "app/headless.h"
#include "mesh/compmesh.h"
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

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

std::function<void(pdedat*)> measure; // runs at the final plots step

int measured_plots(pdedat* p)
{
    if (measure) measure(p);
    return control::do_finalplots(p);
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

} // namespace
