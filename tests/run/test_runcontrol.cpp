// Whole runs on the solver thread: the order of the run states and the run
// log, stages, stop levels, the run-control word, the worker pool, batch runs,
// failures and the files a run leaves.
#include "runfixture.h"

#include "app/SidePanel.h"
#include "baselib/Semaphore.h"
#include "baselib/ServicePool.h"
#include "baselib/threadinfo.h"
#include "baselib/version.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"

#include <atomic>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

using namespace runtest;

namespace {

// What the substituted steps of a test do and saw; one test at a time.
struct stepscript
{
    // open_watched puts these two into the run's controls on every parse, so a test that leaves
    // them at 0 and false also replaces whatever the script set.
    int stages = 0;
    bool stagegrid = false;
    // Goes up before the hook and the real analysis run, so an analysis that is stopped or throws
    // still counts.
    int analyses = 0;
    std::vector<int> analysed_stages;
    // Called on the solver thread ahead of the real step, and skipped when empty. Locals captured
    // by reference must outlive the run.
    std::function<void(pdedat*)> in_analyze;
    std::function<void(pdedat*)> in_gridgen;
};
// The substituted steps are plain functions and cannot capture anything, so a test and its steps
// meet in this global.
stepscript steps_seen;

// The real parse goes first, so that its own stage settings are the ones overwritten. The next
// state is the one do_parse chose before the change. When the stages read the script again, the
// settings are put in again each time.
int parse_with_stages(pdedat* p)
{
    int next = control::do_parse(p);
    p->ctl.stages = steps_seen.stages;
    p->ctl.stagegrid = steps_seen.stagegrid ? 1 : 0;
    return next;
}

// The hook comes before the grid is made, so a defect it marks is already there when do_gridgen
// starts.
int gridgen_seen(pdedat* p)
{
    if (steps_seen.in_gridgen) steps_seen.in_gridgen(p);
    return control::do_gridgen(p);
}

// The stage is noted first, then the hook, then the real analysis. A stop level or control that
// the hook changes therefore acts on the ending of this same stage: a finish_stage stored in stage
// 1 leaves analysed_stages at {1}.
int analyze_seen(pdedat* p)
{
    ++steps_seen.analyses;
    steps_seen.analysed_stages.push_back(p->stage);
    if (steps_seen.in_analyze) steps_seen.in_analyze(p);
    return control::do_analyze(p);
}

class Runs : public RunFixture
{
protected:
    void SetUp() override
    {
        RunFixture::SetUp();
        steps_seen = stepscript{};
    }
    void TearDown() override
    {
        // The hooks hold references to locals of the test body, or the fixture itself. Dropping
        // them here keeps a later run from calling into a finished test.
        RunFixture::TearDown();
        steps_seen = stepscript{};
    }
    // A job whose parse, grid and analysis steps report to steps_seen.
    PageJob* open_watched(const std::string& path)
    {
        // The steps are swapped between the open and the run, while nothing has used them yet.
        // They stay with the job's thread, so running the same job again reports to steps_seen
        // again.
        PageJob* job = open(path);
        runsteps& s = thread_of(job)->steps;
        s.parse = parse_with_stages;
        s.gridgen = gridgen_seen;
        s.analyze = analyze_seen;
        return job;
    }
};

// Takes a time and a date whose first two numbers may have one digit or more, such as "09:05:07
// 3/14/24".
const std::string stamp = R"(\d\d:\d\d:\d\d \d+/\d+/\d\d)";
// The bar is escaped because a bare one would mean "or" in the pattern. The text starts with a
// blank, as in " +00:00:01| ".
const std::string prefix = R"( \+\d\d:\d\d:\d\d\| )";

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // A newline at the end of the text adds no empty line, but an empty line in the middle is
    // kept. The log test counts on both.
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool matches(const std::string& line, const std::string& pattern)
{
    // regex_match needs the whole line to fit, so extra text before or after the pattern fails the
    // check.
    return std::regex_match(line, std::regex(pattern));
}

} // namespace

TEST_F(Runs, TrivialRunWritesTheLogInOrder)
{
    PageJob* job =
        open(script("trivial", "TITLE 'trivial'\n"
                               "VARIABLES\n  u\n"
                               "EQUATIONS\n  u = 0\n"
                               "BOUNDARIES\n  REGION 1\n"
                               "    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                               "END\n"));
    run(job);
    PDEThread* t = thread_of(job);
    EXPECT_FALSE(t->defective.load());
    EXPECT_EQ(job->page->panel->side.lines().back().label, "--DONE--");
    // Looks at two bits only: the 8 must be set and the 4 clear. A mode of 9 passes (9 & 12 = 8),
    // a mode of 13 does not (13 & 12 = 12).
    EXPECT_EQ(job->modes.back() & 12, 8); // idle again
    close(job);
    std::vector<std::string> log = lines_of(log_of("trivial"));
    // An assertion, not an expectation: the lines below index up to log[10], which would be out of
    // range in a shorter log.
    ASSERT_EQ(log.size(), 11u) << log_of("trivial");
    EXPECT_EQ(log[0], version::full_title);
    EXPECT_EQ(log[1], "(Times listed are wall-clock times, not charged CPU).");
    EXPECT_EQ(log[2], "");
    EXPECT_TRUE(matches(log[3], "START " + dir + R"(trivial\.pde  )" + stamp)) << log[3];
    EXPECT_EQ(log[4], "Using 1 Thread(s)");
    // The counts must not be zero but are otherwise free, so a change in the mesh generator does
    // not break this test.
    EXPECT_TRUE(matches(log[5], prefix + R"(Grid 1: [1-9][0-9]* nodes, [1-9][0-9]* cells)"))
        << log[5];
    EXPECT_TRUE(matches(log[6], prefix + R"(GRID 1 Nodes=[1-9][0-9]* Cells=[1-9][0-9]* RMS )"
                                         R"(ERR= 0\.000000 MAX ERR= 0\.000000 MEM=[0-9]+)"))
        << log[6];
    EXPECT_TRUE(matches(log[7], prefix + "--DONE-- " + stamp)) << log[7];
    // The files the run wrote, as they are put in place.
    EXPECT_TRUE(matches(log[8], prefix + R"(Wrote trivial\.pg6)")) << log[8];
    EXPECT_TRUE(matches(log[9], prefix + R"(Wrote trivial\.log)")) << log[9];
    EXPECT_TRUE(matches(log[10], prefix + "END " + stamp)) << log[10];
}

TEST_F(Runs, AutomaticStagesEachEndWithTheirLine)
{
    // Has to be set before the run, because parse_with_stages reads it during the parse.
    steps_seen.stages = 3;
    PageJob* job = open_watched(script("staged"));
    run(job);
    close(job);
    EXPECT_EQ(steps_seen.analysed_stages, (std::vector<int>{1, 2, 3}));
    std::string log = log_of("staged");
    for (int stage = 1; stage <= 3; ++stage) {
        SCOPED_TRACE(stage);
        EXPECT_EQ(count_lines(log, "| END STAGE " + std::to_string(stage)), 1) << log;
    }
    // The loop finds one line for each of the stages 1 to 3; the total of 3 rules out a line for a
    // fourth.
    EXPECT_EQ(count_lines(log, "END STAGE"), 3);
    EXPECT_EQ(count_lines(log, "--DONE--"), 1);
    EXPECT_LT(log.find("END STAGE 3"), log.find("--DONE--"));
}

TEST_F(Runs, StagesWithTheirOwnGridReadTheScriptAgain)
{
    steps_seen.stages = 2;
    steps_seen.stagegrid = true;
    int parses = 0;
    // The count goes up in the grid step, not in the parse. It shows that each stage made its own
    // grid; the two START lines below show that the script was read again.
    steps_seen.in_gridgen = [&](pdedat*) { ++parses; };
    PageJob* job = open_watched(script("regrid"));
    run(job);
    close(job);
    EXPECT_EQ(parses, 2);
    EXPECT_EQ(steps_seen.analysed_stages, (std::vector<int>{1, 2}));
    std::string log = log_of("regrid");
    EXPECT_EQ(count_lines(log, "START "), 2) << log;
    EXPECT_EQ(count_lines(log, "Using 1 Thread(s)"), 1); // stage 1 only
}

TEST_F(Runs, FinishStageEndsAStagedRunAfterStageOne)
{
    steps_seen.stages = 3;
    // The level is stored while stage 1 is being analysed. That stage is still completed, with its
    // END STAGE line and --DONE--, and only the later stages are dropped. The rc_stop word, in
    // contrast, leaves no --DONE--.
    steps_seen.in_analyze = [](pdedat* p) { p->stop_level.store(pdedat::finish_stage); };
    PageJob* job = open_watched(script("stopped"));
    run(job);
    close(job);
    EXPECT_EQ(steps_seen.analysed_stages, (std::vector<int>{1}));
    std::string log = log_of("stopped");
    EXPECT_EQ(count_lines(log, "END STAGE 1"), 1) << log;
    EXPECT_EQ(count_lines(log, "END STAGE 2"), 0);
    EXPECT_EQ(count_lines(log, "--DONE--"), 1);
    EXPECT_EQ(count_lines(log, "|  User Interrupt"), 1);
}

TEST_F(Runs, AnsweringNoToTheNextStageEndsTheRun)
{
    steps_seen.stages = 2;
    // Switched off during stage 1, so that the run has to ask before it goes on to stage 2.
    steps_seen.in_analyze = [](pdedat* p) { p->ctl.autostage = 0; };
    // The answer must be queued before the run starts, since the box comes up in the middle of it.
    // The 0 is the "no".
    headless::answer_next(0);
    PageJob* job = open_watched(script("asked"));
    run(job);
    close(job);
    EXPECT_EQ(steps_seen.analysed_stages, (std::vector<int>{1}));
    EXPECT_EQ(boxes_with("Pause", "Start Next Stage?"), 1);
    EXPECT_EQ(count_lines(log_of("asked"), "--DONE--"), 1);
}

// The run-control word as the GUI writes it while the solver sits in a step.
class Interrupts : public Runs
{
protected:
    // A handshake in two steps: the solver signals entered once it is inside the analysis, then
    // waits on go. Between the two a test can write the control word, sure that the solver has not
    // yet reached its tick.
    Semaphore entered{8};
    Semaphore go{8};
    // Set only after tick has returned, so false means that the solver is still held in the tick
    // or has left the step through it.
    std::atomic<bool> passed{false};
    // Stays at -1 when the job closed itself and there was no word left to read.
    std::atomic<int> word_after{-1};

    // Starts the run without waiting for its end and returns once the solver is inside the
    // analysis, at or just before go.wait(). Each caller must signal go, or the solver never
    // leaves the step.
    PageJob* start_paused_run(const char* name)
    {
        steps_seen.in_analyze = [this](pdedat* p) {
            entered.signal();
            go.wait();
            p->tick();
            passed.store(true);
        };
        PageJob* job = open_watched(script(name));
        PageStack::runjob(job, 0);
        // This thread keeps serving while the solver gets there. The wait after it then finds its
        // signal already pending and only uses it up.
        serve_until([&] { return entered.pending() > 0; });
        entered.wait();
        return job;
    }
    void finish(PageJob* job)
    {
        PDEThread* t = thread_of(job);
        // The run is over when the job has gone or its thread is idle. has_job is asked first, so
        // t is no longer read once the job is gone.
        serve_until([&] { return !has_job(job) || t->run_state.load() == PDEThread::st_idle; });
        if (has_job(job)) word_after.store(t->control_word->load());
    }
};

TEST_F(Interrupts, PauseHoldsTheSolverInsideItsTickUntilCleared)
{
    PageJob* job = start_paused_run("paused");
    std::atomic<int>* word = thread_of(job)->control_word;
    // Stored before go is signalled, so the solver's first tick already finds the pause.
    word->store(PDEThread::rc_pause);
    go.signal();
    TaskList::wait_for_tasks(300); // time for a solver that did not hold to pass
    EXPECT_FALSE(passed.load());
    word->store(PDEThread::rc_run);
    finish(job);
    EXPECT_TRUE(passed.load());
    close(job);
    EXPECT_EQ(count_lines(log_of("paused"), "--DONE--"), 1);
}

TEST_F(Interrupts, PauseEndingInStopTakesTheStopPath)
{
    PageJob* job = start_paused_run("pausestop");
    std::atomic<int>* word = thread_of(job)->control_word;
    word->store(PDEThread::rc_pause);
    go.signal();
    // The solver may have seen the pause by now, or may read the word for the first time after
    // this store. Both ways must end in the stop, so the result does not depend on the timing.
    word->store(PDEThread::rc_stop);
    finish(job);
    EXPECT_FALSE(passed.load()); // it left through the stop, never past the tick
    EXPECT_EQ(word_after.load(), 0);
    close(job);
}

TEST_F(Interrupts, StopTakesTheStopPathAndClearsTheWord)
{
    PageJob* job = start_paused_run("stop");
    thread_of(job)->control_word->store(PDEThread::rc_stop);
    go.signal();
    finish(job);
    EXPECT_FALSE(passed.load());
    ASSERT_TRUE(has_job(job)); // the page stays, idle
    EXPECT_EQ(word_after.load(), 0);
    EXPECT_EQ(boxes_with("Interrupt", "Program Stopped by User!"), 1);
    EXPECT_EQ(job->modes.back() & 12, 8);
    close(job);
    std::string log = log_of("stop");
    EXPECT_EQ(count_lines(log, "|  User Interrupt"), 1) << log;
    EXPECT_EQ(count_lines(log, "--DONE--"), 0);
    // A stopped run still gets its closing line, though no --DONE--. The text would match an END
    // STAGE line too, but this run has no stages.
    EXPECT_EQ(count_lines(log, "| END "), 1);
}

TEST_F(Interrupts, QuitClosesTheJob)
{
    PageJob* job = start_paused_run("quit");
    thread_of(job)->control_word->store(PDEThread::rc_quit);
    go.signal();
    // Ends through the has_job half of its condition. The job closes itself here, so no close(job)
    // follows and word_after is not checked.
    finish(job);
    EXPECT_FALSE(passed.load());
    EXPECT_FALSE(has_job(job));
    EXPECT_EQ(count_lines(log_of("quit"), "| END "), 1);
}

TEST_F(Interrupts, InterruptReportsAndEndsTheRun)
{
    PageJob* job = start_paused_run("interrupt");
    thread_of(job)->control_word->store(PDEThread::rc_interrupt);
    go.signal();
    finish(job);
    EXPECT_FALSE(passed.load());
    EXPECT_EQ(word_after.load(), 0);
    close(job);
    EXPECT_EQ(count_lines(log_of("interrupt"), "***** INTERRUPT"), 1);
}

// Worker counts: the THREADS setting, at most 8, every worker with its own
// workspace bound to the run's problem, and a second run on a fresh pool.
class Workers : public Runs, public ::testing::WithParamInterface<int>
{
};

namespace {
struct bindcheck
{
    // The workspace of each worker must point at this very object; one still bound to an earlier
    // run's problem counts as unbound.
    pdedat* problem;
    std::atomic<int> items{0};
    std::atomic<int> unbound{0};
};

// Handles one share of the items, with both ends included. The workspace belongs to the thread, so
// one lookup serves the whole share. Failures are counted in atomics, since several workers add to
// them at once, and the test compares the totals afterwards.
void check_binding(void* data, int first, int last, int)
{
    auto* c = static_cast<bindcheck*>(data);
    evalworkspace* ws = evalservice::thread_workspace();
    for (int i = first; i <= last; ++i) {
        c->items.fetch_add(1);
        if (!ws || ws->problem != c->problem) c->unbound.fetch_add(1);
    }
}
} // namespace

TEST_P(Workers, EveryWorkerHasItsWorkspaceRunAfterRun)
{
    config::threads = GetParam();
    // The setting is cut at 8: the parameters 1, 4 and 12 give 1, 4 and 8 workers.
    const int expected = std::min(GetParam(), 8);
    std::vector<int> pool_sizes;
    std::vector<int> unbound;
    steps_seen.in_analyze = [&](pdedat* p) {
        // A run on one worker may have no pool at all, and a null pool counts as one.
        pool_sizes.push_back(p->pool() ? p->pool()->workers() : 1);
        // Lives on the stack of this step, so parallel_for must have finished with it on return.
        // The total of 1000 shows that no item was left out or handled twice over.
        bindcheck c{p};
        p->parallel_for(check_binding, &c, 1000, "bindcheck");
        EXPECT_EQ(c.items.load(), 1000);
        unbound.push_back(c.unbound.load());
    };
    PageJob* job = open_watched(script("workers"));
    PDEThread* t = thread_of(job);
    // The first two runs grow what the solver thread keeps from run to run
    // (its evaluation workspace and pools): the counts compare from then on.
    run(job);
    run(job);
    // Read after the second run, and after_second after the third, whatever the names suggest.
    std::int64_t after_first = threadinfo::record(t->get_slot())->bytes.load();
    run(job);
    std::int64_t after_second = threadinfo::record(t->get_slot())->bytes.load();
    EXPECT_EQ(job->page->panel->side.threads(), expected);
    EXPECT_EQ(t->pool, nullptr); // deleted at the end of each run
    close(job);
    EXPECT_EQ(pool_sizes, (std::vector<int>{expected, expected, expected}));
    EXPECT_EQ(unbound, (std::vector<int>{0, 0, 0}));
    // The second run replaced the first problem object: nothing accumulates.
    EXPECT_EQ(after_second, after_first);
    std::string log = log_of("workers");
    EXPECT_EQ(count_lines(log, "Using " + std::to_string(expected) + " Thread(s)"), 1)
        << log; // the last run's log
}

// One worker, a pool within the limit, and a request above the limit.
INSTANTIATE_TEST_SUITE_P(Counts, Workers, ::testing::Values(1, 4, 12));

TEST_F(Runs, ReadOnlyFolderIsReportedWithItsOwnText)
{
    // A folder where files cannot be made, even by root.
    std::string ro = dir + "ro/";
    mkdir(ro.c_str(), 0555);
    std::string probe = ro + "probe";
    FILE* f = std::fopen(probe.c_str(), "w");
    // The file could be made in spite of the folder's mode, as happens for root, so the mode
    // proves nothing here. The test moves on to a system folder that refuses new files by itself.
    if (f) {
        std::fclose(f);
        ro = "/sys/";
        probe = ro + "tolvane_probe";
        f = std::fopen(probe.c_str(), "w");
        // errno is looked at only when the open failed. Just a refusal for lack of permission fits
        // this test; with another error, or with success, it is skipped.
        if (f || errno != EACCES) {
            if (f) std::fclose(f);
            GTEST_SKIP() << "no folder here refuses new files";
        }
    }
    // No script is written at this path; the run is expected to report the folder.
    PageJob* job = open(ro + "readonly.pde");
    run(job);
    EXPECT_TRUE(thread_of(job)->defective.load());
    EXPECT_EQ(
        boxes_with("readonly",
                   "Problem folder is not writable\n Use Save_As to move to a writable folder"),
        1);
    EXPECT_EQ(boxes_with("Error", ("Failed to open " + ro + "readonly.dbg!").c_str()), 1);
    close(job);
}

// Regression: every run left a debug file beside its script, a copy of the
// script under the banner, and nothing ever removed it.
TEST_F(Runs, ADebugFileIsKeptOnlyWhenItTellsMoreThanTheBanner)
{
    // Opened but not run: the debug file exists from the open on, and closing alone must remove
    // it.
    PageJob* idle = open(script("idle"));
    EXPECT_TRUE(exists(dir + "idle.dbg"));
    close(idle);
    EXPECT_FALSE(exists(dir + "idle.dbg"));
    PageJob* ran = open(script("ran"));
    run(ran);
    close(ran);
    EXPECT_FALSE(exists(dir + "ran.dbg")); // banner and listing of a clean run only
    // The script lacks its END, so the parse fails and its message goes into the debug file. That
    // is more than the banner, and the file stays.
    PageJob* failed = open(script("failed", "TITLE 'no end'\n"));
    run(failed);
    close(failed);
    EXPECT_NE(read_file(dir + "failed.dbg").find("Unexpected End of File"), std::string::npos);
}

// Deletion at the end of a job: only files of this run, never the run's own.
TEST_F(Runs, FilesListedForDeletionAreOnlyTheRunsOwn)
{
    std::string path = script("cleanup");
    std::string old = dir + "cleanup.old";
    std::ofstream(old) << "the user's";
    // Puts the file's times long before the run. It has the script's base name and a listed
    // extension, so only its age tells it from a file the run made.
    struct utimbuf past
    {
        1000000000, 1000000000
    };
    utime(old.c_str(), &past);
    std::ofstream(dir + "outside.txt") << "beside";
    PageJob* job = open(path);
    // Written during the analysis, so it is the one listed file that this run made as extra output
    // and may delete.
    steps_seen.in_analyze = [this](pdedat*) { std::ofstream(dir + "cleanup.txt") << "made"; };
    runsteps& s = thread_of(job)->steps;
    s.analyze = analyze_seen;
    // Besides "txt" the list holds what must be spared: the older file, the script, the run's own
    // outputs (the log in capitals), paths that lead out of the folder, and an empty entry.
    for (const char* ext : {"txt", "old", "pde", "LOG", "eig", "pg6", "dbg", "rst",
                            "../outside.txt", "/etc/passwd", ""})
        thread_of(job)->remove_list.append_cstr(ext);
    run(job);
    close(job);
    EXPECT_FALSE(exists(dir + "cleanup.txt"));
    // (The debug file of a clean run goes by itself.)
    for (const char* kept :
         {"cleanup.old", "cleanup.pde", "cleanup.log", "cleanup.pg6", "outside.txt"}) {
        SCOPED_TRACE(kept);
        EXPECT_TRUE(exists(dir + kept));
    }
}

namespace {
struct missing_list
{
    std::vector<std::string> entries;
};
// Filled by a test before its run and read by parse_batch on the solver thread; the tests empty it
// again when they are done.
missing_list batch_entries;

// The parse step of a batch script: the job gets the list after the parse,
// which hands the job what the script asked for.
int parse_batch(pdedat* p)
{
    PDEThread* t = runstatus::thread_of(p);
    // The state that the real parse returns is ignored: st_batch below sends the thread to its
    // batch list instead of to a grid.
    control::do_parse(p);
    t->batch_script.store(1);
    t->batch_delay = 0;
    // Released before the entries go in, so the children are those of batch_entries alone.
    t->batch_list.release(true);
    for (const std::string& e : batch_entries.entries)
        t->batch_list.append_cstr(e.c_str());
    return PDEThread::st_batch;
}
} // namespace

TEST_F(Runs, BatchParentRunsItsChildrenInTurnPastAMissingOne)
{
    // script() writes the file and returns its path, whereas missing.pde is only named and never
    // made.
    batch_entries.entries = {script("first"), dir + "missing.pde", script("second")};
    PageJob* parent = open(script("batch"));
    thread_of(parent)->steps.parse = parse_batch;
    run(parent);
    EXPECT_EQ(stack->jobcount(), 1); // every child job has closed
    EXPECT_EQ(boxes_with("Tolvane", "Batch Done."), 1);
    close(parent);
    std::string log = log_of("batch");
    std::size_t first = log.find("START " + dir + "first.pde");
    std::size_t missing = log.find("ERROR: Can't Open File: " + dir + "missing.pde");
    std::size_t second = log.find("START " + dir + "second.pde");
    // These must be assertions: npos is the largest value, so a text that is absent would pass as
    // coming last in the order checks below.
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(missing, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, missing);
    EXPECT_LT(missing, second);
    // One for each child that ran; the missing one and the parent add none.
    EXPECT_EQ(count_lines(log, "--DONE--"), 2);
    EXPECT_FALSE(exists(dir + "first.log")); // children write into the batch's log
    batch_entries.entries.clear();
}

namespace {
int stop_self(pdedat* p)
{
    p->stop_level.store(pdedat::stop_solver); // as the Stop menu writes it
    return control::do_analyze(p);
}
} // namespace

TEST_F(Runs, StoppingABatchChildAndAnsweringYesEndsTheBatch)
{
    batch_entries.entries = {script("one"), script("two")};
    PageJob* parent = open(script("stopbatch"));
    thread_of(parent)->steps.parse = parse_batch;
    runsteps saved = PDEThread::initial_steps;
    // New threads take their steps from here. The parent was opened before the change and keeps
    // its own analysis, so only the children stop themselves. The saved steps go back right after
    // the run, or jobs of later tests would stop too.
    PDEThread::initial_steps.analyze = stop_self; // the children's
    run(parent);
    PDEThread::initial_steps = saved;
    // No answer is queued for this box, so the headless default has to count as yes; otherwise
    // two.pde would start.
    EXPECT_EQ(boxes_with("Interrupt", "Do you want to terminate BATCH run\n stopbatch?"), 1);
    EXPECT_EQ(boxes_with("Tolvane", "Batch Done."), 1);
    close(parent);
    std::string log = log_of("stopbatch");
    EXPECT_NE(log.find("START " + dir + "one.pde"), std::string::npos) << log;
    EXPECT_EQ(log.find("START " + dir + "two.pde"), std::string::npos) << log;
    EXPECT_EQ(count_lines(log, "|  User Interrupt"), 1);
    batch_entries.entries.clear();
}

TEST_F(Runs, AMeshDefectEndsTheRunBeforeTheSolveAndMarksIt)
{
    steps_seen.in_gridgen = [](pdedat* p) {
        // Marked before do_gridgen runs. The run must then end between the grid and the analysis,
        // which the count of 0 analyses shows.
        p->mark_defective(pdedat::mesh_defect, "mesh has holes");
    };
    PageJob* job = open_watched(script("holes"));
    run(job);
    EXPECT_EQ(steps_seen.analyses, 0);
    EXPECT_TRUE(thread_of(job)->defective.load());
    close(job);
    // Asked after the close: the count of defective jobs outlasts the job itself.
    EXPECT_EQ(stack->defective_jobs(), 1);
    std::string log = log_of("holes");
    EXPECT_EQ(count_lines(log, "| Run defective: mesh has holes"), 1) << log;
    EXPECT_EQ(count_lines(log, "--DONE--"), 0);
}

namespace {
int throw_code_42(pdedat*)
{
    throw rt_exception("unheard of", 42);
}
int throw_int(pdedat*)
{
    throw 7;
}
int throw_other(pdedat*)
{
    throw std::string("not ours");
}
int throw_error(pdedat*)
{
    throw rt_exception("Solver failed", rt_exception::error);
}
} // namespace

TEST_F(Runs, EachKindOfFailureEndsTheRunItsOwnWay)
{
    struct row
    {
        const char* name;
        int (*step)(pdedat*);
        // True only for the unknown error code, whose job closes by itself; in the other rows the
        // page stays and its thread goes idle.
        bool job_closes;
        const char* title;
        const char* text;
        const char* log_line;
    };
    // A null text means that no box is checked, and a null log line that the log is not checked.
    const row rows[] = {
        {"code42", throw_code_42, true, nullptr, nullptr,
         "***** Unknown error code 42: unheard of"},
        {"intthrow", throw_int, false, "",
         "PDEThread has caught an INT=7 exception.\nProblem will terminate.", nullptr},
        {"other", throw_other, false, "",
         "PDEThread has caught an unknown exception.\nProblem will terminate.",
         "| PDEThread has caught an unknown exception."},
        {"failed", throw_error, false, "failed", "Solver failed", "***** Solver failed"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Forgets the boxes of the row before, so that the count of 1 is for this row alone.
        headless::clear();
        PageJob* job = open(script(r.name));
        thread_of(job)->steps.analyze = r.step;
        run(job);
        EXPECT_EQ(!has_job(job), r.job_closes);
        if (has_job(job)) {
            EXPECT_TRUE(thread_of(job)->defective.load());
            EXPECT_EQ(job->modes.back() & 12, 8);
        }
        if (r.text) {
            EXPECT_EQ(boxes_with(r.title, r.text), 1);
        }
        close(job);
        if (r.log_line) {
            EXPECT_EQ(count_lines(log_of(r.name), r.log_line), 1) << log_of(r.name);
        }
    }
    // Every row counts, also the one whose job closed by itself.
    EXPECT_EQ(stack->defective_jobs(), 4);
}

TEST_F(Runs, SilentRunsCloseTheirJobAfterAnError)
{
    ccontrol::set_silent(true);
    ccontrol::exit_when_done = true;
    // Set by hand, since no GUI runs in this test. The false checked below must therefore come
    // from the close of the last job.
    PageStack::gui_running.store(true);
    PageJob* job = open(script("silent"));
    thread_of(job)->steps.analyze = throw_error;
    run(job);
    EXPECT_FALSE(has_job(job));
    EXPECT_FALSE(PageStack::gui_running.load()); // the last job closed: the program ends
    EXPECT_EQ(stack->defective_jobs(), 1);
    std::string log = log_of("silent");
    EXPECT_EQ(count_lines(log, "***** Solver failed"), 1) << log;
    EXPECT_EQ(count_lines(log, "| END "), 1);
}

TEST_F(Runs, ParseOnlyStopsAfterTheParse)
{
    ccontrol::parse_only = true;
    PageJob* job = open_watched(script("parseonly"));
    int grids = 0;
    // The hook may be set after the open, because the step looks it up only when it runs. Here it
    // must never run.
    steps_seen.in_gridgen = [&](pdedat*) { ++grids; };
    run(job);
    close(job);
    EXPECT_EQ(grids, 0);
    std::string log = log_of("parseonly");
    EXPECT_EQ(count_lines(log, "START "), 1);
    EXPECT_EQ(count_lines(log, "Using"), 0);
}

TEST_F(Runs, AMissingScriptIsReported)
{
    PageJob* job = open(dir + "absent.pde");
    run(job);
    EXPECT_FALSE(has_job(job)); // the run ends at the close
    EXPECT_EQ(boxes_with("ERROR", ("Can't Open File: " + dir + "absent.pde").c_str()), 1);
}

TEST_F(Runs, ScriptErrorsGoToThePageAndTheThreadWaitsIdle)
{
    // A function cannot be defined inside another, but a static member of a local struct can, and
    // it still fits a plain step pointer.
    struct script_error
    {
        static int parse(pdedat* p)
        {
            control::do_parse(p);
            Thrower(nullptr, 7, 3).parse_error("Unexpected End of File");
        }
    };
    PageJob* job = open(script("badscript"));
    thread_of(job)->steps.parse = script_error::parse;
    run(job);
    ASSERT_TRUE(has_job(job));
    EXPECT_EQ(job->page->errors, 1);
    EXPECT_EQ(job->page->error_line, 3);
    EXPECT_EQ(job->page->error_col, 7);
    EXPECT_EQ(job->page->error_message, "Unexpected End of File");
    close(job);
    EXPECT_EQ(count_lines(log_of("badscript"), "***** Line 3 Col 7:"), 1);
}

TEST_F(Runs, AScriptWithoutEndIsShownAtItsPlace)
{
    PageJob* job = open(script("noend", "TITLE 'no end'\n"));
    run(job);
    ASSERT_TRUE(has_job(job));
    EXPECT_EQ(job->page->error_line, 1);
    EXPECT_EQ(job->page->error_col, 16);
    EXPECT_EQ(job->page->error_message, "Unexpected End of File");
    EXPECT_TRUE(thread_of(job)->defective.load());
    close(job);
    EXPECT_EQ(count_lines(log_of("noend"), "***** Line 1 Col 16:"), 1);
}

// An error inside an include file was shown and logged at the directive.
TEST_F(Runs, AnErrorInAnIncludeFileIsShownAndLoggedAtItsOwnPlace)
{
    std::ofstream(dir + "defs.inc") << "  k = 2\n  source = k * = 3\n";
    PageJob* job =
        open(script("including", "TITLE 'including'\nDEFINITIONS\n#INCLUDE 'defs.inc'\nEND\n"));
    run(job);
    ASSERT_TRUE(has_job(job));
    EXPECT_EQ(job->page->error_line, 2);
    EXPECT_EQ(job->page->error_col, 17);
    const char* place = "Line 2 Col 17 in defs.inc (included from including.pde Line 3):";
    // Searching backwards from position 0 can only match at the very start, so this tests that the
    // message begins with the place.
    EXPECT_EQ(job->page->error_message.rfind(std::string(place) + "\n", 0), 0u)
        << job->page->error_message;
    // The thread's own failure text gives the full path, as path:line:column. It is read before
    // the close, while the job still has its thread.
    EXPECT_NE(thread_of(job)->failure.find(dir + "defs.inc:2:17: "), std::string::npos)
        << thread_of(job)->failure;
    close(job);
    EXPECT_EQ(count_lines(log_of("including"),
                          "***** Line 2 Col 17 in defs.inc (included from including.pde Line 3)"),
              1)
        << log_of("including");
}

TEST_F(Runs, ASilentRunOfABadScriptEndsItsJob)
{
    ccontrol::set_silent(true);
    ccontrol::exit_when_done = true;
    PageJob* job = open(script("silentbad", "TITLE 'no end'\n"));
    run(job);
    EXPECT_FALSE(has_job(job)); // never left waiting for an edit
    EXPECT_EQ(stack->defective_jobs(), 1);
    std::string log = log_of("silentbad");
    EXPECT_EQ(count_lines(log, "Unexpected End of File"), 1) << log;
    EXPECT_EQ(count_lines(log, "| END "), 1);
}

// A batch script read by the reader: its list goes to the job, the members
// run in turn, and a member that is itself a batch list is refused in the log.
TEST_F(Runs, ABatchListReadFromItsScriptRunsItsMembers)
{
    // The returned paths are not needed: the list names its members without folder or extension,
    // and the reader must find them beside the batch script.
    script("first");
    script("nested", "BATCH 'first'\nEND\n");
    script("last");
    // The members are written in three ways, in single quotes, in double quotes and bare, and
    // parted by a comma and a semicolon.
    PageJob* parent = open(script("list", "BATCH 'first', \"nested\"; last DELAY 0\n"));
    run(parent);
    EXPECT_EQ(boxes_with("Tolvane", "Batch Done."), 1);
    close(parent);
    std::string log = log_of("list");
    std::size_t first = log.find("START " + dir + "first.pde");
    std::size_t nested = log.find("START " + dir + "nested.pde");
    std::size_t refused = log.find("A BATCH list may not reference another Batch file");
    std::size_t last = log.find("START " + dir + "last.pde");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(nested, std::string::npos) << log;
    ASSERT_NE(refused, std::string::npos) << log;
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_LT(first, nested);
    // The nested list is opened and gets its START line before it is refused, and the refusal does
    // not keep the last member from running.
    EXPECT_LT(nested, refused);
    EXPECT_LT(refused, last);
    // From first and last; the refused list adds none.
    EXPECT_EQ(count_lines(log, "--DONE--"), 2) << log;
}
