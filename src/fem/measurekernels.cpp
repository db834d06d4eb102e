#include "fem/measurekernels.h"

#include <algorithm>
#include <cmath>

int measurekernels::range_of(const double* x, int n, const std::uint16_t* flags, int flagged,
                             std::uint16_t live, double& mag, double& lo, double& hi)
{
    double m = mag, a = lo, b = hi;
    int count = 0;
    for (int i = 1; i <= n; ++i) {
        if (flags && i <= flagged && (flags[i] & live) == 0) continue;
        const double v = x[i];
        m += std::fabs(v);
        a = std::min(a, v);
        b = std::max(b, v);
        ++count;
    }
    mag = m;
    lo = a;
    hi = b;
    return count;
}
