/*
 * Builds the program's main window and routes its commands. A table describes the actions; menus
 * and tool bars pick them by their text, and most actions call a slot of the page stack by its
 * name. The page stack is also told when the Edit, Stop and View menus are about to show, and
 * setbuttonstate turns a word of bits into what is enabled. Moves and sizes go into the shared
 * settings, which place_window reads when a window is made. Closing the window only queues a task.
 */
#include "gui/MainWindow.h"

#include "app/TaskList.h"
#include "app/configfile.h"
#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/version.h"
#include "gui/About.h"
#include "gui/HelpWindow.h"
#include "gui/PageStackWidget.h"
#include "gui/guiicons.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWidgetAction>
#include <cstdio>

namespace {
// Set by the constructor and cleared by the destructor, so instance() gives null while there is no
// window.
MainWindow* the_window = nullptr;

// The text is also the key of the action: menus, bars, movie_actions and setbuttonstate look it up
// letter for letter, with the & and the tab of "&Undo\t". A text changed here must be changed
// there too, or at() throws. The slot is found by name at run time, so the compiler does not
// notice a wrong one.
struct action_row
{
    const char* text;
    const char* keys; // empty: none
    const char* icon; // empty: none
    const char* slot; // the page stack's slot; "M:" the window's own
};

const action_row action_table[] = {
    {"&DXF 2D", "", "", "importdxf"},
    {"&New Script", "Ctrl+N", "new", "newfile"},
    {"&Open File", "Ctrl+O", "open", "openfile"},
    {"&Save Script", "Ctrl+S", "save", "savefile"},
    {"Save &As...", "Ctrl+A", "", "saveasfile"},
    {"&Close", "Ctrl+W", "", "closefile"},
    {"&Undo\t", "Ctrl+Z", "", "undobutton"},
    {"Cu&t", "Ctrl+X", "", "cutbutton"},
    {"&Copy", "Ctrl+C", "", "copybutton"},
    {"&Paste", "Ctrl+V", "", "pastebutton"},
    {"&Delete", "Del", "", "deletebutton"},
    {"&Find", "Ctrl+F", "", "findbutton"},
    {"Font", "", "", "fontbutton"},
    {"&Print Script", "Ctrl+P", "print", "printbutton"},
    {"Stop Now!", "Ctrl+T", "", "stop0button"},
    {"Stop Step Cuts", "", "", "stop1button"},
    {"Stop Iteration", "", "", "stop2button"},
    {"Stop Grids", "", "", "stop3button"},
    {"Pause", "Ctrl+Shift+P", "", "pausebutton"},
    {"&Domain Review", "Ctrl+D", "domain", "domainbutton"},
    {"&Run Script", "Ctrl+R", "run", "runbutton"},
    {"Show &Editor", "Ctrl+E", "editor", "modifybutton"},
    {"Show &Plots", "Ctrl+L", "plots", "showbutton"},
    {"&Help", "Ctrl+H", "help", "M:helpbutton"},
    {"&Next Frame", "Ctrl+Shift+N", "", "nextbutton"},
    {"&Back", "Ctrl+Shift+B", "", "backbutton"},
    {"&Restart", "Ctrl+Shift+R", "", "restartbutton"},
    {"&Last Frame", "Ctrl+Shift+L", "", "endbutton"},
    {"Select &Frame", "Ctrl+Shift+F", "", "selectbutton"},
    {"&Movie", "Ctrl+Shift+M", "", "moviebutton"},
    {"&Export Movie", "Ctrl+Shift+E", "", "exmoviebutton"},
    {"Frame &Delay", "Ctrl+Shift+D", "", "framedelaybutton"},
    {"&Stop Movie", "Ctrl+Shift+S", "", "stopmoviebutton"},
    {"&View File", "Ctrl+Shift+V", "", "viewfile"},
    {"View Run &Log", "Ctrl+Shift+G", "", "viewlog"},
    {"E&xit", "Ctrl+Q", "", "M:exitbutton"},
};

// Disabled when the menus are built; setbuttonstate does not touch them.
const char* const movie_actions[] = {"&Next Frame",   "&Back",         "&Restart",
                                     "&Last Frame",   "Select &Frame", "&Movie",
                                     "&Export Movie", "Frame &Delay",  "&Stop Movie"};
} // namespace

void set_expanding(QWidget* w, int horizontal, int vertical, bool height_for_width)
{
    QSizePolicy p(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A value below 1 leaves the stretch at 0. QSizePolicy holds a stretch of 0..255, and the mask
    // keeps to that: 256 becomes 0.
    if (horizontal >= 1) p.setHorizontalStretch(horizontal & 255);
    if (vertical >= 1) p.setVerticalStretch(vertical & 255);
    p.setHeightForWidth(height_for_width);
    w->setSizePolicy(p);
}

MainWindow* MainWindow::instance()
{
    return the_window;
}

MainWindow::MainWindow() : QMainWindow(nullptr)
{
    TraceGuard tg("MainWindow::construct");
    // Set first, so that code run while the pages and menus are built can already reach the window
    // through instance().
    the_window = this;
    place_window();
    setWindowIcon(guiicons::window_icon());
    QFont f = QApplication::font();
    f.setWeight(QFont::Normal);
    f.setItalic(false);
    f.setPixelSize(12);
    QApplication::setFont(f);
    // The order from here on is fixed: the actions connect to the page stack, buildpopups takes
    // the actions, buildbars takes the menus, and setbuttonstate needs the items of all three.
    pages = new PageStackWidget(this);
    setCentralWidget(pages);
    set_expanding(pages, 1, 1, false);
    buildactions();
    buildpopups();
    buildbars();
    setbuttonstate(0);
    set_title(QString("%1 %2").arg(version::product_name, version::version_number));
}

MainWindow::~MainWindow()
{
    // If a window made later has taken the pointer, it stays.
    if (the_window == this) the_window = nullptr;
}

// The stored place when it is usable, pulled back onto the first screen; the
// whole screen otherwise.
void MainWindow::place_window()
{
    TraceGuard tg("MainWindow::place_window");
    QRect screen(0, 0, 1024, 768);
    if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->geometry();
    // The largest size used, leaving room at the edges: 1903 by 1043 on a screen of 1920 by 1080.
    int dw = screen.width() - 1 - 16, dh = screen.height() - 1 - 36;
    int x = 10, y = 30, w = dw, h = dh;
    const config::record& r = config::settings();
    // A stored width of 100 or less counts as no place at all. On a screen of 1920 by 1080, x is
    // held to 10..1820 and y to 30..980, so a stored x of 2500 becomes 1820 and about a hundred
    // pixels of the window stay in reach. The width is held to 100..1903, the height to 100..1043.
    if (r.window_width > 100) {
        x = std::max(10, std::min(r.window_x, screen.width() - 1 - 99));
        y = std::max(30, std::min(r.window_y, screen.height() - 1 - 99));
        w = std::max(100, std::min(r.window_width, dw));
        h = std::max(100, std::min(r.window_height, dh));
    }
    setGeometry(x, y, w, h);
}

void MainWindow::buildactions()
{
    TraceGuard tg("MainWindow::buildactions");
    for (const action_row& row : action_table) {
        auto* a = new QAction(QString::fromUtf8(row.text), this);
        if (*row.keys) a->setShortcut(QKeySequence(QString::fromUtf8(row.keys)));
        if (*row.icon) a->setIcon(guiicons::icon(row.icon));
        std::string slot = row.slot;
        if (slot == "M:helpbutton")
            connect(a, &QAction::triggered, this, &MainWindow::helpbutton);
        else if (slot == "M:exitbutton")
            connect(a, &QAction::triggered, this, &MainWindow::exitbutton);
        else
            connect(a, &QAction::triggered, pages, [this, slot] {
                // The lambda has its own copy of the slot's name, since the loop's string is gone
                // when the action fires. The call is direct: the slot has run when triggered
                // returns.
                QMetaObject::invokeMethod(pages, slot.c_str(), Qt::DirectConnection);
            });
        actions[row.text] = a;
        // Every shortcut works while its menu is closed.
        addAction(a);
    }
    // Not in the table, having neither a shortcut nor a slot of the page stack, but stored with
    // the others because the Help menu looks it up there.
    auto* about = new QAction("About Tolvane", this);
    connect(about, &QAction::triggered, this, &MainWindow::aboutbutton);
    actions["About Tolvane"] = about;
}

void MainWindow::buildpopups()
{
    TraceGuard tg("MainWindow::buildpopups");
    // An item that begins with | makes a separator. One action may stand in several menus, as
    // "&View File" does, and is then enabled or disabled in all of them.
    auto add = [this](QMenu* m, std::initializer_list<const char*> items) {
        for (const char* it : items)
            if (*it == '|')
                m->addSeparator();
            else
                m->addAction(actions.at(it));
    };
    QMenu* file = new QMenu("&File", this);
    add(file, {"&New Script", "&Open File", "&Save Script", "Save &As...", "&Close", "|"});
    QMenu* import = file->addMenu("&Import...");
    import->addAction(actions.at("&DXF 2D"));
    add(file, {"&View File", "View Run &Log", "|", "E&xit"});
    QMenu* edit = new QMenu("&Edit", this);
    add(edit, {"&Undo\t", "|", "Cu&t", "&Copy", "&Paste", "&Delete", "|", "&Find", "|", "Font",
               "&Print Script"});
    // The signal comes each time before the menu shows, whether it is opened by a tool button or
    // by a right click in the editor.
    connect(edit, &QMenu::aboutToShow, pages, &PageStackWidget::buildeditmenu);
    QMenu* stop = new QMenu("&Stop", this);
    add(stop, {"Stop Now!", "Stop Step Cuts", "Stop Iteration", "Stop Grids", "Pause"});
    dumpbox = new QCheckBox("Dump for Restart", stop);
    // A menu holds actions only, so the check box goes in through a QWidgetAction, which owns it
    // from setDefaultWidget on.
    auto* dump = new QWidgetAction(stop);
    dump->setDefaultWidget(dumpbox);
    stop->addAction(dump);
    connect(stop, &QMenu::aboutToShow, pages, &PageStackWidget::buildstopmenu);
    connect(stop, &QMenu::aboutToHide, pages, &PageStackWidget::exitstopmenu);
    QMenu* controls = new QMenu("&Controls", this);
    add(controls, {"&Domain Review", "&Run Script", "Show &Editor", "Show &Plots"});
    QMenu* view = new QMenu("&View", this);
    add(view, {"&Next Frame", "&Back", "&Restart", "&Last Frame", "Select &Frame", "|", "&Movie",
               "&Export Movie", "Frame &Delay", "&Stop Movie", "|", "&View File"});
    connect(view, &QMenu::aboutToShow, pages, &PageStackWidget::buildviewmenu);
    QMenu* help = new QMenu("Help", this);
    add(help, {"&Help", "|", "About Tolvane"});
    menus = {{"File", file},         {"Edit", edit}, {"Stop", stop},
             {"Controls", controls}, {"View", view}, {"Help", help}};
    // This stops their shortcuts as well, since the shortcut of a disabled action does nothing.
    for (const char* a : movie_actions)
        actions.at(a)->setEnabled(false);
    QMenuBar* bar = menuBar();
    bar->addMenu(file);
    bar->addMenu(controls);
    // The three entries kept here are those setbuttonstate switches, and the only ones
    // menubar_item can find.
    bar_items["View"] = bar->addMenu(view);
    bar_items["Stop"] = bar->addMenu(stop);
    bar_items["Edit"] = bar->addMenu(edit);
    bar->addMenu(help);
    QFont bold = QApplication::font();
    bold.setWeight(QFont::Bold);
    bar->setFont(bold);
    // The bar stays hidden; the same menus open from the tool buttons made in buildbars.
    bar->hide();
}

// The button has no action of its own: InstantPopup opens the menu as soon as it is pressed. It
// shows the menu given, not a copy, so a change to the menu shows here too.
QToolButton* MainWindow::addmenupopup(QToolBar* bar, const char* text, QMenu* m, const char* tip)
{
    auto* b = new QToolButton(bar);
    b->setObjectName(text);
    b->setText(QString::fromUtf8(text));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setMenu(m);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setToolTip(QString::fromUtf8(tip));
    bar->addWidget(b);
    return b;
}

void MainWindow::buildbars()
{
    TraceGuard tg("MainWindow::buildbars");
    QToolBar* menubar = addToolBar("Menu");
    menubar->setObjectName("actions");
    // An unknown name in menus[...] would add an empty entry instead of failing, so the names must
    // be those buildpopups has stored.
    addmenupopup(menubar, "&File", menus["File"], "Open Script");
    addmenupopup(menubar, "&Controls", menus["Controls"], "Controls");
    addmenupopup(menubar, "&View", menus["View"], "View Stored Graphics");
    stopdrop = addmenupopup(menubar, "&Stop", menus["Stop"], " Stop Execution");
    editdrop = addmenupopup(menubar, "&Edit", menus["Edit"], "Edit Controls");
    addmenupopup(menubar, "Help", menus["Help"], "Help");
    QToolBar* bar = addToolBar("Actions");
    bar->setObjectName("actions");
    for (const char* a :
         {"&New Script", "&Open File", "&Save Script", "Save &As...", "&Print Script"})
        bar->addAction(actions.at(a));
    bar->addSeparator();
    bar->addAction(actions.at("&Domain Review"));
    bar->addAction(actions.at("&Run Script"));
    // A second way to the Stop menu. It is kept in a member, like stopdrop, because setbuttonstate
    // has to switch both.
    stoptool = new QToolButton(bar);
    stoptool->setObjectName("Stop");
    stoptool->setIcon(guiicons::icon("stop"));
    stoptool->setMenu(menus["Stop"]);
    stoptool->setPopupMode(QToolButton::InstantPopup);
    stoptool->setToolTip(" Stop Execution");
    bar->addWidget(stoptool);
    bar->addSeparator();
    for (const char* a : {"Show &Editor", "Show &Plots", "&Help"})
        bar->addAction(actions.at(a));
    // The menus live in these bars: nothing may hide them.
    for (QToolBar* b : {menubar, bar}) {
        b->toggleViewAction()->setEnabled(false);
        b->toggleViewAction()->setVisible(false);
    }
}

// QMainWindow asks here for the menu it shows on a right click on its bars; with null it shows
// none.
QMenu* MainWindow::createPopupMenu()
{
    return nullptr; // no menu of bars to hide
}

// The text must be the one in the table, & included. An unknown text gives null, so the caller has
// to check.
QAction* MainWindow::action(const char* text) const
{
    auto it = actions.find(text);
    return it == actions.end() ? nullptr : it->second;
}

QMenu* MainWindow::menu(const char* name) const
{
    auto it = menus.find(name);
    return it == menus.end() ? nullptr : it->second;
}

QAction* MainWindow::menubar_item(const char* name) const
{
    auto it = bar_items.find(name);
    return it == bar_items.end() ? nullptr : it->second;
}

// Each bit stands for a fixed group of controls. 69 is 64 + 4 + 1: it enables Print Script, Show
// Editor, Run Script and Domain Review and disables the other controls listed here.
void MainWindow::setbuttonstate(int word)
{
    TraceGuard tg("MainWindow::setbuttonstate");
    // A repeated word does nothing, so a state set elsewhere on one of these controls stays until
    // a different word comes.
    if (word == last_word) return;
    auto on = [word](int bit) { return (word & bit) != 0; };
    actions.at("&Run Script")->setEnabled(on(1));
    actions.at("&Domain Review")->setEnabled(on(1));
    // Stop can be opened from three places, which must agree. Only the way to the menu is
    // switched; the actions in it keep their own state.
    bar_items.at("Stop")->setEnabled(on(2));
    stopdrop->setEnabled(on(2));
    stoptool->setEnabled(on(2));
    actions.at("Show &Editor")->setEnabled(on(4));
    actions.at("Show &Plots")->setEnabled(on(8));
    bar_items.at("Edit")->setEnabled(on(16));
    editdrop->setEnabled(on(16));
    bar_items.at("View")->setEnabled(on(32));
    actions.at("&Print Script")->setEnabled(on(64));
    actions.at("&Save Script")->setEnabled(on(128));
    actions.at("Save &As...")->setEnabled(on(128));
    last_word = word;
}

void MainWindow::set_title(const QString& text)
{
    setWindowTitle(text);
}

void MainWindow::aboutbutton()
{
    TraceGuard tg("MainWindow::aboutbutton");
    // The box may not exist, as in exitbutton and resizeEvent; then nothing is shown.
    if (!about_box) return;
    about_box->settexts();
    about_box->centre();
    about_box->show();
    about_box->raise();
}

// The help is the guide beside the program, shown in the help window.
void MainWindow::helpbutton()
{
    TraceGuard tg("MainWindow::helpbutton");
    const QString name = HelpWindow::help_path();
    // Made at the first call and kept as a child of this window; later calls use it again and only
    // read the file anew.
    if (!help_window) help_window = new HelpWindow(this);
    if (!help_window->show_file(name)) {
        const std::string text = ("The help file " + name + " cannot be read.").toStdString();
        Dialog::warningmsg("Help", text.c_str());
    }
}

void MainWindow::exitbutton()
{
    TraceGuard tg("MainWindow::exitbutton");
    if (about_box) about_box->hide();
    // Nothing is closed here. The task waits in the list until it is taken from there, so the
    // caller must not expect the window to be gone on return.
    TaskList::push(tasks::close_all{}, nullptr);
}

void MainWindow::moveEvent(QMoveEvent* e)
{
    QMainWindow::moveEvent(e);
    // Changes the settings in memory only; nothing is written to disk here.
    config::settings().window_x = x();
    config::settings().window_y = y();
}

void MainWindow::resizeEvent(QResizeEvent* e)
{
    config::settings().window_width = width();
    config::settings().window_height = height();
    QMainWindow::resizeEvent(e);
    // Keeps an open About box in the middle when the window changes its size.
    if (about_box) about_box->centre();
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    // Refusing the event keeps the window open while the task waits. The close button of the title
    // bar thus takes the same way as Exit.
    e->ignore();
    exitbutton();
}
