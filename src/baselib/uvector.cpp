#include "uvector.h"

#include "flatvector_impl.h"

template class flatvector<uvector, std::uint32_t>;
