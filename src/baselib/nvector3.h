// nvector3: the 1-based vector of nvector2s (tables of short unsigned lists). Layout, growth and
// release as for every nested vector (nestedvector): the vector owns its item
// array and each nvector2 its own storage.
#pragma once

#include "baselib/nestedvector.h"
#include "baselib/nvector2.h"

class nvector3 : public nestedvector<nvector3, nvector2>
{
public:
    static constexpr const char* class_name = "nvector3";
    static constexpr const char* create_name = "nvector3::Create";
    static constexpr const char* resize_name = "nvector3::Resize";
    static constexpr const char* release_name = "nvector3::Release";
};

extern template class nestedvector<nvector3, nvector2>;
