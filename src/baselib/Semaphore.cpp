#include "Semaphore.h"

Semaphore::Semaphore(int n) : cap(n > 0 ? n : 1)
{
}

void Semaphore::wait()
{
    int c = count.load(std::memory_order_acquire);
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
