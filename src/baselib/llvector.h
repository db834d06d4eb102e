// llvector: the 1-based list of pairs of signed 32-bit integers in two stores.
// Storage as for twostore; entry 0 of both stores stays zero, and release
// refuses storage whose entry 0 was written.
#pragma once

#include "baselib/twostore.h"

#include <cstdint>

class llvector : public twostore<llvector, std::int32_t, std::int32_t>
{
    using base = twostore<llvector, std::int32_t, std::int32_t>;
    friend base;

public:
    static constexpr const char* class_name = "llvector";
    static constexpr const char* create_name = "llvector::create";
    static constexpr const char* resize_name = "llvector::resize";

    llvector() = default;
    ~llvector();

    std::int32_t& first_of(int i) { return check(i), first[i]; }
    std::int32_t& second_of(int i) { return check(i), second[i]; }
    std::int32_t first_of(int i) const { return check(i), first[i]; }
    std::int32_t second_of(int i) const { return check(i), second[i]; }

    void release();
    int append_all(const llvector& other);          // returns the new length
    int find(std::int32_t a, std::int32_t b) const; // position, 0 when absent
    int enlist(std::int32_t a, std::int32_t b);     // position, appended when absent

private:
    bool slot0_written() const;
};
