/*
 * Instantiates the flat vector for 16-bit integers and exposes its linear search.
 */
#include "baselib/ivector.h"

#include "baselib/TraceGuard.h"
#include "baselib/flatvector_impl.h"

template class flatvector<ivector, std::int16_t>;

int ivector::find(std::int16_t key) const
{
    TraceGuard tg("ivector::find");
    return find_impl(key);
}
