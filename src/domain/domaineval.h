// domaineval: point values of the formulas a domain holds (periodic maps,
// mesh-spacing controls, surface heights and their gradients, history
// points) for the domain operations. A formula is taken with the parameter
// definitions of a region (0: the global ones), its coordinates set to the
// point, and folded to a constant; a formula that does not fold (it reads
// fields, tables or fits) has no value here and reports failure. Nothing is
// kept between calls; the formulas stay their owners'.
#pragma once

#include "baselib/points.h"

struct domain;
struct tree;

namespace domaineval {

// The value of a scalar formula at p. `failed` is set (never cleared) when
// the formula has no value there; the result is then 0.
double scalar_at(const domain& d, const tree* t, const dpoint3& p, int region, bool& failed);
// The three components of a vector formula at p (a missing component is 0).
dpoint3 vector_at(const domain& d, const tree* t, const dpoint3& p, int region, bool& failed);

} // namespace domaineval
