// workpool: the pool of reusable work containers shared by the threads of a
// solver (dvectorpool, lvectorpool, and the numerics' pool of matrices). The
// pool owns every container it ever made, in a slot array; get_work lends the
// lowest free one sized to the request and return_work takes it back, storage
// and contents kept. Both hold the pool's lock for their whole run.
#pragma once

#include "baselib/Mutex.h"

// D: the pool class, naming its lock label and trace names and saying when a
// container is free, how it is fitted to a request and how it is set free;
// C: the container; S: the slot array (a vector of references to C).
template <class D, class C, class S> class workpool
{
public:
    workpool();
    workpool(const workpool&) = delete;
    workpool& operator=(const workpool&) = delete;

    // Enlarges the slot array to capacity * 5 / 4 + max(k, 8), each new slot
    // holding a new empty container.
    void grow(int k);
    int slots_in_use() const { return slots.length(); }
    int slot_capacity() const { return slots.capacity(); }

protected:
    ~workpool();
    C* get_impl(int a, int b);
    void return_impl(const C* c);

private:
    void grow_slots(int k);

    S slots;    // owned, with the containers it references
    Mutex lock; // guards slots and the free state of every pooled container
};
