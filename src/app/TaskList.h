// TaskList: the process-wide queue of tasks that other threads hand
// to the GUI thread, the only road from a worker to the windows. A poster
// either queues and goes on, or queues with a semaphore and waits until the
// GUI thread has run the task. The queue owns its entries; the objects they
// name are borrowed. Without windows the GUI thread drains it in its own loop
// (wait_for_tasks, then task_loop).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

class PageJob;
class PDEPanel;
class PDEPage;
class PDEThread;
class Semaphore;
class SidePanel;
class Thrower;

// The tasks the engine's side posts, each with its own fields (pointers
// borrowed), and the number it has in the GUI thread's table.
namespace tasks {
struct save_file // the editor of the file path (job null), else the job's editor
{
    PageJob* job;
    const char* path;
};
struct close_job // once the job's thread has finished
{
    PageJob* job;
    PDEThread* thread;
};
struct edit_mode
{
    PageJob* job;
    int bits;
};
struct close_all
{
};
struct explode_pane
{
    PDEPanel* panel;
    int pane;
};
struct create_panel
{
    PDEPanel* panel;
    int panes;
    bool own_lists;
};
struct hide_tab
{
    PageJob* job;
};
struct display_group // the group stays on the waiting poster's stack
{
    PDEPanel* panel;
    const std::vector<int>* group;
};
struct display_all
{
    PDEPanel* panel;
};
struct clear_panel
{
    PDEPanel* panel;
    bool flag;
};
struct batch_job // a batch child job for the script path, of the parent's run
{
    const char* path;
    PDEThread* parent;
};
struct run_state
{
    PageJob* job;
    int running;
};
struct parse_error
{
    PDEPage* page;
    const Thrower* where;
    const char* message;
};
struct resize_panel
{
    SidePanel* panel;
};
struct set_caption // owns its text
{
    PDEPanel* panel;
    int pane;
    std::string text;
};
struct barrier // nothing: a waiting poster knows its earlier tasks have run
{
};
// A task of the windows' table by its number and fields; a number the table
// does not hold is refused ("Illegal Task").
struct window
{
    int code;
    void* object;
    int a;
    void* p1;
};
} // namespace tasks

using task = std::variant<tasks::save_file, tasks::close_job, tasks::edit_mode, tasks::close_all,
                          tasks::explode_pane, tasks::create_panel, tasks::hide_tab,
                          tasks::display_group, tasks::display_all, tasks::clear_panel,
                          tasks::batch_job, tasks::run_state, tasks::parse_error,
                          tasks::resize_panel, tasks::set_caption, tasks::barrier, tasks::window>;

struct TaskEntry
{
    task what = tasks::barrier{};
    Semaphore* done = nullptr; // borrowed: signalled after the task has run
    bool from_gui = false;
    // The task's number in the GUI thread's table.
    int code() const;
};

namespace TaskList {
// Any thread; returns the count after the push.
int push(task t, Semaphore* done);
// Queues without waiting; on the GUI thread the task runs at once instead.
void post(task t);
// Pushes and waits until the GUI thread has run the task; on the GUI thread
// the task runs at once instead.
void push_wait(task t);
// GUI thread only.
bool pull(TaskEntry& out);
void task_loop();
// Blocks until the queue holds a task or ms milliseconds have passed; true
// when a task is waiting.
bool wait_for_tasks(int ms);
int count();
// Runs one entry (GUI thread); exceptions are reported, never passed on.
void run_task(const TaskEntry& e);

// The windows' part of the queue (none without windows). wake is called by
// the poster whose push made the queue non-empty (any thread: it must only
// post an event that ends the GUI thread's wait); pump lets the toolkit
// handle its pending events, on the GUI thread, before each task of a drain;
// window_task runs the tasks whose handlers are windows (save_file and the
// window tasks) and returns false for one it does not know.
struct window_side
{
    void (*wake)() = nullptr;
    void (*pump)() = nullptr;
    bool (*window_task)(const TaskEntry& e) = nullptr;
};
void set_window_side(const window_side& side);
} // namespace TaskList
