/*
 * Instantiates the vector of lvector pointers; lvector.h is included because deleting members
 * needs the complete type.
 */
#include "baselib/lvectorv.h"

#include "baselib/TraceGuard.h"
#include "baselib/flatvector_impl.h"
#include "baselib/lvector.h"

template class flatvector<lvectorv, lvector*>;

void lvectorv::release(bool with_members)
{
    TraceGuard tg("lvectorv::release");
    release_impl(with_members);
}

int lvectorv::enlist(lvector* v)
{
    TraceGuard tg("lvectorv::enlist");
    return enlist_impl(v);
}
