/*
 * Instantiates the nested vector of bitvectors here, matching the header's extern declaration.
 */
#include "baselib/bitvector2.h"

#include "baselib/nestedvector_impl.h"

template class nestedvector<bitvector2, bitvector>;
