// sbox: a box in single-precision page coordinates, the drawing area of a
// replayed display list, and the clipping of a segment to it. A plain record
// copied by value; it owns nothing.
#pragma once

#include "baselib/points.h"

struct sbox
{
    float xmin = 0.0f;
    float ymin = 0.0f;
    float xmax = 0.0f;
    float ymax = 0.0f;

    // Cuts p-q to the box into p1, p2: 4 wholly outside (p1, p2 then not to be
    // drawn), otherwise bit 1 first end moved, bit 2 second end moved. Cut
    // points are computed in single precision.
    int clip_line(spoint& p1, spoint& p2, spoint p, spoint q) const;
};
