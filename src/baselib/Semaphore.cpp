#include "Semaphore.h"

Semaphore::Semaphore(int n) : cap(n > 0 ? n : 1)
{
}

void Semaphore::wait()
{
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [this] { return count > 0; });
    --count;
}

void Semaphore::signal()
{
    {
        std::lock_guard<std::mutex> lk(m);
        if (count >= cap) return;  // full: the signal is dropped
        ++count;
    }
    cv.notify_one();
}

int Semaphore::pending() const
{
    std::lock_guard<std::mutex> lk(m);
    return count;
}
