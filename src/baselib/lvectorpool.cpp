/*
 * Lends and takes back work vectors through the shared pool code, with length 0 marking a vector
 * as free.
 */
#include "baselib/lvectorpool.h"

#include "baselib/TraceGuard.h"
#include "baselib/workpool_impl.h"

template class workpool<lvectorpool, lvector, lvectorv>;

lvector* lvectorpool::get_work(int n, int m)
{
    TraceGuard tg("lvectorpool::get_work");
    return get_impl(n, m);
}

void lvectorpool::return_work(const lvector* v)
{
    TraceGuard tg("lvectorpool::return_work");
    return_impl(v);
}

void lvectorpool::fit(lvector& v, int n, int m)
{
    // A vector that already fits is left untouched.
    if (v.length() != n || v.capacity() < m) v.resize(n, m);
}
