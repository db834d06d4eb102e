/*
 * Provides the flat vector code for lpoint that the header declares extern.
 */
#include "baselib/lpointvector.h"

#include "baselib/flatvector_impl.h"

template class flatvector<lpointvector, lpoint>;
