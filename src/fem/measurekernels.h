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

} // namespace measurekernels
