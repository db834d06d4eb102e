#include "tfvector.h"

#include "flatvector_impl.h"

template class flatvector<tfvector, bool>;
