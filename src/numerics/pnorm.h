// pnorm: accumulator of |x|^p over a stream of values for the norms p = 1..16,
// giving their mean or the p-th root of the mean. A term whose p-th power could
// pass 1e300 caps the sum at 1e300. One accumulator per thread; the partial
// accumulators of worker threads are combined with merge.
#pragma once

#include "numerics/mathfun.h"

#include <cmath>
#include <cstdint>

class pnorm
{
public:
    explicit pnorm(int p);

    void reset();
    // The new sum; "Bad Norm Selector" for p outside 1..16. Called for every
    // node of every step's corrections and time errors: inline, without a
    // trace guard of its own (the guard cost ten times the sum).
    double add(double x)
    {
        ++n;
        if (std::fabs(x) > cap)
            total = mathfun::huge;
        else
            total += power(x);
        return total;
    }
    double mean() const;              // sum / count, the sum itself when empty
    double mean_root() const;         // root(mean), 0 when empty
    double merge(const pnorm& other); // the new sum
    double root(double y) const;      // y^(1/p)

    int selector() const { return p; }
    int count() const { return n; }
    double sum() const { return total; }
    double limit() const { return cap; }

private:
    // |x|^p by multiplications: the binary digits of p pick |x|, x^2, x^4 and x^8.
    double power(double x) const
    {
        if (p < 1 || p > 16) bad_selector();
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
    [[noreturn]] static void bad_selector();

    std::int32_t p;
    std::int32_t n = 0;
    double cap; // largest magnitude whose p-th power is taken
    double total = 0;
};
