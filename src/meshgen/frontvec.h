// frontvec: the small vector arithmetic of the node fronts on 3D points
// (differences, scaled sums, lengths, unit vectors). Inline kernels without
// trace entries; a zero vector stays zero when made a unit vector.
#pragma once

#include "baselib/fpmath.h"
#include "baselib/points.h"

#include <bit>
#include <cstdint>

namespace frontvec {
inline dpoint3 sub(const dpoint3& a, const dpoint3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline dpoint3 add(const dpoint3& a, double s, const dpoint3& v)
{
    return {a.x + s * v.x, a.y + s * v.y, a.z + s * v.z};
}
inline dpoint3 plus(const dpoint3& a, const dpoint3& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline dpoint3 times(double s, const dpoint3& a)
{
    return {s * a.x, s * a.y, s * a.z};
}
inline dpoint3 mix(double s, const dpoint3& a, double t, const dpoint3& b)
{
    return {s * a.x + t * b.x, s * a.y + t * b.y, s * a.z + t * b.z};
}
inline dpoint3 mid(const dpoint3& a, const dpoint3& b)
{
    return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
}
inline double dot(const dpoint3& a, const dpoint3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline dpoint3 cross(const dpoint3& a, const dpoint3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm2(const dpoint3& a)
{
    return dot(a, a);
}
inline double norm(const dpoint3& a)
{
    return fpmath::sqrt(dot(a, a));
}
inline double dist(const dpoint3& a, const dpoint3& b)
{
    return norm(sub(a, b));
}
inline dpoint3 unit(const dpoint3& a)
{
    const double n = norm(a);
    return n > 0 ? dpoint3{a.x / n, a.y / n, a.z / n} : a;
}
// An ordering key rounded to 32 significant bits: keys that differ only by
// the rounding of the coordinates they come from (the same body drawn in
// another unit) compare equal, so their ties fall to the index alike.
inline double order_key(double v)
{
    std::uint64_t b = std::bit_cast<std::uint64_t>(v);
    b = (b + (std::uint64_t{1} << 19)) & ~((std::uint64_t{1} << 20) - 1);
    return std::bit_cast<double>(b);
}
} // namespace frontvec
