// The files a run writes: the stored plot file's header and groups against a
// golden file, the numbering and captions of the plot panes, the eigenvalue
// list and the restart dump.
#include "runfixture.h"

#include "baselib/bfilio.h"
#include "baselib/rt_exception.h"
#include "baselib/version.h"
#include "graphics/storedplots.h"
#include "problem/plotfile.h"
#include "testproblem.h"
#include "trees/plotrec.h"

#include <cctype>
#include <cstring>

using namespace runtest;

namespace {

std::string golden_bytes(const std::string& hex_path)
{
    std::string text = read_file(hex_path);
    std::string bytes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string w;
        while (words >> w)
            bytes.push_back(static_cast<char>(std::stoi(w, nullptr, 16)));
    }
    return bytes;
}

std::string hex(const std::string& bytes)
{
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x ", c);
        s += b;
    }
    return s;
}

class RunFiles : public ::testing::Test
{
protected:
    std::string dir;
    void SetUp() override
    {
        char templ[] = "/tmp/tolvfilesXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = std::string(templ) + "/";
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Plot and monitor records named by their titles.
    static void add_records(pdedat& p, std::initializer_list<const char*> monitors,
                            std::initializer_list<const char*> plots)
    {
        for (const char* t : monitors) {
            int k = p.records->push();
            (*p.records)[k]->titles.append_cstr(t);
            p.monitors.append(static_cast<std::uint16_t>(k));
        }
        for (const char* t : plots) {
            int k = p.records->push();
            (*p.records)[k]->titles.append_cstr(t);
            p.plots.append(static_cast<std::uint16_t>(k));
        }
    }
};

} // namespace

TEST_F(RunFiles, StoredPlotFileMatchesTheGoldenFile)
{
    testproblem p;
    bfilio file;
    std::string path = dir + "heat.pg6";
    file.openput(32768, path.c_str());
    p.plotfile = &file;
    p.name = "heat";
    p.run_header = "heat.pde  10:20:30 1/2/25";
    p.stage = 1;
    p.timedep = 1;
    p.ctl.stages = 3;
    add_records(p, {"temp at centre"}, {"CONTOUR(temp)", "ELEVATION(temp)"});
    control::initialize_plots(&p);
    p.stage = 2;
    p.rms_error = 0.5;
    p.time = 1.25;
    p.cycle = 7;
    p.regrids = 3;
    p.put_group(2, 0, 0);
    p.end_group();
    p.stage = 3;
    p.rms_error = 0.25;
    p.time = 2;
    p.cycle = 8;
    p.regrids = 4;
    p.put_group(0, 0, 0);
    p.end_group();
    file.closeput();
    std::string want = golden_bytes(std::string(TOLV_TEST_DATA) + "/golden/heat.pg6.hex");
    std::string got = read_file(path);
    EXPECT_EQ(hex(got), hex(want));
}

TEST_F(RunFiles, PlotSlotsAndPanesAreNumberedByProblemKind)
{
    struct row
    {
        const char* name;
        bool eigen;
        bool hardmonitor;
        std::vector<int> monitor_panes;
        std::vector<int> plot_panes;
        std::vector<int> stored; // per record: monitors, then plots
        int count;               // stored plot count of the header
    };
    const row rows[] = {
        {"steady", false, false, {1}, {2, 3}, {0, 1, 2}, 2},
        {"hard monitors", false, true, {1}, {2, 3}, {1, 2, 3}, 3},
        {"eigenvalues", true, true, {1, 2}, {1, 3, 4}, {0, 2, 3}, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        testproblem p;
        bfilio file;
        std::string path = dir + "numbering.pg6";
        file.openput(4096, path.c_str());
        p.plotfile = &file;
        p.stage = 1;
        p.eigen = r.eigen;
        p.ctl.modes = r.eigen ? 4 : 0;
        p.ctl.hardmonitor = r.hardmonitor;
        add_records(p, {"m"}, {"a", "b"});
        control::initialize_plots(&p);
        file.closeput();
        EXPECT_EQ(p.nplots, 3);
        std::vector<int> mp(p.monitor_panes.begin(), p.monitor_panes.end());
        std::vector<int> pp(p.plot_panes.begin(), p.plot_panes.end());
        EXPECT_EQ(mp, r.monitor_panes);
        EXPECT_EQ(pp, r.plot_panes);
        std::vector<int> stored;
        for (int i = 1; i <= p.records->count(); ++i)
            stored.push_back((*p.records)[i]->stored);
        EXPECT_EQ(stored, r.stored);
        std::string bytes = read_file(path);
        // Header: banner, empty run header, then the count.
        std::size_t at = 2 + std::strlen(version::short_title) + 2;
        ASSERT_GE(bytes.size(), at + 2);
        EXPECT_EQ(static_cast<unsigned char>(bytes[at]), r.count);
        EXPECT_EQ(p.ctl.hardmonitor, r.eigen ? 0 : r.hardmonitor);
    }
}

TEST_F(RunFiles, OnlyTheFirstStageWritesTheHeader)
{
    testproblem p;
    bfilio file;
    std::string path = dir + "second.pg6";
    file.openput(4096, path.c_str());
    p.plotfile = &file;
    p.stage = 2;
    control::initialize_plots(&p);
    file.closeput();
    EXPECT_EQ(read_file(path), "");
}

TEST_F(RunFiles, EigenvalueListHoldsTenSignificantDigits)
{
    testproblem p;
    p.folder = dir.c_str();
    p.name = "drum";
    p.run_header = "drum.pde  10:20:30 1/2/25";
    p.ctl.modes = 4;
    p.eigenvalues.resize(6, -1);
    const double values[] = {9.869604401089358, 39.47841760435743, 157.9, 1.5e12, 0, 0};
    for (int m = 1; m <= 6; ++m)
        p.eigenvalues[m] = values[m - 1];
    control::eig_write(&p);
    EXPECT_EQ(read_file(dir + "drum.eig"), "drum.pde  10:20:30 1/2/25\n"
                                           "\n"
                                           "EIGENVALUES\n"
                                           "   1:  9.869604401\n"
                                           "   2:  39.47841760\n"
                                           "   3:  157.9000000\n"
                                           "   4:  1.500000000e+12\n");
    // It is rewritten whole.
    p.ctl.modes = 1;
    control::eig_write(&p);
    EXPECT_EQ(count_lines(read_file(dir + "drum.eig"), ":"), 2); // the header's time has one
}

TEST_F(RunFiles, AnUnwritableEigenvalueListIsAnError)
{
    testproblem p;
    p.folder = (dir + "no/such/folder/").c_str();
    p.name = "drum";
    p.ctl.modes = 1;
    EXPECT_THROW(control::eig_write(&p), rt_exception);
}

TEST_F(RunFiles, EigenvalueCaptionsCarryTheMode)
{
    // Without a panel nothing is posted; the text is what the pane gets.
    testproblem p;
    PDEPage page(nullptr, nullptr);
    runstatus run(&p, nullptr, &page);
    const PDEPanel& panel = *page.panel;
    control::eig_caption(&p, 3, 2, "CONTOUR(u)");
    control::eig_caption(&p, 0, 1, "EIGENVALUES:");
    TaskList::task_loop();
    ASSERT_GE(panel.captions().size(), 3u);
    EXPECT_EQ(panel.captions()[2], "CONTOUR(u) #3");
    EXPECT_EQ(panel.captions()[1], "EIGENVALUES:");
}

TEST_F(RunFiles, RestartDumpOfAnEigenvalueRunOnlySaysSo)
{
    headless::install();
    testproblem p;
    p.folder = dir.c_str();
    p.name = "modes";
    p.eigen = 1;
    control::restart_dump(&p);
    int said = 0;
    for (const headless::box& b : headless::boxes())
        if (b.text == "Restart Dump is not implemented for Eigenvalue runs.") ++said;
    EXPECT_EQ(said, 1);
    EXPECT_FALSE(exists(dir + "modes.rst"));
    headless::uninstall();
}

// Regression: a stored plot file cut short (a run killed while it wrote) could
// not be told from a whole one.
class WholeFiles : public RunFixture
{
};

TEST_F(WholeFiles, ACompletedRunsPlotFileEndsWithItsEndRecordAndACutOneIsRefused)
{
    ccontrol::exit_when_done = true;
    PageJob* job = open(script("whole"));
    run(job);
    const std::string path = dir + "whole.pg6";
    std::string why;
    EXPECT_TRUE(plotfile::check_whole(path.c_str(), why)) << why;
    const std::string bytes = read_file(path);
    struct
    {
        const char* name;
        std::size_t keep; // bytes of the whole file kept
    } cut[] = {
        {"last byte lost", bytes.size() - 1},
        {"end record lost", bytes.size() - 9},
        {"header cut", 10},
        {"empty", 0},
    };
    for (const auto& c : cut) {
        SCOPED_TRACE(c.name);
        const std::string part = dir + "cut.pg6";
        std::ofstream(part, std::ios::binary) << bytes.substr(0, c.keep);
        EXPECT_FALSE(plotfile::check_whole(part.c_str(), why));
        EXPECT_FALSE(why.empty());
    }
    // A file that goes on after its end record is no whole file either.
    std::ofstream(dir + "longer.pg6", std::ios::binary) << bytes << '\0';
    EXPECT_FALSE(plotfile::check_whole((dir + "longer.pg6").c_str(), why));
    EXPECT_FALSE(plotfile::check_whole((dir + "missing.pg6").c_str(), why));
}

// The plots of the nodal error hold for the grid they were drawn on: a
// steady run draws them with its monitors once each grid is solved, and with
// HARDMONITOR stores them in that grid's group, each record once.
TEST_F(WholeFiles, ErrorPlotsAreDrawnWithTheMonitorsOfEveryGrid)
{
    const char* const text = "TITLE 'errors'\n"
                             "SELECT HARDMONITOR ERRLIM = 1e-5 NGRID = 3\n"
                             "VARIABLES u\n"
                             "EQUATIONS u: div(grad(u)) + 4 = 0\n"
                             "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                             "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                             "MONITORS\n"
                             "  CONTOUR(u)\n"
                             "  CONTOUR(error) AS 'monitored error'\n"
                             "PLOTS\n"
                             "  CONTOUR(error) AS 'plotted error'\n"
                             "  TABLE(error) POINTS = 3\n"
                             "END\n";
    PageJob* job = open(script("errors", text));
    run(job);
    close(job);
    storedplots file;
    ASSERT_TRUE(file.open(dir + "errors.pg6")) << file.message();
    const std::vector<storedplots::group>& groups = file.groups();
    ASSERT_GE(groups.size(), 3u) << "two grids at least, then the plots";
    // Monitors drawn between the iterations of a grid come first; the last
    // group of each grid is drawn once that grid is solved.
    int grids = 0;
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
        SCOPED_TRACE("group " + std::to_string(g + 1));
        std::vector<std::string> titles;
        for (const storedplots::plot& pl : groups[g].plots)
            titles.push_back(pl.title);
        const bool solved = g + 2 == groups.size() || groups[g + 1].grid != groups[g].grid;
        if (solved) {
            ++grids;
            EXPECT_EQ(titles, (std::vector<std::string>{"u", "monitored error", "plotted error"}));
        } else {
            EXPECT_EQ(titles, (std::vector<std::string>{"u", "monitored error"}));
        }
    }
    EXPECT_GE(grids, 2);
    EXPECT_EQ(grids, groups[groups.size() - 2].grid);
    ASSERT_EQ(groups.back().plots.size(), 1u);
    EXPECT_EQ(groups.back().plots[0].title, "plotted error");
    EXPECT_TRUE(exists(dir + "errors_01.tbl"));
}

// Regression: stopping a run (Stop Now!, closing its page while it runs)
// threw away every plot group it had drawn, and left the earlier file.
TEST_F(WholeFiles, AStoppedRunKeepsTheGroupsItDrewUpToTheStop)
{
    const char* const text = "TITLE 'long'\n"
                             "VARIABLES u(THRESHOLD = 0.1)\n"
                             "EQUATIONS u: dt(u) = div(grad(u)) + sin(50*t)\n"
                             "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                             "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                             "TIME 0 TO 1000\n"
                             "PLOTS FOR CYCLE = 1 CONTOUR(u)\n"
                             "END\n";
    // The bytes of the run's stored plot file, still under its temporary name.
    const auto written = [this](const std::string& name) {
        std::uintmax_t size = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind("." + name + ".pg6.", 0) == 0)
                size = std::filesystem::file_size(e.path());
        return size;
    };
    for (const bool closed : {false, true}) {
        const std::string name = closed ? "closed" : "stopnow";
        SCOPED_TRACE(name);
        std::ofstream(dir + name + ".pg6") << "the earlier file";
        PageJob* job = open(script(name.c_str(), text));
        PDEThread* t = thread_of(job);
        PageStack::runjob(job, 0);
        // Some groups drawn (or the run over; its log is in place from the
        // start, so the log tells nothing).
        serve_until(
            [&] { return written(name) > 200000 || t->run_state.load() == PDEThread::st_idle; });
        if (closed) {
            close(job); // as closing the page does
        } else {
            t->control_word->store(PDEThread::rc_stop); // as Stop Now! does
            serve_until([&] { return t->run_state.load() == PDEThread::st_idle; });
            close(job);
        }
        std::string why;
        EXPECT_TRUE(plotfile::check_whole((dir + name + ".pg6").c_str(), why))
            << why << "\n"
            << log_of(name.c_str());
        storedplots file;
        ASSERT_TRUE(file.open(dir + name + ".pg6")) << file.message();
        EXPECT_GE(file.groups().size(), 2u);
        for (const storedplots::group& g : file.groups())
            EXPECT_EQ(g.plots.size(), 1u);
        EXPECT_EQ(count_lines(log_of(name.c_str()),
                              "|  The run was stopped: its stored plot file keeps the "),
                  1)
            << log_of(name.c_str());
        EXPECT_EQ(written(name), 0u) << "no temporary left";
    }
}

// Regression: a long time run wrote a line per step to its log and a block
// per step to its debug file, which a failed or stopped run keeps: 10^7
// steps filled gigabytes beside the script.
TEST_F(WholeFiles, ALongTimeRunThinsItsLogAndListsItsStepsOnlyUnderDebug)
{
    // 2503 steps of 1e-4; ln(limit - t) fails in the step past t = limit.
    struct row
    {
        const char* name;
        const char* select;
        const char* limit;
        int last;       // the last step of the run
        bool completes; // else it ends on the failed logarithm
    };
    const row rows[] = {
        {"whole", "", "1", 2503, true},
        {"failed", "", "0.22055", 2205, false},
        {"listed", "DEBUG(TIMEDEP)", "0.22055", 2205, false},
    };
    ccontrol::exit_when_done = true;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string text = std::string("TITLE 'steps'\nCOORDINATES CARTESIAN1\n"
                                             "SELECT NGRID = 2 ORDER = 1 REGRID = OFF FIXDT ") +
                                 r.select +
                                 "\nVARIABLES u\nINITIAL VALUES u = 1\n"
                                 "EQUATIONS u: dt(u) = -u*ln(" +
                                 r.limit +
                                 " - t)\nBOUNDARIES REGION 1 START(0) LINE TO (1)\n"
                                 "TIME 0 TO 0.2503 BY 1e-4\nEND\n";
        PageJob* job = open(script(r.name, text.c_str()));
        run(job);
        close(job);
        const std::string log = log_of(r.name);
        // Every step up to 2000, then every tenth, and the last.
        const int thinned = (r.last - 2000) / 10 + (r.last % 10 != 0 ? 1 : 0);
        EXPECT_EQ(count_lines(log, " Dt="), 2000 + thinned) << log;
        EXPECT_EQ(count_lines(log, "| Step 2000 Time="), 1);
        EXPECT_EQ(count_lines(log, "| Step 2001 Time="), 0);
        EXPECT_EQ(count_lines(log, "| Step 2010 Time="), 1);
        EXPECT_EQ(count_lines(log, "| Step " + std::to_string(r.last) + " Time="), 1);
        EXPECT_EQ(count_lines(log, "| Step lines from step 2001 on: every 10 steps and the last"),
                  1);
        EXPECT_EQ(count_lines(log, "Log of negative number"), r.completes ? 0 : 1);
        // A clean run removes its debug file; a failed one keeps it, with
        // the lines of every step only when the script asked for them.
        const std::string dbg = dir + r.name + ".dbg";
        ASSERT_EQ(exists(dbg), !r.completes);
        if (r.completes) continue;
        const std::string debug = read_file(dbg);
        const bool listed = *r.select != '\0';
        EXPECT_EQ(count_lines(debug, "CYCLE "), listed ? r.last + 1 : 0);
        EXPECT_EQ(count_lines(debug, "RMS Time Errors"), listed ? r.last : 0);
        if (!listed) {
            EXPECT_LT(debug.size(), 20000u) << debug;
        }
    }
}
