/*
 * Instantiates flatvector for uvector once, answering the header's extern template declaration.
 */
#include "baselib/uvector.h"

#include "baselib/flatvector_impl.h"

template class flatvector<uvector, std::uint32_t>;
