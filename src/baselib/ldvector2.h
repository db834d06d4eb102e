// ldvector2: the 1-based vector of ldvectors (index and value lists, one per row). Layout, growth
// and release as for every nested vector (nestedvector): the vector owns its item array and each
// ldvector its own storage.
#pragma once

#include "baselib/ldvector.h"
#include "baselib/nestedvector.h"

class ldvector2 : public nestedvector<ldvector2, ldvector>
{
public:
    static constexpr const char* class_name = "ldvector2";
    static constexpr const char* create_name = "ldvector2::Create";
    static constexpr const char* resize_name = "ldvector2::Resize";
    static constexpr const char* release_name = "ldvector2::Release";
};

extern template class nestedvector<ldvector2, ldvector>;
