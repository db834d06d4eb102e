// solverun: runs a script to its end as a silent run does, in this process,
// and prints what the solver comparison reads (scripts/compare-solver):
//
//   unknowns N        the rows of the last system solved
//   solve S           wall seconds of the solve step (assembly, solution and
//                     regridding on every grid), the analysis excluded
//   run S             wall seconds of the whole run, reading and meshing included
//   NAME VALUE        each named definition on the final solution
//
// Exit status 0 for a run that ended well, 1 for a defective one (its log
// beside the script says why), 2 for bad arguments. Not a benchmark and
// never run by the tests.
//
//   solverun FILE.pde [NAME...]
#include "runanswers.h"

#include "app/PDEPage.h"
#include "app/PageStack.h"
#include "app/TaskList.h"
#include "app/headless.h"
#include "fem/assembly.h"
#include "problem/ccontrol.h"
#include "problem/config.h"
#include "run/PDEThread.h"
#include "run/control.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<std::string> names;
std::map<std::string, double> values;
std::string errors;
double solve_seconds = 0;
int unknowns = 0;

int timed_runjob(pdedat* p)
{
    const auto start = clock_type::now();
    const int next = control::do_runjob(p);
    solve_seconds += std::chrono::duration<double>(clock_type::now() - start).count();
    return next;
}

int read_values(pdedat* p)
{
    if (p->system) unknowns = p->system->rows;
    values = runanswers::evaluate(p, names, errors);
    return control::do_finalplots(p);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: solverun FILE.pde [NAME...]\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i)
        names.emplace_back(argv[i]);
    ccontrol::reset();
    config::reset();
    ccontrol::silent_mode = true;
    headless::install();
    const auto start = clock_type::now();
    bool defective = false;
    {
        PageStack stack;
        PageJob* job = stack.GUIcreatejob(argv[1], 1, nullptr, false);
        if (!job) {
            std::fprintf(stderr, "solverun: cannot open %s\n", argv[1]);
            return 2;
        }
        PDEThread* t = job->page->thread;
        t->steps.runjob = timed_runjob;
        t->steps.finalplots = read_values;
        PageStack::runjob(job, 0);
        // A run that fails closes its page: the run is over when the job is
        // gone or its thread idles again.
        auto open = [&] {
            for (PageJob* j = stack.first(); j; j = j->next)
                if (j == job) return true;
            return false;
        };
        while (open() && t->run_state.load() != PDEThread::st_idle) {
            TaskList::task_loop();
            TaskList::wait_for_tasks(5);
        }
        TaskList::task_loop();
        if (!open()) return 1;
        defective = t->defective.load();
        job->page->terminate();
        TaskList::task_loop();
    }
    const double run_seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    std::printf("unknowns %d\nsolve %.3f\nrun %.3f\n", unknowns, solve_seconds, run_seconds);
    for (const auto& [name, value] : values)
        std::printf("%s %.10g\n", name.c_str(), value);
    if (!errors.empty()) std::fprintf(stderr, "solverun: %s", errors.c_str());
    headless::uninstall();
    return defective || !errors.empty() ? 1 : 0;
}
