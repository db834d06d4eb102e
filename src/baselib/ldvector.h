// ldvector: the 1-based list of (index, value) pairs in two stores, 32-bit
// indices and double values; kept in ascending index order it is a row of the
// sparse matrices. Storage as for twostore; entry 0 of both stores stays zero,
// and release refuses (and clears) a written entry 0.
#pragma once

#include "baselib/twostore.h"

#include <cstdint>

class ldvector : public twostore<ldvector, std::int32_t, double>
{
    using base = twostore<ldvector, std::int32_t, double>;
    friend base;

public:
    static constexpr const char* class_name = "ldvector";
    static constexpr const char* create_name = "ldvector::create";
    static constexpr const char* resize_name = "ldvector::resize";

    ldvector() = default;
    ~ldvector();

    std::int32_t& index(int i) { return check(i), first[i]; }
    double& value(int i) { return check(i), second[i]; }
    std::int32_t index(int i) const { return check(i), first[i]; }
    double value(int i) const { return check(i), second[i]; }
    // Entry 0 of each store (view), none without storage.
    std::int32_t* indices() { return first; }
    double* values() { return second; }
    const std::int32_t* indices() const { return first; }
    const double* values() const { return second; }

    void release();
    ldvector& move_from(ldvector& other);
    ldvector& assign(const ldvector& other);
    ldvector& assign_scaled(const ldvector& other, double factor);
    int append(std::int32_t index, double value);

    // In ascending index order: replaces the value of the entry with this index
    // or inserts the pair at its place; returns its position.
    int set(std::int32_t index, double value);
    void insert_at(int k, std::int32_t index, double value);
    int find(std::int32_t index) const; // position, 0 when absent
    void sort();                        // ascending by index

private:
    bool slot0_written() const;
};
