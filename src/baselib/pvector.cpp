/*
 * Guards element 0 of the reference vector and adds references without duplicates. Release raises
 * an error if that element was written, while the destructor logs it and clears the slot.
 */
#include "baselib/pvector.h"

#include "baselib/TraceGuard.h"
#include "baselib/flatvector_impl.h"
#include "baselib/rt_exception.h"

template class flatvector<pvector, void*>;

// The whole of element 0 is compared with none.
bool pvector::slot0_written() const
{
    return cap >= 1 && data[0] != nullptr;
}

pvector::~pvector()
{
    if (slot0_written()) {
        containers::log_fault("", "pvector zero store!", "");
        data[0] = nullptr;
    }
}

void pvector::Resize(int n, int m)
{
    TraceGuard tg("pvector::Resize");
    resize(n, m);
}

void pvector::Release()
{
    TraceGuard tg("pvector::Release");
    if (slot0_written()) rt_exception::raise_uncle("pvector zero store!");
    release();
}

int pvector::enlist(void* p)
{
    TraceGuard tg("pvector::enlist");
    if (!p) return 0;
    int hole = 0;
    // The scan goes on past the first hole, as p may stand later: with slots a, none, b, enlisting
    // b gives 3 and enlisting c fills slot 2.
    for (int i = 1; i <= len; ++i) {
        if (data[i] == p) return i;
        if (!data[i] && hole == 0) hole = i;
    }
    if (hole > 0) {
        data[hole] = p;
        return hole;
    }
    return append(p);
}
