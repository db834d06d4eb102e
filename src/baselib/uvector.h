// uvector: the 1-based vector of unsigned 32-bit integers. Storage rules are
// those of every flat container (flatvector).
#pragma once

#include "baselib/flatvector.h"

#include <cstdint>

class uvector : public flatvector<uvector, std::uint32_t>
{
    using base = flatvector<uvector, std::uint32_t>;

public:
    static constexpr const char* class_name = "uvector";
    static constexpr const char* create_name = "uvector::create";

    using base::create;
    using base::fill;
    using base::release;
    using base::resize;
};

extern template class flatvector<uvector, std::uint32_t>;
