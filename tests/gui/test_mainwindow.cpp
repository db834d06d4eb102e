// The main window: its actions, menus and the states of its controls, its
// place on the screen, the about box and the Exit command.
#include "windowfixture.h"

#include "gui/HelpWindow.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

namespace {

using guitest::WindowFixture;

// Actions are looked up by their full text, ampersand included, so rewording a menu entry or
// moving its mnemonic breaks the lookup here and in the other tests that trigger it.
TEST_F(WindowFixture, TheActionsCarryTheirKeysAndTheMenusTheirEntries)
{
    struct row
    {
        const char* text;
        const char* keys;
    };
    const row rows[] = {{"&New Script", "Ctrl+N"},  {"&Open File", "Ctrl+O"},
                        {"&Save Script", "Ctrl+S"}, {"Save &As...", "Ctrl+A"},
                        {"&Close", "Ctrl+W"},       {"&Run Script", "Ctrl+R"},
                        {"Show &Editor", "Ctrl+E"}, {"Show &Plots", "Ctrl+L"},
                        {"&Find", "Ctrl+F"},        {"&View File", "Ctrl+Shift+V"},
                        {"E&xit", "Ctrl+Q"},        {"Stop Now!", "Ctrl+T"},
                        {"Pause", "Ctrl+Shift+P"},  {"Frame &Delay", "Ctrl+Shift+D"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        QAction* a = window->action(r.text);
        // A null action would crash the next line, so a missing entry ends the test here, with its
        // text in the trace.
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->shortcut().toString(), QString(r.keys));
    }
    QStringList file;
    // Separators become "|", so one string comparison checks the entries, their order and their
    // grouping together.
    for (QAction* a : window->menu("File")->actions())
        file << (a->isSeparator() ? "|" : a->text());
    EXPECT_EQ(file.join(","), "&New Script,&Open File,&Save Script,Save &As...,&Close,|,"
                              "&Import...,&View File,View Run &Log,|,E&xit");
    // Only the stored-plot commands wait for a stored plot; View File is always there.
    EXPECT_FALSE(window->action("&Movie")->isEnabled());
    EXPECT_TRUE(window->action("&View File")->isEnabled());
    EXPECT_TRUE(window->menu("Stop")->actions().last() != nullptr);
    EXPECT_EQ(window->dump_for_restart()->text(), "Dump for Restart");
    EXPECT_TRUE(window->windowTitle().startsWith("Tolvane 6.37x2/W64"));
}

// Each word is a sum of bits, and the table shows which controls follow which bit. 217 is
// 128+64+16+8+1 and 134 is 128+4+2: run is on only with 1, stop with 2, editor with 4, plots with
// 8, view with 32 and save with 128. Bits 16 and 64 occur together in these rows, where edit and
// print are both on, so the table does not tell those two apart.
TEST_F(WindowFixture, TheButtonWordEnablesItsControls)
{
    struct row
    {
        int word;
        bool run, stop, editor, plots, edit, view, print, save;
    };
    const row rows[] = {
        {0, false, false, false, false, false, false, false, false},
        {2, false, true, false, false, false, false, false, false},
        {217, true, false, false, true, true, false, true, true},   // editor shown, idle
        {134, false, true, true, false, false, false, false, true}, // plots shown, running
        {208, false, false, false, false, true, false, true, true}, // a text job
        {34, false, true, false, false, false, true, false, false}, // a stored plot
    };
    // One window goes through all the rows, so a word must switch controls off as well as on: from
    // 217 to 134 run goes off and stop comes on.
    for (const row& r : rows) {
        SCOPED_TRACE(r.word);
        window->setbuttonstate(r.word);
        EXPECT_EQ(window->buttonstate(), r.word);
        EXPECT_EQ(window->action("&Run Script")->isEnabled(), r.run);
        EXPECT_EQ(window->action("&Domain Review")->isEnabled(), r.run);
        // Stop is offered in three places, the menu bar, the tool button and its drop-down, and
        // they must agree.
        EXPECT_EQ(window->menubar_item("Stop")->isEnabled(), r.stop);
        EXPECT_EQ(window->stop_tool()->isEnabled(), r.stop);
        EXPECT_EQ(window->stop_dropdown()->isEnabled(), r.stop);
        EXPECT_EQ(window->action("Show &Editor")->isEnabled(), r.editor);
        EXPECT_EQ(window->action("Show &Plots")->isEnabled(), r.plots);
        EXPECT_EQ(window->menubar_item("Edit")->isEnabled(), r.edit);
        EXPECT_EQ(window->edit_dropdown()->isEnabled(), r.edit);
        EXPECT_EQ(window->menubar_item("View")->isEnabled(), r.view);
        EXPECT_EQ(window->action("&Print Script")->isEnabled(), r.print);
        EXPECT_EQ(window->action("&Save Script")->isEnabled(), r.save);
        EXPECT_EQ(window->action("Save &As...")->isEnabled(), r.save);
    }
    // The same word again changes nothing, even controls changed since.
    window->action("&Run Script")->setEnabled(false);
    // 34 is the word of the last row and so already set, which makes this call a repeat. A row
    // added at the end of the table needs its word here too.
    window->setbuttonstate(34);
    EXPECT_FALSE(window->action("&Run Script")->isEnabled());
    EXPECT_TRUE(window->action("&View File")->isEnabled());
}

// The place comes from the settings when a window is constructed, so each row fills them in first
// and then builds a window of its own.
TEST_F(WindowFixture, TheStoredPlaceIsUsedWhenSensibleAndPulledOntoTheScreen)
{
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct row
    {
        int x, y, w, h;
        QRect expected;
    };
    // A width of 100 is too small, so the whole stored place is dropped, position included, for
    // one that nearly fills the screen. The second row is used as it stands. In the third the size
    // is kept and only the position moves: x stops 100 pixels short of the right edge, 1820 on a
    // screen 1920 wide, and y rises from -5 to 30.
    const row rows[] = {
        {50, 60, 100, 300, QRect(10, 30, screen.width() - 17, screen.height() - 37)},
        {50, 60, 400, 300, QRect(50, 60, 400, 300)},
        {99999, -5, 400, 300, QRect(screen.width() - 100, 30, 400, 300)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.x);
        config::settings().window_x = r.x;
        config::settings().window_y = r.y;
        config::settings().window_width = r.w;
        config::settings().window_height = r.h;
        MainWindow w;
        EXPECT_EQ(w.geometry(), r.expected);
    }
    // The loop left 400 as the stored width, so 700 can only come from this resize being written
    // back to the settings.
    window->resize(700, 500);
    EXPECT_EQ(config::settings().window_width, 700);
}

TEST_F(WindowFixture, TheAboutBoxShowsTheIdentityCentredAndAClickHidesIt)
{
    About* about = window->about();
    window->aboutbutton();
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->size(), QSize(480, 200));
    EXPECT_EQ(about->findChild<QLabel*>("codelabel")->text(), "Tolvane 6.37x2");
    EXPECT_EQ(about->findChild<QLabel*>("codelabel")->geometry(), QRect(100, 20, 300, 45));
    EXPECT_EQ(about->findChild<QLabel*>("blurbstring")->geometry(), QRect(40, 100, 420, 20));
    EXPECT_TRUE(about->findChild<QLabel*>("codedate")->text().startsWith(" Linux64  "));
    QWidget* area = window->centralWidget();
    QPoint centre = about->geometry().center();
    QPoint area_centre = area->geometry().center();
    // Integer centres may differ by one: a box 480 wide in an area 1001 wide starts at 260 and has
    // its centre at 499, while the area's is at 500.
    EXPECT_LE(std::abs(centre.x() - area_centre.x()), 1);
    EXPECT_LE(std::abs(centre.y() - area_centre.y()), 1);
    keep_picture("about.png");
    window->resize(1000, 700);
    // Lets pending layout and resize events arrive before the box is measured again.
    QCoreApplication::processEvents();
    EXPECT_LE(std::abs(about->geometry().center().x() - area->geometry().center().x()), 1);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The press is delivered before sendEvent returns, so the box can be checked at once.
    QApplication::sendEvent(about, &press);
    EXPECT_FALSE(about->isVisible());
}

TEST_F(WindowFixture, ExitWithNoJobEndsTheLoopAtTheNextDrain)
{
    window->aboutbutton();
    window->action("E&xit")->trigger();
    EXPECT_FALSE(window->about()->isVisible());
    // The command hides the about box at once but leaves the loop flag set; the flag falls only
    // when task_loop works through what was queued.
    EXPECT_TRUE(PageStack::gui_running.load());
    TaskList::task_loop();
    EXPECT_FALSE(PageStack::gui_running.load());
}

// Regression: a right-click on a tool bar offered to hide it, and the menus
// live only in the tool bars: once hidden, no command was left to bring
// them back, and Stop Now!, Pause and Exit had no key.
TEST_F(WindowFixture, NoClickHidesTheMenusAndEveryKeyWorksWithTheMenusClosed)
{
    // QMainWindow takes its tool bar context menu from this call, and null means that none is
    // shown.
    EXPECT_EQ(window->createPopupMenu(), nullptr);
    const QList<QToolBar*> bars = window->findChildren<QToolBar*>();
    ASSERT_EQ(bars.size(), 2);
    for (QToolBar* bar : bars) {
        SCOPED_TRACE(bar->windowTitle().toStdString());
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                                bar->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(bar, &click);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        // This action hides and shows the bar, so it must be disabled as well, wherever it might
        // be offered.
        EXPECT_FALSE(bar->toggleViewAction()->isEnabled());
        EXPECT_TRUE(bar->isVisible());
    }
    // A shortcut acts only through a widget the action is on; the menus are
    // closed most of the time, so each action with a key is on the window.
    QStringList keys;
    // The search is recursive, so it also reaches actions owned by menus and tool bars.
    for (QAction* a : window->findChildren<QAction*>()) {
        if (a->shortcut().isEmpty()) continue;
        SCOPED_TRACE(a->text().toStdString());
        EXPECT_TRUE(static_cast<QWidget*>(window.get())->actions().contains(a));
        // Qt treats a key shared by two enabled actions in the same window as ambiguous and
        // triggers neither.
        EXPECT_FALSE(keys.contains(a->shortcut().toString())) << "a key used twice";
        keys << a->shortcut().toString();
    }
    // Keeps the loop from passing because it found few actions or none.
    EXPECT_GE(keys.size(), 30);
}

// Regression: Help always said "HtmlHelp Failed!": no help file existed. The
// help is built with the program, lies beside it, and opens in its window.
TEST_F(WindowFixture, HelpOpensTheGuideBesideTheProgram)
{
    // Drops boxes recorded earlier, so that the empty list below speaks for Help alone.
    headless::clear();
    window->action("&Help")->trigger();
    EXPECT_TRUE(headless::boxes().empty());
    HelpWindow* help = window->help();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    const QString text = help->toPlainText();
    // These phrases stand for different parts of the guide, so a page that is blank or cut short
    // fails, and the trace names the missing one.
    for (const char* part : {"Tolvane help", "BOUNDARIES", "Stop Now!", "Ctrl+T", "The run log",
                             "GRIDLIMIT", "Notes on the script language"}) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(text.contains(part));
    }
    // QPixmap::save does not create folders, so the output folder must exist first. The platform
    // name in the file name keeps pictures from different Qt platforms apart, as in
    // "offscreen-help.png".
    QDir().mkpath(TOLV_TEST_OUTPUT);
    help->grab().save(QString(TOLV_TEST_OUTPUT) + "/" + QGuiApplication::platformName() +
                      "-help.png");
}

} // namespace
