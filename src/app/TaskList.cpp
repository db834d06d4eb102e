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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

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
void run_here(int code, void* object, int a, void* p1, int b, void* p2)
{
    TaskEntry e;
    e.code = code;
    e.a = a;
    e.b = b;
    e.object = object;
    e.p1 = p1;
    e.p2 = p2;
    e.from_gui = true;
    TaskList::run_task(e);
}
} // namespace

int TaskList::push(int code, void* object, int a, void* p1, int b, void* p2, Semaphore* done)
{
    TraceGuard tg("TaskList::push");
    queue& q = the_queue();
    TaskEntry e;
    e.code = code;
    e.a = a;
    e.b = b;
    e.object = object;
    e.p1 = p1;
    e.p2 = p2;
    e.done = done;
    e.from_gui = on_gui_thread();
    int n;
    {
        MutexGuard guard(&q.lock, "Tasklist:push");
        q.entries.push_back(e);
        n = static_cast<int>(q.entries.size());
    }
    if (n == 1) {
        {
            std::lock_guard<std::mutex> wl(q.wake_lock);
            q.wake.notify_all();
        }
        if (auto wake = wake_hook.load()) wake();
    }
    return n;
}

void TaskList::post(int code, void* object, int a, void* p1, int b, void* p2)
{
    TraceGuard tg("TaskList::post");
    if (!on_gui_thread()) {
        push(code, object, a, p1, b, p2, nullptr);
        return;
    }
    run_here(code, object, a, p1, b, p2);
}

void TaskList::push_wait(int code, void* object, int a, void* p1, int b, void* p2)
{
    TraceGuard tg("TaskList::push_wait");
    if (on_gui_thread()) {
        run_here(code, object, a, p1, b, p2);
        return;
    }
    Semaphore done(1);
    push(code, object, a, p1, b, p2, &done);
    done.wait();
}

bool TaskList::pull(TaskEntry& out)
{
    TraceGuard tg("TaskList::pull");
    queue& q = the_queue();
    MutexGuard guard(&q.lock, "Tasklist:pull");
    if (q.entries.empty()) return false;
    out = q.entries.front();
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
    return q.wake.wait_for(wl, std::chrono::milliseconds(ms), [] { return count() > 0; });
}

void TaskList::task_loop()
{
    TraceGuard tg("TaskList::task_loop");
    TaskEntry e;
    pump_events();
    while (count() > 0) {
        pump_events();
        if (!pull(e)) continue;
        run_task(e);
        if (e.done && !e.from_gui) e.done->signal();
    }
}

void TaskList::run_task(const TaskEntry& e)
{
    TraceGuard tg("TaskList::run_task");
    try {
        PageStack* stack = PageStack::instance();
        auto* job = static_cast<PageJob*>(e.object);
        auto* panel = static_cast<PDEPanel*>(e.object);
        switch (e.code) {
        case close_job:
            if (stack) stack->GUIclosejob(job, static_cast<PDEThread*>(e.p1));
            break;
        case edit_mode:
            if (stack) stack->GUIeditmode(job, e.a);
            break;
        case close_all:
            if (stack) stack->GUIexit();
            break;
        case explode_pane:
            panel->explode(e.a);
            break;
        case create_panel:
            panel->GUIcreateplotpanel(e.a, e.b != 0);
            break;
        case hide_tab:
            if (stack) stack->GUIhidetab(job);
            break;
        case display_group:
            panel->displayplotgroup(*static_cast<const std::vector<int>*>(e.p1));
            break;
        case display_all:
            panel->displayall();
            break;
        case clear_panel:
            panel->clearplotpanel(e.a > 0);
            break;
        case batch_job:
            if (stack)
                stack->GUIbatchjob(static_cast<const char*>(e.object),
                                   static_cast<PDEThread*>(e.p1));
            break;
        case run_state:
            if (stack) stack->GUIrunstate(job, e.a);
            break;
        case parse_error:
            static_cast<PDEPage*>(e.object)->GUIcatch_parserror(static_cast<const Thrower*>(e.p1),
                                                                static_cast<const char*>(e.p2));
            break;
        case resize_panel:
            static_cast<SidePanel*>(e.object)->GUIresize();
            break;
        case set_caption: {
            std::unique_ptr<std::string> text(static_cast<std::string*>(e.p1)); // handed over
            panel->setcaption(e.a, text->c_str());
            break;
        }
        case barrier:
            break;
        default:
            if (auto window_task = window_hook.load())
                if (window_task(e)) break;
            // Codes whose windows do not exist here run as nothing; unknown ones are refused.
            if (e.code < 1 || e.code > 44 || e.code == 15 || e.code == 26 || e.code == 27 ||
                e.code == 32 || e.code == 37)
                Dialog::infomsg(nullptr, "Illegal Task");
            break;
        }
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
