// dpoint3vector: the 1-based vector of dpoint3 records (3D points). Storage rules
// are those of every flat container (flatvector).
#pragma once

#include "flatvector.h"
#include "points.h"

class dpoint3vector : public flatvector<dpoint3vector, dpoint3>
{
    using base = flatvector<dpoint3vector, dpoint3>;

public:
    static constexpr const char* class_name = "dpoint3vector";
    static constexpr const char* create_name = "dpoint3vector::create";

    using base::append;
    using base::assign;
    using base::create;
    using base::release;
    using base::resize;
};

extern template class flatvector<dpoint3vector, dpoint3>;
