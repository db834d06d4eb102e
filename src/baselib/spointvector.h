// spointvector: the 1-based vector of spoint records (single-precision 2D points). Storage rules
// are those of every flat container (flatvector).
#pragma once

#include "baselib/flatvector.h"
#include "baselib/points.h"

class spointvector : public flatvector<spointvector, spoint>
{
    using base = flatvector<spointvector, spoint>;

public:
    static constexpr const char* class_name = "spointvector";
    static constexpr const char* create_name = "spointvector::create";

    using base::append;
    using base::create;
    using base::release;
    using base::resize;
};

extern template class flatvector<spointvector, spoint>;
