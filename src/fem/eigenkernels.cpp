/*
 * Loops over inclusive index ranges, which eigensol can split into chunks across the pool because
 * no entry depends on another's result. scatter carries a mode from node entries to equation
 * entries, the two gathers bring a solution back, and recombine then mixes the modes in place.
 */
#include "fem/eigenkernels.h"

// No divisor is tested: a zero in s gives an infinity or NaN. start_guess rules out d = 0 before
// it comes here.
void eigenkernels::divide_scaled(double* z, double d, const double* s, int first, int last)
{
    for (int e = first; e <= last; ++e)
        z[e] /= d * s[e];
}

void eigenkernels::subtract_from(double* z, const double* x, int first, int last)
{
    for (int e = first; e <= last; ++e)
        z[e] = x[e] - z[e];
}

void eigenkernels::divide_or_zero(double* z, const double* s, int first, int last)
{
    for (int e = first; e <= last; ++e)
        z[e] = s[e] != 0.0 ? z[e] / s[e] : 0.0;
}

void eigenkernels::gather_scaled(double* x, const std::int32_t* map, const double* c,
                                 const double* s, int first, int last)
{
    for (int k = first; k <= last; ++k) {
        const int e = map[k];
        // A node without an equation keeps its old value here, whereas gather_apart clears it.
        if (e > 0) x[k] = c[e] * s[e];
    }
}

void eigenkernels::gather_apart(double* x, const std::int32_t* map, const double* c,
                                const double* s, double f, int first, int last)
{
    for (int k = first; k <= last; ++k) {
        const int e = map[k];
        // The old x[k] is read before it is overwritten: with c[e] * s[e] = 5, f = 2 and x[k] =
        // 1.5, the correction left is 2.
        x[k] = e > 0 ? c[e] * s[e] - f * x[k] : 0.0;
    }
}

void eigenkernels::zero(double* z, int first, int last)
{
    for (int e = first; e <= last; ++e)
        z[e] = 0.0;
}

void eigenkernels::scatter(double* z, int n, const std::int32_t* map, const double* x, int first,
                           int last)
{
    for (int k = first; k <= last; ++k) {
        const int e = map[k];
        // Rows that no node maps to are not written, so mode_vector zeroes z first.
        if (e > 0 && e <= n) z[e] = x[k];
    }
}

void eigenkernels::recombine(double* const* x, const double* q, int m, int inputs, double* out,
                             int first, int last)
{
    // Eight entries at a time, each summed over the inputs in their order
    // as one entry alone would be: the same bits, with the sums of the
    // eight side by side. The new values wait in out until every input of
    // the eight has been read (the modes are among the inputs).
    constexpr int B = 8;
    int k = first;
    for (; k + B - 1 <= last; k += B) {
        for (int l = 1; l <= m; ++l) {
            // j counts from 1, so q[0] is unused: with 12 inputs, mode 2 reads q[13] to q[24].
            const double* ql = q + static_cast<long>(l - 1) * inputs;
            double acc[B] = {};
            for (int j = 1; j <= inputs; ++j) {
                const double c = ql[j];
                const double* xj = x[j] + k;
                for (int t = 0; t < B; ++t)
                    acc[t] += c * xj[t];
            }
            double* o = out + static_cast<long>(l - 1) * B;
            for (int t = 0; t < B; ++t)
                o[t] = acc[t];
        }
        for (int l = 1; l <= m; ++l)
            for (int t = 0; t < B; ++t)
                x[l][k + t] = out[static_cast<long>(l - 1) * B + t];
    }
    // The remainder goes singly: for 1..20, blocks start at 1 and 9, and 17..20 are done here.
    for (; k <= last; ++k) {
        for (int l = 1; l <= m; ++l) {
            const double* ql = q + static_cast<long>(l - 1) * inputs;
            double s = 0.0;
            for (int j = 1; j <= inputs; ++j)
                s += ql[j] * x[j][k];
            out[l - 1] = s;
        }
        for (int l = 1; l <= m; ++l)
            x[l][k] = out[l - 1];
    }
}
