// dpair: two doubles side by side in one register (the compiler's vector
// type). Each lane is multiplied and added as a plain double is (the build
// has no fused multiply-add), so sums carried two to a register keep the
// bits of the scalar code.
#pragma once

typedef double dpair __attribute__((vector_size(16)));
