// sheetturn: how far the normal of a height sheet turns between two of its
// points, for the search of the sheet's creases. A turn is sharp where the
// unit normals agree less than `sharp`; gentle, down to `gentle`, where it
// must still hold when looked at over `hold` of the distance (a crease's
// turn does, a curved sheet's does not). A crease the gentle look misses
// leaves the volume under the sheet wrong: `gentle` takes a change of the
// sheet's slope down to about 1.4e-5, and `hold` keeps a curved sheet's
// turn out where its curvature times the distance stays below about 1e4.
#pragma once

#include "baselib/points.h"

#include <algorithm>
#include <cmath>

namespace sheetturn {
constexpr double sharp = 0.999;
constexpr double gentle = 1 - 1e-10;
constexpr double hold = 1e-9;
// Below this a turn is gentle enough that a curved sheet's is far more
// common than a crease's: where the sheet curves there, the turn is let go
// without narrowing it down to `hold`.
constexpr double curved = 1 - 1e-5;

// The agreement of the unit normals a and b of a height sheet, as a gentle
// turn: the lesser of their own and that of the sheet's slopes there (one
// less half the square of the slopes' difference). A crease of a piecewise
// plane sheet changes the slope alike all along it, however steep the
// sheet beside it, where its normal turns less the steeper the sheet is.
inline double gentle_agreement(const dpoint3& a, const dpoint3& b)
{
    const double own = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z);
    if (!(std::fabs(a.z) > 1e-3 && std::fabs(b.z) > 1e-3)) return own;
    const double dx = a.x / a.z - b.x / b.z, dy = a.y / a.z - b.y / b.z;
    return std::min(own, 1 - 0.5 * (dx * dx + dy * dy));
}

// The agreement of a and b for a sharp turn (weak false) or a gentle one.
inline double agreement(const dpoint3& a, const dpoint3& b, bool weak)
{
    return weak ? gentle_agreement(a, b) : std::fabs(a.x * b.x + a.y * b.y + a.z * b.z);
}
} // namespace sheetturn
