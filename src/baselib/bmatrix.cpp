#include "bmatrix.h"

#include "densematrix_impl.h"

template class densematrix<bmatrix, std::uint8_t>;
