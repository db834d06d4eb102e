// scriptbench: what the benchmarks of whole runs share: a folder of their
// own, and a script run silently to its end on a solver thread with a hook
// in place of the solve step.
#pragma once

#include "app/PDEPage.h"
#include "app/PageStack.h"
#include "app/TaskList.h"
#include "app/headless.h"
#include "problem/ccontrol.h"
#include "run/PDEThread.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace scriptbench {

// A new folder under /tmp named after prefix; with a trailing "/".
inline std::string new_folder(const char* prefix)
{
    std::string templ = std::string("/tmp/") + prefix + "XXXXXX";
    return std::string(mkdtemp(templ.data())) + "/";
}

inline bool has_job(PageStack& stack, PageJob* job)
{
    for (PageJob* j = stack.first(); j; j = j->next)
        if (j == job) return true;
    return false;
}

// Serves the task queue until the job's run is over: the job is gone (a
// failed run closes its page) or its thread idles again. True while the job
// is still open.
inline bool wait_for_run(PageStack& stack, PageJob* job)
{
    PDEThread* t = job->page->thread;
    while (has_job(stack, job) && t->run_state.load() != PDEThread::st_idle) {
        TaskList::task_loop();
        TaskList::wait_for_tasks(1);
    }
    TaskList::task_loop();
    return has_job(stack, job);
}

// The benchmarks' Poisson problem: quadratic triangles on the unit square
// with the exact solution sin(pi x) sin(pi y) and its L2 error as l2.
inline std::string poisson_square(int ngrid)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "TITLE 'Poisson'\n"
                  "SELECT NGRID = %d ORDER = 2 REGRID = OFF THREADS = 1\n"
                  "VARIABLES u\n"
                  "DEFINITIONS exact = sin(pi*x)*sin(pi*y) l2 = sqrt(integral((u - exact)^2))\n"
                  "EQUATIONS u: -div(grad(u)) = 2*pi^2*exact\n"
                  "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                  "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                  "END\n",
                  ngrid);
    return text;
}

// Writes the script folder + name + ".pde", runs it silently to its end with
// runjob as its solve step, and returns its run log.
inline std::string run(const std::string& folder, const char* name, const std::string& text,
                       int (*runjob)(pdedat*))
{
    const std::string path = folder + name + ".pde";
    std::ofstream(path) << text;
    ccontrol::silent_mode = true;
    headless::install();
    {
        PageStack stack;
        PageJob* job = stack.GUIcreatejob(path.c_str(), 1, nullptr, false);
        PDEThread* t = job->page->thread;
        t->steps.runjob = runjob;
        PageStack::runjob(job, 0);
        wait_for_run(stack, job);
        job->page->terminate();
        while (has_job(stack, job)) {
            TaskList::task_loop();
            TaskList::wait_for_tasks(1);
        }
    }
    headless::uninstall();
    std::ifstream in(folder + name + ".log");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace scriptbench
