// veckernels: the inner loops of the vector arithmetic, over the 1-based index
// range first..last of raw element stores. Compiled without non-call
// exceptions and free of cleanups (no trace guard, no destructors), so that
// their accumulators stay in registers; a floating-point trap inside one
// unwinds through it into the traced caller, which does every check first.
#pragma once

namespace veckernels {

double dot(const double* x, const double* y, int first, int last);
double selfdot(const double* x, int first, int last);
double sum_abs(const double* x, int first, int last);
void copy(double* z, const double* x, int first, int last);
void add(double* z, const double* x, int first, int last);                   // z += x
void sub(double* z, const double* x, int first, int last);                   // z -= x
void mul(double* z, const double* x, int first, int last);                   // z *= x
void div(double* z, const double* x, int first, int last);                   // z /= x
void prod(double* z, const double* x, const double* y, int first, int last); // z = x y
void zaxpy(double* z, double a, const double* x, const double* y, int first, int last);
void zaxpby(double* z, double a, const double* x, double b, const double* y, int first, int last);
void axpy(double* z, double a, const double* x, int first, int last); // z += a x
// x = a p + x and r = b q + r in one pass; returns the sum of the new r^2
// and leaves that of the new x^2 in *xx.
double zaxpy_pair(double* x, double a, const double* p, double* r, double b, const double* q,
                  int first, int last, double* xx);
void scale(double* z, double s, int first, int last); // z *= s

} // namespace veckernels
