#include "baselib/Semaphore.h"

#include <thread>

Semaphore::Semaphore(int n) : cap(n > 0 ? n : 1)
{
}

namespace {

// A worker that finished its chunk is usually signalled again within
// microseconds: a short spin saves the sleep and wake-up of the hand-over.
// Past the first rounds the spinner yields, so that a machine with more
// threads than cores still runs the thread being waited for.
constexpr int spin_rounds = 2000;
constexpr int pause_rounds = 500;

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void Semaphore::wait()
{
    int c = count.load(std::memory_order_acquire);
    for (int spin = 0; c == 0 && spin < spin_rounds; ++spin) {
        if (spin < pause_rounds)
            cpu_relax();
        else
            std::this_thread::yield();
        c = count.load(std::memory_order_acquire);
    }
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
        if (c >= cap) return;  // full: the signal is dropped
    } while (!count.compare_exchange_weak(c, c + 1, std::memory_order_release,
                                          std::memory_order_relaxed));
    count.notify_one();
}
