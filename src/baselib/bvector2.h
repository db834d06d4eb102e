// bvector2: the 1-based vector of bvectors (byte lists per item). Layout, growth and
// release as for every nested vector (nestedvector): the vector owns its item
// array and each bvector its own storage.
#pragma once

#include "baselib/bvector.h"
#include "baselib/nestedvector.h"

class bvector2 : public nestedvector<bvector2, bvector>
{
public:
    static constexpr const char* class_name = "bvector2";
    static constexpr const char* create_name = "bvector2::Create";
    static constexpr const char* resize_name = "bvector2::Resize";
    static constexpr const char* release_name = "bvector2::Release";

    // Resize (n) and every element 1..n to length m.
    int resize_all(int n, int m);
};

extern template class nestedvector<bvector2, bvector>;
