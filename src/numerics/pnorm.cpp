#include "numerics/pnorm.h"
#include "baselib/fpmath.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "numerics/mathfun.h"

#include <cmath>

pnorm::pnorm(int selector) : p(selector)
{
    TraceGuard tg("pnorm::constructor");
    cap = p > 1 ? fpmath::exp(fpmath::log(mathfun::huge) / p) : mathfun::huge;
}

void pnorm::reset()
{
    TraceGuard tg("pnorm::reset");
    n = 0;
    total = 0;
}

// |x|^p by multiplications: the binary digits of p pick |x|, x^2, x^4 and x^8.
double pnorm::power(double x) const
{
    TraceGuard tg("pnorm::power");
    if (p < 1 || p > 16) rt_exception::raise_uncle("Bad Norm Selector");
    const double a = std::fabs(x);
    if (p == 1) return a;
    const double x2 = x * x;
    if (p == 2) return x2;
    const double x4 = x2 * x2;
    const double x8 = x4 * x4;
    if (p == 16) return x8 * x8;
    double r = 1;
    if (p & 8) r *= x8;
    if (p & 4) r *= x4;
    if (p & 2) r *= x2;
    if (p & 1) r *= a;
    return r;
}

double pnorm::add(double x)
{
    TraceGuard tg("pnorm::add");
    ++n;
    if (std::fabs(x) > cap)
        total = mathfun::huge;
    else
        total += power(x);
    return total;
}

double pnorm::mean() const
{
    TraceGuard tg("pnorm::mean");
    return n == 0 ? total : total / n;
}

double pnorm::mean_root() const
{
    TraceGuard tg("pnorm::mean_root");
    return n == 0 ? 0.0 : root(total / n);
}

double pnorm::merge(const pnorm& other)
{
    TraceGuard tg("pnorm::merge");
    n += other.n;
    total += other.total;
    return total;
}

double pnorm::root(double y) const
{
    TraceGuard tg("pnorm::root");
    switch (p) {
    case 1:
        return y;
    case 2:
        return fpmath::sqrt(y);
    case 3:
        return mathfun::cube_root(y, fpmath::sqrt(y));
    case 4:
        return fpmath::sqrt(fpmath::sqrt(y));
    case 6: {
        const double z = fpmath::sqrt(y);
        return mathfun::cube_root(z, fpmath::sqrt(z));
    }
    case 8:
        return fpmath::sqrt(fpmath::sqrt(fpmath::sqrt(y)));
    case 16:
        return fpmath::sqrt(fpmath::sqrt(fpmath::sqrt(fpmath::sqrt(y))));
    default:
        // ln 0 would trap as a division by zero: the root of 0 is 0.
        return y == 0 ? 0.0 : fpmath::exp(fpmath::log(y) / p);
    }
}
