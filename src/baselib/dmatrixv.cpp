/*
 * Instantiates the flat vector of dmatrix pointers and forwards its release flag.
 */
#include "baselib/dmatrixv.h"

#include "baselib/dmatrix.h"
#include "baselib/flatvector_impl.h"

template class flatvector<dmatrixv, dmatrix*>;

void dmatrixv::release(bool with_members)
{
    release_impl(with_members);
}
