#include "baselib/numconst.h"

#include <cmath>

// Each value is computed from atan and log rather than written as a literal.
const double numconst::pi = 4.0 * std::atan(1.0);
const double numconst::half_pi = 2.0 * std::atan(1.0);
const double numconst::two_pi = 8.0 * std::atan(1.0);
const double numconst::ln10 = std::log(10.0);
const double numconst::degree = 4.0 * std::atan(1.0) / 180.0;
