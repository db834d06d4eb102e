/*
 * Adds scaled outer products into a matrix held as one flat run of doubles. add_outers cuts its
 * terms into groups of at most four and hands them to add_outer or to the fixed-size template,
 * taking the groups in order so that rounding matches adding the terms singly.
 */
#include "evaluator/integralkernels.h"

namespace integralkernels {

namespace {

// K terms at once: each entry is read and written once, and takes its terms
// in order k = 0..K-1, as K calls of add_outer would add them.
template <int K>
void add_outer_k(double* m, int r, int c, const double* s, const double* const* a,
                 const double* const* b)
{
    const double* bk[K];
    for (int k = 0; k < K; ++k)
        bk[k] = b[k];
    for (int i = 1; i <= r; ++i) {
        // The product s[k] * a[k][i] is fixed along a row, so it is formed before the inner loop,
        // with the same grouping of factors as in add_outer.
        double f[K];
        for (int k = 0; k < K; ++k)
            f[k] = s[k] * a[k][i];
        double* row = m + static_cast<long>(i - 1) * c;
        for (int j = 1; j <= c; ++j) {
            double x = row[j];
            for (int k = 0; k < K; ++k)
                x += f[k] * bk[k][j];
            row[j] = x;
        }
    }
}

} // namespace

void add_outer(double* m, int r, int c, double s, const double* a, const double* b)
{
    for (int i = 1; i <= r; ++i) {
        const double f = s * a[i];
        double* row = m + static_cast<long>(i - 1) * c;
        for (int j = 1; j <= c; ++j)
            row[j] += f * b[j];
    }
}

void add_outers(double* m, int r, int c, int count, const double* s, const double* const* a,
                const double* const* b)
{
    constexpr int group = 4;
    for (int k = 0; k < count; k += group) {
        // Ten terms go as 4, 4 and 2: at k = 8 the remainder is 2, which picks case 2. A count of
        // 0 leaves m alone.
        switch (count - k < group ? count - k : group) {
        case 1:
            add_outer(m, r, c, s[k], a[k], b[k]);
            break;
        case 2:
            add_outer_k<2>(m, r, c, s + k, a + k, b + k);
            break;
        case 3:
            add_outer_k<3>(m, r, c, s + k, a + k, b + k);
            break;
        default:
            add_outer_k<4>(m, r, c, s + k, a + k, b + k);
            break;
        }
    }
}

} // namespace integralkernels
