/*
 * Compiles the shared container code once for the flag vector.
 */
#include "baselib/tfvector.h"

#include "baselib/flatvector_impl.h"

template class flatvector<tfvector, bool>;
