// Run status: the poll of the run-control word, the status lines of the side
// panel, the pause-or-quit question and the plot styles.
#include "runfixture.h"

#include "app/SidePanel.h"
#include "baselib/rt_exception.h"
#include "plots/exporter.h"
#include "testproblem.h"
#include "trees/plotrec.h"

#include <atomic>
#include <ctime>
#include <filesystem>

using namespace runtest;

namespace {
std::vector<std::string> labels(const SidePanel& side)
{
    std::vector<std::string> out;
    for (const SidePanel::line& l : side.lines())
        out.push_back(l.label);
    return out;
}
} // namespace

TEST(RunStatus, EachWordOfTheRunControlHasItsOwnWayOut)
{
    struct row
    {
        int word;
        int code; // 0: no exception
        const char* message;
    };
    const row rows[] = {
        {0, 0, ""},
        {2, rt_exception::error, "INTERRUPT"},
        {3, rt_exception::quiet_stop, ""},
        {4, rt_exception::user_stop, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.word);
        std::atomic<int> word{r.word};
        testproblem p;
        p.control_word = &word;
        for (int pass = 0; pass < 2; ++pass) { // the direct poll, then the loop's tick
            SCOPED_TRACE(pass);
            word.store(r.word);
            try {
                if (pass == 0)
                    p.test_interrupt();
                else
                    p.tick();
                EXPECT_EQ(r.code, 0);
            } catch (const rt_exception& e) {
                EXPECT_EQ(e.code, r.code);
                EXPECT_EQ(e.errmsg, r.message);
            }
            EXPECT_EQ(word.load(), 0); // acted on once
        }
    }
    testproblem unowned; // no word: nothing to poll
    EXPECT_NO_THROW(unowned.test_interrupt());
    EXPECT_NO_THROW(unowned.tick());
}

TEST(RunStatus, StatusLinesFollowTheKindOfProblem)
{
    struct row
    {
        const char* name;
        int kind; // 1 steady, 2 time-dependent, 3 eigenvalues
        int stages;
        bool resolve;
        int eqset;
        std::vector<std::string> want;
        bool time_plot;
    };
    const row rows[] = {
        {"steady",
         1,
         0,
         false,
         0,
         {"Elapsed Time", "Grid", "Nodes", "Cells", "Unknowns", "Mem(K)", "RMS Error", "Max Error",
          ""},
         false},
        {"steady staged, resolving, set 2",
         1,
         3,
         true,
         2,
         {"Elapsed Time", "Stage", "Grid", "Nodes", "Cells", "Unknowns", "Mem(K)", "RMS Error",
          "Max Error", "Resolve Error", "PDE set"},
         false},
        {"steady final set",
         1,
         0,
         false,
         -1,
         {"Elapsed Time", "Grid", "Nodes", "Cells", "Unknowns", "Mem(K)", "RMS Error", "Max Error",
          "Final set"},
         false},
        {"time-dependent",
         2,
         0,
         false,
         0,
         {"Elapsed Time", "Cycle", "Time", "Dt", "Nodes", "Cells", "Unknowns", "Mem(K)",
          "RMS XError", "Max XError", "RMS TError", "Max TError", ""},
         true},
        {"eigenvalues",
         3,
         0,
         false,
         0,
         {"Elapsed Time", "Grid", "Nodes", "Cells", "Unknowns", "Mem(K)", "RMS Error", "Max Error",
          "Mode"},
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        testproblem p;
        PDEPage page(nullptr, nullptr);
        runstatus run(&p, nullptr, &page);
        const PDEPanel& panel = *page.panel;
        p.ctl.stages = r.stages;
        p.stage = 2;
        p.eqset = r.eqset;
        if (r.resolve) p.resolve.append(1);
        p.do_status(r.kind);
        p.do_status(r.kind); // a rebuild replaces, never appends
        EXPECT_EQ(labels(panel.side), r.want);
        EXPECT_EQ(panel.side.value_of("Elapsed Time"), "0:00");
        EXPECT_EQ(panel.side.plots[3].visible(), r.time_plot);
        if (r.stages) {
            EXPECT_EQ(panel.side.value_of("Stage"), "2");
        }
        if (r.eqset > 0) {
            EXPECT_EQ(panel.side.value_of("PDE set"), "2");
        }
        // The line indexes lead back to their lines.
        EXPECT_EQ(panel.side.lines()[run.lines.elapsed - 1].label, "Elapsed Time");
        EXPECT_EQ(panel.side.lines()[run.lines.nodes - 1].label, "Nodes");
        TaskList::task_loop(); // the re-layout asked for
        EXPECT_EQ(panel.side.laid_out(), panel.side.line_count());
    }
}

// The elapsed time of a line is shown again only when it moved on: within the
// same second a refresh with the line's index changes nothing (the clock is
// put in the future, so that the elapsed time stays 0 however long the test
// takes); a new line is always made.
class RunClock : public RunFixture
{
};

TEST_F(RunClock, ElapsedTimeWithinTheSameSecondChangesNothing)
{
    PageJob* job = open(script("clock"));
    PDEThread* t = thread_of(job);
    testproblem p;
    PDEPage page(nullptr, nullptr);
    runstatus run(&p, t, &page);
    PDEPanel& panel = *page.panel;
    t->start_seconds.store(static_cast<std::int32_t>(std::time(nullptr)) + 100000);
    t->last_elapsed.store(-1);
    p.elapsed(0); // the line is made and shows 0 seconds
    const int line = run.lines.elapsed;
    ASSERT_GT(line, 0);
    EXPECT_EQ(panel.side.value_of("Elapsed Time"), "0:00");
    EXPECT_EQ(t->last_elapsed.load(), 0);
    panel.side.report(line, nullptr, "marked");
    p.elapsed(line); // the same second: nothing changes
    EXPECT_EQ(panel.side.value_of("Elapsed Time"), "marked");
    t->last_elapsed.store(-1); // as if a second had passed since
    p.elapsed(line);
    EXPECT_EQ(panel.side.value_of("Elapsed Time"), "0:00");
    EXPECT_EQ(t->last_elapsed.load(), 0);
    close(job);
    TaskList::task_loop();
}

TEST(RunStatus, TheNodeLimitShowsInTheLabel)
{
    testproblem p;
    PDEPage page(nullptr, nullptr);
    runstatus run(&p, nullptr, &page);
    const PDEPanel& panel = *page.panel;
    p.ctl.nodelimit = 0; // no nodes yet, and the limit already reached
    p.ss_status();
    EXPECT_EQ(labels(panel.side)[2], "Nodes>Limit");
    EXPECT_EQ(panel.side.value_of("Nodes>Limit"), "0");
    TaskList::task_loop(); // the re-layout it asked for, while the panel exists
}

TEST(RunStatus, PauseOrQuitWithoutAnyoneToAsk)
{
    struct row
    {
        const char* name;
        bool batch;
        bool silent;
        bool go_on;
        bool raises;
    };
    const row rows[] = {
        {"batch, go on", true, false, true, false},
        {"batch, stop", true, false, false, true},
        {"silent, go on", false, true, true, false},
        {"silent, stop", false, true, false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ccontrol::set_silent(r.silent);
        testproblem p;
        p.batch_child = r.batch;
        bool raised = false;
        try {
            p.pause_quit("Mesh is coarse", r.go_on);
        } catch (const rt_exception& e) {
            raised = true;
            EXPECT_EQ(e.code, rt_exception::error);
            // The error that stops the run says why (it was empty).
            EXPECT_EQ(e.errmsg, "Mesh is coarse");
        }
        EXPECT_EQ(raised, r.raises);
        ccontrol::set_silent(false);
    }
}

TEST(RunStatus, PauseOrQuitAsksContinueOrEdit)
{
    headless::install();
    testproblem p;
    p.name = "plate";
    EXPECT_NO_THROW(p.pause_quit("Grid is coarse", false));
    headless::answer_next(0); // Edit
    try {
        p.pause_quit("Grid is coarse", false);
        FAIL() << "Edit did not leave the run";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_exception::user_edit);
    }
    std::vector<headless::box> boxes = headless::boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, headless::continue_edit_box);
    EXPECT_EQ(boxes[0].title, "plate");
    EXPECT_EQ(boxes[0].text, "Grid is coarse");
    headless::uninstall();
}

TEST(RunStatus, PlotStylesTakeFramesSizesAndFonts)
{
    testproblem p; // the constructor gives frames and text sizes 35 and 42
    const int frames[pdedat::plot_styles] = {3, 5, 3, 3, 5, 5};
    for (int i = 0; i < pdedat::plot_styles; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.styles[i].frame_mode, frames[i]);
        EXPECT_EQ(p.styles[i].title_divisor, 35);
        EXPECT_EQ(p.styles[i].number_divisor, 42);
    }
    p.set_textsize(0, -3);
    EXPECT_EQ(p.styles[5].title_divisor, 40);
    EXPECT_EQ(p.styles[5].number_divisor, 45);
    struct row
    {
        const char* name; // nullptr: by number
        int number;
        int want;
    };
    const row rows[] = {{"courier", 0, 2}, {"Helvetica", 0, 2}, {"TIMES", 0, 1},
                        {nullptr, 0, 0},   {nullptr, 3, 0},     {nullptr, -1, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name ? r.name : std::to_string(r.number).c_str());
        if (r.name)
            p.allfonts(r.name);
        else
            p.allfonts(r.number);
        for (const plotstyle& s : p.styles)
            EXPECT_EQ(s.font, r.want);
    }
}

// An export shows its file in two status lines while it is written; they go
// once the file is complete, and also when the export fails and is thrown away.
TEST(RunStatus, AnExportShowsTheFileItWritesUntilItIsDone)
{
    char templ[] = "/tmp/tolvwriteXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string path = std::string(templ) + "/heat_01.vtk";
    for (bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "committed" : "discarded");
        testproblem p;
        PDEPage page(nullptr, nullptr);
        runstatus run(&p, nullptr, &page);
        const SidePanel& side = page.panel->side;
        page.report(0, "Elapsed Time", "0:01");
        plotrec rec;
        rec.owner = &p;
        rec.export_name.assign_cstr(path.c_str());
        {
            exportfile file;
            ASSERT_TRUE(exporter::open_export(rec, "VTK", false, file));
            EXPECT_EQ(labels(side),
                      (std::vector<std::string>{"Elapsed Time", "Writing:", "heat_01.vtk"}));
            if (complete) exporter::close_print_file(rec, file);
        }
        EXPECT_EQ(labels(side), std::vector<std::string>{"Elapsed Time"});
    }
    std::filesystem::remove_all(templ);
}

// The Stop menu's entries by the kind of the running problem: time-dependent
// first (also when staged), then staged, then eigenvalues, else steady state.
TEST(RunStatus, TheStopEntriesFollowTheKindOfProblem)
{
    struct row
    {
        const char* name;
        bool timedep;
        int stages;
        bool eigen;
        const char* texts[3];
        int levels[3];
        bool dump;
    };
    const row rows[] = {
        {"time-dependent",
         true,
         0,
         false,
         {"Stop Solver", "Finish Iteration", "Finish Timestep"},
         {106, 104, 103},
         true},
        {"time-dependent and staged",
         true,
         3,
         false,
         {"Stop Solver", "Finish Iteration", "Finish Timestep"},
         {106, 104, 103},
         true},
        {"staged",
         false,
         3,
         false,
         {"Finish Iteration", "Finish Grid", "Finish Stage"},
         {104, 103, 102},
         true},
        {"eigenvalues",
         false,
         0,
         true,
         {"Finish Modes", "Finish Iteration", "Finish Grid"},
         {105, 104, 103},
         false},
        {"steady state",
         false,
         0,
         false,
         {"Stop Solver", "Finish Iteration", "Finish Grid"},
         {106, 104, 103},
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        testproblem p;
        PDEPage page(nullptr, nullptr);
        PDEPage::stop_menu menu{};
        EXPECT_FALSE(page.stop_entries(menu)); // no run yet
        EXPECT_FALSE(page.set_stop_level(104));
        p.timedep = r.timedep;
        p.ctl.stages = r.stages;
        p.eigen = r.eigen;
        page.serve(&p, true);
        ASSERT_TRUE(page.stop_entries(menu));
        for (int i = 0; i < 3; ++i) {
            EXPECT_STREQ(menu.text[i], r.texts[i]);
            EXPECT_EQ(menu.level[i], r.levels[i]);
        }
        EXPECT_EQ(menu.dump_allowed, r.dump);
        EXPECT_TRUE(page.set_stop_level(menu.level[1]));
        EXPECT_EQ(p.stop_level.load(), menu.level[1]);
        EXPECT_EQ(page.stop_level(), menu.level[1]);
        page.serve(&p, false);
    }
}
