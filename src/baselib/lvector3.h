// lvector3: the 1-based vector of lvector2s (lists of lists of integers per item). Layout, growth
// and release as for every nested vector (nestedvector): the vector owns its item array and each
// lvector2 its own storage.
#pragma once

#include "baselib/lvector2.h"
#include "baselib/nestedvector.h"

class lvector3 : public nestedvector<lvector3, lvector2>
{
public:
    static constexpr const char* class_name = "lvector3";
    static constexpr const char* create_name = "lvector3::Create";
    static constexpr const char* resize_name = "lvector3::Resize";
    static constexpr const char* release_name = "lvector3::Release";
};

extern template class nestedvector<lvector3, lvector2>;
