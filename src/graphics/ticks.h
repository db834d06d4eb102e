// ticks: the tick spacing of an axis or a list of contour levels, filled by
// drawing::nice_ticks and drawing::log_ticks. Tick values are i x multiplier x
// power for i = first .. last. A plain record.
#pragma once

#include <cstdint>

struct ticks
{
    double multiplier = 1.0;  // 1, 2, 3 or 5, scaled by powers of ten for printing
    double power = 1.0;       // 10^exponent
    std::int32_t first = 0;   // i0
    std::int32_t last = 0;    // i1
    std::int32_t density = 1; // log ticks: 1 to 4
    std::int32_t exponent = 0;
    std::int32_t minor = 5; // subdivisions: 3 or 5 (1 for a single tick)

    double step() const { return multiplier * power; }
};

// The entries of a decade on a logarithmic axis by density 1..4 (index 0 is
// unused): the decade itself at offset 0, then its sub-ticks, with offsets as
// natural logarithms and the factors they are labelled with.
struct decadeticks
{
    int count;
    double offset[9];
    int label[9];
};
inline constexpr decadeticks decade_ticks[5] = {
    {1, {0}, {0}},
    {1, {0}, {0}},
    {2, {0, 0.69315}, {0, 2}},
    {4, {0, 0.69315, 1.38629, 2.07944}, {0, 2, 4, 8}},
    {9,
     {0, 0.69315, 1.09861, 1.38629, 1.60944, 1.79176, 1.94591, 2.07944, 2.19722},
     {0, 2, 3, 4, 5, 6, 7, 8, 9}},
};
