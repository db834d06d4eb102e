// nvector2: the 1-based vector of nvectors (short unsigned lists per item). Layout, growth and
// release as for every nested vector (nestedvector): the vector owns its item
// array and each nvector its own storage.
#pragma once

#include "baselib/nestedvector.h"
#include "baselib/nvector.h"

class nvector2 : public nestedvector<nvector2, nvector>
{
public:
    static constexpr const char* class_name = "nvector2";
    static constexpr const char* create_name = "nvector2::Create";
    static constexpr const char* resize_name = "nvector2::Resize";
    static constexpr const char* release_name = "nvector2::Release";

    void fill(std::uint16_t value); // every element 1..length
};

extern template class nestedvector<nvector2, nvector>;
