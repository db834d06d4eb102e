/*
 * Instantiates the dense matrix template for doubles, matching the header's extern declaration,
 * and forwards copy and move to it.
 */
#include "numerics/dmatrix.h"

#include "baselib/TraceGuard.h"
#include "baselib/densematrix_impl.h"

template class densematrix<dmatrix, double>;

dmatrix& dmatrix::copy(const dmatrix& other)
{
    TraceGuard tg("dmatrix::copy");
    return copy_impl(other);
}

dmatrix& dmatrix::move(dmatrix& other)
{
    TraceGuard tg("dmatrix::move");
    return move_impl(other);
}
