/*
 * Factors a matrix held as a variable band and solves with the result. Row i is finished against
 * rows first[i] .. i - 1 before row i + 1 starts, so the pivots it divides by are final. The solve
 * then reads the arrays that the factor left, forward by rows of L and backward by columns of U.
 */
#include "numerics/bandkernels.h"

namespace {

// Sum of a[k] b[k] over k < len in four running sums, added up in a fixed
// order: the factor keeps its bits from run to run.
inline double dot(const double* a, const double* b, std::int64_t len)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::int64_t k = 0;
    for (; k + 4 <= len; k += 4) {
        s0 += a[k] * b[k];
        s1 += a[k + 1] * b[k + 1];
        s2 += a[k + 2] * b[k + 2];
        s3 += a[k + 3] * b[k + 3];
    }
    for (; k < len; ++k)
        s0 += a[k] * b[k];
    return (s0 + s1) + (s2 + s3);
}

} // namespace

int bandkernels::envelope_factor(const std::int32_t* first, const std::int64_t* start,
                                 double* lower, double* upper, double* diag, int n, double tiny)
{
    for (int i = 1; i <= n; ++i) {
        const int fi = first[i];
        double* li = lower + start[i]; // li[j - fi] = L(i, j)
        double* ui = upper + start[i]; // ui[j - fi] = U(j, i)
        double largest = __builtin_fabs(diag[i]);
        for (int k = 0; k < i - fi; ++k) {
            const double a = __builtin_fabs(li[k]);
            const double b = __builtin_fabs(ui[k]);
            if (a > largest) largest = a;
            if (b > largest) largest = b;
        }
        for (int j = fi; j < i; ++j) {
            const int fj = first[j];
            // Neither factor has entries before its first stored place, so the sum starts at the
            // later of the two: fi = 2, fj = 4 and j = 6 give m = 4 and the two terms k = 4, 5,
            // read from li + 2 and uj + 0.
            const int m = fi > fj ? fi : fj;
            const double* lj = lower + start[j];
            const double* uj = upper + start[j];
            li[j - fi] = (li[j - fi] - dot(li + (m - fi), uj + (m - fj), j - m)) / diag[j];
            ui[j - fi] -= dot(lj + (m - fj), ui + (m - fi), j - m);
        }
        diag[i] -= dot(li, ui, i - fi);
        // Negated so that a NaN pivot stops here too: a comparison with NaN is false.
        if (!(__builtin_fabs(diag[i]) > tiny * largest) || !__builtin_isfinite(diag[i])) return i;
    }
    return 0;
}

void bandkernels::envelope_solve(const std::int32_t* first, const std::int64_t* start,
                                 const double* lower, const double* upper, const double* diag,
                                 int n, double* x)
{
    for (int i = 1; i <= n; ++i)
        x[i] -= dot(lower + start[i], x + first[i], i - first[i]);
    // U lies by columns, so each finished x[j] is taken out of the rows above it at once.
    for (int j = n; j >= 1; --j) {
        x[j] /= diag[j];
        const double xj = x[j];
        const double* uj = upper + start[j];
        double* xs = x + first[j];
        for (int k = 0; k < j - first[j]; ++k)
            xs[k] -= uj[k] * xj;
    }
}
