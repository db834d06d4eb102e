// ranfstate: the state of the uniform random generator of mathfun (three
// congruential generators feeding a shuffle table). A state has one owner and
// no lock: the program-wide state lives inside mathfun, and every solver
// thread keeps one of its own for the script's random values.
#pragma once

#include <cstdint>

struct ranfstate
{
    static constexpr int table_size = 97;

    std::int32_t ix1 = 0; // first generator, 0 <= ix1 < 259200
    std::int32_t ix2 = 0; // second generator, 0 <= ix2 < 134456
    std::int32_t ix3 = 0; // third generator (picks the table slot), 0 <= ix3 < 243000
    double scale1 = 1.0 / 259200;
    double scale2 = 1.0 / 134456;
    double table[table_size] = {}; // the shuffle table

    // Zeroes the generators and seeds from the calendar time (low 32 bits of the seconds).
    ranfstate();
};
