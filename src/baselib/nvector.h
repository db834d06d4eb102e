// nvector: the 1-based vector of unsigned 16-bit integers (positions inside
// sparse-matrix rows, short lists of small numbers), with its list operations in
// unsigned order. Storage rules are those of every flat container (flatvector).
#pragma once

#include "baselib/flatvector.h"

#include <cstdint>
#include <cstdio>

class nvector : public flatvector<nvector, std::uint16_t>
{
    using base = flatvector<nvector, std::uint16_t>;

public:
    static constexpr const char* class_name = "nvector";
    static constexpr const char* create_name = "nvector::create";

    using base::append;
    using base::assign;
    using base::create;
    using base::fill;
    using base::move_from;
    using base::release;
    using base::resize;

    int find(std::uint16_t key) const;
    int enlist(std::uint16_t value);
    void enlist_all(const nvector& other);
    void remove_value(std::uint16_t value);
    void insert_sorted(std::uint16_t value);
    void merge_sorted(const nvector& other);
    void print_inline(FILE* f, const char* label, int width, int per_row) const;
};

extern template class flatvector<nvector, std::uint16_t>;
