/*
 * Instantiates the vector of lvector3s, whose release recurses down through each level.
 */
#include "baselib/lvector4.h"

#include "baselib/nestedvector_impl.h"

template class nestedvector<lvector4, lvector3>;
