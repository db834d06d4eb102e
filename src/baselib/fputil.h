// fputil: the floating-point precision helpers of start-up and of every solver
// thread. No state of their own.
#pragma once

namespace fputil {
void set_precision(); // 53-bit (double) precision
// Finds the unit round-off by halving and writes "FP precision=%g\n" to the
// main debug log.
void fp_precision();
} // namespace fputil
