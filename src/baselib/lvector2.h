// lvector2: the 1-based vector of lvectors (integer lists per item). Layout, growth and
// release as for every nested vector (nestedvector): the vector owns its item
// array and each lvector its own storage.
#pragma once

#include "baselib/lvector.h"
#include "baselib/nestedvector.h"

#include <cstdio>

class lvector2 : public nestedvector<lvector2, lvector>
{
public:
    static constexpr const char* class_name = "lvector2";
    static constexpr const char* create_name = "lvector2::Create";
    static constexpr const char* resize_name = "lvector2::Resize";
    static constexpr const char* release_name = "lvector2::Release";

    // Sets the length of every element 1..capacity to 0, keeping its storage.
    void clear_all();
    lvector2& assign(const lvector2& other);
    // "name(length)", then each element printed inline behind the label
    // "name[i]"; an empty element prints nothing.
    void print(FILE* f, const char* name, int width, int per_row) const;
};

extern template class nestedvector<lvector2, lvector>;
