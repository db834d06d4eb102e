#include "bitvector2.h"

#include "nestedvector_impl.h"

template class nestedvector<bitvector2, bitvector>;
