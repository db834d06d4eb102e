/*
 * Holds two loops: one gathers the magnitude and range of a nodal vector, the other takes the jump
 * of fitted fluxes across a cell face. The face loop is written once and compiled for the usual
 * fit shapes with constant bounds, with a general form for the rest. Both trust the caller for
 * lengths and strides.
 */
#include "fem/measurekernels.h"

#include <algorithm>
#include <cmath>

// The caller seeds the results: from mag 0, lo 1e300 and hi -1e300, the entries -2 and 5 give 7,
// -2, 5 and a count of 2. If nothing counts, the seeds come back unchanged with 0.
int measurekernels::range_of(const double* x, int n, const std::uint16_t* flags, int flagged,
                             std::uint16_t live, double& mag, double& lo, double& hi)
{
    // Local copies spare the loop from storing through references that might alias x.
    double m = mag, a = lo, b = hi;
    int count = 0;
    for (int i = 1; i <= n; ++i) {
        // Testing i against flagged first keeps flags[i] within its length.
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

namespace {

// The jumps of the fits' normal flux at count face points: own less other
// (none outside), each component a sum over the monomials in their order.
// Inlined with each fixed shape below, the loops unroll.
[[gnu::always_inline]] inline void jumps(const double* own, const double* other, int C, int T,
                                         const double* mono_own, const double* mono_other,
                                         const double* S, int count, double* jump)
{
    for (int q = 0; q < count; ++q) {
        double f[3] = {0.0, 0.0, 0.0}, g[3] = {0.0, 0.0, 0.0};
        // Monomial rows lie 10 apart whatever T is, while coefficients are packed T to a
        // component.
        const double* mo = mono_own + 10 * q;
        for (int k = 0; k < C && k < 3; ++k) {
            double v = 0.0;
            for (int t = 0; t < T; ++t)
                v += own[k * T + t] * mo[t];
            f[k] = v;
        }
        if (other) {
            const double* ma = mono_other + 10 * q;
            for (int k = 0; k < C && k < 3; ++k) {
                double v = 0.0;
                for (int t = 0; t < T; ++t)
                    v += other[k * T + t] * ma[t];
                g[k] = v;
            }
        }
        const double* s = S + 3 * q;
        // With f = (3, 0, 0), g = (1, 0, 0) and s = (0.5, 0, 0) the jump is 1; components from C
        // on stay 0 and add nothing.
        jump[q] = (f[0] - g[0]) * s[0] + (f[1] - g[1]) * s[1] + (f[2] - g[2]) * s[2];
    }
}

} // namespace

void measurekernels::face_jumps(const double* own, const double* other, int C, int T,
                                const double* mono_own, const double* mono_other, const double* S,
                                int count, double* jump)
{
    // The shapes of the fits: C components (the dimension) of T monomials
    // of degree 0, 1 or 2.
    switch (C * 16 + T) {
    // The key is unique while T is below 16: C = 1 with T = 17 would give 33, the key of C = 2
    // with T = 1.
    case 1 * 16 + 1:
        return jumps(own, other, 1, 1, mono_own, mono_other, S, count, jump);
    case 1 * 16 + 2:
        return jumps(own, other, 1, 2, mono_own, mono_other, S, count, jump);
    case 1 * 16 + 3:
        return jumps(own, other, 1, 3, mono_own, mono_other, S, count, jump);
    case 2 * 16 + 1:
        return jumps(own, other, 2, 1, mono_own, mono_other, S, count, jump);
    case 2 * 16 + 3:
        return jumps(own, other, 2, 3, mono_own, mono_other, S, count, jump);
    case 2 * 16 + 6:
        return jumps(own, other, 2, 6, mono_own, mono_other, S, count, jump);
    case 3 * 16 + 1:
        return jumps(own, other, 3, 1, mono_own, mono_other, S, count, jump);
    case 3 * 16 + 4:
        return jumps(own, other, 3, 4, mono_own, mono_other, S, count, jump);
    case 3 * 16 + 10:
        return jumps(own, other, 3, 10, mono_own, mono_other, S, count, jump);
    default:
        // The same sums in the same order, with bounds known only at run time.
        return jumps(own, other, C, T, mono_own, mono_other, S, count, jump);
    }
}
