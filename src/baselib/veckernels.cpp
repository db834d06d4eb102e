// Built without non-call exceptions (see the code conventions in CONTRIBUTING.md):
// nothing here may have a cleanup. Sums run in index order, as the serial forms
// of the vector arithmetic promise.
#include "baselib/veckernels.h"

// Both ends of the range are included, and an empty one (first > last) gives 0.0.
double veckernels::dot(const double* x, const double* y, int first, int last)
{
    double s = 0.0;
    for (int i = first; i <= last; ++i)
        s += x[i] * y[i];
    return s;
}

double veckernels::selfdot(const double* x, int first, int last)
{
    double s = 0.0;
    for (int i = first; i <= last; ++i)
        s += x[i] * x[i];
    return s;
}

double veckernels::sum_abs(const double* x, int first, int last)
{
    double s = 0.0;
    for (int i = first; i <= last; ++i)
        s += __builtin_fabs(x[i]);
    return s;
}

// Elements move in ascending order, so overlapping stores come out right only when z does not lie
// above x; otherwise values already overwritten would be read again.
void veckernels::copy(double* z, const double* x, int first, int last)
{
    for (int i = first; i <= last; ++i)
        z[i] = x[i];
}

void veckernels::add(double* z, const double* x, int first, int last)
{
    for (int i = first; i <= last; ++i)
        z[i] = z[i] + x[i];
}

void veckernels::sub(double* z, const double* x, int first, int last)
{
    for (int i = first; i <= last; ++i)
        z[i] = z[i] - x[i];
}

void veckernels::mul(double* z, const double* x, int first, int last)
{
    for (int i = first; i <= last; ++i)
        z[i] = z[i] * x[i];
}

void veckernels::div(double* z, const double* x, int first, int last)
{
    for (int i = first; i <= last; ++i)
        z[i] = z[i] / x[i];
}

void veckernels::prod(double* z, const double* x, const double* y, int first, int last)
{
    for (int i = first; i <= last; ++i)
        z[i] = x[i] * y[i];
}

// z may be x or y itself, since element i is read before it is written and no other element is
// touched in that step.
void veckernels::zaxpy(double* z, double a, const double* x, const double* y, int first, int last)
{
    for (int i = first; i <= last; ++i)
        z[i] = a * x[i] + y[i];
}

void veckernels::zaxpby(double* z, double a, const double* x, double b, const double* y, int first,
                        int last)
{
    for (int i = first; i <= last; ++i)
        z[i] = b * y[i] + a * x[i];
}

// The sums take the elements just updated, so they must follow both updates. With x = 1, a = 2, p
// = 3 the new x is 7 and adds 49 to t; with r = 5, b = -1, q = 2 the new r is 3 and adds 9 to s.
// x[i] is stored before q[i] is read, so a q sharing storage with x would see new values.
double veckernels::zaxpy_pair(double* x, double a, const double* p, double* r, double b,
                              const double* q, int first, int last, double* xx)
{
    double s = 0.0;
    double t = 0.0;
    for (int i = first; i <= last; ++i) {
        x[i] = a * p[i] + x[i];
        r[i] = b * q[i] + r[i];
        s += r[i] * r[i];
        t += x[i] * x[i];
    }
    *xx = t;
    return s;
}

void veckernels::axpy(double* z, double a, const double* x, int first, int last)
{
    for (int i = first; i <= last; ++i)
        z[i] += a * x[i];
}

void veckernels::scale(double* z, double s, int first, int last)
{
    for (int i = first; i <= last; ++i)
        z[i] *= s;
}
