// Table interpolation: the lookups of tableinterp.h. These run at every
// quadrature point that reads a table: no trace guards; the internal errors
// go through the cold raisers below.
#include "numerics/tableinterp.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"

namespace {

// Because this is noreturn, the switches in value(), derivative() and curvature() can end in it
// without a return value. The trace guard costs time only once a lookup has failed.
[[noreturn]] void table_fault(const char* text)
{
    TraceGuard tg("tableinterp::fault");
    Thrower::internal_error(text);
}

// search() answers 0 for a point below the grid, but as a hint 0 means that none is given. Both
// start the next walk at interval 1. An index of n passes through and is clamped by search().
std::uint32_t hint_of(int index)
{
    return static_cast<std::uint32_t>(index < 1 ? 1 : index);
}

// The one-coordinate value rule for an interval found on the axis.
double lerp_at(double v, const dvector& ax, const dvector& f, int i)
{
    const int n = ax.length();
    // Beyond either end the table continues with its end value, so i = 0 and i = n must be caught
    // before ax[i] or ax[i + 1] is read.
    if (i <= 0) return f[1];
    if (i >= n) return f[n];
    // On an axis interval 2 to 4 with values 10 and 20, v = 2.5 gives (0.5 * 20 + 1.5 * 10) / 2 =
    // 12.5. At a grid value the weight of the other end is exactly zero.
    return ((v - ax[i]) * f[i + 1] + (ax[i + 1] - v) * f[i]) / (ax[i + 1] - ax[i]);
}

// The slope is zero outside the grid because lerp_at() is constant there; inside it is one
// constant per interval and jumps at the grid values.
double slope_at(const dvector& ax, const dvector& f, int i)
{
    const int n = ax.length();
    if (i <= 0 || i >= n) return 0.0;
    return (f[i + 1] - f[i]) / (ax[i + 1] - ax[i]);
}

// The second divided difference at grid value j (2..n-1) of the values g(j).
template <class G> double second_difference(const dvector& ax, G g, int j)
{
    // The factor 2 below makes this a second derivative, exact for a parabola: g = 1, 4, 16 at 1,
    // 2, 4 gives right = 6, left = 3 and 2 * 3 / 3 = 2.
    const double right = (g(j + 1) - g(j)) / (ax[j + 1] - ax[j]);
    const double left = (g(j) - g(j - 1)) / (ax[j] - ax[j - 1]);
    return 2.0 * (right - left) / (ax[j + 1] - ax[j - 1]);
}

// The curvature rule along an axis for interval i: 0 outside the grid and on
// an axis of fewer than three values, D2(2) in the first interval, D2(n-1) in
// the last, else the linear blend of D2(i) and D2(i+1).
template <class G> double curvature_at(double v, const dvector& ax, G g, int i)
{
    const int n = ax.length();
    if (i <= 0 || i >= n || n < 3) return 0.0;
    // D2(1) and D2(n) would need a neighbour outside the grid, so the end intervals take the
    // nearest inner one. With n = 3 both intervals use D2(2).
    if (i == 1) return second_difference(ax, g, 2);
    if (i == n - 1) return second_difference(ax, g, n - 1);
    const double s = (v - ax[i]) / (ax[i + 1] - ax[i]);
    return (1.0 - s) * second_difference(ax, g, i) + s * second_difference(ax, g, i + 1);
}

// Needs 1 <= i < n, since ax[i + 1] is read; callers deal with points outside the grid before they
// come here.
double blend(double a, double b, double v, const dvector& ax, int i)
{
    const double s = (v - ax[i]) / (ax[i + 1] - ax[i]);
    return a + s * (b - a);
}

} // namespace

tableinterp::tableinterp(bool tri) : triangulated(tri ? 1 : 0)
{
    TraceGuard tg("tableinterp::constructor");
}

// The dimensionality must be set before this call, as it decides which array is sized. The x index
// runs fastest: data2[iy][ix] and data3[iz][iy][ix], all counted from 1.
void tableinterp::allocate(int nx, int ny, int nz)
{
    TraceGuard tg("tableinterp::allocate");
    switch (dimensionality) {
    case 1:
        data1.resize(nx, 0);
        break;
    case 2:
        data2.resize_all(ny, nx);
        break;
    case 3:
        data3.resize_all(nz, ny);
        for (int k = 1; k <= nz; ++k)
            data3[k].resize_all(ny, nx);
        break;
    default:
        break;
    }
}

// Returns 0 below the grid, n above it, else an i with x[i] <= v <= x[i + 1]. The axis must
// ascend. The hint affects mainly the time, but an inner grid value belongs to two intervals, and
// which one is returned can depend on the start.
int tableinterp::search(double v, const dvector& x, std::uint32_t hint)
{
    const int n = x.length();
    if (n < 1) return 0;
    // The start is at most n - 1 so that v equal to x[n] is found in the last interval and not
    // taken as beyond the grid.
    int s =
        hint > 0 ? static_cast<int>(hint < static_cast<std::uint32_t>(n - 1) ? hint : n - 1) : 1;
    if (s < 1) s = 1;
    // Near the hint the walk takes a few steps; farther away bisection finds
    // the interval in logarithmic time (random lookups on long axes).
    constexpr int near = 4;
    // Close means from x[s] up to x[s + near], or up to the grid's end if that comes first. A
    // point below x[s] does not count as close, so on axes longer than 2 * near it goes to
    // bisection.
    const bool close = !(v < x[s]) && (s + near > n || v <= x[s + near]);
    if (!close && n > 2 * near) {
        if (v < x[1]) return 0;
        // The negated test also sends a NaN to n, the same answer the walk below gives it. After
        // both tests the bisection's bounds hold.
        if (!(v <= x[n])) return n;
        int lo = 1, hi = n; // x[lo] <= v <= x[hi]
        // Nine values 0, 10, .. 80 and v = 75: mid = 5, 7 and 8 each raise lo, which ends at 8, as
        // 70 <= 75 <= 80.
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            if (x[mid] < v)
                lo = mid;
            else
                hi = mid;
        }
        return lo;
    }
    // Walking down happens only on axes of at most 2 * near values, as longer ones have gone to
    // bisection.
    while (v < x[s]) {
        if (s < 2) return 0;
        --s;
    }
    for (int i = s + 1; i <= n; ++i)
        if (v <= x[i]) return i - 1;
    return n;
}

// ---------------------------------------------------------------- values

double tableinterp::linear_1d(double v, const dvector& ax, const dvector& f, tablecursor& c)
{
    // The coordinate is kept for spacing(), which is asked later without a point; slope_1d() and
    // curv_1d() do not store it.
    c.lastx = v;
    c.ix = search(v, ax, c.hx);
    c.hx = hint_of(c.ix);
    return lerp_at(v, ax, f, c.ix);
}

// The grid f is a parameter so that linear_3d() can pass one z plane at a time. The second row's
// search starts from the hint the first one left, so it ends at once.
double tableinterp::linear_2d(double x, double y, const dvector2& f, tablecursor& c) const
{
    c.lasty = y;
    c.iy = search(y, yaxis, c.hy);
    c.hy = hint_of(c.iy);
    const int ny = yaxis.length();
    if (c.iy <= 0) return linear_1d(x, xaxis, f[1], c);
    if (c.iy >= ny) return linear_1d(x, xaxis, f[ny], c);
    const double a = linear_1d(x, xaxis, f[c.iy], c);
    const double b = linear_1d(x, xaxis, f[c.iy + 1], c);
    return blend(a, b, y, yaxis, c.iy);
}

// Both diagonals cut the cell into four triangles that meet at its centre, where the value m is
// the mean of the corners. The value is linear on each triangle and continuous across the
// diagonals and cell edges.
double tableinterp::simplex_2d(double x, double y, tablecursor& c) const
{
    c.lasty = y;
    c.iy = search(y, yaxis, c.hy);
    c.hy = hint_of(c.iy);
    const int ny = yaxis.length(), nx = xaxis.length();
    if (c.iy <= 0) return linear_1d(x, xaxis, data2[1], c);
    if (c.iy >= ny) return linear_1d(x, xaxis, data2[ny], c);
    const int j = c.iy;
    c.lastx = x;
    c.ix = search(x, xaxis, c.hx);
    c.hx = hint_of(c.ix);
    if (c.ix <= 0 || c.ix >= nx) {
        const int col = c.ix <= 0 ? 1 : nx;
        return blend(data2[j][col], data2[j + 1][col], y, yaxis, j);
    }
    const int i = c.ix;
    const double f00 = data2[j][i], f10 = data2[j][i + 1];
    const double f01 = data2[j + 1][i], f11 = data2[j + 1][i + 1];
    const double a = (x - xaxis[i]) / (xaxis[i + 1] - xaxis[i]);
    const double b = (y - yaxis[j]) / (yaxis[j + 1] - yaxis[j]);
    const double m = (f00 + f10 + f01 + f11) / 4.0;
    // The two tests pick the bottom, right, top or left triangle. With f10 = 4, the other corners
    // 0 and m = 1, the point a = 0.75, b = 0.25 gives 0.5 + 1 + 1 = 2.5, halfway between corner
    // and centre; a bilinear rule would give 2.25.
    if (a >= b) {
        if (b <= 1.0 - a) return (2 * m - f10 - f00) * (b - 0.5) + (f10 - f00) * (a - 0.5) + m;
        return (2 * m - f11 - f10) * (0.5 - a) + (f11 - f10) * (b - 0.5) + m;
    }
    if (b >= 1.0 - a) return (2 * m - f01 - f11) * (0.5 - b) + (f01 - f11) * (0.5 - a) + m;
    return (2 * m - f00 - f01) * (a - 0.5) + (f00 - f01) * (0.5 - b) + m;
}

double tableinterp::linear_3d(double x, double y, double z, tablecursor& c) const
{
    c.lastz = z;
    c.iz = search(z, zaxis, c.hz);
    c.hz = hint_of(c.iz);
    const int nz = zaxis.length();
    if (c.iz <= 0) return linear_2d(x, y, data3[1], c);
    if (c.iz >= nz) return linear_2d(x, y, data3[nz], c);
    const int k = c.iz;
    const double a = linear_2d(x, y, data3[k], c);
    const double b = linear_2d(x, y, data3[k + 1], c);
    return blend(a, b, z, zaxis, k);
}

// Reads as many entries of p as the table has dimensions. A table without dimensions gives 0, more
// than three raise an error, and the triangulated rule applies to two dimensions alone.
double tableinterp::value(const double* p, tablecursor& c) const
{
    switch (dimensionality) {
    case 1:
        return linear_1d(p[0], xaxis, data1, c);
    case 2:
        return triangulated ? simplex_2d(p[0], p[1], c) : linear_2d(p[0], p[1], data2, c);
    case 3:
        return linear_3d(p[0], p[1], p[2], c);
    default:
        if (dimensionality <= 0) return 0.0;
        table_fault("Illegal Dimensionality");
    }
}

// ---------------------------------------------------------------- first derivatives

double tableinterp::slope_1d(double v, const dvector& ax, const dvector& f, tablecursor& c)
{
    c.ix = search(v, ax, c.hx);
    c.hx = hint_of(c.ix);
    return slope_at(ax, f, c.ix);
}

// Along x (k = 1) the slopes of the two rows are blended in y; along y the two rows' values at x
// are differenced. Both are the exact derivatives of linear_2d() inside a cell.
double tableinterp::slope_2d(double x, double y, int k, const dvector2& f, tablecursor& c) const
{
    c.iy = search(y, yaxis, c.hy);
    c.hy = hint_of(c.iy);
    const int ny = yaxis.length(), j = c.iy;
    if (k == 1) {
        if (j <= 0) return slope_1d(x, xaxis, f[1], c);
        if (j >= ny) return slope_1d(x, xaxis, f[ny], c);
        const double a = slope_1d(x, xaxis, f[j], c);
        const double b = slope_1d(x, xaxis, f[j + 1], c);
        return blend(a, b, y, yaxis, j);
    }
    if (j <= 0 || j >= ny) return 0.0;
    c.ix = search(x, xaxis, c.hx);
    c.hx = hint_of(c.ix);
    const double a = lerp_at(x, xaxis, f[j], c.ix);
    const double b = lerp_at(x, xaxis, f[j + 1], c.ix);
    return (b - a) / (yaxis[j + 1] - yaxis[j]);
}

double tableinterp::simplex_slope_2d(double x, double y, int k, tablecursor& c) const
{
    c.iy = search(y, yaxis, c.hy);
    c.hy = hint_of(c.iy);
    const int ny = yaxis.length(), nx = xaxis.length(), j = c.iy;
    // Outside the y range simplex_2d() follows an end row, so what is left is that row's slope in
    // x and none in y.
    if (j <= 0 || j >= ny) return k == 1 ? slope_1d(x, xaxis, data2[j <= 0 ? 1 : ny], c) : 0.0;
    c.ix = search(x, xaxis, c.hx);
    c.hx = hint_of(c.ix);
    const int i = c.ix;
    if (i <= 0 || i >= nx) return 0.0;
    const double f00 = data2[j][i], f10 = data2[j][i + 1];
    const double f01 = data2[j + 1][i], f11 = data2[j + 1][i + 1];
    const double w = xaxis[i + 1] - xaxis[i], h = yaxis[j + 1] - yaxis[j];
    const double a = (x - xaxis[i]) / w, b = (y - yaxis[j]) / h;
    const double m = (f00 + f10 + f01 + f11) / 4.0;
    double da, db;
    // These tests must match those of simplex_2d(), so that the slope belongs to the triangle the
    // value came from. Here da and db are per unit of a and b; the corners of the example there
    // give da = 4 and db = -2.
    if (a >= b) {
        if (b <= 1.0 - a)
            da = f10 - f00, db = 2 * m - f10 - f00;
        else
            da = f11 + f10 - 2 * m, db = f11 - f10;
    } else {
        if (b >= 1.0 - a)
            da = f11 - f01, db = f01 + f11 - 2 * m;
        else
            da = 2 * m - f00 - f01, db = f01 - f00;
    }
    // The step back from cell fractions to table coordinates divides by the cell's width or
    // height.
    return k == 1 ? da / w : db / h;
}

double tableinterp::slope_3d(double x, double y, double z, int k, tablecursor& c) const
{
    c.iz = search(z, zaxis, c.hz);
    c.hz = hint_of(c.iz);
    const int nz = zaxis.length(), l = c.iz;
    if (k == 3) {
        if (l <= 0 || l >= nz) return 0.0;
        // The slope along z takes whole value lookups in both planes, so unlike the other slopes
        // it also updates lastx and lasty.
        const double a = linear_2d(x, y, data3[l], c);
        const double b = linear_2d(x, y, data3[l + 1], c);
        return (b - a) / (zaxis[l + 1] - zaxis[l]);
    }
    if (l <= 0) return slope_2d(x, y, k, data3[1], c);
    if (l >= nz) return slope_2d(x, y, k, data3[nz], c);
    const double a = slope_2d(x, y, k, data3[l], c);
    const double b = slope_2d(x, y, k, data3[l + 1], c);
    return blend(a, b, z, zaxis, l);
}

double tableinterp::derivative(const double* p, int k, tablecursor& c) const
{
    // This test comes before the check of k, so a table without dimensions gives 0 for any k.
    if (dimensionality <= 0) return 0.0;
    if (k > dimensionality || k < 1) table_fault("WRONG DERIVATIVE");
    switch (dimensionality) {
    case 1:
        return slope_1d(p[0], xaxis, data1, c);
    case 2:
        return triangulated ? simplex_slope_2d(p[0], p[1], k, c)
                            : slope_2d(p[0], p[1], k, data2, c);
    case 3:
        return slope_3d(p[0], p[1], p[2], k, c);
    default:
        table_fault("Illegal Dimensionality");
    }
}

// ---------------------------------------------------------------- second derivatives

double tableinterp::curv_1d(double v, const dvector& ax, const dvector& f, tablecursor& c)
{
    c.ix = search(v, ax, c.hx);
    c.hx = hint_of(c.ix);
    return curvature_at(
        v, ax, [&f](int j) { return f[j]; }, c.ix);
}

// The triangulation flag plays no part here: curvature comes from differences over neighbouring
// grid values, as each linear piece has none along an axis.
double tableinterp::curv_2d(double x, double y, int k, tablecursor& c) const
{
    c.iy = search(y, yaxis, c.hy);
    c.hy = hint_of(c.iy);
    const int ny = yaxis.length(), j = c.iy;
    if (k == 1) {
        if (j <= 0) return curv_1d(x, xaxis, data2[1], c);
        if (j >= ny) return curv_1d(x, xaxis, data2[ny], c);
        const double a = curv_1d(x, xaxis, data2[j], c);
        const double b = curv_1d(x, xaxis, data2[j + 1], c);
        return blend(a, b, y, yaxis, j);
    }
    c.ix = search(x, xaxis, c.hx);
    c.hx = hint_of(c.ix);
    const int i = c.ix;
    // Each row is first interpolated at x, then differenced along y. An inner interval j reads
    // rows j - 1 to j + 2, all with the one column interval i found above.
    return curvature_at(
        y, yaxis, [&](int r) { return lerp_at(x, xaxis, data2[r], i); }, j);
}

double tableinterp::curvature(const double* p, int k, tablecursor& c) const
{
    if (dimensionality <= 0) return 0.0;
    if (k > dimensionality || k < 1) table_fault("WRONG DERIVATIVE");
    switch (dimensionality) {
    case 1:
        return curv_1d(p[0], xaxis, data1, c);
    case 2:
        return curv_2d(p[0], p[1], k, c);
    case 3:
        table_fault("3D Table Curvature not implemented");
    default:
        table_fault("Illegal Dimensionality");
    }
}

// ---------------------------------------------------------------- spacing

double tableinterp::axis_spacing(const dvector& ax, double v, std::uint32_t hint)
{
    const int n = ax.length();
    if (n < 2) return 0.0;
    auto h = [&ax](int j) { return ax[j + 1] - ax[j]; };
    auto m = [&ax](int j) { return 0.5 * (ax[j] + ax[j + 1]); };
    // The spacing linear between the midpoints of intervals a and a + 1.
    auto between = [&](int a) { return h(a) + (v - m(a)) * (h(a + 1) - h(a)) / (m(a + 1) - m(a)); };
    const int i = search(v, ax, hint);
    if (i <= 0) return h(1);
    if (i >= n) return h(n - 1);
    // A single interval has no neighbour, and between() would read past the axis.
    if (n == 2) return h(1);
    if (i == 1) return v < m(1) ? h(1) : between(1);
    if (i == n - 1) return v < m(n - 1) ? between(n - 2) : h(n - 1);
    // On the axis 0, 1, 3, 7 the widths are 1, 2, 4 and the midpoints 0.5, 2, 5; v = 2.5 lies past
    // midpoint 2 and gives 2 + 0.5 * 2 / 3, about 2.33.
    return v < m(i) ? between(i - 1) : between(i);
}

// Answers for the coordinates stored by the last value lookup through this cursor, so value() has
// to come first. Three dimensions use the x axis alone, two the mean of both axes.
double tableinterp::spacing(const tablecursor& c) const
{
    switch (dimensionality) {
    case 1:
    case 3:
        return axis_spacing(xaxis, c.lastx, c.hx);
    case 2:
        return 0.5 * (axis_spacing(xaxis, c.lastx, c.hx) + axis_spacing(yaxis, c.lasty, c.hy));
    default:
        return 0.0;
    }
}
