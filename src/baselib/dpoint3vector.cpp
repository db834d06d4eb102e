/*
 * Instantiates the members of the dpoint3 flat vector once, here.
 */
#include "baselib/dpoint3vector.h"

#include "baselib/flatvector_impl.h"

template class flatvector<dpoint3vector, dpoint3>;
