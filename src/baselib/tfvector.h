// tfvector: the 1-based vector of one-byte flags (false, true). Storage rules
// are those of every flat container (flatvector); it is only created and released.
#pragma once

#include "baselib/flatvector.h"

class tfvector : public flatvector<tfvector, bool>
{
    using base = flatvector<tfvector, bool>;

public:
    static constexpr const char* class_name = "tfvector";
    static constexpr const char* create_name = "tfvector::create";

    using base::create;
    using base::release;
};

extern template class flatvector<tfvector, bool>;
