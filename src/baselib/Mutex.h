// Mutex: a recursive lock that remembers the label and slot of its holder, and
// MutexGuard, its scope lock. Labels are static texts naming the holder.
#pragma once

#include <atomic>
#include <mutex>

class Mutex
{
public:
    Mutex() = default;
    virtual ~Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock(const char* label);
    bool try_lock(const char* label);
    void unlock();

    const char* holder() const { return label.load(std::memory_order_relaxed); }
    int holder_slot() const { return slot.load(std::memory_order_relaxed); }
    int lock_count() const { return count; }

private:
    std::recursive_mutex m;
    std::atomic<const char*> label{nullptr}; // a hint for other threads
    int count = 0;                           // written only by the holder
    std::atomic<int> slot{-1};
};

class MutexGuard
{
public:
    MutexGuard(Mutex* m, const char* label);
    ~MutexGuard();
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex* mutex; // borrowed, or none
};
