#include "baselib/Semaphore.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Threads spinning in a wait, over every semaphore of the process.
std::atomic<int> spinners{0};

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int affinity_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned h = std::thread::hardware_concurrency();
    return h > 0 ? static_cast<int>(h) : 1;
}

// A look at the count that comes this much later than the one before means
// the spinner lost its core to another thread: the machine is busy.
constexpr std::int64_t preempted_after = 20000; // ns
constexpr std::int64_t tick = 100;              // ns: the unit of the spin budget

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Semaphore::Semaphore(int n) : cap(std::clamp(n, 1, count_mask)) {}

int Semaphore::usable_cores()
{
    static const int cores = affinity_cores();
    return cores;
}

// A worker that finished its chunk is usually signalled again within
// microseconds: a short spin saves the sleep and the wake-up of the hand-over.
// The spin lasts up to the budget (in tenths of a microsecond), which doubles
// past the time that the last successful spin needed, grows to half again the
// time of a wait that parked but ended within max_spin (a longer spin would
// have caught it) and halves after a longer wait, so waiters signalled back to
// back spin through the gaps and idle ones soon spin only briefly. A spinner
// that finds it lost its core meanwhile parks at once and halves the budget:
// on a busy machine it would only hold back threads with work, and a parked
// thread is woken sooner than a runnable one gets its core back. At most
// cores - 1 threads spin at once, so that a spinner never takes the last core
// from a thread with work (on one core, none spins); a waiter that keeps a core
// of its own anyway spins outside that bound. A wait that spins in vain parks
// here. Returns the state seen last.
int Semaphore::spin_until_signalled(bool counted)
{
    const int cores = usable_cores();
    if (counted && spinners.fetch_add(1, std::memory_order_relaxed) >= cores - 1) {
        spinners.fetch_sub(1, std::memory_order_relaxed);
        return state.load(std::memory_order_acquire);
    }
    const std::int64_t t0 = now_ns();
    const int b = budget.load(std::memory_order_relaxed);
    const std::int64_t until = t0 + tick * b;
    int c = 0;
    std::int64_t t = t0;
    bool preempted = false;
    for (;;) {
        for (int r = 0; r < 32; ++r) {
            c = state.load(std::memory_order_acquire);
            if ((c & count_mask) != 0) break;
            cpu_relax();
        }
        const std::int64_t before = t;
        t = now_ns();
        preempted = t - before > preempted_after;
        if ((c & count_mask) != 0 || t >= until || preempted) break;
    }
    if (counted) spinners.fetch_sub(1, std::memory_order_relaxed);
    std::int64_t next = 2 * (t - t0) / tick;
    if ((c & count_mask) == 0) {
        c = park_until_signalled();
        const std::int64_t waited = (now_ns() - t0) / tick;
        next = !preempted && waited <= max_spin ? std::max<std::int64_t>(b, waited + waited / 2)
                                                : b / 2;
    }
    budget.store(static_cast<int>(std::clamp<std::int64_t>(next, min_spin, max_spin)),
                 std::memory_order_relaxed);
    return c;
}

// The waiter counts itself parked in the word that holds the count, so the
// signal that raises the count sees it there: either the waiter sees the
// raised count and does not sleep, or the signal sees the waiter and wakes
// it. A signal that sees none skips the wake-up call, which costs a call to
// the system even when nobody sleeps. On a shared word, the waiter reads the
// word before its last look at the count, and a ring changes the word after
// the signal raised the count: a waiter that saw no signal sleeps only while
// the word still has the value it read, so a ring after that signal wakes it.
int Semaphore::park_until_signalled()
{
    int s = state.fetch_add(parked_one, std::memory_order_seq_cst) + parked_one;
    if (bell) {
        for (;;) {
            const std::uint32_t rung = bell->load(std::memory_order_seq_cst);
            s = state.load(std::memory_order_seq_cst);
            if ((s & count_mask) != 0) break;
            bell->wait(rung, std::memory_order_seq_cst);
        }
    } else {
        while ((s & count_mask) == 0) {
            state.wait(s, std::memory_order_seq_cst);
            s = state.load(std::memory_order_seq_cst);
        }
    }
    return state.fetch_sub(parked_one, std::memory_order_relaxed) - parked_one;
}

void Semaphore::wait()
{
    int s = state.load(std::memory_order_acquire);
    if ((s & count_mask) == 0 && spinning != spin::none)
        s = spin_until_signalled(spinning == spin::bounded);
    for (;;) {
        while ((s & count_mask) == 0)
            s = park_until_signalled();
        if (state.compare_exchange_weak(s, s - 1, std::memory_order_acquire,
                                        std::memory_order_acquire))
            return;
    }
}

bool Semaphore::signal_deferred()
{
    std::atomic<std::uint32_t>* const word = bell; // read while the semaphore is surely alive
    const int most = cap;
    int s = state.load(std::memory_order_relaxed);
    do {
        if ((s & count_mask) >= most) return false; // full: the signal is dropped
    } while (!state.compare_exchange_weak(s, s + 1, std::memory_order_seq_cst,
                                          std::memory_order_relaxed));
    if (s < parked_one) return false; // nobody parked
    if (word) return true;
    // Only the address is used: the futex call wakes whoever waits there.
    state.notify_one();
    return false;
}

void Semaphore::signal()
{
    std::atomic<std::uint32_t>* const word = bell;
    if (signal_deferred()) ring(*word);
}

void Semaphore::ring(std::atomic<std::uint32_t>& word)
{
    word.fetch_add(1, std::memory_order_seq_cst);
    word.notify_all();
}

bool Semaphore::try_take()
{
    int s = state.load(std::memory_order_acquire);
    while ((s & count_mask) > 0)
        if (state.compare_exchange_weak(s, s - 1, std::memory_order_acquire,
                                        std::memory_order_acquire))
            return true;
    return false;
}
