// lbox: a box in integer device coordinates, the drawing area of a replayed
// display list, and the clipping of a segment to it. A plain record copied by
// value; it owns nothing.
#pragma once

#include "baselib/points.h"

#include <cstdint>

struct lbox
{
    std::int32_t xmin = 0;
    std::int32_t ymin = 0;
    std::int32_t xmax = 0;
    std::int32_t ymax = 0;

    // Cuts p-q to the box into p1, p2: 4 wholly outside (p1, p2 then not to be
    // drawn), otherwise bit 1 first end moved, bit 2 second end moved. Cut
    // points are truncated toward zero.
    int clip_line(lpoint& p1, lpoint& p2, lpoint p, lpoint q) const;
};
