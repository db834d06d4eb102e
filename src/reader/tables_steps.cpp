// The steps after a table is read or sampled: smoothing, blocking and the
// spline fit.
#include "baselib/TraceGuard.h"
#include "baselib/dvector2.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "numerics/nurbs.h"
#include "numerics/tableinterp.h"
#include "reader/tables.h"
#include "trees/tables.h"

#include <cstdio>

namespace {

// Reworks a table's grid in place by smoothing or blocking it, or replaces it with a fitted
// spline. Smoothing repeats relaxation sweeps over a working copy while the original data stays as
// the right-hand side, then stores the copy in the grid. The spline fit deletes the grid, and each
// step returns at once when there is none, so smoothing and blocking have an effect only before
// the fit.
constexpr int max_sweeps = 1000;
constexpr double relax = 1.8; // over-relaxation factor of the smoothing sweeps

// The trapezoid rule over the axis.
double integral(const dvector& x, const dvector& f)
{
    double s = 0;
    for (int i = 2; i <= x.length(); ++i)
        s += 0.5 * (f[i] + f[i - 1]) * (x[i] - x[i - 1]);
    return s;
}

// One over-relaxed update: the new value, its squared change added to r.
double update(double old, double v, double& r)
{
    // With old = 1 and v = 2 this gives 3.6 - 0.8 = 2.8, a step beyond v, and adds 1.8 squared =
    // 3.24 to r.
    const double fresh = relax * v - (relax - 1.0) * old;
    r += (fresh - old) * (fresh - old);
    return fresh;
}

// The 1D step of u - a u'' = d along a line of values get(j) .. set(j).
template <class U, class D> double sweep_line(const dvector& x, int n, U u, D d, double a)
{
    double r = 0;
    // The two end points are not updated and keep their data values; with fewer than three points
    // nothing changes and the sum is 0.
    for (int j = 2; j <= n - 1; ++j) {
        const double hl = x[j] - x[j - 1], hr = x[j + 1] - x[j], h = hl + hr;
        const double f = h * hl * hr;
        // The difference equation is multiplied by h * hl * hr, which allows uneven spacing. With
        // unit spacing and a = 1 it becomes (left + right + d) / 3.
        const double v = ((hr * u(j - 1) + hl * u(j + 1)) * 2 * a + f * d(j)) / (2 * a * h + f);
        u(j) = update(u(j), v, r);
    }
    return r;
}

} // namespace

double tables::relax1d(const dvector& x, dvector& u, const dvector& d, double a)
{
    return sweep_line(
        x, x.length(), [&](int j) -> double& { return u[j]; }, [&](int j) { return d[j]; }, a);
}

double tables::relax2d(const dvector& x, const dvector& y, dvector2& u, const dvector2& d, double a)
{
    const int nx = x.length(), ny = y.length();
    // The first and last rows are relaxed along x only and the two end columns along y only, so
    // the corners stay at their data values.
    double r = relax1d(x, u[1], d[1], a);
    for (int i = 2; i <= ny - 1; ++i) {
        const double hd = y[i] - y[i - 1], hu = y[i + 1] - y[i], hy = hd + hu;
        const double my = hy * hd * hu;
        auto along_y = [&](int l) {
            const double v =
                ((hu * u[i - 1][l] + hd * u[i + 1][l]) * 2 * a + my * d[i][l]) / (2 * a * hy + my);
            u[i][l] = update(u[i][l], v, r);
        };
        along_y(1);
        for (int l = 2; l <= nx - 1; ++l) {
            const double hl = x[l] - x[l - 1], hr = x[l + 1] - x[l], hx = hl + hr;
            const double fx = hx * hl * hr;
            // Both directions are brought to the common factor fx * my. With unit spacing and a =
            // 1 this is the sum of the four neighbours and d, divided by 5.
            const double v = (((hu * u[i - 1][l] + hd * u[i + 1][l]) * fx +
                               (hr * u[i][l - 1] + hl * u[i][l + 1]) * my) *
                                  2 * a +
                              fx * my * d[i][l]) /
                             ((hx * my + fx * hy) * 2 * a + fx * my);
            u[i][l] = update(u[i][l], v, r);
        }
        // With a single column, column 1 was done above and must not be relaxed twice; the test on
        // ny does the same for a single row.
        if (nx > 1) along_y(nx);
    }
    if (ny > 1) r += relax1d(x, u[ny], d[ny], a);
    return r;
}

void tables::smooth(tablerec& rec, double s, const Thrower& where)
{
    TraceGuard tg("tables::smooth");
    tableinterp* g = rec.grid;
    if (!g) return;
    if (g->dimensionality == 3) where.parse_error("3D Table smoothing is not implemented.");
    const double a = s * s;
    if (g->dimensionality == 1) {
        const dvector& d = g->data1;
        double total = 0;
        for (int i = 1; i <= d.length(); ++i)
            total += d[i] * d[i];
        // This also keeps the division by total below from dividing by zero.
        if (total == 0) return; // all zero: nothing to smooth
        dvector u;
        u.assign(d);
        // Reaching max_sweeps is not an error: the last iterate is taken as it stands.
        for (int k = 0; k < max_sweeps; ++k)
            if (fpmath::sqrt(relax1d(g->xaxis, u, d, a) / total) < 1e-6) break;
        if (FILE* dbf = threadinfo::current()->dbf)
            std::fprintf(dbf, "SMOOTHED TABLE %d INTEGRAL=%g DATA INTEGRAL=%g\n", rec.number,
                         integral(g->xaxis, u), integral(g->xaxis, d));
        g->data1.move_from(u);
        return;
    }
    const dvector2& d = g->data2;
    double total = 0;
    // Rows run along y and the values within a row along x.
    for (int j = 1; j <= d.length(); ++j)
        for (int i = 1; i <= d[j].length(); ++i)
            total += d[j][i] * d[j][i];
    if (total == 0) return;
    dvector2 u;
    u.assign(d);
    for (int k = 0; k < max_sweeps; ++k)
        if (fpmath::sqrt(relax2d(g->xaxis, g->yaxis, u, d, a) / total) < 1e-6) break;
    g->data2.assign(u);
}

void tables::block_table(tablerec& rec, double w, const Thrower& where)
{
    TraceGuard tg("tables::block_table");
    tableinterp* g = rec.grid;
    if (!g) return;
    if (g->dimensionality != 1) where.parse_error("Only 1D Tables can be BLOCKed");
    const dvector& x = g->xaxis;
    const dvector& d = g->data1;
    const int n = x.length();
    dvector nx, nd;
    nx.resize(0, 2 * n - 1);
    nd.resize(0, 2 * n - 1);
    nx.append(x[1]);
    nd.append(d[1]);
    for (int j = 2; j <= n - 1; ++j) {
        // Each inner point becomes two, h to either side, the left with the value before it and
        // the right with its own. For x = 0, 1, 3 and w = 0.5 the new axis is 0, 0.75, 1.25, 2.5,
        // 3.5 with the values d1, d1, d2, d2, d3. Taking the shorter neighbouring interval keeps
        // the steps from overlapping.
        const double h = std::min(x[j] - x[j - 1], x[j + 1] - x[j]) * w / 2;
        nx.append(x[j] - h);
        nd.append(d[j - 1]);
        nx.append(x[j] + h);
        nd.append(d[j]);
    }
    const double h = (x[n] - x[n - 1]) * w / 2;
    nx.append(x[n] - h);
    nd.append(d[n - 1]);
    nx.append(x[n] + h);
    nd.append(d[n]);
    g->xaxis.move_from(nx);
    g->data1.move_from(nd);
}

void tables::generate(tablerec& rec)
{
    TraceGuard tg("tables::generate");
    tableinterp* g = rec.grid;
    if (!g) return;
    if (g->dimensionality == 3) Thrower::parse_error_noloc("3D Spline Tables are not supported");
    if (g->dimensionality == 1) {
        auto* curve = new splinecurve;
        // The record holds the curve before the fit runs, so a fit that throws does not lose it;
        // the surface below is handled alike.
        rec.curve = curve;
        dnurbcurve::fit_data(*curve, g->xaxis, g->data1, 3, false);
        rec.kind = 1;
    } else {
        // The surface fit reads the grid with the first coordinate first.
        const int nx = g->xaxis.length(), ny = g->yaxis.length();
        dvector2 byx;
        byx.resize_all(nx, ny);
        for (int i = 1; i <= nx; ++i)
            for (int j = 1; j <= ny; ++j)
                byx[i][j] = g->data2[j][i];
        auto* surf = new splinesurf;
        rec.surf = surf;
        dnurbsurf::surfit(*surf, g->xaxis, g->yaxis, byx, 3, false);
        rec.kind = 2;
    }
    delete rec.grid;
    rec.grid = nullptr;
}
