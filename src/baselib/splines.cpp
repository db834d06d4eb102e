// splines: the natural cubic spline through tabulated values on ascending
// abscissae (second derivatives and evaluation), linear interpolation of a
// point list along a parameter.
#include "baselib/dpoint3vector.h"
#include "baselib/dvector.h"

#include "baselib/TraceGuard.h"

// Tridiagonal sweep for the second derivatives with y2 = 0 at both ends: the
// forward pass keeps the eliminated super-diagonal in y2 and the right sides
// in u, the backward pass substitutes.
void dvector::spline_setup(dvector& y2, const dvector& x) const
{
    TraceGuard tg("dvector::spline_setup");
    const int n = x.length();
    dvector u;
    u.create(n, 0);
    if (y2.length() != n) y2.resize(n, -1);
    const dvector& y = *this;
    u[1] = 0.0;
    y2[1] = 0.0;
    double s_prev = (y[2] - y[1]) / (x[2] - x[1]);
    for (int i = 2; i <= n - 1; ++i) {
        const double d = 1.0 / (x[i + 1] - x[i - 1]);
        const double sig = (x[i] - x[i - 1]) * d;
        const double p = sig * y2[i - 1] + 2.0;
        y2[i] = (sig - 1.0) / p;
        const double s = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
        u[i] = ((s - s_prev) * 6.0 * d - sig * u[i - 1]) / p;
        s_prev = s;
    }
    y2[n] = 0.0;
    for (int k = n - 1; k >= 2; --k)
        y2[k] = y2[k + 1] * y2[k] + u[k];
    u.release();
}

double dvector::spline_value(double v, const dvector& y2, const dvector& x, int* hint) const
{
    TraceGuard tg("dvector::spline_value");
    const dvector& y = *this;
    const int n = len;
    if (v < x[1]) return y[1];
    if (v > x[n]) return y[n];
    const int i = x.locate(v, hint);
    const double h = x[i + 1] - x[i];
    const double a = (x[i + 1] - v) / h;
    const double b = (v - x[i]) / h;
    const double curve = (a * a - 1.0) * a * y2[i] + (b * b - 1.0) * b * y2[i + 1];
    return h * 0.16666666666666666 * h * curve + (a * y[i] + b * y[i + 1]);
}

dpoint3& dpoint3vector::interpolate(dpoint3& result, double t, const dvector& parameters,
                                    int* hint) const
{
    TraceGuard tg("dpoint3vector::interpolate");
    const dvector& p = parameters;
    const int n = len;
    if (t < p[1]) {
        result = data[1];
    } else if (t > p[n]) {
        result = data[n];
    } else {
        const int i = p.locate(t, hint);
        const double s = (t - p[i]) / (p[i + 1] - p[i]);
        const dpoint3 a = data[i];
        const dpoint3 b = data[i + 1];
        result.x = (1.0 - s) * a.x + s * b.x;
        result.y = (1.0 - s) * a.y + s * b.y;
        result.z = (1.0 - s) * a.z + s * b.z;
    }
    return result;
}
