/*
 * Instantiates the flat container for dvector pointers and forwards its release.
 */
#include "baselib/dvectorv.h"

#include "baselib/dvector.h"
#include "baselib/flatvector_impl.h"

template class flatvector<dvectorv, dvector*>;

void dvectorv::release(bool with_members)
{
    release_impl(with_members);
}
