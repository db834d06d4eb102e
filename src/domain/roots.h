// roots: the real roots of quadratics and cubics in a window of the unknown,
// for the ray crossings of spline boundaries. Plain functions; a rootlist owns
// its vector.
#pragma once

#include "baselib/dvector.h"

struct rootlist
{
    dvector roots;   // owned
    double lo = 0.0; // a root t is kept when -lo < t < 1 + hi
    double hi = 0.0;

    rootlist(double lo_margin, double hi_margin) : lo(lo_margin), hi(hi_margin) {}
    bool admits(double t) const { return -lo < t && t < 1.0 + hi; }
};

namespace roots {
void quadratic(rootlist& list, double a, double b, double c);       // a t^2 + b t + c
void cubic(rootlist& list, double a, double b, double c, double d); // a t^3 + b t^2 + c t + d
} // namespace roots
