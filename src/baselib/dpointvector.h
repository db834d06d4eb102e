// dpointvector: the 1-based vector of dpoint records (2D points). Storage rules
// are those of every flat container (flatvector).
#pragma once

#include "baselib/flatvector.h"
#include "baselib/points.h"

#include <cstdio>

class dpointvector : public flatvector<dpointvector, dpoint>
{
    using base = flatvector<dpointvector, dpoint>;

public:
    static constexpr const char* class_name = "dpointvector";
    static constexpr const char* create_name = "dpointvector::create";

    using base::append;
    using base::create;
    using base::release;
    using base::resize;

    // The title, then one "(x,y)" line per point with its index.
    void print(FILE* f, const char* title, int digits) const;
};

extern template class flatvector<dpointvector, dpoint>;
