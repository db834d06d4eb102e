// The file commands: a new script from the template, opening problems and
// text files, saving, saving as and closing, with their questions.
#include "windowfixture.h"

#include "baselib/Dialog.h"
#include "gui/PlotPanel.h"
#include "gui/ProblemPage.h"
#include "gui/SidePanelView.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

using guitest::read_file;
using guitest::WindowFixture;

const char* const template_head =
    "{ Fill in the following sections (removing comment marks ! if necessary),\n"
    "  and delete those that are unused.}\n"
    "TITLE 'New Problem'     { the problem identification }\n";

TEST_F(WindowFixture, NewMakesAScriptFromTheTemplateAndOpensIt)
{
    struct row
    {
        const char* answer;
        const char* made;
    };
    const row rows[] = {{"model", "model.pde"}, {"model.PDE", "model.PDE.pde"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.answer);
        window->aboutbutton();
        file_answers.push_back(QString::fromStdString(dir + r.answer));
        window->action("&New Script")->trigger();
        EXPECT_FALSE(window->about()->isVisible());
        std::string text = read_file(dir + r.made);
        EXPECT_EQ(text.rfind(template_head, 0), 0u);
        EXPECT_EQ(text.substr(text.size() - 59),
                  "PLOTS            { save result displays }\n  CONTOUR(u)\nEND\n");
        PageJob* job = stack().current();
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->kind, 1);
        EXPECT_EQ(job->buttons, 217u);
        EXPECT_EQ(window->buttonstate(), 217);
        EXPECT_EQ(stack().visible_page(), stack().editor(job));
        EXPECT_EQ(stack().editor(job)->text()->toPlainText().toStdString() + "\n", text);
    }
    EXPECT_EQ(stack().tabs()->count(), 2); // the placeholder went with the first job
    // An existing file is kept when the user does not confirm.
    guitest::write_file(dir + "keep.pde", "mine\n");
    file_answers.push_back(QString::fromStdString(dir + "keep.pde"));
    ok_answers.push_back(false);
    stack().newfile();
    EXPECT_EQ(read_file(dir + "keep.pde"), "mine\n");
    EXPECT_EQ(stack().jobs().jobcount(), 2);
    // A folder that cannot be written: the failure is reported, nothing opens.
    file_answers.push_back(QString::fromStdString(dir + "no/such/x.pde"));
    stack().newfile();
    ASSERT_EQ(criticals.size(), 1u);
    EXPECT_EQ(criticals[0], "File Creation Failed.");
}

TEST_F(WindowFixture, ATextFileOpensEditsSavesSavesAsAndCloses)
{
    std::string notes = script("notes.txt", "first line\n");
    PageJob* job = open(notes);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->kind, 3);
    EXPECT_EQ(job->buttons, 208u);
    EXPECT_EQ(stack().tabs()->tabText(stack().tabs()->currentIndex()), "notes.txt");
    EXPECT_EQ(config::settings().dir + "/", dir.substr(0, dir.size()));
    EditPage* e = stack().editor(job);
    e->text()->appendPlainText("second line");
    EXPECT_TRUE(e->modified());
    window->action("&Save Script")->trigger();
    EXPECT_EQ(read_file(notes), "first line\nsecond line\n");
    EXPECT_FALSE(e->modified());

    file_answers.push_back(QString::fromStdString(dir + "b.txt"));
    window->action("Save &As...")->trigger();
    EXPECT_EQ(read_file(dir + "b.txt"), "first line\nsecond line\n");
    EXPECT_EQ(stack().tabs()->tabText(stack().tabs()->currentIndex()), "b");

    // Close of modified text: Cancel keeps the job, No closes it unsaved.
    e->text()->appendPlainText("third");
    headless::answer_next(-1);
    window->action("&Close")->trigger();
    EXPECT_EQ(stack().jobs().jobcount(), 1);
    headless::answer_next(0);
    window->action("&Close")->trigger();
    EXPECT_EQ(stack().jobs().jobcount(), 0);
    EXPECT_EQ(read_file(dir + "b.txt"), "first line\nsecond line\n");
    EXPECT_EQ(stack().tabs()->count(), 0); // the last text job leaves no tab
}

// Save As of a problem: the edited text goes to the new name (".pde" added),
// which opens as the problem in place of the old one; the old file keeps its
// text, and an existing file is replaced only when the user agrees.
TEST_F(WindowFixture, SaveAsOfAProblemWritesTheNewFileAndOpensIt)
{
    const std::string original = read_file(std::string(TOLV_EXAMPLES) + "/poisson_square.pde");
    const std::string path = script("square.pde", original);
    const std::string taken = script("taken.pde", "TITLE 'keep me'\nEND\n");
    PageJob* job = open(path);
    ASSERT_NE(job, nullptr);
    stack().editor(job)->text()->appendPlainText("{ a note }");
    // The name of an existing file, refused at the question: nothing is written.
    file_answers.push_back(QString::fromStdString(taken));
    ok_answers.push_back(false);
    window->action("Save &As...")->trigger();
    EXPECT_TRUE(ok_answers.empty()) << "the overwrite question was not asked";
    EXPECT_EQ(read_file(taken), "TITLE 'keep me'\nEND\n");
    EXPECT_EQ(stack().jobs().jobcount(), 1);

    file_answers.push_back(QString::fromStdString(dir + "copy"));
    window->action("Save &As...")->trigger();
    ASSERT_TRUE(serve_until([&] {
        PageJob* now = stack().current();
        return stack().jobs().jobcount() == 1 && now &&
               std::string(now->path.c_str()) == dir + "copy.pde";
    }));
    PageJob* copy = stack().current();
    EXPECT_EQ(std::string(copy->path.c_str()), dir + "copy.pde");
    EXPECT_EQ(copy->kind, 1);
    EXPECT_EQ(stack().tabs()->tabText(stack().tabs()->currentIndex()), "copy");
    EXPECT_NE(read_file(dir + "copy.pde").find("{ a note }"), std::string::npos);
    EXPECT_EQ(read_file(path), original);
    EXPECT_FALSE(stack().editor(copy)->modified());
    EXPECT_TRUE(criticals.empty());
}

TEST_F(WindowFixture, AMissingFileIsRefusedAndTheFilterIsRemembered)
{
    ok_answers.push_back(true);
    file_answers.push_back(QString::fromStdString(dir + "absent.pde"));
    stack().openfile();
    EXPECT_EQ(stack().jobs().jobcount(), 0);
    EXPECT_TRUE(ok_answers.empty()); // "File Does Not Exist." was asked
    stack().openfile(1);
    EXPECT_EQ(stack().last_filter, 0); // cancelled: nothing chosen
    stack().viewfile();
    EXPECT_EQ(stack().last_filter, 0);
}

TEST_F(WindowFixture, AProblemOpensInItsEditorSwitchesToPlotsAndClosesThroughItsThread)
{
    std::string path =
        script("square.pde", read_file(std::string(TOLV_EXAMPLES) + "/poisson_square.pde"));
    PageJob* job = open(path);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->kind, 1);
    EXPECT_EQ(stack().tabs()->tabText(stack().tabs()->currentIndex()), "square");
    keep_picture("main-window-script.png");
    window->action("Show &Plots")->trigger();
    EXPECT_EQ(job->buttons, 133u);
    EXPECT_EQ(stack().visible_page(), reinterpret_cast<QWidget*>(stack().problem(job)));
    window->action("Show &Editor")->trigger();
    EXPECT_EQ(stack().visible_page(), stack().editor(job));
    // A modified script: Cancel keeps the job open, Yes saves and closes it.
    stack().editor(job)->text()->appendPlainText("{ a note }");
    headless::answer_next(-1);
    window->action("&Close")->trigger();
    EXPECT_EQ(stack().jobs().jobcount(), 1);
    headless::answer_next(1);
    window->action("&Close")->trigger();
    ASSERT_TRUE(serve_until([&] { return stack().jobs().jobcount() == 0; }));
    EXPECT_NE(read_file(path).find("{ a note }"), std::string::npos);
    EXPECT_EQ(stack().tabs()->count(), 1); // the placeholder tab
    EXPECT_EQ(window->buttonstate(), 0);
}

TEST_F(WindowFixture, ARunShowsItsStatusAndAPictureIsKept)
{
    std::string path =
        script("heat.pde", read_file(std::string(TOLV_EXAMPLES) + "/poisson_square.pde"));
    PageJob* job = open(path);
    ASSERT_NE(job, nullptr);
    window->action("&Run Script")->trigger();
    ASSERT_TRUE(serve_until([&] {
        return job->modes.size() > 2 && !(job->mode & 4) &&
               job->page->thread->run_state.load() == PDEThread::st_idle;
    }));
    EXPECT_TRUE(job->mode & 2); // a finished run shows its plots
    EXPECT_EQ(stack().visible_page(), reinterpret_cast<QWidget*>(stack().problem(job)));
    // Regression: lines the run added last were drawn under the stars and the
    // progress box (the column was laid out for the lines of the start).
    SidePanelView* view = stack().problem(job)->side_panel();
    const int lines = static_cast<int>(job->page->panel->side.lines().size());
    const auto below_the_lines = [&] {
        const SidePanel::geometry& g = view->geometry();
        return view->stars()->geometry().top() >=
               SidePanel::margin + (lines + 1) * g.row + g.header;
    };
    EXPECT_TRUE(serve_until(below_the_lines))
        << "the stars at " << view->stars()->geometry().top() << " over " << lines << " lines";
    keep_picture("main-window-after-run.png");
    EXPECT_GT(lines, 0);
}

TEST_F(WindowFixture, AScriptErrorIsSelectedInTheEditor)
{
    std::string path = script(
        "broken.pde", "TITLE 'broken'\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = = 0\nEND\n");
    PageJob* job = open(path);
    ASSERT_NE(job, nullptr);
    stack().runbutton();
    ASSERT_TRUE(serve_until([&] { return job->page->errors > 0; }));
    EXPECT_EQ(job->mode & 1, 1); // back in the editor
    EXPECT_EQ(stack().visible_page(), stack().editor(job));
    QPlainTextEdit* text = stack().editor(job)->text();
    QTextCursor at = text->textCursor();
    EXPECT_EQ(at.blockNumber() + 1, job->page->error_line);
    EXPECT_EQ(at.positionInBlock() + 1, job->page->error_col);
    ASSERT_EQ(text->extraSelections().size(), 1);
    EXPECT_EQ(text->extraSelections()[0].format.background().color(), QColor(Qt::red));
    bool warned = false;
    for (const headless::box& b : headless::boxes())
        warned = warned || (b.kind == headless::warning_box && b.title == "Error");
    EXPECT_TRUE(warned);
    keep_picture("main-window-script-error.png");
}

// A script whose definitions come from an include file.
const char* const including_script = "TITLE 'including'\n"
                                     "VARIABLES\n  u\n"
                                     "DEFINITIONS\n"
                                     "#INCLUDE 'defs.inc'\n"
                                     "EQUATIONS\n  u: div(grad(u)) + source = 0\n"
                                     "BOUNDARIES\n  REGION 1\n"
                                     "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) "
                                     "TO CLOSE\n"
                                     "END\n";

TEST_F(WindowFixture, AnErrorInAnIncludeFileIsSelectedInThatFilesEditor)
{
    script("defs.inc", "  k = 2\n  source = k * = 3\n");
    PageJob* job = open(script("including.pde", including_script));
    ASSERT_NE(job, nullptr);
    stack().runbutton();
    ASSERT_TRUE(serve_until([&] { return job->page->errors > 0; }));
    EXPECT_EQ(job->page->error_line, 2);
    EXPECT_EQ(job->page->error_col, 17); // just after the second "="
    PageJob* holder = stack().findeditjob(QString::fromStdString(dir + "defs.inc"));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->kind, 3);
    EXPECT_EQ(stack().current(), holder);
    EXPECT_EQ(stack().visible_page(), stack().editor(holder));
    QTextCursor at = stack().editor(holder)->text()->textCursor();
    EXPECT_EQ(at.blockNumber() + 1, 2);
    EXPECT_EQ(at.positionInBlock() + 1, 17);
    std::string warning;
    for (const headless::box& b : headless::boxes())
        if (b.kind == headless::warning_box && b.title == "Error") warning = b.text;
    EXPECT_NE(warning.find("Line 2 Col 17 in defs.inc (included from including.pde Line 5)"),
              std::string::npos)
        << warning;
}

TEST_F(WindowFixture, AnIncludeFileWithUnsavedEditsIsSavedBeforeTheRunReadsIt)
{
    script("defs.inc", "  source = = 1\n");
    PageJob* inc = open(dir + "defs.inc");
    ASSERT_NE(inc, nullptr);
    QPlainTextEdit* text = stack().editor(inc)->text();
    text->selectAll();
    text->insertPlainText("  source = 4\n"); // typed over: held modified
    ASSERT_TRUE(stack().editor(inc)->modified());
    PageJob* job = open(script("including.pde", including_script));
    ASSERT_NE(job, nullptr);
    stack().runbutton();
    ASSERT_TRUE(serve_until([&] {
        return job->modes.size() > 2 && !(job->mode & 4) &&
               job->page->thread->run_state.load() == PDEThread::st_idle;
    }));
    EXPECT_EQ(job->page->errors, 0);
    EXPECT_FALSE(job->page->thread->defective.load());
    EXPECT_EQ(read_file(dir + "defs.inc"), "  source = 4\n");
    EXPECT_FALSE(stack().editor(inc)->modified());
}

// A unit square on one layer whose first corner is open by 0.002.
std::string open_square()
{
    std::string d = "0\nSECTION\n2\nENTITIES\n";
    const double ends[4][4] = {{0, 0, 1, 0}, {1, 0.002, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 0}};
    for (const auto& e : ends) {
        char item[160];
        std::snprintf(item, sizeof item, "0\nLINE\n8\n0\n10\n%g\n20\n%g\n11\n%g\n21\n%g\n", e[0],
                      e[1], e[2], e[3]);
        d += item;
    }
    return d + "0\nENDSEC\n0\nEOF\n";
}

TEST_F(WindowFixture, ImportingADrawingAsksForTheMergeDistance)
{
    std::vector<double> shown;
    answers.number = [&](const QString& label, double& value, double lo, double hi) {
        EXPECT_EQ(label, "Enter a minimum separation for merging points:");
        shown = {value, lo, hi};
        value = 0.005; // above the gap: the square is closed at its first corner
        return true;
    };
    PageJob* job = open(script("square.dxf", open_square()));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->kind, 1);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_DOUBLE_EQ(shown[0], 1e-4);
    EXPECT_DOUBLE_EQ(shown[1], 1e-6);
    EXPECT_DOUBLE_EQ(shown[2], 0.01);
    const std::string converted = read_file(dir + "square.pde");
    EXPECT_NE(converted.find("    start(0,0)\n"), std::string::npos) << converted;
    EXPECT_EQ(stack().editor(job)->text()->toPlainText().toStdString() + "\n", converted);
}

// A drawing named on the command line opens through the windows as Open
// opens it: the merge distance is asked, unless the program was started with
// /D, when every import takes the default.
TEST_F(WindowFixture, ADrawingNamedAtStartAsksForItsMergeDistanceUnlessD)
{
    for (bool dxf_mode : {false, true}) {
        SCOPED_TRACE(dxf_mode ? "/D" : "no /D");
        ccontrol::dxf_mode = dxf_mode;
        int asked = 0;
        answers.number = [&](const QString&, double& value, double, double) {
            ++asked;
            value = 0.005;
            return true;
        };
        const std::string name = dxf_mode ? "quiet" : "asked";
        const std::string path = script((name + ".dxf").c_str(), open_square());
        QtShell shell;
        bool converted_well = false;
        PageJob* job = static_cast<shell_ui&>(shell).open_drawing(path.c_str(), converted_well);
        ccontrol::dxf_mode = false;
        ASSERT_NE(job, nullptr);
        EXPECT_TRUE(converted_well);
        EXPECT_EQ(job->kind, 1);
        EXPECT_EQ(asked, dxf_mode ? 0 : 1);
        // The closed square only where the distance bridged its open corner.
        const std::string converted = read_file(dir + name + ".pde");
        EXPECT_EQ(converted.find("    start(0,0)\n") != std::string::npos, !dxf_mode) << converted;
    }
}

// The run-control word of the job being asked, as the question saw it.
std::atomic<int>* asked_word = nullptr;
int word_seen = -1;
int record_word(const char*, const char*, const char*, const char*, const char*, int)
{
    word_seen = asked_word->load();
    return -1; // Cancel
}

TEST_F(WindowFixture, CloseAllPausesRunsWhileItAsksAndARefusingJobGetsItsWordBack)
{
    PageJob* job =
        open(script("square.pde", read_file(std::string(TOLV_EXAMPLES) + "/poisson_square.pde")));
    ASSERT_NE(job, nullptr);
    stack().editor(job)->text()->appendPlainText("{ edited }");
    open(script("notes.txt", "notes\n"));
    PDEThread* t = job->page->thread;
    t->control_word->store(PDEThread::rc_run);
    asked_word = t->control_word;
    word_seen = -1;
    Dialog::set_question_handler(record_word);
    const bool closed = stack().jobs().closealljobs();
    headless::install();
    EXPECT_FALSE(closed);
    EXPECT_EQ(word_seen, PDEThread::rc_pause);
    EXPECT_EQ(t->control_word->load(), PDEThread::rc_run);
    EXPECT_EQ(stack().jobs().jobcount(), 1);
    EXPECT_EQ(stack().current(), job);
}

// Regression: a file already open opened in a second tab, and the two pages
// saved over each other; a file changed on disk was overwritten unasked.
TEST_F(WindowFixture, AnOpenFileShowsItsTabAndAChangeOnDiskIsAskedAbout)
{
    std::string path = script("twice.pde", "TITLE 'one'\nEND\n");
    PageJob* job = open(path);
    ASSERT_NE(job, nullptr);
    open(script("other.txt", "x\n"));
    file_answers.push_back(QString::fromStdString(dir + "./twice.pde"));
    stack().openfile();
    EXPECT_EQ(stack().jobs().jobcount(), 2);
    EXPECT_EQ(stack().current(), job);

    // Another program writes the file; the page's edit is not saved over it
    // unless the user agrees, by Save or by Run.
    EditPage* e = stack().editor(job);
    e->text()->appendPlainText("{ mine }");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    guitest::write_file(path, "TITLE 'theirs, longer'\nEND\n");
    ok_answers.push_back(false);
    window->action("&Save Script")->trigger();
    EXPECT_TRUE(ok_answers.empty()) << "the question was not asked";
    EXPECT_EQ(read_file(path), "TITLE 'theirs, longer'\nEND\n");
    EXPECT_TRUE(e->modified());
    ok_answers.push_back(false);
    window->action("&Run Script")->trigger();
    EXPECT_TRUE(ok_answers.empty());
    EXPECT_EQ(read_file(path), "TITLE 'theirs, longer'\nEND\n");
    ok_answers.push_back(true);
    window->action("&Save Script")->trigger();
    EXPECT_EQ(read_file(path), "TITLE 'one'\nEND\n{ mine }\n");
    // Saved by the page itself: no question the next time.
    e->text()->appendPlainText("{ more }");
    window->action("&Save Script")->trigger();
    EXPECT_EQ(read_file(path), "TITLE 'one'\nEND\n{ mine }\n{ more }\n");
    EXPECT_TRUE(criticals.empty());
}

// Regression: a finished problem page kept three timers running (one doing
// nothing), about 1% of a core each page. Its timers slow to once a second
// when nothing changes and stop while the page is hidden; showing it again
// or a change (a run) makes them quick again.
TEST_F(WindowFixture, AQuietPageSlowsItsTimersAndAHiddenOneStopsThem)
{
    PageJob* job =
        open(script("idle.pde", read_file(std::string(TOLV_EXAMPLES) + "/poisson_square.pde")));
    ASSERT_NE(job, nullptr);
    window->action("&Run Script")->trigger();
    ASSERT_TRUE(serve_until([&] {
        return job->modes.size() > 2 && !(job->mode & 4) &&
               job->page->thread->run_state.load() == PDEThread::st_idle;
    }));
    ProblemPage* page = stack().problem(job);
    EXPECT_EQ(page->findChildren<QTimer*>().size(), 2u);
    EXPECT_TRUE(serve_until([&] {
        return page->plot_panel()->poll_interval() == 1000 &&
               page->side_panel()->tick_interval() == 1000;
    }));
    open(script("notes.txt", "x\n"));
    EXPECT_EQ(page->plot_panel()->poll_interval(), 0);
    EXPECT_EQ(page->side_panel()->tick_interval(), 0);
    stack().showjob(job);
    EXPECT_EQ(page->plot_panel()->poll_interval(), 50);
    EXPECT_EQ(page->side_panel()->tick_interval(), 200);
}

// Regression: a modified script showed no mark in its tab, and the window
// title never named the file.
TEST_F(WindowFixture, TheTabMarksUnsavedChangesAndTheTitleNamesTheFile)
{
    const std::string path = script("marked.pde", "TITLE 'm'\nEND\n");
    PageJob* job = open(path);
    ASSERT_NE(job, nullptr);
    QTabBar* tabs = stack().tabs();
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "marked");
    EXPECT_TRUE(window->windowTitle().endsWith(QString::fromStdString(" - " + path)))
        << window->windowTitle().toStdString();
    stack().editor(job)->text()->appendPlainText("{ more }");
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "marked *");
    EXPECT_TRUE(window->windowTitle().endsWith(" *"));
    window->action("&Save Script")->trigger();
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "marked");
    EXPECT_FALSE(window->windowTitle().endsWith(" *"));
    // Another tab names its own file; none, the program alone.
    const std::string notes = script("notes.txt", "x\n");
    open(notes);
    EXPECT_TRUE(window->windowTitle().endsWith(QString::fromStdString(notes)));
    stack().jobs().closealljobs();
    EXPECT_EQ(window->windowTitle(), "Tolvane 6.37x2/W64");
}

// Regression: the run log could not be viewed from the program. View Run Log
// opens the current problem's log in a tab (its tab again when open).
TEST_F(WindowFixture, TheRunLogOpensInATab)
{
    PageJob* job =
        open(script("logged.pde", read_file(std::string(TOLV_EXAMPLES) + "/poisson_square.pde")));
    ASSERT_NE(job, nullptr);
    headless::clear();
    window->action("View Run &Log")->trigger(); // none yet
    ASSERT_EQ(headless::boxes().size(), 1u);
    EXPECT_EQ(headless::boxes()[0].text, "No run log yet: " + dir + "logged.log");
    window->action("&Run Script")->trigger();
    ASSERT_TRUE(serve_until([&] {
        return job->modes.size() > 2 && !(job->mode & 4) &&
               job->page->thread->run_state.load() == PDEThread::st_idle;
    }));
    window->action("View Run &Log")->trigger();
    PageJob* log = stack().current();
    ASSERT_NE(log, job);
    EXPECT_EQ(log->kind, 3);
    EXPECT_EQ(std::string(log->path.c_str()), dir + "logged.log");
    EXPECT_TRUE(stack().editor(log)->text()->toPlainText().contains("--DONE--"));
    stack().showjob(job);
    window->action("View Run &Log")->trigger();
    EXPECT_EQ(stack().current(), log);
    EXPECT_EQ(stack().jobs().jobcount(), 2);
}

} // namespace
