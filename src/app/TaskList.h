// TaskList: the process-wide queue of numbered tasks that other threads hand
// to the GUI thread, the only road from a worker to the windows. A poster
// either queues and goes on, or queues with a semaphore and waits until the
// GUI thread has run the task. The queue owns its entries; the objects they
// name are borrowed. Without windows the GUI thread drains it in its own loop
// (wait_for_tasks, then task_loop).
#pragma once

#include <cstdint>

class Semaphore;

struct TaskEntry
{
    std::int32_t code = 0;
    std::int32_t a = 0;
    std::int32_t b = 0;
    void* object = nullptr;    // borrowed
    void* p1 = nullptr;        // borrowed, or handed over as the task says
    void* p2 = nullptr;        // borrowed
    Semaphore* done = nullptr; // borrowed: signalled after the task has run
    bool from_gui = false;
};

namespace TaskList {
// Task codes used by the run.
enum : int {
    save_file = 3,
    close_job = 8,
    edit_mode = 9,
    close_all = 11,
    explode_pane = 12,
    create_panel = 14,
    hide_tab = 16,
    display_group = 17,
    display_all = 18,
    clear_panel = 22,
    batch_job = 30,
    run_state = 31,
    parse_error = 33,
    resize_panel = 35,
    set_caption = 36,
    barrier = 41
};

// Any thread; returns the count after the push.
int push(int code, void* object, int a, void* p1, int b, void* p2, Semaphore* done);
// Queues without waiting; on the GUI thread the task runs at once instead.
void post(int code, void* object, int a, void* p1, int b, void* p2);
// Pushes and waits until the GUI thread has run the task; on the GUI thread
// the task runs at once instead.
void push_wait(int code, void* object, int a, void* p1, int b, void* p2);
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
// window_task runs the codes whose handlers are windows and returns false
// for a code it does not know.
struct window_side
{
    void (*wake)() = nullptr;
    void (*pump)() = nullptr;
    bool (*window_task)(const TaskEntry& e) = nullptr;
};
void set_window_side(const window_side& side);
} // namespace TaskList
