// The start-up options read from the command line.
#include "app/headless.h"
#include "baselib/Dialog.h"
#include "baselib/bstring.h"
#include "problem/ccontrol.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

TEST(CommandLine, SwitchesSetTheirOptions)
{
    struct row
    {
        std::vector<const char*> args;
        const char* file;
        bool silent, run_now, exit_when_done, parse_only, view_mode, minimized;
        int fault_level, thread_request;
    };
    const row rows[] = {
        {{}, "", false, false, false, false, false, false, 0, 0},
        {{"a.pde", "b.pde"}, "b.pde", false, false, false, false, false, false, 0, 0},
        {{"/S", "a.pde"}, "a.pde", true, true, true, false, false, true, 0, 0},
        {{"-q", "a.pde"}, "a.pde", false, true, true, false, false, true, 0, 0},
        {{"/E", "/R"}, "", false, true, false, false, false, false, 0, 0},
        {{"/R", "/E"}, "", false, false, false, false, false, false, 0, 0},
        {{"/P"}, "", false, false, false, true, false, false, 0, 0},
        {{"/Pxyz"}, "", false, false, false, false, false, false, 0, 0},
        {{"-p"}, "", false, false, false, true, false, false, 0, 0},
        {{"/B20", "/T4"}, "", false, false, false, false, false, false, 20, 4},
        {{"/Tx", "/B"}, "", false, false, false, false, false, false, 0, 0},
        {{"plot.PG4"}, "plot.PG4", false, false, false, false, true, false, 0, 0},
        // A stored plot's extension counts at the end of the name only.
        {{"v2.pg3.pde"}, "v2.pg3.pde", false, false, false, false, false, false, 0, 0},
        {{"run.pg6s/p.pde"}, "run.pg6s/p.pde", false, false, false, false, false, false, 0, 0},
        {{"/X", "/tmp/dir/a.pde"}, "/tmp/dir/a.pde", false, false, true, false, false, false, 0, 0},
        // A name that starts like a switch but holds a point is a file.
        {{"/S", "-dash.pde"}, "-dash.pde", true, true, true, false, false, true, 0, 0},
    };
    for (const row& r : rows) {
        std::string trace;
        for (const char* a : r.args)
            trace += std::string(a) + " ";
        SCOPED_TRACE(trace);
        ccontrol::reset();
        std::vector<char*> argv{const_cast<char*>("tolvane")};
        for (const char* a : r.args)
            argv.push_back(const_cast<char*>(a));
        bstring name;
        int n = ccontrol::get_params(name, static_cast<int>(argv.size()), argv.data());
        EXPECT_STREQ(name.c_str(), r.file);
        EXPECT_EQ(n, name.length());
        EXPECT_EQ(ccontrol::silent_mode, r.silent);
        EXPECT_EQ(Dialog::silent(), r.silent);
        EXPECT_EQ(ccontrol::run_now, r.run_now);
        EXPECT_EQ(ccontrol::exit_when_done, r.exit_when_done);
        EXPECT_EQ(ccontrol::parse_only, r.parse_only);
        EXPECT_EQ(ccontrol::view_mode, r.view_mode);
        EXPECT_EQ(ccontrol::minimized, r.minimized);
        EXPECT_EQ(ccontrol::fault_level, r.fault_level);
        EXPECT_EQ(ccontrol::thread_request, r.thread_request);
    }
    ccontrol::reset();
}

TEST(CommandLine, AnUnknownSwitchIsReportedAndSkipped)
{
    headless::install();
    ccontrol::reset();
    char* argv[] = {const_cast<char*>("tolvane"), const_cast<char*>("/Z"),
                    const_cast<char*>("a.pde")};
    bstring name;
    ccontrol::get_params(name, 3, argv);
    EXPECT_STREQ(name.c_str(), "a.pde");
    std::vector<headless::box> boxes = headless::boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Tolvane");
    EXPECT_EQ(boxes[0].text, "Invalid Switch");
    EXPECT_EQ(ccontrol::invalid_switches, 1); // start-up refuses to go on
    headless::uninstall();
    ccontrol::reset();
}

TEST(CommandLine, PathsAreFilesAndTheHelpSwitchesAreKnown)
{
    // A file in the current folder whose name looks like a switch.
    const char* lookalike = "-R";
    std::FILE* f = std::fopen(lookalike, "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct row
    {
        std::vector<const char*> args;
        const char* file;
        bool run_now, html_dump, help;
        int invalid;
    };
    const row rows[] = {
        {{"-R"}, "-R", false, false, false, 0},         // names an existing file
        {{"/tmp"}, "/tmp", false, false, false, 0},     // an existing folder is no switch
        {{"/x.pde"}, "/x.pde", false, false, false, 0}, // "/" with more than a letter
        {{"/models/a"}, "/models/a", false, false, false, 0},
        {{"/r", "/T12"}, "", true, false, false, 0}, // a letter, and a letter with a number
        {{"-h"}, "", false, false, true, 0},
        {{"--help"}, "", false, false, true, 0},
        {{"/H", "-H"}, "", false, true, false, 0}, // the HTML dump
        {{"--run"}, "", false, false, false, 1},   // no long switches besides --help
    };
    for (const row& r : rows) {
        std::string trace;
        for (const char* a : r.args)
            trace += std::string(a) + " ";
        SCOPED_TRACE(trace);
        headless::install();
        ccontrol::reset();
        std::vector<char*> argv{const_cast<char*>("tolvane")};
        for (const char* a : r.args)
            argv.push_back(const_cast<char*>(a));
        bstring name;
        ccontrol::get_params(name, static_cast<int>(argv.size()), argv.data());
        EXPECT_STREQ(name.c_str(), r.file);
        EXPECT_EQ(ccontrol::run_now, r.run_now);
        EXPECT_EQ(ccontrol::html_dump, r.html_dump);
        EXPECT_EQ(ccontrol::help_requested, r.help);
        EXPECT_EQ(ccontrol::invalid_switches, r.invalid);
        headless::uninstall();
    }
    std::remove(lookalike);
    ccontrol::reset();
    EXPECT_NE(std::string(ccontrol::usage()).find("/S"), std::string::npos);
}
