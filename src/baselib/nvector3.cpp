#include "nvector3.h"

#include "nestedvector_impl.h"

template class nestedvector<nvector3, nvector2>;
