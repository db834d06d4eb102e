// measurekernels: the inner loops of the error measures. Raw pointers and
// index ranges, no cleanups, nothing raised; measures' traced functions
// around them check.
#pragma once

#include <cstdint>

namespace measurekernels {

// Over the entries i = 1..n of x that count (all where flags is null, else
// those with i > flagged or with flags[i] & live set), in index order: the
// sum of |x[i]| into mag, the least into lo and the greatest into hi (each
// carried on from the value it holds); returns how many counted.
int range_of(const double* x, int n, const std::uint16_t* flags, int flagged, std::uint16_t live,
             double& mag, double& lo, double& hi);

// The normal jumps of two fitted fluxes at the count points of a face: at
// point q (from 0), jump[q] = (f - g) . (S[3q], S[3q + 1], S[3q + 2]), where
// component k < C of f is the sum over t < T of own[k T + t] mono_own[10 q +
// t] (components from C on are 0), and g likewise from other and
// mono_other (0 where other is null).
void face_jumps(const double* own, const double* other, int C, int T, const double* mono_own,
                const double* mono_other, const double* S, int count, double* jump);

} // namespace measurekernels
