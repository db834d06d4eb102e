// Thread records: one per program thread in a fixed table of 100 slots, slot 0
// being the GUI thread. A thread not created through BThread also answers slot
// 0, but gets a record of its own (stack, message buffer, counter) on its first
// lookup, owned by the thread until it ends. A record holds the thread's debug
// and run-log streams, message buffer, traceback stack and byte counter. Each
// thread writes only its own record; slots are handed out and given back under
// the table lock.
#pragma once

#include "baselib/tracestack.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

class Mutex;

class threadinfo
{
public:
    static constexpr int max_threads = 100;
    static constexpr int msg_capacity = 1024;
    static constexpr std::uint32_t reserved_id = 0xDEADBEEF;

    int slot = 0;
    FILE* dbf = nullptr; // borrowed: debug stream
    FILE* log = nullptr; // borrowed: run-log stream
    char* msgbuf;        // owned, msg_capacity characters
    tracestack* stack;   // owned (the main stack for slot 0)
    std::atomic<std::int64_t> bytes{1024};

    threadinfo(int slot, FILE* dbf, FILE* log, tracestack* stack);
    ~threadinfo();
    threadinfo(const threadinfo&) = delete;
    threadinfo& operator=(const threadinfo&) = delete;

    static int current_slot();
    static threadinfo* current()
    {
        threadinfo* rec = tls_current;
        return rec ? rec : lookup_current();
    }
    static bool is_slot(int slot) { return current_slot() == slot; }
    static threadinfo* record(int slot);
    static void init_main();

    // Moves bytes on the calling thread's counter.
    static void count_bytes(std::int64_t delta)
    {
        current()->bytes.fetch_add(delta, std::memory_order_relaxed);
    }
    // Formats into the calling thread's message buffer (cut at its size).
    static const char* format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

    // Slot management for BThread: create a record for a new thread (in the
    // creating thread) and give it back.
    static int create_slot(FILE* dbf, FILE* log);
    static void release_slot(int slot);
    static void bind_current(int slot);   // first action of a started thread
    static void unbind_current(int slot); // last action of a thread's run
    static void forget_current();         // the next lookup scans the table again

private:
    static threadinfo* lookup_current();
    static thread_local constinit threadinfo* tls_current; // cache of the lookup
};

// The table of program threads.
struct threadtable
{
    std::atomic<std::uint32_t> ids[threadinfo::max_threads]{};
    std::atomic<threadinfo*> records[threadinfo::max_threads]{};
    std::atomic<int> slot_count{0};
    int gui_slot = 0;
    Mutex* lock = nullptr; // owned
    FILE* main_debug = nullptr;
};

// Constant-initialised, so that it is ready before any initialiser runs.
extern constinit threadtable thread_table;

namespace runtime {
FILE* open_debug_file(const char* path);
void require_gui_thread(const char* name);
std::int64_t total_bytes(); // sum of the byte counters of all slots in use
} // namespace runtime
