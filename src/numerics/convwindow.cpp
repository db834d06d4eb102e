#include "numerics/convwindow.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"

#include <cmath>

void convwindow::reset()
{
    TraceGuard tg("convwindow::reset");
    for (int i = 0; i <= L; ++i)
        X[i] = R[i] = 0.0;
    mean_x = mean_r = 0.0;
}

// The means cover the L - 1 older entries and are divided by L. Until the
// window is full the residual mean reads as huge (1e37 in single precision),
// so that the divergence test of the solver cannot fire on a partial window.
double convwindow::update(int count, double xnorm, double rnorm)
{
    TraceGuard tg("convwindow::update");
    mean_x = 0.0;
    mean_r = 0.0;
    double s = 0.0;
    for (int i = L; i >= 2; --i) {
        const double dx = X[i] - X[i - 1];
        s += dx * dx;
        X[i] = X[i - 1];
        mean_x += X[i];
        R[i] = R[i - 1];
        mean_r += R[i];
    }
    const double dx = xnorm - X[1];
    s += dx * dx;
    X[1] = xnorm;
    R[1] = rnorm;
    mean_x /= L;
    mean_r /= L;
    const double h = fpmath::sqrt(s / L);
    if (count < L) {
        mean_r = static_cast<double>(1e37f);
        return xnorm;
    }
    return h;
}
