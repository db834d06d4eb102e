// bmatrix: the dense 1-based matrix of unsigned bytes (tables of small numbers
// per item). Layout and life cycle as for every dense matrix (densematrix).
#pragma once

#include "baselib/densematrix.h"

#include <cstdint>

class bmatrix : public densematrix<bmatrix, std::uint8_t>
{
public:
    static constexpr const char* class_name = "bmatrix";
    static constexpr const char* create_name = "bmatrix::Create";
    static constexpr const char* resize_name = "bmatrix::Resize";
    static constexpr const char* reshape_name = "bmatrix::Reshape";
    static constexpr const char* release_name = "bmatrix::Release";
};

extern template class densematrix<bmatrix, std::uint8_t>;
