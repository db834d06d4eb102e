// lvector: the 1-based vector of signed 32-bit integers, the system's list of
// node, cell and item numbers, with its list, set, sort and print operations.
// Storage rules are those of every flat container (flatvector).
#pragma once

#include "baselib/flatvector.h"

#include <cstdint>
#include <cstdio>

class lvector : public flatvector<lvector, std::int32_t>
{
    using base = flatvector<lvector, std::int32_t>;

public:
    static constexpr const char* class_name = "lvector";
    static constexpr const char* create_name = "lvector::create";

    using base::append;
    using base::assign;
    using base::create;
    using base::fill;
    using base::release;
    using base::resize;

    // Positions are 1-based; 0 means absent.
    int find(int key) const;
    int find_signed(int key) const; // key or -key
    int enlist(int value);          // position of value, appended when absent
    void enlist_all(const lvector& other);
    int intersect(const lvector& a, const lvector& b);
    bool same_members(const lvector& other) const;
    void remove_value(int value);
    void remove_at(int k);
    void remove_zeros();
    void insert_sorted(int value);
    void insert_at(int k, int value);
    void sort();
    void print(FILE* f, const char* title, int width, int per_row) const;
    void print_inline(FILE* f, const char* label, int width, int per_row) const;
};

extern template class flatvector<lvector, std::int32_t>;
