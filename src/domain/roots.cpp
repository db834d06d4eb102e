// Real roots of quadratics and cubics inside a window of the unknown.
#include "domain/roots.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "numerics/mathfun.h"

#include <algorithm>
#include <cmath>

namespace {
// Both ends of the window are excluded: with zero margins, 0 and 1 themselves are dropped.
void keep(rootlist& list, double t)
{
    if (list.admits(t)) list.roots.append(t);
}

// The real cube root, keeping the sign.
double real_cbrt(double x)
{
    if (x == 0.0) return 0.0;
    // The power is taken of the magnitude, since a negative base with a fractional exponent gives
    // NaN; for -8 the guess is -2.
    const double guess = std::copysign(fpmath::pow(std::fabs(x), 1.0 / 3.0), x);
    return mathfun::cube_root(x, guess);
}
} // namespace

void roots::quadratic(rootlist& list, double a, double b, double c)
{
    TraceGuard tg("roots::quadratic");
    // A leading coefficient that is tiny beside b is treated as zero, leaving a linear equation: a
    // = 1e-7 with b = 1 keeps only -c / b.
    if (a == 0.0 || std::fabs(b) * 1e-6 > std::fabs(a)) {
        if (b != 0.0) keep(list, -c / b);
        return;
    }
    const double q = b * b - 4 * a * c;
    if (q < 0.0) return;
    const double s = fpmath::sqrt(q);
    // A double root, where q is 0, is offered twice.
    keep(list, (-b - s) / (2 * a));
    keep(list, (s - b) / (2 * a));
}

void roots::cubic(rootlist& list, double a, double b, double c, double d)
{
    TraceGuard tg("roots::cubic");
    if (a == 0.0 || std::fabs(b) * 1e-6 > std::fabs(a) || std::fabs(a) < std::fabs(c) * 1e-6) {
        quadratic(list, b, c, d);
        return;
    }
    // Substituting t = x - f removes the square term and leaves x^3 + 3px - 2g = 0. The sign of l
    // then tells one real root from three.
    const double f = b / (3 * a);
    const double g = ((c / a) * (b / a) - 3 * d / a) / 6 - f * f * f;
    const double p = c / (3 * a) - f * f;
    const double l = g * g + p * p * p;
    if (l > 0.0) {
        const double s = fpmath::sqrt(l);
        keep(list, real_cbrt(g + s) + real_cbrt(g - s) - f);
    } else if (l < 0.0) {
        const double r = fpmath::sqrt(std::fabs(p));
        // Rounding can push the ratio past 1, where acos has no value. For t^3 - 1.5t^2 + 0.5t, g
        // is 0 and w is 30 degrees, giving the roots 1, 0 and 0.5.
        const double cosine = std::clamp(g / fpmath::sqrt(std::fabs(p * p * p)), -1.0, 1.0);
        const double w = fpmath::acos(cosine) / 3;
        const double cw = fpmath::cos(w), sw = fpmath::sin(w);
        const double root3 = 1.7320508075688772;
        keep(list, 2 * r * cw - f);
        keep(list, -r * cw - f - root3 * r * sw);
        keep(list, -r * cw - f + root3 * r * sw);
    } else {
        // Here two roots coincide at -v - f, which is offered once.
        const double v = real_cbrt(g);
        keep(list, 2 * v - f);
        keep(list, -v - f);
    }
}
