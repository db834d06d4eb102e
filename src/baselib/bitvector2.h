// bitvector2: the 1-based vector of bitvectors (a bit set per item). Layout,
// growth and release as for every nested vector (nestedvector): the vector owns
// its item array and each bitvector its own words.
#pragma once

#include "baselib/bitvector.h"
#include "baselib/nestedvector.h"

class bitvector2 : public nestedvector<bitvector2, bitvector>
{
public:
    static constexpr const char* class_name = "bitvector2";
    static constexpr const char* create_name = "bitvector2::Create";
    static constexpr const char* resize_name = "bitvector2::Resize";
    static constexpr const char* release_name = "bitvector2::Release";
};

extern template class nestedvector<bitvector2, bitvector>;
