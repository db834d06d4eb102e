// svector: the 1-based vector of single-precision floats (plot values). Storage
// rules are those of every flat container (flatvector).
#pragma once

#include "baselib/flatvector.h"

class dvector;

class svector : public flatvector<svector, float>
{
    using base = flatvector<svector, float>;

public:
    static constexpr const char* class_name = "svector";
    static constexpr const char* create_name = "svector::create";

    using base::append;
    using base::create;
    using base::release;
    using base::resize;

    // The values of x rounded to single precision; grows as assign does.
    svector& assign_dvector(const dvector& x);
};

extern template class flatvector<svector, float>;
