/*
 * Instantiates the shared flat container code for bytes and forwards enlist to it.
 */
#include "baselib/bvector.h"

#include "baselib/TraceGuard.h"
#include "baselib/flatvector_impl.h"

template class flatvector<bvector, std::uint8_t>;

int bvector::enlist(std::uint8_t value)
{
    TraceGuard tg("bvector::enlist");
    return enlist_impl(value);
}
