// The run commands of the window on a real script: the side panel, the
// progress box and the status plots fill while it runs; the Stop menu's
// entries follow the kind of problem and stop where they say; Pause waits
// and Continue goes on, Edit stops the run and returns to the editor; a page
// closed while its pause question is open closes with its log ended.
#include "gui/ProblemPage.h"
#include "gui/ProgressBox.h"
#include "gui/SidePanelView.h"
#include "gui/StatusPlots.h"
#include "windowfixture.h"

#include "baselib/Mutex.h"
#include "graphics/storedplots.h"
#include "problem/plotfile.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

namespace {

using guitest::read_file;
using guitest::WindowFixture;

// A heat problem with a forcing that keeps the time steps short: it runs far
// longer than any test waits.
const char* const long_heat =
    "TITLE 'long heat'\n"
    "VARIABLES\n  u\n"
    "INITIAL VALUES\n  u = sin(pi*x)*sin(pi*y)\n"
    "EQUATIONS\n  u: dt(u) = div(grad(u)) + 10*sin(50*t)\n"
    "BOUNDARIES\n  REGION 1\n"
    "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "TIME 0 TO 10000\n"
    "PLOTS\n  FOR t = 10000\n  CONTOUR(u)\n"
    "END\n";

class RunCommands : public WindowFixture
{
protected:
    SidePanel& side(PageJob* job) { return job->page->panel->side; }
    SidePanelView* view(PageJob* job) { return stack().problem(job)->side_panel(); }

    int cycle(PageJob* job) { return std::atoi(side(job).value_of("Cycle").c_str()); }

    // Starts the long run and serves until it has done a few time steps.
    PageJob* start_long_run(const char* name)
    {
        PageJob* job = open(script(name, long_heat));
        EXPECT_NE(job, nullptr);
        if (!job) return nullptr;
        window->action("&Run Script")->trigger();
        EXPECT_TRUE(serve_until([&] { return cycle(job) >= 3; }));
        return job;
    }

    bool idle(PageJob* job)
    {
        return job->page->thread->run_state.load() == PDEThread::st_idle && !(job->mode & 4);
    }

    // Serves for that long.
    void serve_for(int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        serve_until([&] { return std::chrono::steady_clock::now() > end; });
    }

    // Opens the Stop menu as a click on it does, lets the check run, and
    // closes it again.
    void with_stop_menu(const std::function<void(QMenu*)>& check)
    {
        QMenu* menu = window->menu("Stop");
        menu->popup(window->mapToGlobal(QPoint(50, 50)));
        QCoreApplication::processEvents();
        check(menu);
        menu->hide();
        QCoreApplication::processEvents();
    }

    // Once the pause question shows: runs before, then clicks the button
    // (none: leaves the question to others).
    void answer_pause(const char* button, const std::function<void()>& before)
    {
        QTimer::singleShot(0, [this, button, before] {
            if (before) before();
            if (!button) return;
            QPushButton* b = nullptr;
            serve_until([&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == "asyncdlg" && w->isVisible())
                        b = w->findChild<QPushButton*>(button);
                return b != nullptr;
            });
            ASSERT_NE(b, nullptr);
            b->click();
        });
    }
};

TEST_F(RunCommands, ARunFillsTheSidePanelProgressBoxAndStatusPlots)
{
    PageJob* job = start_long_run("heat.pde");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(stack().visible_page(), reinterpret_cast<QWidget*>(stack().problem(job)));
    SidePanelView* v = view(job);
    // (The box is untitled for a moment between two of the run's phases.)
    ASSERT_TRUE(serve_until([&] {
        return v->progress_box()->isVisible() && !v->progress_box()->title().isEmpty() &&
               v->paints() > 2 && side(job).plots[SidePanel::time_plot].points() > 2;
    }));
    // The run drops the panel's lines and writes them again each time it
    // rebuilds its status: wait for a moment when all of them stand.
    const char* const labels[] = {"Elapsed Time", "Cycle", "Time", "Dt", "Nodes", "Cells"};
    std::string values[std::size(labels)];
    serve_until([&] {
        bool all = true;
        for (std::size_t k = 0; k < std::size(labels); ++k) {
            values[k] = side(job).value_of(labels[k]);
            all = all && !values[k].empty();
        }
        return all;
    });
    for (std::size_t k = 0; k < std::size(labels); ++k) {
        SCOPED_TRACE(labels[k]);
        EXPECT_FALSE(values[k].empty());
    }
    EXPECT_GE(v->progress_box()->bar()->value(), 0);
    EXPECT_LE(v->progress_box()->bar()->value(), 100);
    // The four plots show in the column, nodes first; the time plot of a
    // time-dependent run among them.
    const int order[4] = {SidePanel::nodes_plot, SidePanel::conv_plot, SidePanel::error_plot,
                          SidePanel::time_plot};
    int last_y = -1;
    for (int k : order) {
        SCOPED_TRACE(k);
        StatusPlotBox* plot = v->plot(k);
        EXPECT_TRUE(plot->isVisible());
        EXPECT_GT(plot->geometry().top(), last_y);
        last_y = plot->geometry().top();
    }
    EXPECT_GT(side(job).plots[SidePanel::nodes_plot].points(), 0);
    EXPECT_EQ(side(job).plots[SidePanel::error_plot].curve_count(), 4);
    EXPECT_TRUE(serve_until([&] { return v->plot(SidePanel::time_plot)->paints > 0; }));
    EXPECT_FALSE(v->stars()->pixmap().isNull());
    keep_picture("run-in-progress.png");
    // A click on a plot opens its legend, another closes it.
    StatusPlotBox* errors = v->plot(SidePanel::error_plot);
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(errors, &press);
        EXPECT_TRUE(errors->legend->isVisible());
        EXPECT_EQ(errors->legend->shown_lines(), 4);
        EXPECT_EQ(errors->legend->label(2), "--- Maximum time error");
        keep_picture("run-status-legend.png");
        QCoreApplication::sendEvent(errors, &press);
        EXPECT_FALSE(errors->legend->isVisible());
    }
    window->action("Stop Now!")->trigger(); // answered Yes
    bool asked = false;
    for (const headless::box& b : headless::boxes())
        asked = asked || (b.kind == headless::question_box && b.title == "Interrupt" &&
                          b.text == "Halt heat?");
    EXPECT_TRUE(asked);
    ASSERT_TRUE(serve_until([&] { return idle(job); }));
}

// Run saves a modified script first; a script that cannot be saved does not
// run, and the message says the automatic save failed.
TEST_F(RunCommands, ARunSavesTheModifiedScriptOrDoesNotRun)
{
    std::string path =
        script("square.pde", read_file(std::string(TOLV_EXAMPLES) + "/poisson_square.pde"));
    PageJob* job = open(path);
    ASSERT_NE(job, nullptr);
    stack().editor(job)->text()->appendPlainText("{ a note }");
    window->action("&Run Script")->trigger();
    ASSERT_TRUE(serve_until([&] { return job->modes.size() > 2 && idle(job); }));
    EXPECT_NE(read_file(path).find("{ a note }"), std::string::npos);
    EXPECT_FALSE(stack().editor(job)->modified());
    EXPECT_TRUE(criticals.empty());

    std::size_t modes = job->modes.size();
    stack().editor(job)->text()->appendPlainText("{ another }");
    std::filesystem::remove(path);
    std::filesystem::create_directory(path); // nothing can be written there now
    window->action("&Run Script")->trigger();
    ASSERT_EQ(criticals.size(), 1u);
    EXPECT_EQ(criticals[0], "Tolvane was not able to automatically save the script file.\n"
                            "Run aborted.Please save the script to a new name.");
    serve_for(300);
    EXPECT_EQ(job->modes.size(), modes); // the thread was not woken
    EXPECT_TRUE(idle(job));
    std::filesystem::remove(path);
}

// The entries of a time-dependent problem; "Finish Timestep" ends the run
// after the step under way, and the log says the user stopped it.
TEST_F(RunCommands, TheStopMenuFollowsTheProblemAndItsLevelStopsTheRun)
{
    PageJob* job = start_long_run("stopped.pde");
    ASSERT_NE(job, nullptr);
    ASSERT_NE(job->page->panel->problem.load(), nullptr);
    with_stop_menu([&](QMenu*) {
        EXPECT_TRUE(stack().stop_menu_locked());
        EXPECT_EQ(window->action("Stop Step Cuts")->text(), "Stop Solver");
        EXPECT_EQ(window->action("Stop Iteration")->text(), "Finish Iteration");
        EXPECT_EQ(window->action("Stop Grids")->text(), "Finish Timestep");
        EXPECT_EQ(stack().stop_level(2), 104); // finish the iteration
        EXPECT_TRUE(window->dump_for_restart()->isEnabled());
        EXPECT_FALSE(window->dump_for_restart()->isChecked());
    });
    EXPECT_FALSE(stack().stop_menu_locked());
    window->action("Stop Grids")->trigger();
    EXPECT_EQ(job->page->stop_level(), 103); // finish the grid or time step
    ASSERT_TRUE(serve_until([&] { return idle(job); }));
    EXPECT_LT(std::atof(side(job).value_of("Time").c_str()), 10000.0);
    window->action("&Close")->trigger();
    ASSERT_TRUE(serve_until([&] { return stack().jobs().jobcount() == 0; }));
    std::string log = read_file(dir + "stopped.log");
    EXPECT_NE(log.find("User Interrupt"), std::string::npos) << log;
    EXPECT_NE(log.find("| END "), std::string::npos) << log;
}

// Regression: opening the Stop menu while the thread holds its close lock
// (closing, perhaps waiting for the GUI) hung the GUI thread.
TEST_F(RunCommands, TheStopMenuNeverWaitsForAClosingThread)
{
    PageJob* job = start_long_run("closing.pde");
    ASSERT_NE(job, nullptr);
    Mutex& lock = job->page->thread->close_lock;
    std::atomic<int> phase{0};
    std::thread holder([&] {
        lock.lock("PdeClose");
        phase.store(1);
        while (phase.load() != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lock.unlock();
    });
    while (phase.load() != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    with_stop_menu([&](QMenu*) { EXPECT_FALSE(stack().stop_menu_locked()); });
    phase.store(2);
    holder.join();
    with_stop_menu([&](QMenu*) { EXPECT_TRUE(stack().stop_menu_locked()); });
    EXPECT_FALSE(stack().stop_menu_locked());
    window->action("Stop Now!")->trigger();
    ASSERT_TRUE(serve_until([&] { return idle(job); }));
}

TEST_F(RunCommands, PauseWaitsContinueGoesOnAndEditStopsInTheEditor)
{
    PageJob* job = start_long_run("paused.pde");
    ASSERT_NE(job, nullptr);
    int held_from = 0, held_to = 0;
    answer_pause("Yesbutton", [&] { // "Continue"
        EXPECT_EQ(job->page->thread->control_word->load(), PDEThread::rc_pause);
        // The step under way ends before the run reaches its poll: wait
        // until the cycle stops moving (a slow step may take a while).
        held_from = cycle(job);
        for (int tries = 0; tries < 120; ++tries) {
            serve_for(500);
            const int now = cycle(job);
            if (now == held_from) break;
            held_from = now;
        }
        serve_for(1000);
        held_to = cycle(job);
    });
    window->action("Pause")->trigger();
    EXPECT_EQ(held_from, held_to); // the run waited while the question was open
    EXPECT_EQ(job->page->thread->control_word->load(), PDEThread::rc_run);
    ASSERT_TRUE(serve_until([&] { return cycle(job) > held_to + 2; }));
    EXPECT_FALSE(idle(job));

    answer_pause("Nobutton", nullptr); // "Edit"
    window->action("Pause")->trigger();
    ASSERT_TRUE(serve_until([&] { return idle(job); }));
    EXPECT_EQ(job->mode & 1, 1);
    EXPECT_EQ(stack().visible_page(), stack().editor(job));
}

// The decision of the desktop: closing a page whose run waits on its pause
// question dismisses the question, ends the run at a safe point and closes
// its log with its END line; the pause command then leaves the gone thread
// alone.
TEST_F(RunCommands, ClosingAPausedPageEndsItsRunAndLog)
{
    PageJob* job = start_long_run("closed.pde");
    ASSERT_NE(job, nullptr);
    answer_pause(nullptr, [&] {
        headless::answer_next(1); // "Do you want to interrupt ...?": Yes
        window->action("&Close")->trigger();
    });
    window->action("Pause")->trigger();
    ASSERT_TRUE(serve_until([&] { return stack().jobs().jobcount() == 0; }));
    std::string log = read_file(dir + "closed.log");
    EXPECT_NE(log.find("| END "), std::string::npos) << log;
}

// "Stop Now!" on a batch list stops the script it runs; answering Yes to
// ending the batch leaves the rest unrun, the log ended and nothing running.
TEST_F(RunCommands, StopNowOnABatchListStopsItsScriptAndEndsTheBatch)
{
    script("first.pde", long_heat);
    script("second.pde", long_heat);
    PageJob* list = open(script("list.pde", "BATCH 'first', 'second' DELAY 0\n"));
    ASSERT_NE(list, nullptr);
    PDEThread* parent = list->page->thread;
    window->action("&Run Script")->trigger();
    PageJob* member = nullptr;
    ASSERT_TRUE(serve_until([&] {
        PDEThread* child = parent->batch_child.load();
        for (PageJob* j = stack().jobs().first(); j && child; j = j->next)
            if (j->page && j->page->thread == child) member = j;
        return member && member->page->panel->problem.load() && cycle(member) >= 3;
    }));
    EXPECT_STREQ(member->name.c_str(), "first");
    stack().showjob(list);
    ASSERT_EQ(stack().current(), list);
    headless::clear();
    window->action("Stop Now!")->trigger(); // "Halt list?" Yes; ending the batch: Yes
    ASSERT_TRUE(serve_until([&] { return stack().jobs().jobcount() == 1 && idle(list); }));
    std::vector<std::string> said;
    for (const headless::box& b : headless::boxes())
        said.push_back(b.title + ": " + b.text);
    const std::vector<std::string> expected = {
        "Interrupt: Halt list?", "Interrupt: Program Stopped by User!",
        "Interrupt: Do you want to terminate BATCH run\nlist?", "Tolvane: Batch Done."};
    EXPECT_EQ(said, expected);
    EXPECT_EQ(parent->batch_child.load(), nullptr);
    window->action("&Close")->trigger();
    ASSERT_TRUE(serve_until([&] { return stack().jobs().jobcount() == 0; }));
    const std::string log = read_file(dir + "list.log");
    EXPECT_NE(log.find("START " + dir + "first.pde"), std::string::npos) << log;
    EXPECT_EQ(log.find("START " + dir + "second.pde"), std::string::npos) << log;
    EXPECT_NE(log.find("User Interrupt"), std::string::npos) << log;
    EXPECT_NE(log.find("| END "), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(dir + "second.log"));
}

// Regression: a run stopped from the window (Stop Now!, closing its page,
// Exit) threw away every plot it had drawn; its stored plot file now keeps
// them, closed whole, in place of the earlier one.
TEST_F(RunCommands, AStoppedRunKeepsItsPlotsByStopClosingOrExit)
{
    std::string every_cycle = long_heat;
    every_cycle.replace(every_cycle.find("FOR t = 10000"), 13, "FOR CYCLE = 1");
    for (const char* how : {"stop", "close", "exit"}) {
        SCOPED_TRACE(how);
        const std::string name = std::string("kept_") + how;
        guitest::write_file(dir + name + ".pg6", "the earlier file");
        PageJob* job = open(script((name + ".pde").c_str(), every_cycle));
        ASSERT_NE(job, nullptr);
        window->action("&Run Script")->trigger();
        ASSERT_TRUE(serve_until([&] { return cycle(job) >= 4; }));
        if (std::string(how) == "stop") {
            window->action("Stop Now!")->trigger(); // answered Yes
            ASSERT_TRUE(serve_until([&] { return idle(job); }));
            window->action("&Close")->trigger();
        } else {
            headless::answer_next(1); // "Do you want to interrupt ...?": Yes
            window->action(std::string(how) == "close" ? "&Close" : "E&xit")->trigger();
        }
        ASSERT_TRUE(serve_until([&] { return stack().jobs().jobcount() == 0; }));
        std::string why;
        EXPECT_TRUE(plotfile::check_whole((dir + name + ".pg6").c_str(), why)) << why;
        storedplots file;
        ASSERT_TRUE(file.open(dir + name + ".pg6")) << file.message();
        EXPECT_GE(file.groups().size(), 2u);
        std::string log = read_file(dir + name + ".log");
        EXPECT_NE(log.find("The run was stopped: its stored plot file keeps the "),
                  std::string::npos)
            << log;
        PageStack::gui_running.store(true);
    }
}

// Regression: the Monitors box of a time-dependent run stayed at 0: the
// window, busy with the drawings the run hands over, showed the box only
// between two steps. It now counts each monitor drawn.
TEST_F(RunCommands, TheMonitorsBoxCountsThePlotsAsTheyAreDrawn)
{
    std::string text = long_heat;
    text.replace(text.find("PLOTS"), 5,
                 "MONITORS\n  FOR CYCLE = 1\n  CONTOUR(u)\n  SURFACE(u)\n"
                 "  ELEVATION(u) FROM (0,0.5) TO (1,0.5)\nPLOTS");
    PageJob* job = open(script("monitors.pde", text));
    ASSERT_NE(job, nullptr);
    ProgressBox* box = view(job)->progress_box();
    // Each time the monitors are drawn the bar starts at 0 and moves (the
    // window may still miss a turn while the run goes faster than it draws).
    int phases = 0, moved = 0;
    bool moving = false;
    QObject::connect(box->bar(), &QProgressBar::valueChanged, box, [&](int value) {
        if (box->title() != "Monitors" || value < 0) return;
        if (value == 0) {
            ++phases;
            moving = false;
        } else if (!moving && phases > 0) {
            ++moved;
            moving = true;
        }
    });
    // Wait for the counts themselves, not for a number of cycles: on a loaded
    // machine the window misses more turns, but a box that stays at 0 never
    // gets there.
    window->action("&Run Script")->trigger();
    serve_until([&] { return phases >= 4 && moved >= 3; });
    EXPECT_GE(phases, 4);
    EXPECT_GE(moved, 3) << "of " << phases;
    keep_picture("run-monitors.png");
    window->action("Stop Now!")->trigger(); // answered Yes
    ASSERT_TRUE(serve_until([&] { return idle(job); }));
}

// Regression: a run that its log called defective still showed "--DONE--"
// in the window; it now shows "--DEFECTIVE--" there.
TEST_F(RunCommands, TheWindowShowsARunDoneOrDefectiveAsItsLogSays)
{
    const std::string body = "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 5*exp(u) = 0\n"
                             "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) "
                             "TO (1,1) TO (0,1) TO CLOSE\nPLOTS\n  CONTOUR(u)\nEND\n";
    struct row
    {
        const char* name;
        const char* select; // NEWTON=1 leaves the Newton iteration unconverged
        const char* shown;
    };
    const row rows[] = {{"sound", "SELECT REGRID=OFF\n", "--DONE--"},
                        {"stiff", "SELECT REGRID=OFF NEWTON=1\n", "--DEFECTIVE--"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = r.name;
        PageJob* job = open(script((name + ".pde").c_str(), r.select + body));
        ASSERT_NE(job, nullptr);
        window->action("&Run Script")->trigger();
        ASSERT_TRUE(serve_until([&] { return job->page->thread->completed.load(); }))
            << read_file(dir + name + ".log");
        std::vector<std::string> labels;
        for (const SidePanel::line& l : side(job).lines())
            labels.push_back(l.label);
        for (const char* end : {"--DONE--", "--DEFECTIVE--"})
            EXPECT_EQ(std::count(labels.begin(), labels.end(), end), end == std::string(r.shown));
        const std::string log = read_file(dir + name + ".log");
        EXPECT_EQ(log.find("Run defective: ") != std::string::npos,
                  std::string(r.shown) == "--DEFECTIVE--")
            << log;
        keep_picture((name + "-run-end.png").c_str());
        window->action("&Close")->trigger();
        ASSERT_TRUE(serve_until([&] { return stack().jobs().jobcount() == 0; }));
    }
}

// Regression: a long value was drawn over its label ("RMS Error7.777444e-05")
// in the side column, which is as narrow at every window size. A number
// loses digits until both fit; a value that cannot shrink cuts the label.
TEST(SidePanelLines, LabelAndValueNeverOverlap)
{
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics fm(font);
    const int width = ProblemPage::sidewidth - 2 * SidePanel::margin;
    struct row
    {
        const char* label;
        const char* value;
        bool kept; // shown as it is
    };
    const row rows[] = {{"Cycle", "12", true},
                        {"RMS Error", "7.777444e-05", false},
                        {"Max XErr", "0.0001100007", false},
                        {"Elapsed Time", "-1.234567890123e+300", false},
                        {"A very long label of a line", "not a number at all", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        const SidePanelView::fitted_line f = SidePanelView::fit_line(fm, r.label, r.value, width);
        EXPECT_LE(fm.horizontalAdvance(f.label) + fm.horizontalAdvance(' ') +
                      fm.horizontalAdvance(f.value),
                  width);
        EXPECT_EQ(f.label == r.label && f.value == r.value, r.kept);
        bool number = false, shown = false;
        const double v = QString(r.value).toDouble(&number);
        const double w = f.value.toDouble(&shown);
        if (number) {
            EXPECT_TRUE(shown);
            EXPECT_NEAR(w, v, 0.05 * std::abs(v)) << f.value.toStdString();
            EXPECT_FALSE(f.label.isEmpty());
        }
    }
}

} // namespace
