#include "baselib/lbox.h"

#include "baselib/TraceGuard.h"
#include "baselib/clipline.h"

namespace {
__extension__ typedef __int128 wide_int;

// Integer cut points: the product, then a division truncating toward zero,
// as a 32-bit product would give where it does not overflow. The product is
// formed in 64 bits, or 128 when device coordinates are extreme, so it never
// wraps; the cut point lies between a0 and a1 and so fits 32 bits again.
struct device_arith
{
    static std::int32_t cut(std::int32_t a0, std::int32_t a1, std::int32_t b0, std::int32_t b1,
                            std::int32_t b)
    {
        const std::int64_t da = std::int64_t{a1} - a0;
        const std::int64_t db = std::int64_t{b} - b0;
        const std::int64_t span = std::int64_t{b1} - b0;
        std::int64_t prod;
        if (!__builtin_mul_overflow(da, db, &prod))
            return static_cast<std::int32_t>(a0 + prod / span);
        const wide_int wide = static_cast<wide_int>(da) * db;
        return static_cast<std::int32_t>(a0 + static_cast<std::int64_t>(wide / span));
    }
};
} // namespace

int lbox::clip_line(lpoint& p1, lpoint& p2, lpoint p, lpoint q) const
{
    TraceGuard tg("lbox::clip_line");
    return clipline::clip<device_arith>(p1, p2, p, q, xmin, ymin, xmax, ymax);
}
