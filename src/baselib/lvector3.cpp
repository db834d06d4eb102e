#include "lvector3.h"

#include "nestedvector_impl.h"

template class nestedvector<lvector3, lvector2>;
