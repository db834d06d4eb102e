/*
 * Instantiates the flatvector code for dmatrixv once and forwards release to it.
 */
#include "numerics/dmatrixv.h"

#include "baselib/flatvector_impl.h"
#include "numerics/dmatrix.h"

template class flatvector<dmatrixv, dmatrix*>;

void dmatrixv::release(bool with_members)
{
    release_impl(with_members);
}
