// clipline: the segment clipping procedure shared by the device box (lbox) and
// the page box (sbox). Arith supplies the coordinate type and the one formula
// that places a cut point, so each box keeps its own arithmetic.
#pragma once

namespace clipline {

// -1 below lo, +1 above hi, 0 within (limits included).
template <class C> int side(C c, C lo, C hi)
{
    return c < lo ? -1 : (c > hi ? 1 : 0);
}

// Copies p, q into p1, p2 and cuts p1-p2 to [xmin, xmax] x [ymin, ymax]: first
// the x limits, then the y limits, each cut using the first end as already
// moved. Returns 4 when the segment is rejected (p1, p2 then hold what was
// computed so far), else bit 1 for a moved first end and bit 2 for a moved
// second end. x is not tested again after the y cuts, so a segment passing
// outside near a corner may come back with an end outside in x.
// Arith::cut(a0, a1, b0, b1, b) gives a0 + (a1 - a0) (b - b0) / (b1 - b0).
template <class Arith, class P, class C>
int clip(P& p1, P& p2, const P& p, const P& q, C xmin, C ymin, C xmax, C ymax)
{
    p1 = p;
    p2 = q;
    const int cx1 = side(p1.x, xmin, xmax);
    const int cx2 = side(p2.x, xmin, xmax);
    if (cx1 * cx2 == 1) return 4;
    int cy1 = side(p1.y, ymin, ymax);
    int cy2 = side(p2.y, ymin, ymax);
    if (cy1 * cy2 == 1) return 4;
    int result = 0;
    if (cx1 != 0) {
        const C x = cx1 < 0 ? xmin : xmax;
        p1.y = Arith::cut(p1.y, p2.y, p1.x, p2.x, x);
        p1.x = x;
        result = 1;
        cy1 = side(p1.y, ymin, ymax);
    }
    if (cx2 != 0) {
        const C x = cx2 < 0 ? xmin : xmax;
        p2.y = Arith::cut(p1.y, p2.y, p1.x, p2.x, x);
        p2.x = x;
        result |= 2;
        cy2 = side(p2.y, ymin, ymax);
    }
    if (cy1 * cy2 == 1) return 4;
    if (cy1 != 0) {
        const C y = cy1 < 0 ? ymin : ymax;
        p1.x = Arith::cut(p1.x, p2.x, p1.y, p2.y, y);
        p1.y = y;
        result |= 1;
    }
    if (cy2 != 0) {
        const C y = cy2 < 0 ? ymin : ymax;
        p2.x = Arith::cut(p1.x, p2.x, p1.y, p2.y, y);
        p2.y = y;
        result |= 2;
    }
    return result;
}

} // namespace clipline
