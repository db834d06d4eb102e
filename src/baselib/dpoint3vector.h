// dpoint3vector: the 1-based vector of dpoint3 records (3D points). Storage rules
// are those of every flat container (flatvector).
#pragma once

#include "baselib/flatvector.h"
#include "baselib/points.h"

class dvector;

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

    // Linear interpolation along ascending parameters (splines.cpp): point i
    // lies at parameters[i]; the end points outside them. hint: borrowed, may be none.
    dpoint3& interpolate(dpoint3& result, double t, const dvector& parameters,
                         int* hint = nullptr) const;
};

extern template class flatvector<dpoint3vector, dpoint3>;
