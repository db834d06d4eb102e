// ivector: the 1-based vector of signed 16-bit integers. Storage rules are
// those of every flat container (flatvector).
#pragma once

#include "baselib/flatvector.h"

#include <cstdint>

class ivector : public flatvector<ivector, std::int16_t>
{
    using base = flatvector<ivector, std::int16_t>;

public:
    static constexpr const char* class_name = "ivector";
    static constexpr const char* create_name = "ivector::create";

    using base::append;
    using base::assign;
    using base::create;
    using base::release;
    using base::resize;

    int find(std::int16_t key) const; // position, 0 when absent
};

extern template class flatvector<ivector, std::int16_t>;
