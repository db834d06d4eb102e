/*
 * Instantiates the nested vector of dvector2 tables and gives it a two-level resize and an
 * assignment under a trace guard.
 */
#include "baselib/dvector3.h"

#include "baselib/TraceGuard.h"
#include "baselib/nestedvector_impl.h"

template class nestedvector<dvector3, dvector2>;

void dvector3::resize_all(int n, int m)
{
    TraceGuard tg("dvector3::resize_all");
    Resize(n, -1);
    for (int i = 1; i <= n; ++i)
        items[i].Resize(m, -1);
}

dvector3& dvector3::assign(const dvector3& other)
{
    TraceGuard tg("dvector3::assign");
    return assign_impl(other);
}
