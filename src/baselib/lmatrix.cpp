/*
 * Instantiates the dense integer matrix and passes assign to the shared copy_impl.
 */
#include "baselib/lmatrix.h"

#include "baselib/TraceGuard.h"
#include "baselib/densematrix_impl.h"

template class densematrix<lmatrix, std::int32_t>;

lmatrix& lmatrix::assign(const lmatrix& other)
{
    TraceGuard tg("lmatrix::assign");
    return copy_impl(other);
}
