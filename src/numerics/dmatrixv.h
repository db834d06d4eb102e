// dmatrixv: the 1-based vector of references to dmatrixs, the slot array of a work
// pool. Storage rules are those of every flat container (flatvector); the
// referenced dmatrixs are deleted only by release with members.
#pragma once

#include "baselib/ptrvector.h"

class dmatrix;

class dmatrixv : public ptrvector<dmatrixv, dmatrix>
{
public:
    static constexpr const char* class_name = "dmatrixv";
    static constexpr const char* create_name = "dmatrixv::create";

    void release(bool with_members);
};

extern template class flatvector<dmatrixv, dmatrix*>;
