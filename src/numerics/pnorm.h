// pnorm: accumulator of |x|^p over a stream of values for the norms p = 1..16,
// giving their mean or the p-th root of the mean. A term whose p-th power could
// pass 1e300 caps the sum at 1e300. One accumulator per thread; the partial
// accumulators of worker threads are combined with merge.
#pragma once

#include <cstdint>

class pnorm
{
public:
    explicit pnorm(int p);

    void reset();
    double add(double x);             // the new sum; "Bad Norm Selector" for p outside 1..16
    double mean() const;              // sum / count, the sum itself when empty
    double mean_root() const;         // root(mean), 0 when empty
    double merge(const pnorm& other); // the new sum
    double root(double y) const;      // y^(1/p)

    int selector() const { return p; }
    int count() const { return n; }
    double sum() const { return total; }
    double limit() const { return cap; }

private:
    double power(double x) const;

    std::int32_t p;
    std::int32_t n = 0;
    double cap; // largest magnitude whose p-th power is taken
    double total = 0;
};
