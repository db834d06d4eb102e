/*
 * Instantiates the nested container for byte vectors; resize_all sizes the outer vector first,
 * then each element whose length differs.
 */
#include "baselib/bvector2.h"

#include "baselib/TraceGuard.h"
#include "baselib/nestedvector_impl.h"

template class nestedvector<bvector2, bvector>;

int bvector2::resize_all(int n, int m)
{
    TraceGuard tg("bvector2::resize_all");
    Resize(n, -1);
    for (int i = 1; i <= n; ++i)
        if (items[i].length() != m) items[i].resize(m, -1);
    return n;
}
