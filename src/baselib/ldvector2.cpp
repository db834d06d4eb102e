/*
 * Instantiates the vector of ldvectors; releasing members calls ldvector::release on each that has
 * storage.
 */
#include "baselib/ldvector2.h"

#include "baselib/nestedvector_impl.h"

template class nestedvector<ldvector2, ldvector>;
