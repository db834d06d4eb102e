/*
 * Carries tasks from any thread to the GUI thread through one mutex-guarded list and runs them
 * there. A poster off the GUI thread goes through push(), which wakes the GUI thread when the list
 * was empty; post() and push_wait() called on the GUI thread skip the list and run the task
 * directly. wait_for_tasks() blocks until work arrives, then task_loop() pulls entries oldest
 * first, hands them to run_task() and signals a waiting poster. run_task() tries the page and
 * panel handlers before the window hook.
 */
#include "app/TaskList.h"

#include "app/PDEPage.h"
#include "app/PDEPanel.h"
#include "app/PageStack.h"
#include "app/SidePanel.h"
#include "baselib/Dialog.h"
#include "baselib/Mutex.h"
#include "baselib/Semaphore.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

// Two locks share the work: lock guards entries, while wake_lock serves only the condition
// variable. wait_for_tasks() takes lock while holding wake_lock, so code that holds lock must not
// go on to take wake_lock.
struct queue
{
    Mutex lock;
    std::vector<TaskEntry> entries; // oldest first
    // The wake-up of the GUI thread's wait when the queue becomes non-empty.
    std::mutex wake_lock;
    std::condition_variable wake;
};

std::atomic<void (*)()> wake_hook{nullptr};
std::atomic<void (*)()> pump_hook{nullptr};
std::atomic<bool (*)(const TaskEntry&)> window_hook{nullptr};

void pump_events()
{
    if (auto pump = pump_hook.load()) pump();
}

queue& the_queue()
{
    static queue q; // made on first use, by whichever thread posts first
    return q;
}

bool on_gui_thread()
{
    return threadinfo::is_slot(thread_table.gui_slot);
}

void report_task_error(const rt_exception& e)
{
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "TaskList Catches rt_exception (%d,%p,%p) (dbf=%p)\n", e.code,
                  static_cast<const void*>(e.errmsg.c_str()),
                  static_cast<const void*>(e.tracelist.c_str()),
                  static_cast<const void*>(threadinfo::current()->dbf));
    text += line;
    std::snprintf(line, sizeof line, "errmsg=%p  tracelist=%p\n",
                  static_cast<const void*>(e.errmsg.c_str()),
                  static_cast<const void*>(e.tracelist.c_str()));
    text += line;
    if (!e.errmsg.empty()) text += "errmsg: " + e.errmsg + "\n";
    if (!e.tracelist.empty()) text += "Trace: " + e.tracelist + "\n";
    Dialog::errormsg("Error", text.c_str());
}

// A task asked for on the GUI thread runs there at once.
void run_here(task t)
{
    // The list is not touched, so this task overtakes entries still waiting there. No semaphore is
    // set, because the caller resumes only after the task has run.
    TaskEntry e;
    e.what = std::move(t);
    e.from_gui = true;
    TaskList::run_task(e);
}

// The numbers of the tasks in the order of the variant; the window tasks
// carry their own.
constexpr int task_codes[] = {3, 8, 9, 11, 12, 14, 16, 17, 18, 22, 30, 31, 33, 35, 36, 41};
// Catches a task type added without its number: 16 numbers and the window type make the 17
// alternatives. It cannot catch a wrong order, which would give tasks each other's numbers.
static_assert(std::size(task_codes) + 1 == std::variant_size_v<task>);

// A number the windows' table does not hold.
bool refused_code(int code)
{
    return code < 1 || code > 44 || code == 15 || code == 26 || code == 27 || code == 32 ||
           code == 37;
}

// Merges the lambdas into one visitor by inheriting each one's call operator, so a task type
// without a handler stops the build.
template <class... F> struct overloaded : F...
{
    using F::operator()...;
};
template <class... F> overloaded(F...) -> overloaded<F...>;

// The tasks whose handlers are the page stack's and the panels'; false for
// the windows' ones.
bool run_app_task(const task& t)
{
    // A missing page stack still counts as handled: the task is dropped, and true keeps it from
    // the window hook.
    PageStack* stack = PageStack::instance();
    return std::visit(overloaded{
                          [&](const tasks::close_job& k) {
                              if (stack) stack->GUIclosejob(k.job, k.thread);
                              return true;
                          },
                          [&](const tasks::edit_mode& k) {
                              if (stack) stack->GUIeditmode(k.job, k.bits);
                              return true;
                          },
                          [&](const tasks::close_all&) {
                              if (stack) stack->GUIexit();
                              return true;
                          },
                          [](const tasks::explode_pane& k) {
                              k.panel->explode(k.pane);
                              return true;
                          },
                          [](const tasks::create_panel& k) {
                              k.panel->GUIcreateplotpanel(k.panes, k.own_lists);
                              return true;
                          },
                          [&](const tasks::hide_tab& k) {
                              if (stack) stack->GUIhidetab(k.job);
                              return true;
                          },
                          [](const tasks::display_group& k) {
                              k.panel->displayplotgroup(*k.group);
                              return true;
                          },
                          [](const tasks::display_all& k) {
                              k.panel->displayall();
                              return true;
                          },
                          [](const tasks::clear_panel& k) {
                              k.panel->clearplotpanel(k.flag);
                              return true;
                          },
                          [&](const tasks::batch_job& k) {
                              if (stack) stack->GUIbatchjob(k.path, k.parent);
                              return true;
                          },
                          [&](const tasks::run_state& k) {
                              if (stack) stack->GUIrunstate(k.job, k.running);
                              return true;
                          },
                          [](const tasks::parse_error& k) {
                              k.page->GUIcatch_parserror(k.where, k.message);
                              return true;
                          },
                          [](const tasks::resize_panel& k) {
                              k.panel->GUIresize();
                              return true;
                          },
                          [](const tasks::set_caption& k) {
                              k.panel->setcaption(k.pane, k.text.c_str());
                              return true;
                          },
                          [](const tasks::barrier&) { return true; },
                          [](const tasks::save_file&) { return false; },
                          [](const tasks::window&) { return false; },
                      },
                      t);
}
} // namespace

int TaskEntry::code() const
{
    // A window task has its own number; the rest look theirs up by position, so close_job at index
    // 1 gives 8.
    if (const auto* w = std::get_if<tasks::window>(&what)) return w->code;
    return task_codes[what.index()];
}

int TaskList::push(task t, Semaphore* done)
{
    TraceGuard tg("TaskList::push");
    queue& q = the_queue();
    TaskEntry e;
    e.what = std::move(t);
    e.done = done;
    e.from_gui = on_gui_thread();
    int n;
    {
        MutexGuard guard(&q.lock, "Tasklist:push");
        q.entries.push_back(std::move(e));
        n = static_cast<int>(q.entries.size());
    }
    // A count of 1 means the list was empty, so only this poster wakes the GUI thread; later ones
    // find a wake-up already given.
    if (n == 1) {
        {
            // Taking wake_lock closes a gap: a waiter that saw an empty list holds this lock until
            // it is blocked, so the notification cannot fall between its check and its sleep.
            std::lock_guard<std::mutex> wl(q.wake_lock);
            q.wake.notify_all();
        }
        if (auto wake = wake_hook.load()) wake();
    }
    return n;
}

void TaskList::post(task t)
{
    TraceGuard tg("TaskList::post");
    if (!on_gui_thread()) {
        push(std::move(t), nullptr);
        return;
    }
    run_here(std::move(t));
}

void TaskList::push_wait(task t)
{
    TraceGuard tg("TaskList::push_wait");
    // The GUI thread drains the list itself, so waiting here for its own entry would block
    // forever.
    if (on_gui_thread()) {
        run_here(std::move(t));
        return;
    }
    Semaphore done(1);
    push(std::move(t), &done);
    done.wait();
}

bool TaskList::pull(TaskEntry& out)
{
    TraceGuard tg("TaskList::pull");
    queue& q = the_queue();
    MutexGuard guard(&q.lock, "Tasklist:pull");
    if (q.entries.empty()) return false;
    // The entry is moved out and the lock dropped on return, so the task runs unlocked and may
    // push further tasks.
    out = std::move(q.entries.front());
    q.entries.erase(q.entries.begin());
    return true;
}

int TaskList::count()
{
    TraceGuard tg("TaskList::count");
    queue& q = the_queue();
    MutexGuard guard(&q.lock, "Tasklist:pull");
    return static_cast<int>(q.entries.size());
}

bool TaskList::wait_for_tasks(int ms)
{
    TraceGuard tg("TaskList::wait_for_tasks");
    queue& q = the_queue();
    std::unique_lock<std::mutex> wl(q.wake_lock);
    // Rechecks the count after every wake-up, so a spurious one does not end the wait; on timeout
    // the result is one last check.
    return q.wake.wait_for(wl, std::chrono::milliseconds(ms), [] { return count() > 0; });
}

void TaskList::task_loop()
{
    TraceGuard tg("TaskList::task_loop");
    TaskEntry e;
    pump_events();
    while (count() > 0) {
        pump_events();
        // Handling events can itself drain the list, so the count tested above may be out of date.
        if (!pull(e)) continue;
        run_task(e);
        // Comes after the run, since the poster may free its semaphore and the objects the task
        // borrows as soon as it wakes.
        if (e.done && !e.from_gui) e.done->signal();
    }
}

void TaskList::run_task(const TaskEntry& e)
{
    TraceGuard tg("TaskList::run_task");
    // An exception from a handler ends in this function, so task_loop() goes on to signal the
    // poster even when the task failed.
    try {
        if (run_app_task(e.what)) return;
        // save_file and window tasks get here. With no hook, save_file does nothing, its number 3
        // being a valid one, while a window task numbered 15 brings up the refusal.
        if (auto window_task = window_hook.load())
            if (window_task(e)) return;
        // Tasks whose windows do not exist here run as nothing; unknown ones are refused.
        if (refused_code(e.code())) Dialog::infomsg(nullptr, "Illegal Task");
    } catch (const rt_exception& ex) {
        report_task_error(ex);
    } catch (...) {
        std::printf("Task_loop Caught exception!\n");
        const char* trace = threadinfo::current()->stack->traceback_n(10);
        std::printf("%s", trace);
        std::fflush(stdout);
        std::string text = std::string("Unknown exception in Task_loop\n") + trace + "\n";
        Dialog::errormsg("Error", text.c_str());
    }
}

void TaskList::set_window_side(const window_side& side)
{
    TraceGuard tg("TaskList::set_window_side");
    wake_hook.store(side.wake);
    pump_hook.store(side.pump);
    window_hook.store(side.window_task);
}
