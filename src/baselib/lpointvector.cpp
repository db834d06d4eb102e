#include "lpointvector.h"

#include "flatvector_impl.h"

template class flatvector<lpointvector, lpoint>;
