/*
 * Instantiates the vector of lvector2s; releasing members recurses through lvector2::Release.
 */
#include "baselib/lvector3.h"

#include "baselib/nestedvector_impl.h"

template class nestedvector<lvector3, lvector2>;
