// Semaphore: a counting semaphore created empty that holds at most its capacity
// of pending signals; a signal that finds the capacity reached is dropped.
// Waits park on the count itself (a futex on Linux), so a hand-over between
// threads costs one wake-up.
#pragma once

#include <atomic>

class Semaphore
{
public:
    explicit Semaphore(int n = 8);
    virtual ~Semaphore() = default;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void wait();
    void signal();
    int pending() const { return count.load(std::memory_order_acquire); }
    int capacity() const { return cap; }

    char tag[4] = {'S', 'E', 'M', 0};

private:
    int cap;
    std::atomic<int> count{0};
};
