/*
 * Instantiates flatvector's members for spoint here, matching the header's extern declaration.
 */
#include "baselib/spointvector.h"

#include "baselib/flatvector_impl.h"

template class flatvector<spointvector, spoint>;
