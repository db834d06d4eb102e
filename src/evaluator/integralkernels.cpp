#include "evaluator/integralkernels.h"

namespace integralkernels {

void add_outer(double* m, int r, int c, double s, const double* a, const double* b)
{
    for (int i = 1; i <= r; ++i) {
        const double f = s * a[i];
        double* row = m + static_cast<long>(i - 1) * c;
        for (int j = 1; j <= c; ++j)
            row[j] += f * b[j];
    }
}

} // namespace integralkernels
