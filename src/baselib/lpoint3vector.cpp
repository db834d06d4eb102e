#include "lpoint3vector.h"

#include "flatvector_impl.h"

template class flatvector<lpoint3vector, lpoint3>;
