#include "baselib/threadinfo.h"

#include "baselib/platform.h"

#include "baselib/BThread.h"
#include "baselib/Mutex.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"

#include <algorithm>
#include <cstdarg>
#include <unistd.h>

constinit threadtable thread_table;

namespace {

thread_local int tls_slot = -1; // this thread's slot once looked up or bound

std::uint32_t os_thread_id()
{
    return static_cast<std::uint32_t>(gettid());
}

// The highest slot whose id is this thread's, or -1 when none is.
int scan_slot()
{
    std::uint32_t id = os_thread_id();
    int found = -1;
    int n = thread_table.slot_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (thread_table.ids[i].load(std::memory_order_relaxed) == id) found = i;
    return found;
}

// A thread that was not started through BThread (a toolkit thread, a
// std::thread) resolves to slot 0 but must not share the GUI thread's stack and
// message buffer: it gets a record of its own on its first lookup, which ends
// with the thread. Its byte counter joins slot 0's when it ends.
struct private_record
{
    threadinfo* rec = nullptr; // owned
    private_record* next = nullptr;
    ~private_record();
};

thread_local private_record own_record;
thread_local bool own_record_gone = false; // set once the thread's record has ended
private_record* live_private = nullptr;    // guarded by the table lock: for the byte report

threadinfo* make_private_record()
{
    auto* rec = new threadinfo(0, thread_table.main_debug, thread_table.main_debug, new tracestack);
    own_record.rec = rec;
    {
        MutexGuard guard(thread_table.lock, "Bthread");
        own_record.next = live_private;
        live_private = &own_record;
    }
    if (FILE* out = thread_table.main_debug) {
        std::fprintf(out, "Thread %u was not started as a program thread: slot 0, own record\n",
                     os_thread_id());
        std::fflush(out);
    }
    return rec;
}

private_record::~private_record()
{
    if (!rec) return;
    BThread::run_exit_hooks(); // per-thread sets made on first use end with their thread
    {
        MutexGuard guard(thread_table.lock, "Bthread");
        for (private_record** p = &live_private; *p; p = &(*p)->next) {
            if (*p != this) continue;
            *p = next;
            break;
        }
        if (threadinfo* gui = thread_table.records[0].load())
            gui->bytes.fetch_add(rec->bytes.load() - 1024, std::memory_order_relaxed);
    }
    own_record_gone = true;
    threadinfo::forget_current();
    delete rec->stack;
    delete rec;
    rec = nullptr;
}

// Runs before main, ahead of ordinary static initialisers.
__attribute__((constructor(101))) void init_thread_table()
{
    threadinfo::init_main();
}

} // namespace

threadinfo::threadinfo(int s, FILE* d, FILE* l, tracestack* st)
    : slot(s), dbf(d), log{l}, msgbuf(new char[msg_capacity]), stack(st)
{
    msgbuf[0] = 0;
    if (stack) stack->owner_slot = s;
}

threadinfo::~threadinfo()
{
    delete[] msgbuf;
    if (slot != 0) delete stack; // slot 0's own stack and a private one are freed by their owners
}

void threadinfo::init_main()
{
    if (thread_table.records[0].load()) return;
    thread_table.main_debug = stdout;
    thread_table.lock = new Mutex;
    auto* rec = new threadinfo(0, stdout, stdout, new tracestack);
    for (int i = 1; i < max_threads; ++i) {
        thread_table.ids[i] = 0;
        thread_table.records[i] = nullptr;
    }
    thread_table.ids[0] = os_thread_id();
    thread_table.records[0] = rec;
    thread_table.slot_count = 1;
    thread_table.gui_slot = 0;
}

int threadinfo::current_slot()
{
    if (tls_slot < 0) tls_slot = std::max(scan_slot(), 0);
    return tls_slot;
}

thread_local constinit threadinfo* threadinfo::tls_current = nullptr;

threadinfo* threadinfo::lookup_current()
{
    if (!thread_table.records[0].load(std::memory_order_acquire))
        init_main(); // only reachable before the table's own initialiser ran
    const int found = scan_slot();
    tls_slot = std::max(found, 0);
    threadinfo* rec = nullptr;
    if (found < 0 && !own_record_gone)
        rec = own_record.rec ? own_record.rec : make_private_record();
    else
        rec = thread_table.records[tls_slot].load(std::memory_order_acquire);
    if (!rec) rec = thread_table.records[0].load(); // a slot given back meanwhile
    tls_current = rec;
    return rec;
}

void threadinfo::forget_current()
{
    tls_current = nullptr;
    tls_slot = -1;
}

threadinfo* threadinfo::record(int s)
{
    if (s < 0 || s >= max_threads) return nullptr;
    return thread_table.records[s].load(std::memory_order_acquire);
}

const char* threadinfo::format(const char* fmt, ...)
{
    threadinfo* rec = current();
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(rec->msgbuf, msg_capacity, fmt, ap);
    va_end(ap);
    return rec->msgbuf;
}

int threadinfo::create_slot(FILE* d, FILE* l)
{
    TraceGuard tg("threadinfo::create_slot");
    MutexGuard guard(thread_table.lock, "Bthread");
    int n = thread_table.slot_count.load();
    int s = 1;
    while (s < n && (thread_table.ids[s].load() != 0 || thread_table.records[s].load()))
        ++s;
    if (s >= max_threads)
        rt_exception::raise_uncle("Too many threads: all 100 thread slots are taken");
    auto* st = new tracestack(*current()->stack);
    thread_table.ids[s] = reserved_id;
    thread_table.records[s].store(new threadinfo(s, d, l, st), std::memory_order_release);
    if (s == n) thread_table.slot_count.store(n + 1, std::memory_order_release);
    return s;
}

void threadinfo::release_slot(int s)
{
    TraceGuard tg("threadinfo::release_slot");
    if (s <= 0 || s >= max_threads) return;
    MutexGuard guard(thread_table.lock, "Bthread");
    threadinfo* rec = thread_table.records[s].exchange(nullptr);
    thread_table.ids[s] = 0;
    delete rec;
}

void threadinfo::bind_current(int s)
{
    thread_table.ids[s].store(os_thread_id(), std::memory_order_release);
    tls_slot = s;
    tls_current = thread_table.records[s].load(std::memory_order_acquire);
}

void threadinfo::unbind_current(int s)
{
    // Linux reuses thread ids quickly: a finished thread must not match any more.
    thread_table.ids[s].store(0, std::memory_order_release);
}

// Appended to, so that a run never wipes what another run (or the last one)
// logged; opened as a file of the user's own (no link followed).
FILE* runtime::open_debug_file(const char* path)
{
    FILE* f = path ? platform::open_own_file(path, true) : nullptr;
    return f ? f : stdout;
}

void runtime::require_gui_thread(const char* name)
{
    if (threadinfo::current_slot() != thread_table.gui_slot)
        rt_exception::raise_uncle_fmt("Call %s from wrong thread!", name);
}

std::int64_t runtime::total_bytes()
{
    // Under the table lock, so that no record is freed while it is read.
    MutexGuard guard(thread_table.lock, "Bthread");
    std::int64_t sum = 0;
    int n = thread_table.slot_count.load();
    for (int i = 0; i < n; ++i)
        if (threadinfo* rec = thread_table.records[i].load())
            sum += rec->bytes.load(std::memory_order_relaxed);
    for (private_record* p = live_private; p; p = p->next)
        sum += p->rec->bytes.load(std::memory_order_relaxed);
    return sum;
}
