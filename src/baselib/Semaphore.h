// Semaphore: a counting semaphore created empty that holds at most its capacity
// of pending signals; a signal that finds the capacity reached is dropped.
#pragma once

#include <condition_variable>
#include <mutex>

class Semaphore
{
public:
    explicit Semaphore(int n = 8);
    virtual ~Semaphore() = default;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void wait();
    void signal();
    int pending() const;
    int capacity() const { return cap; }

    char tag[4] = {'S', 'E', 'M', 0};

private:
    int cap;
    int count = 0;
    mutable std::mutex m;
    std::condition_variable cv;
};
