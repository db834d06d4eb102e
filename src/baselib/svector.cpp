/*
 * Instantiates the float vector's shared members and adds the narrowing copy from a dvector.
 */
#include "baselib/svector.h"

#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "baselib/flatvector_impl.h"

template class flatvector<svector, float>;

svector& svector::assign_dvector(const dvector& x)
{
    TraceGuard tg("svector::assign_dvector");
    // Storage that is already large enough is kept, so a shorter x leaves spare capacity.
    if (cap < x.length()) resize(x.length(), x.capacity());
    const double* xs = x.store();
    // Entries start at 1; an empty x copies nothing and leaves length 0.
    for (int i = 1; i <= x.length(); ++i)
        data[i] = static_cast<float>(xs[i]);
    len = x.length();
    return *this;
}
