#include "dpoint3vector.h"

#include "flatvector_impl.h"

template class flatvector<dpoint3vector, dpoint3>;
