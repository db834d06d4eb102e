/*
 * Compiles the nestedvector code for nvector3 once, for the header's extern declaration.
 */
#include "baselib/nvector3.h"

#include "baselib/nestedvector_impl.h"

template class nestedvector<nvector3, nvector2>;
