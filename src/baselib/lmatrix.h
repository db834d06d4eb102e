// lmatrix: the dense 1-based matrix of signed 32-bit integers. Layout and life
// cycle as for every dense matrix (densematrix).
#pragma once

#include "baselib/densematrix.h"

#include <cstdint>

class lmatrix : public densematrix<lmatrix, std::int32_t>
{
public:
    static constexpr const char* class_name = "lmatrix";
    static constexpr const char* create_name = "lmatrix::Create";
    static constexpr const char* resize_name = "lmatrix::Resize";
    static constexpr const char* reshape_name = "lmatrix::Reshape";
    static constexpr const char* release_name = "lmatrix::Release";

    // Copy: takes other's shape (a view must have it already) and elements.
    lmatrix& assign(const lmatrix& other);
};

extern template class densematrix<lmatrix, std::int32_t>;
