// dvector3: the 1-based vector of dvector2s (tables of value vectors). Layout, growth and
// release as for every nested vector (nestedvector): the vector owns its item
// array and each dvector2 its own storage.
#pragma once

#include "baselib/dvector2.h"
#include "baselib/nestedvector.h"

class dvector3 : public nestedvector<dvector3, dvector2>
{
public:
    static constexpr const char* class_name = "dvector3";
    static constexpr const char* create_name = "dvector3::Create";
    static constexpr const char* resize_name = "dvector3::Resize";
    static constexpr const char* release_name = "dvector3::Release";

    // Resize (n), then every element 1..n to outer length m.
    void resize_all(int n, int m);
    dvector3& assign(const dvector3& other);
};

extern template class nestedvector<dvector3, dvector2>;
