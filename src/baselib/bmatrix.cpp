/*
 * Instantiates the dense byte matrix here, matching the header's extern declaration.
 */
#include "baselib/bmatrix.h"

#include "baselib/densematrix_impl.h"

template class densematrix<bmatrix, std::uint8_t>;
