#include "baselib/Semaphore.h"

#include <sched.h>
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

} // namespace

Semaphore::Semaphore(int n) : cap(n > 0 ? n : 1) {}

int Semaphore::usable_cores()
{
    static const int cores = affinity_cores();
    return cores;
}

// A worker that finished its chunk is usually signalled again within
// microseconds: a short spin saves the sleep and the wake-up of the hand-over.
// The spin doubles past the rounds that the last successful spin needed and
// halves after a spin that ended in a sleep anyway, so idle waiters soon spin
// only a few rounds. At most cores - 1 threads spin at once, so that a spinner
// never takes the last core from a thread with work (on one core, none spins);
// a waiter that keeps a core of its own anyway spins outside that bound.
// Returns the pending count seen last.
int Semaphore::spin_until_signalled(bool counted)
{
    const int cores = usable_cores();
    if (counted && spinners.fetch_add(1, std::memory_order_relaxed) >= cores - 1) {
        spinners.fetch_sub(1, std::memory_order_relaxed);
        return count.load(std::memory_order_acquire);
    }
    const int rounds = budget.load(std::memory_order_relaxed);
    int c = 0;
    int r = 0;
    for (; r < rounds; ++r) {
        c = count.load(std::memory_order_acquire);
        if (c != 0) break;
        cpu_relax();
    }
    if (counted) spinners.fetch_sub(1, std::memory_order_relaxed);
    int next = c != 0 ? 2 * r : rounds / 2;
    if (next < min_spin) next = min_spin;
    if (next > max_spin) next = max_spin;
    budget.store(next, std::memory_order_relaxed);
    return c;
}

void Semaphore::wait()
{
    int c = count.load(std::memory_order_acquire);
    if (c == 0 && spinning != spin::none) c = spin_until_signalled(spinning == spin::bounded);
    for (;;) {
        while (c == 0) {
            count.wait(0, std::memory_order_acquire);
            c = count.load(std::memory_order_acquire);
        }
        if (count.compare_exchange_weak(c, c - 1, std::memory_order_acquire,
                                        std::memory_order_acquire))
            return;
    }
}

void Semaphore::signal()
{
    int c = count.load(std::memory_order_relaxed);
    do {
        if (c >= cap) return; // full: the signal is dropped
    } while (!count.compare_exchange_weak(c, c + 1, std::memory_order_release,
                                          std::memory_order_relaxed));
    count.notify_one();
}

bool Semaphore::try_take()
{
    int c = count.load(std::memory_order_acquire);
    while (c > 0)
        if (count.compare_exchange_weak(c, c - 1, std::memory_order_acquire,
                                        std::memory_order_acquire))
            return true;
    return false;
}
