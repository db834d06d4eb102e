/*
 * Binds the shared pool code to dvectors and supplies its fitting step.
 */
#include "baselib/dvectorpool.h"

#include "baselib/TraceGuard.h"
#include "baselib/workpool_impl.h"

template class workpool<dvectorpool, dvector, dvectorv>;

dvector* dvectorpool::get_work(int n, int m)
{
    TraceGuard tg("dvectorpool::get_work");
    return get_impl(n, m);
}

void dvectorpool::return_work(const dvector* v)
{
    TraceGuard tg("dvectorpool::return_work");
    return_impl(v);
}

void dvectorpool::fit(dvector& v, int n, int m)
{
    // Length must match exactly, capacity may exceed m: length 5, capacity 8 serves (5, 6)
    // untouched.
    if (v.length() != n || v.capacity() < m) v.resize(n, m);
}
