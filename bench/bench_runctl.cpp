// Run control: the overhead of a run with nothing to solve (solver thread
// start to the job's close), of one stage change, and of one poll of the
// run-control word at a safe point.
#include "app/PDEPage.h"
#include "app/PageStack.h"
#include "app/TaskList.h"
#include "problem/pdedat.h"
#include "run/PDEThread.h"
#include "run/control.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string make_script(const char* name)
{
    static std::string dir = [] {
        char templ[] = "/tmp/tolvbenchXXXXXX";
        return std::string(mkdtemp(templ)) + "/";
    }();
    std::string path = dir + name + ".pde";
    std::ofstream(path) << "TITLE 'bench'\n"
                           "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (0,1) TO CLOSE\nEND\n";
    return path;
}

bool has_job(PageStack& stack, PageJob* job)
{
    for (PageJob* j = stack.first(); j; j = j->next)
        if (j == job) return true;
    return false;
}

// Serves the task queue as the GUI thread does until the job has closed.
void serve_until_closed(PageStack& stack, PageJob* job)
{
    while (has_job(stack, job)) {
        TaskList::task_loop();
        TaskList::wait_for_tasks(1);
    }
}

void serve_until_idle(PageJob* job)
{
    PDEThread* t = job->page->thread;
    while (t->run_state.load() != PDEThread::st_idle) {
        TaskList::task_loop();
        TaskList::wait_for_tasks(1);
    }
}

// Thread start, one run that solves nothing, and the job's close.
void BM_run_with_nothing_to_solve(benchmark::State& state)
{
    std::string path = make_script("empty");
    PageStack stack;
    for (auto _ : state) {
        PageJob* job = stack.GUIcreatejob(path.c_str(), 1, nullptr, false);
        PageStack::runjob(job, 0);
        serve_until_idle(job);
        job->page->terminate();
        serve_until_closed(stack, job);
    }
}
BENCHMARK(BM_run_with_nothing_to_solve)->Unit(benchmark::kMicrosecond);

int bench_stages = 0;

int parse_staged(pdedat* p)
{
    int next = control::do_parse(p);
    p->ctl.stages = bench_stages;
    return next;
}

// One run of many automatic stages on one grid; the time per stage.
void BM_stage_change(benchmark::State& state)
{
    bench_stages = static_cast<int>(state.range(0));
    std::string path = make_script("staged");
    PageStack stack;
    PageJob* job = stack.GUIcreatejob(path.c_str(), 1, nullptr, false);
    job->page->thread->steps.parse = parse_staged;
    for (auto _ : state) {
        PageStack::runjob(job, 0);
        serve_until_idle(job);
    }
    state.SetItemsProcessed(state.iterations() * bench_stages);
    job->page->terminate();
    serve_until_closed(stack, job);
}
BENCHMARK(BM_stage_change)->Arg(200)->Unit(benchmark::kMillisecond);

// The poll inside assembly and mesh loops, with the word clear.
void BM_poll_tick(benchmark::State& state)
{
    std::atomic<int> word{0};
    pdedat problem;
    control::make_parts(&problem);
    problem.control_word = &word;
    for (auto _ : state) {
        problem.tick();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_poll_tick);

void BM_poll_test_interrupt(benchmark::State& state)
{
    std::atomic<int> word{0};
    pdedat problem;
    control::make_parts(&problem);
    problem.control_word = &word;
    for (auto _ : state) {
        problem.test_interrupt();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_poll_test_interrupt);

} // namespace
