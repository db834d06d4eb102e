/*
 * Joins the task queue to Qt and owns the application and the main window. connect_queue hands the
 * queue three callbacks: wake posts an event that ends the wait in process_events, pump handles
 * events that are already waiting, and window_task carries out the tasks that need the windows.
 * create_gui calls it once the application exists and before the main window is built, and the
 * destructor takes the callbacks back first.
 */
#include "gui/QtShell.h"

#include "app/TaskList.h"
#include "app/configfile.h"
#include "baselib/TraceGuard.h"
#include "gui/About.h"
#include "gui/DialogHandler.h"
#include "gui/EditPage.h"
#include "gui/MainWindow.h"
#include "gui/PageStackWidget.h"
#include "problem/ccontrol.h"

#include <QApplication>
#include <QEvent>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <variant>

namespace {

// The object whose only event is the wake-up of the GUI thread's wait.
class TaskTrigger : public QObject
{
public:
    static constexpr int wake_event = QEvent::User + 1001;

protected:
    // Nothing to do here: the arrival of the event is what ends the wait.
    void customEvent(QEvent*) override {}
};

TaskTrigger* trigger()
{
    // Qt delivers posted events in the thread that created the receiver, so the first call must
    // come from the GUI thread. The object is never deleted.
    static TaskTrigger* t = new TaskTrigger();
    return t;
}

void wake()
{
    // postEvent may be called from any thread, and Qt deletes the event after delivery.
    QCoreApplication::postEvent(trigger(),
                                new QEvent(static_cast<QEvent::Type>(TaskTrigger::wake_event)));
}

void pump()
{
    // Returns as soon as no events are left, or after about 3000 ms if they keep coming; it does
    // not wait for new ones.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 3000);
}

// The tasks whose handlers are the windows'.
bool window_task(const TaskEntry& e)
{
    // The result tells whether the task was handled here; without a main window no task is.
    MainWindow* w = MainWindow::instance();
    if (!w) return false;
    PageStackWidget* s = w->stack();
    if (const auto* save = std::get_if<tasks::save_file>(&e.what)) {
        // A path without a job names a file to save directly; otherwise the job's editor saves, if
        // it has one.
        if (!save->job && save->path) {
            s->save_modified(QString::fromUtf8(save->path));
            return true;
        }
        std::printf("SaveFile\n");
        if (s->editor(save->job)) s->editor(save->job)->save();
        return true;
    }
    const auto* t = std::get_if<tasks::window>(&e.what);
    if (!t) return false;
    // The cast holds only for the codes whose object is a job; code 19 carries a widget and casts
    // the object anew.
    auto* job = static_cast<PageJob*>(t->object);
    switch (t->code) {
    case 1:
        s->newfile();
        return true;
    case 2:
        s->openfile(t->a);
        return true;
    case 4:
        // saveasfile takes no job, so the task's job is shown first; a null job leaves the current
        // page in front.
        if (job) s->showjob(job);
        s->saveasfile();
        return true;
    case 5:
        if (job) s->showjob(job);
        s->closefile();
        return true;
    case 6:
        s->viewfile();
        return true;
    case 7:
        PageStack::runjob(job, t->a);
        return true;
    case 10:
        if (job) {
            // The state is kept with the job in any case, but the window's buttons change only
            // while that job is the current one.
            job->buttons = static_cast<std::uint32_t>(t->a);
            if (s->current() == job) w->setbuttonstate(t->a);
        }
        return true;
    case 19:
        if (auto* widget = static_cast<QWidget*>(t->object)) widget->repaint();
        return true;
    case 29:
        s->buildstopmenu();
        return true;
    default:
        return false;
    }
}

} // namespace

QtShell::QtShell() = default;

QtShell::~QtShell()
{
    // An empty set of callbacks replaces ours before the main window is destroyed, so the queue no
    // longer calls into it.
    TaskList::set_window_side(TaskList::window_side());
    DialogHandler::uninstall();
    main.reset();
}

void QtShell::connect_queue()
{
    TaskList::window_side side;
    side.wake = wake;
    side.pump = pump;
    side.window_task = window_task;
    TaskList::set_window_side(side);
    // Creates the receiver now, in this thread, before another thread can be the first to call
    // wake.
    trigger();
    DialogHandler::install();
}

bool QtShell::create_gui(int& argc, char** argv)
{
    TraceGuard tg("QtShell::create_gui");
    if (!QApplication::instance()) {
        // Without a display the toolkit would end the process: say so instead.
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
            !std::getenv("QT_QPA_PLATFORM"))
            return false;
        // QApplication keeps a reference to the count, so it must be a member and not a local.
        arg_count = argc;
        app = std::make_unique<QApplication>(arg_count, argv);
    }
    // installTranslator does not take ownership; static objects outlive the installation.
    static QTranslator qt_translation, own_translation;
    QString locale = QLocale::system().name();
    if (qt_translation.load("qt_" + locale, ".")) QApplication::installTranslator(&qt_translation);
    if (own_translation.load("myapp_" + locale, "."))
        QApplication::installTranslator(&own_translation);
    connect_queue();
    // The status font starts as the toolkit's own unless the settings name one.
    config::font_spec& status = config::settings().status_font;
    // Must be settled before the side panel first uses its status font, which is built once from
    // this setting.
    if (status.family.empty()) status.family = QApplication::font().family().toStdString();
    main = std::make_unique<MainWindow>();
    auto* about = new About(main.get(), "About", 480, 200);
    about->hide();
    main->set_about(about);
    // In auto mode the window exists, so window tasks still work, but it is not shown.
    if (!ccontrol::auto_mode) {
        if (ccontrol::minimized)
            main->showMinimized();
        else
            main->show();
    }
    return true;
}

void QtShell::process_events()
{
    // Blocks until an event arrives; another thread ends the wait through wake.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

PageJob* QtShell::open_drawing(const char* path, bool& converted)
{
    TraceGuard tg("QtShell::open_drawing");
    MainWindow* w = MainWindow::instance();
    // Without a window the result is null and converted keeps the caller's value.
    return w && w->stack() ? w->stack()->open_path(QString::fromUtf8(path), &converted) : nullptr;
}

void QtShell::show_about(bool show)
{
    if (!main || !main->about()) return;
    if (show)
        main->aboutbutton();
    else
        main->about()->hide();
}
