// lvector4: the 1-based vector of lvector3s (one level above lvector3). Layout, growth and
// release as for every nested vector (nestedvector): the vector owns its item
// array and each lvector3 its own storage.
#pragma once

#include "baselib/lvector3.h"
#include "baselib/nestedvector.h"

class lvector4 : public nestedvector<lvector4, lvector3>
{
public:
    static constexpr const char* class_name = "lvector4";
    static constexpr const char* create_name = "lvector4::Create";
    static constexpr const char* resize_name = "lvector4::Resize";
    static constexpr const char* release_name = "lvector4::Release";
};

extern template class nestedvector<lvector4, lvector3>;
