// lpointvector: the 1-based vector of lpoint records (integer 2D points). Storage rules
// are those of every flat container (flatvector).
#pragma once

#include "baselib/flatvector.h"
#include "baselib/points.h"

class lpointvector : public flatvector<lpointvector, lpoint>
{
    using base = flatvector<lpointvector, lpoint>;

public:
    static constexpr const char* class_name = "lpointvector";
    static constexpr const char* create_name = "lpointvector::create";

    using base::append;
    using base::create;
    using base::release;
    using base::resize;
};

extern template class flatvector<lpointvector, lpoint>;
