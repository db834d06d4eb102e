// Plain point records of 2D and 3D coordinates, copied by value and held in
// the point vectors (dpointvector, dpoint3vector, ...). A point created by its
// vector is zero in every coordinate.
#pragma once

#include <cstdint>
#include <cstdio>

struct dpoint
{
    double x = 0.0;
    double y = 0.0;
};

struct dpoint3
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    // prefix "(" x "," y "," z ") " suffix, each coordinate with the given digits.
    void print(FILE* f, const char* prefix, const char* suffix, int digits) const;
};

struct lpoint
{
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct lpoint3
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
};

struct spoint
{
    float x = 0.0f;
    float y = 0.0f;
};
