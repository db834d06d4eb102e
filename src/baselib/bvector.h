// bvector: the 1-based vector of unsigned bytes (variable counts per node, small
// codes). Storage rules are those of every flat container (flatvector).
#pragma once

#include "baselib/flatvector.h"

#include <cstdint>

class bvector : public flatvector<bvector, std::uint8_t>
{
    using base = flatvector<bvector, std::uint8_t>;

public:
    static constexpr const char* class_name = "bvector";
    static constexpr const char* create_name = "bvector::create";

    using base::append;
    using base::assign;
    using base::create;
    using base::fill;
    using base::release;
    using base::resize;

    int enlist(std::uint8_t value); // position of value, appended when absent
};

extern template class flatvector<bvector, std::uint8_t>;
