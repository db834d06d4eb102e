/*
 * Takes a square root by calling the standard library's std::sqrt directly.
 */
#include <cmath>
double later(double x) { return std::sqrt(x); }
