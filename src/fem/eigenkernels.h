// eigenkernels: the inner loops of the eigenvalue passes over the equations
// and the nodes of the modes. Raw pointers and index ranges, no cleanups,
// nothing raised; eigensol's traced functions around them check.
#pragma once

#include <cstdint>

namespace eigenkernels {

// z[e] /= d s[e] for e = first..last.
void divide_scaled(double* z, double d, const double* s, int first, int last);
// z[e] = x[e] - z[e] for e = first..last.
void subtract_from(double* z, const double* x, int first, int last);
// z[e] = s[e] != 0 ? z[e] / s[e] : 0 for e = first..last.
void divide_or_zero(double* z, const double* s, int first, int last);
// x[k] = c[map[k]] s[map[k]] for k = first..last where map[k] > 0.
void gather_scaled(double* x, const std::int32_t* map, const double* c, const double* s, int first,
                   int last);
// x[k] = c[map[k]] s[map[k]] - f x[k] for k = first..last where map[k] > 0,
// else 0.
void gather_apart(double* x, const std::int32_t* map, const double* c, const double* s, double f,
                  int first, int last);
// z[e] = 0 for e = first..last.
void zero(double* z, int first, int last);
// z[map[k]] = x[k] for k = first..last where 0 < map[k] <= n.
void scatter(double* z, int n, const std::int32_t* map, const double* x, int first, int last);
// The m modes x[1..m] (x[l][k] entry k of mode l) recombined from the
// vectors x[1..inputs] (inputs at least m) at entries first..last: x[l][k] =
// sum over j = 1..inputs, in that order, of q[(l - 1) inputs + j] x[j][k]
// (old values). out is work of recombine_work(m) doubles.
void recombine(double* const* x, const double* q, int m, int inputs, double* out, int first,
               int last);
// The work doubles of recombine for m modes.
constexpr int recombine_work(int m)
{
    return 8 * m;
}

} // namespace eigenkernels
