#include "baselib/Mutex.h"

#include "baselib/threadinfo.h"

void Mutex::lock(const char* lbl)
{
    int me = threadinfo::current_slot();
    m.lock();
    // Bookkeeping only once we hold the lock: a label already set is our own
    // earlier, recursive hold.
    if (label.load(std::memory_order_relaxed)) ++count;
    label.store(lbl, std::memory_order_relaxed);
    slot.store(me, std::memory_order_relaxed);
}

bool Mutex::try_lock(const char* lbl)
{
    if (!m.try_lock()) return false;
    if (label.load(std::memory_order_relaxed)) ++count;
    label.store(lbl, std::memory_order_relaxed);
    slot.store(threadinfo::current_slot(), std::memory_order_relaxed);
    return true;
}

void Mutex::unlock()
{
    if (count > 0) {
        --count; // a recursive hold remains: keep the label
    } else {
        label.store(nullptr, std::memory_order_relaxed);
        slot.store(-1, std::memory_order_relaxed);
    }
    m.unlock();
}

MutexGuard::MutexGuard(Mutex* mx, const char* lbl) : mutex(mx)
{
    if (mutex) mutex->lock(lbl);
}

MutexGuard::~MutexGuard()
{
    if (mutex) mutex->unlock();
}
