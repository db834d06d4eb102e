/*
 * Clips a segment to the box by giving the shared clipline template a cut rule worked wholly in
 * float.
 */
#include "baselib/sbox.h"

#include "baselib/TraceGuard.h"
#include "baselib/clipline.h"

namespace {
// Page cut points, every step in single precision.
struct page_arith
{
    static float cut(float a0, float a1, float b0, float b1, float b)
    {
        // Needs b1 different from b0; a from 0 to 10 and b from 0 to 4, cut at b = 1, gives 2.5.
        return a0 + (a1 - a0) * (b - b0) / (b1 - b0);
    }
};
} // namespace

int sbox::clip_line(spoint& p1, spoint& p2, spoint p, spoint q) const
{
    TraceGuard tg("sbox::clip_line");
    return clipline::clip<page_arith>(p1, p2, p, q, xmin, ymin, xmax, ymax);
}
