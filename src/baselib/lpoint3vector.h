// lpoint3vector: the 1-based vector of lpoint3 records (integer 3D points). Storage rules
// are those of every flat container (flatvector).
#pragma once

#include "baselib/flatvector.h"
#include "baselib/points.h"

class lpoint3vector : public flatvector<lpoint3vector, lpoint3>
{
    using base = flatvector<lpoint3vector, lpoint3>;

public:
    static constexpr const char* class_name = "lpoint3vector";
    static constexpr const char* create_name = "lpoint3vector::create";

    using base::append;
    using base::create;
    using base::release;
    using base::resize;
};

extern template class flatvector<lpoint3vector, lpoint3>;
