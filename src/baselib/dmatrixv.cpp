#include "dmatrixv.h"

#include "dmatrix.h"
#include "flatvector_impl.h"

template class flatvector<dmatrixv, dmatrix*>;

void dmatrixv::release(bool with_members)
{
    release_impl(with_members);
}
