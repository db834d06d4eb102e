#include "spointvector.h"

#include "flatvector_impl.h"

template class flatvector<spointvector, spoint>;
