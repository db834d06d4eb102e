/*
 * Compiles the nestedvector code for nvector2 once, here, and fills its lists element by element.
 */
#include "baselib/nvector2.h"

#include "baselib/TraceGuard.h"
#include "baselib/nestedvector_impl.h"

template class nestedvector<nvector2, nvector>;

void nvector2::fill(std::uint16_t value)
{
    TraceGuard tg("nvector2::fill");
    for (int i = 1; i <= len; ++i)
        items[i].fill(value);
}
