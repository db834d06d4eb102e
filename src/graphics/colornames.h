// colornames: the table of colour names that users may give (settings,
// editor colours): the X11 colour database in its published order, one entry
// per spelling, ended by the entry "NoMore" (black). The table is constant
// data generated at build time from colornames.txt; lookups ignore letter case.
#pragma once

#include <cstdint>

struct colorname
{
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    std::uint8_t unused[5];
    const char* name; // view: static text
};
static_assert(sizeof(colorname) == 16);

namespace colornames {
// Entries 0..751 are names; entry 752 is the end entry "NoMore".
constexpr int count = 752;
extern const colorname table[count + 1];

// Index of the name, compared without regard to letter case (blanks count);
// count (the end entry) when it is not in the table or missing.
int index_of(const char* name);
// The colour as 0xRRGGBB.
std::uint32_t rgb(const colorname& entry);
} // namespace colornames
