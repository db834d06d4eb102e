/*
 * Provides the one instantiation that the header's extern template declaration relies on.
 */
#include "baselib/lpoint3vector.h"

#include "baselib/flatvector_impl.h"

template class flatvector<lpoint3vector, lpoint3>;
