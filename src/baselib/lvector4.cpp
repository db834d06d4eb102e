#include "lvector4.h"

#include "nestedvector_impl.h"

template class nestedvector<lvector4, lvector3>;
