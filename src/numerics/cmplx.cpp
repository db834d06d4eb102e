// cmplx: complex helpers of the evaluator. Each computes into locals first, so
// that z, result and w may be the same object.
#include "numerics/cmplx.h"
#include "baselib/fpmath.h"

#include <cmath>

void cmplx::mul(cmplx& z, cmplx& result, const cmplx& w)
{
    const cmplx r{z.re * w.re - z.im * w.im, z.re * w.im + z.im * w.re};
    z = r;
    result = r;
}

void cmplx::div(cmplx& z, cmplx& result, const cmplx& w)
{
    const double den = w.re * w.re + w.im * w.im;
    const cmplx r{(z.re * w.re + z.im * w.im) / den, (z.im * w.re - z.re * w.im) / den};
    z = r;
    result = r;
}

void cmplx::log(cmplx& z, cmplx& result, const cmplx& w)
{
    const cmplx r{0.5 * fpmath::log(w.re * w.re + w.im * w.im), fpmath::atan2(w.im, w.re)};
    z = r;
    result = r;
}

void cmplx::exp(cmplx& z, cmplx& result, const cmplx& w)
{
    const double e = fpmath::exp(w.re);
    const cmplx r{e * fpmath::cos(w.im), e * fpmath::sin(w.im)};
    z = r;
    result = r;
}

void cmplx::sqrt(cmplx& z, cmplx& result, const cmplx& w)
{
    const double m = fpmath::sqrt(w.re * w.re + w.im * w.im);
    const double im = fpmath::sqrt((m - w.re) * 0.5);
    const cmplx r{fpmath::sqrt((w.re + m) * 0.5), w.im < 0.0 ? -im : im};
    z = r;
    result = r;
}
