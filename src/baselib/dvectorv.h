// dvectorv: the 1-based vector of references to dvectors, the slot array of a work
// pool. Storage rules are those of every flat container (flatvector); the
// referenced dvectors are deleted only by release with members.
#pragma once

#include "baselib/ptrvector.h"

class dvector;

class dvectorv : public ptrvector<dvectorv, dvector>
{
public:
    static constexpr const char* class_name = "dvectorv";
    static constexpr const char* create_name = "dvectorv::create";

    void release(bool with_members);
};

extern template class flatvector<dvectorv, dvector*>;
