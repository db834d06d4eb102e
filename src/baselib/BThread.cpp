#include "baselib/BThread.h"

#include "baselib/TraceGuard.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

namespace {

// Clears the slot's thread id when a run ends, also when it ends by an exception.
struct unbind_at_exit
{
    int slot;
    ~unbind_at_exit() { threadinfo::unbind_current(slot); }
};

// Where a thread reports an exception that ended its run.
FILE* report_stream()
{
    FILE* dbf = threadinfo::current()->dbf;
    return dbf ? dbf : stderr;
}

// Constant-initialised, so hooks added during static initialisation are kept
// whatever the order of initialisation.
std::atomic<BThread::exit_hook> exit_hooks[BThread::max_exit_hooks];

} // namespace

void BThread::add_exit_hook(exit_hook hook)
{
    for (auto& slot_hook : exit_hooks) {
        exit_hook empty = nullptr;
        if (slot_hook.compare_exchange_strong(empty, hook) || empty == hook) return;
    }
    rt_exception::raise_uncle_fmt("BThread: more than %d thread-exit hooks", max_exit_hooks);
}

void BThread::run_exit_hooks()
{
    for (auto& slot_hook : exit_hooks) {
        exit_hook hook = slot_hook.load();
        if (!hook) return;
        try {
            hook();
        } catch (...) {
            std::fputs("BThread: a thread-exit hook failed\n", report_stream());
        }
    }
}

BThread::BThread(FILE* dbf, FILE* log)
{
    TraceGuard tg("BThread::constructor");
    slot = threadinfo::create_slot(dbf, log);
    record = threadinfo::record(slot);
}

BThread::~BThread()
{
    TraceGuard tg("BThread::destructor");
    if (started) {
        // The owner should have waited; never leave a running thread without its slot.
        pthread_join(handle, nullptr);
        started = false;
    }
    threadinfo::release_slot(slot);
}

void BThread::start()
{
    TraceGuard tg("BThread::start");
    if (started) rt_exception::raise_uncle_fmt("Thread in slot %d started twice", slot);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) rc = pthread_create(&handle, &attr, &BThread::entry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        char where[32]; // not the message buffer: the raiser formats into that
        std::snprintf(where, sizeof where, "slot %d", slot);
        errno = rc;
        rt_exception::raise_system("Start thread", where);
    }
    started = true;
}

void BThread::wait()
{
    TraceGuard tg("BThread::wait");
    if (!started) return;
    int rc = pthread_join(handle, nullptr);
    if (rc != 0)
        rt_exception::raise_uncle_fmt("Wait for thread in slot %d failed: %s", slot,
                                      std::strerror(rc));
    started = false;
}

void* BThread::entry(void* self)
{
    // Nothing may leave a thread's entry: an escaping exception would end the process.
    try {
        static_cast<BThread*>(self)->run();
    } catch (...) {
        std::fputs("BThread: exception escaped the thread's run\n", stderr);
    }
    return nullptr;
}

// The guard is declared after the binding: until then this thread would
// resolve to slot 0 and push onto the GUI thread's stack.
void BThread::run()
{
    threadinfo::bind_current(slot);
    unbind_at_exit unbind{slot};
    TraceGuard tg("BThread::run");
    platform::thread_fp_setup(); // floating-point traps of this thread
    try {
        xrun();
    } catch (...) {
        report_escape(std::current_exception());
    }
    // Per-thread sets made on first use end with their thread; freed here, by
    // the thread itself, their bytes leave the counter that took them.
    run_exit_hooks();
}

void BThread::report_escape(std::exception_ptr escaped)
{
    TraceGuard tg("BThread::report_escape");
    FILE* out = report_stream();
    try {
        std::rethrow_exception(escaped);
    } catch (const rt_exception& e) {
        std::fprintf(out, "Thread in slot %d ended by error %d: %s\n%s\n", slot, e.code,
                     e.errmsg.c_str(), e.tracelist.c_str());
    } catch (const std::exception& e) {
        std::fprintf(out, "Thread in slot %d ended by exception: %s\n", slot, e.what());
    } catch (int value) {
        std::fprintf(out, "Thread in slot %d ended by exception %d\n", slot, value);
    } catch (const char* text) {
        std::fprintf(out, "Thread in slot %d ended by exception: %s\n", slot, text ? text : "");
    } catch (...) {
        std::fprintf(out, "Thread in slot %d ended by an unknown exception\n", slot);
    }
    std::fflush(out);
}
