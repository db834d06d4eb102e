// dvector2: the 1-based vector of dvectors (value vectors per item). Layout, growth and
// release as for every nested vector (nestedvector): the vector owns its item
// array and each dvector its own storage.
#pragma once

#include "baselib/dvector.h"
#include "baselib/nestedvector.h"

#include <cstdio>

class ServicePool;

class dvector2 : public nestedvector<dvector2, dvector>
{
public:
    static constexpr const char* class_name = "dvector2";
    static constexpr const char* create_name = "dvector2::Create";
    static constexpr const char* resize_name = "dvector2::Resize";
    static constexpr const char* release_name = "dvector2::Release";

    // Resize (n) and every element 1..n to length m.
    int resize_all(int n, int m);
    // The shape of other: same length and capacity, each element created like
    // other's element of the same index, all values zero.
    void create_like(const dvector2& other);
    void fill(double value);
    // Pooled copy of other's element i into element i, for i = 1..length.
    void copy(const dvector2& other, ServicePool* pool);
    dvector2& assign(const dvector2& other);
    // "name(length)", then each element printed inline behind the label
    // "name[i]"; an empty element prints nothing.
    void print(FILE* f, const char* name, int digits, int per_row) const;
};

extern template class nestedvector<dvector2, dvector>;
