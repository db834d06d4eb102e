#include "ldvector2.h"

#include "nestedvector_impl.h"

template class nestedvector<ldvector2, ldvector>;
