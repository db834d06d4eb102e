#include "lvectorv.h"

#include "flatvector_impl.h"
#include "lvector.h"
#include "tracestack.h"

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
