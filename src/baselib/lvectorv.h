// lvectorv: the 1-based vector of references to lvectors, the slot array of a work
// pool. Storage rules are those of every flat container (flatvector); the
// referenced lvectors are deleted only by release with members.
#pragma once

#include "baselib/ptrvector.h"

class lvector;

class lvectorv : public ptrvector<lvectorv, lvector>
{
public:
    static constexpr const char* class_name = "lvectorv";
    static constexpr const char* create_name = "lvectorv::create";

    void release(bool with_members);
    int enlist(lvector* v); // position of v, appended when absent
};

extern template class flatvector<lvectorv, lvector*>;
