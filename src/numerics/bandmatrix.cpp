#include "numerics/bandmatrix.h"

#include "baselib/dvector.h"
#include "numerics/densehelp.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double tiny_pivot = 1e-20; // stands in for an exactly zero pivot

void need_length(const dvector& b, int n)
{
    if (b.length() != n) throw rt_exception("SIZE MISMATCH", rt_exception::error);
}

} // namespace

bandmatrix::~bandmatrix()
{
    low = up = w = 0;
}

void bandmatrix::create(int n, int lower, int upper)
{
    TraceGuard tg("bandmatrix::create");
    low = lower;
    up = upper < 0 ? lower : upper;
    w = low + up + 1;
    band.Create(n, w, 0);
}

void bandmatrix::release()
{
    TraceGuard tg("bandmatrix::release");
    low = up = w = 0;
    band.Release();
}

void bandmatrix::factor()
{
    TraceGuard tg("bandmatrix::factor");
    const int n = band.rows();
    const int d = low + 1;
    for (int j = 1; j <= n; ++j) {
        double* rj = band.row(j);
        const int last = std::min(j + up, n);
        for (int k = j; k <= last; ++k) {
            double s = rj[k - j + d];
            for (int r = std::max({1, j - low, k - up}); r < j; ++r)
                s -= rj[r - j + d] * band.row(r)[k - r + d];
            rj[k - j + d] = s;
        }
        const double pivot = rj[d];
        for (int k = j + 1; k <= last; ++k)
            rj[k - j + d] /= pivot;
        for (int i = j + 1; i <= std::min(j + low, n); ++i) {
            double* ri = band.row(i);
            double s = ri[j - i + d];
            for (int r = std::max({1, i - low, j - up}); r < j; ++r)
                s -= ri[r - i + d] * band.row(r)[j - r + d];
            ri[j - i + d] = s;
        }
    }
}

void bandmatrix::solve(dvector& x, const dvector& b) const
{
    TraceGuard tg("bandmatrix::solve");
    const int n = band.rows();
    need_length(b, n);
    densehelp::fit_length(x, n);
    const int d = low + 1;
    for (int i = 1; i <= n; ++i) {
        const double* ri = band.row(i);
        double s = b[i];
        for (int r = std::max(1, i - low); r < i; ++r)
            s -= ri[r - i + d] * x[r];
        x[i] = s / ri[d];
    }
    for (int i = n - 1; i >= 1; --i) {
        const double* ri = band.row(i);
        double s = x[i];
        for (int c = i + 1; c <= std::min(i + up, n); ++c)
            s -= ri[c - i + d] * x[c];
        x[i] = s;
    }
}

bandlu::~bandlu()
{
    low = up = w = 0;
}

void bandlu::resize(int n, int lower, int upper)
{
    TraceGuard tg("bandlu::resize");
    low = lower;
    up = upper;
    w = low + up + 1;
    densehelp::fit_shape(band, n, w);
}

void bandlu::release()
{
    TraceGuard tg("bandlu::release");
    low = up = w = 0;
    band.Release();
    mult.Release();
    pivots.release();
}

// The first rows start with their first stored element: row i moves left by
// lower + 1 - i places and its vacated last places become 0.
void bandlu::shift_first_rows()
{
    TraceGuard tg("bandlu::shift_first_rows");
    const int n = band.rows();
    for (int i = 1; i <= std::min(low, n); ++i) {
        double* ri = band.row(i);
        const int shift = low + 1 - i;
        for (int j = low + 2 - i; j <= w; ++j)
            ri[j - shift] = ri[j];
        for (int j = w - shift + 1; j <= w; ++j)
            ri[j] = 0;
    }
}

// Eliminates column k from rows k + 1..last with the pivot row k.
void bandlu::eliminate(int k, int last)
{
    TraceGuard tg("bandlu::eliminate");
    const double* rk = band.row(k);
    for (int i = k + 1; i <= last; ++i) {
        double* ri = band.row(i);
        const double m = ri[1] / rk[1];
        mult.row(k)[i - k] = m;
        for (int j = 2; j <= w; ++j)
            ri[j - 1] = ri[j] - m * rk[j];
        ri[w] = 0;
    }
}

double bandlu::factor()
{
    TraceGuard tg("bandlu::factor");
    const int n = band.rows();
    densehelp::fit_shape(mult, n, low);
    densehelp::fit_length(pivots, n);
    shift_first_rows();
    double sign = 1;
    int last = std::min(low, n); // a band wider than the matrix stops at row n
    for (int k = 1; k <= n; ++k) {
        if (last < n) ++last;
        int p = k;
        for (int i = k + 1; i <= last; ++i)
            if (std::fabs(band.row(i)[1]) > std::fabs(band.row(p)[1])) p = i;
        pivots[k] = p;
        if (band.row(p)[1] == 0) band.row(p)[1] = tiny_pivot;
        if (p != k) {
            std::swap_ranges(band.row(p) + 1, band.row(p) + w + 1, band.row(k) + 1);
            sign = -sign;
        }
        eliminate(k, last);
    }
    return sign;
}

void bandlu::forward(dvector& x, const dvector& b) const
{
    TraceGuard tg("bandlu::forward");
    const int n = band.rows();
    need_length(b, n);
    if (&x != &b) {
        densehelp::fit_length(x, n);
        std::copy(b.begin(), b.end(), x.begin());
    }
    int last = std::min(low, n);
    for (int k = 1; k <= n; ++k) {
        const int p = pivots[k];
        if (p != k) std::swap(x[k], x[p]);
        if (last < n) ++last;
        const double* mk = mult.row(k);
        for (int i = k + 1; i <= last; ++i)
            x[i] -= mk[i - k] * x[k];
    }
}

void bandlu::backward(dvector& x, const dvector& b) const
{
    TraceGuard tg("bandlu::backward");
    const int n = band.rows();
    need_length(b, n);
    densehelp::fit_length(x, n);
    int l = 1;
    for (int i = n; i >= 1; --i) {
        const double* ri = band.row(i);
        double s = b[i];
        for (int k = 2; k <= l; ++k)
            s -= ri[k] * x[k + i - 1];
        x[i] = s / ri[1];
        if (l < w) ++l;
    }
}

void bandlu::solve(dvector& x, const dvector& b) const
{
    TraceGuard tg("bandlu::solve");
    forward(x, b);
    backward(x, x);
}
