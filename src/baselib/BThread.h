// BThread: the base of every program thread. It owns a slot of the thread
// table from construction to destruction and runs on a pthread with a large
// stack, so that the traceback limit, not the native stack, stops runaway
// recursion.
#pragma once

#include <cstdio>
#include <exception>
#include <pthread.h>

class threadinfo;

class BThread
{
public:
    static constexpr std::size_t stack_bytes = 32u << 20;

    BThread(FILE* dbf, FILE* log);
    virtual ~BThread();
    BThread(const BThread&) = delete;
    BThread& operator=(const BThread&) = delete;

    // Work that a thread's own records need done by the thread itself when its
    // run ends (a subsystem freeing the per-thread set it made on first use).
    // Hooks run in the order added, on every way out of the run; at most
    // max_exit_hooks, and adding one twice keeps one.
    using exit_hook = void (*)();
    static constexpr int max_exit_hooks = 8;
    static void add_exit_hook(exit_hook hook);
    // Runs the hooks in the calling thread (also at the end of a thread that
    // was not started through BThread but made such sets).
    static void run_exit_hooks();

    void start();
    void wait(); // no time limit
    int get_slot() const { return slot; }

protected:
    virtual void run();
    virtual void xrun() = 0;

private:
    static void* entry(void* self);
    void report_escape(std::exception_ptr escaped); // logs an exception that ended xrun
    int slot;
    threadinfo* record; // owned through the thread table
    pthread_t handle{};
    bool started = false;
};
