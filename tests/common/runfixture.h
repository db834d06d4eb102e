// A problem page without windows for tests of whole runs: a page stack, jobs
// made on the test thread (which serves the task queue as the GUI thread
// would), scripts in a folder of their own, and the recorded message boxes.
#pragma once

#include "app/PDEPage.h"
#include "app/PDEPanel.h"
#include "app/PageStack.h"
#include "app/TaskList.h"
#include "app/headless.h"
#include "problem/ccontrol.h"
#include "problem/config.h"
#include "problem/pdedat.h"
#include "run/PDEThread.h"
#include "run/control.h"
#include "run/runstatus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace runtest {

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// A run needs a boundary to mesh: the least script that runs to its end.
inline constexpr char minimal_script[] =
    "TITLE 'test'\nBOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (0,1) TO CLOSE\nEND\n";

class RunFixture : public ::testing::Test
{
protected:
    std::string dir; // ends in "/"
    std::unique_ptr<PageStack> stack;

    void SetUp() override
    {
        char templ[] = "/tmp/tolvrunXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = std::string(templ) + "/";
        ccontrol::reset();
        config::reset();
        headless::install();
        stack = std::make_unique<PageStack>();
    }

    void TearDown() override
    {
        stack.reset(); // closes every job left
        headless::uninstall();
        ccontrol::reset();
        config::reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // The default is the least whole script: a title and one region.
    std::string script(const char* name, const char* text = minimal_script)
    {
        std::string path = dir + name + ".pde";
        std::ofstream(path) << text;
        return path;
    }

    PageJob* open(const std::string& path)
    {
        return stack->GUIcreatejob(path.c_str(), 1, nullptr, false);
    }

    static PDEThread* thread_of(PageJob* job) { return job->page->thread; }

    // Serves the task queue until the condition holds; fails after four
    // minutes instead of hanging (within the test's own time limit, so that
    // the message shows; a whole 3D run under the sanitizers on a busy
    // two-core machine can take well over one minute).
    void serve_until(const std::function<bool()>& done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (!done()) {
            TaskList::task_loop();
            if (done()) break;
            TaskList::wait_for_tasks(5);
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the run did not end";
        }
        TaskList::task_loop();
    }

    bool has_job(PageJob* job) const
    {
        for (PageJob* j = stack->first(); j; j = j->next)
            if (j == job) return true;
        return false;
    }

    // Runs the job's script and serves the GUI side until the thread is idle
    // again or the job has closed.
    void run(PageJob* job)
    {
        PDEThread* t = thread_of(job);
        PageStack::runjob(job, 0);
        serve_until([&] { return !has_job(job) || t->run_state.load() == PDEThread::st_idle; });
    }

    // Closes the job as closing its page does.
    void close(PageJob* job)
    {
        if (!has_job(job)) return;
        job->page->terminate();
        serve_until([&] { return !has_job(job); });
    }

    std::string log_of(const char* name) { return read_file(dir + name + ".log"); }

    int boxes_with(const char* title, const char* text)
    {
        int n = 0;
        for (const headless::box& b : headless::boxes())
            if (b.title == title && b.text == text) ++n;
        return n;
    }
};

// A run step in place of the solver, for tests of what comes before it:
// the run goes on to its final plots.
inline int skip_solve(pdedat*)
{
    return PDEThread::st_plots;
}

// Counts the lines of text that hold the part.
inline int count_lines(const std::string& text, const std::string& part)
{
    int n = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(part) != std::string::npos) ++n;
    return n;
}

} // namespace runtest
