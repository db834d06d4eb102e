// Symmetric eigenproblems on dmatrix: power iteration, Householder reduction to
// tridiagonal form with the implicit-shift QL iteration, cyclic Jacobi rotations,
// the inverse root of a symmetric matrix and the generalised problem A x = l B x
// with symmetric A and definite B through the Cholesky factor of B.
#include "baselib/dvector.h"
#include "numerics/densehelp.h"
#include "numerics/dmatrix.h"
#include "numerics/mathfun.h"
#include "numerics/matrixwork.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int ql_iteration_limit = 30; // per eigenvalue
constexpr int jacobi_sweep_limit = 50;
constexpr int power_step_limit = 101;

// Householder step on row i (i >= 2) of the symmetric matrix a: row i left of
// the diagonal becomes e[i] at (i, i-1); the vector u stays in row i and u / h
// in column i for the accumulation. Returns h (0 when no reflection was made).
double householder_row(dmatrix& a, int i, dvector& e)
{
    const int l = i - 1;
    double* ri = a.row(i);
    double scale = 0;
    if (l > 1)
        for (int k = 1; k <= l; ++k)
            scale += std::fabs(ri[k]);
    if (scale == 0) {
        e[i] = ri[l];
        return 0;
    }
    double h = 0;
    for (int k = 1; k <= l; ++k) {
        ri[k] /= scale;
        h += ri[k] * ri[k];
    }
    const double f = ri[l];
    const double g = f >= 0 ? -fpmath::sqrt(h) : fpmath::sqrt(h);
    e[i] = scale * g;
    h -= f * g;
    ri[l] = f - g;
    // p = A u / h into e[1..l]; q = p - (u.p / 2h) u; A -= q u^T + u q^T.
    double up = 0;
    for (int j = 1; j <= l; ++j) {
        a.row(j)[i] = ri[j] / h;
        e[j] = densehelp::dot(a.row(j), ri, l) / h;
        up += e[j] * ri[j];
    }
    const double k = up / (h + h);
    for (int j = 1; j <= l; ++j)
        e[j] -= k * ri[j];
    for (int j = 1; j <= l; ++j) {
        double* rj = a.row(j);
        for (int c = 1; c <= l; ++c)
            rj[c] -= ri[j] * e[c] + e[j] * ri[c];
    }
    return h;
}

// Multiplies the reflections of the reduction into the orthogonal matrix, in
// place; d[i] holds each step's h on entry and the diagonal on return.
void accumulate_reflections(dmatrix& a, dvector& d)
{
    const int n = a.rows();
    for (int i = 1; i <= n; ++i) {
        const int l = i - 1;
        if (d[i] != 0) {
            for (int j = 1; j <= l; ++j) {
                double g = 0;
                for (int k = 1; k <= l; ++k)
                    g += a.row(i)[k] * a.row(k)[j];
                for (int k = 1; k <= l; ++k)
                    a.row(k)[j] -= g * a.row(k)[i];
            }
        }
        d[i] = a.row(i)[i];
        a.row(i)[i] = 1;
        for (int j = 1; j <= l; ++j)
            a.row(j)[i] = a.row(i)[j] = 0;
    }
}

// First m >= l whose off-diagonal e[m] is negligible beside its neighbours.
int ql_split(const dvector& d, const dvector& e, int l, int n)
{
    for (int m = l; m < n; ++m) {
        const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
        if (std::fabs(e[m]) + dd == dd) return m;
    }
    return n;
}

// One implicit QL sweep on rows l..m with the shift from the leading 2x2.
void ql_sweep(dvector& d, dvector& e, dmatrix& z, int l, int m)
{
    double g = (d[l + 1] - d[l]) / (2 * e[l]);
    double r = fpmath::sqrt(g * g + 1);
    g = d[m] - d[l] + e[l] / (g + (g >= 0 ? r : -r));
    double s = 1, c = 1, p = 0;
    for (int i = m - 1; i >= l; --i) {
        const double f = s * e[i];
        const double b = c * e[i];
        if (std::fabs(f) >= std::fabs(g)) {
            c = g / f;
            r = fpmath::sqrt(c * c + 1);
            e[i + 1] = f * r;
            s = 1 / r;
            c *= s;
        } else {
            s = f / g;
            r = fpmath::sqrt(s * s + 1);
            e[i + 1] = g * r;
            c = 1 / r;
            s *= c;
        }
        g = d[i + 1] - p;
        r = (d[i] - g) * s + 2 * c * b;
        p = s * r;
        d[i + 1] = g + p;
        g = c * r - b;
        for (int k = 1; k <= z.rows(); ++k) {
            double* zk = z.row(k);
            const double t = zk[i + 1];
            zk[i + 1] = s * zk[i] + c * t;
            zk[i] = c * zk[i] - s * t;
        }
    }
    d[l] -= p;
    e[l] = g;
    e[m] = 0;
}

// Applies the rotation (s, tau) to the pair x, y of a Jacobi step.
inline void jacobi_turn(double& x, double& y, double s, double tau)
{
    const double g = x, h = y;
    x = g - s * (h + g * tau);
    y = h + s * (g - h * tau);
}

// Jacobi rotation annihilating a(p, q) (upper triangle), updating the values,
// their increments z and the vector columns.
void jacobi_rotate(dmatrix& a, dmatrix& v, dvector& values, dvector& z, int p, int q, double g)
{
    const int n = a.rows();
    const double apq = a.row(p)[q];
    const double h = values[q] - values[p];
    double t;
    if (std::fabs(h) + g == std::fabs(h)) {
        t = apq / h;
    } else {
        const double theta = 0.5 * h / apq;
        t = 1 / (std::fabs(theta) + fpmath::sqrt(1 + theta * theta));
        if (theta < 0) t = -t;
    }
    const double c = 1 / fpmath::sqrt(1 + t * t);
    const double s = t * c;
    const double tau = s / (1 + c);
    const double shift = t * apq;
    z[p] -= shift, z[q] += shift;
    values[p] -= shift, values[q] += shift;
    a.row(p)[q] = 0;
    for (int j = 1; j < p; ++j)
        jacobi_turn(a.row(j)[p], a.row(j)[q], s, tau);
    for (int j = p + 1; j < q; ++j)
        jacobi_turn(a.row(p)[j], a.row(j)[q], s, tau);
    for (int j = q + 1; j <= n; ++j)
        jacobi_turn(a.row(p)[j], a.row(q)[j], s, tau);
    for (int j = 1; j <= n; ++j)
        jacobi_turn(v.row(j)[p], v.row(j)[q], s, tau);
}

double off_diagonal_sum(const dmatrix& a)
{
    double sm = 0;
    for (int p = 1; p < a.rows(); ++p)
        for (int q = p + 1; q <= a.rows(); ++q)
            sm += std::fabs(a.row(p)[q]);
    return sm;
}

// Column j of m = L^-1 column j of m (L the Cholesky factor with reciprocal
// diagonal), in place.
void forward_column(const dmatrix& l, dmatrix& m, int j)
{
    for (int i = 1; i <= m.rows(); ++i) {
        double s = m.row(i)[j];
        for (int k = 1; k < i; ++k)
            s -= l.row(i)[k] * m.row(k)[j];
        m.row(i)[j] = s * l.row(i)[i];
    }
}

// Column j of m = L^-T column j of m, scaled to unit length, in place.
void backward_column(const dmatrix& l, dmatrix& m, int j)
{
    const int n = m.rows();
    double norm = 0;
    for (int k = n; k >= 1; --k) {
        double s = m.row(k)[j];
        for (int i = k + 1; i <= n; ++i)
            s -= l.row(i)[k] * m.row(i)[j];
        m.row(k)[j] = s * l.row(k)[k];
        norm += m.row(k)[j] * m.row(k)[j];
    }
    norm = fpmath::sqrt(norm);
    if (norm > 0)
        for (int k = 1; k <= n; ++k)
            m.row(k)[j] /= norm;
}

} // namespace

double dmatrix::power_iteration(double a, double b, double tol) const
{
    TraceGuard tg("dmatrix::power_iteration");
    densehelp::need_square(*this);
    const int n = nrows;
    dvector p, q;
    p.create(n, 0);
    for (int i = 1; i <= n; ++i)
        p[i] = a == 0 ? (i % 2 == 1 ? b : -b) : a * mathfun::random() + b;
    double f = 0, previous = 1;
    for (int step = 1; step <= power_step_limit; ++step) {
        const double h = densehelp::dot(p.store(), p.store(), n);
        if (h < mathfun::tiny) return 0;
        mv(q, p);
        const double l = densehelp::dot(p.store(), q.store(), n);
        if (std::fabs(l) < mathfun::tiny) return 0;
        f = l / h;
        const double root = fpmath::sqrt(h);
        for (int i = 1; i <= n; ++i)
            p[i] = q[i] / root;
        if (std::fabs(f - previous) <= std::fabs(f) * tol) break;
        previous = f;
    }
    return f;
}

void dmatrix::tridiagonalize(dvector& d, dvector& e)
{
    TraceGuard tg("dmatrix::tridiagonalize");
    densehelp::need_square(*this);
    const int n = nrows;
    densehelp::fit_length(d, n);
    densehelp::fit_length(e, n);
    if (n == 0) return;
    for (int i = n; i >= 2; --i)
        d[i] = householder_row(*this, i, e);
    d[1] = 0;
    e[1] = 0;
    accumulate_reflections(*this, d);
}

bool dmatrix::tridiag_ql(dvector& d, dvector& e, dmatrix& z)
{
    TraceGuard tg("dmatrix::tridiag_ql");
    const int n = d.length();
    if (n == 0) return true;
    for (int i = 2; i <= n; ++i)
        e[i - 1] = e[i];
    e[n] = 0;
    for (int l = 1; l <= n; ++l) {
        int iterations = 0;
        for (int m = ql_split(d, e, l, n); m != l; m = ql_split(d, e, l, n)) {
            if (iterations++ == ql_iteration_limit) return false;
            ql_sweep(d, e, z, l, m);
        }
    }
    return true;
}

void dmatrix::sort_eigen(dvector& d, dmatrix& z)
{
    TraceGuard tg("dmatrix::sort_eigen");
    const int n = d.length();
    for (int i = 1; i < n; ++i)
        for (int j = i + 1; j <= n; ++j) {
            if (!(std::fabs(d[j]) < std::fabs(d[i]))) continue;
            std::swap(d[i], d[j]);
            for (int k = 1; k <= z.rows(); ++k)
                std::swap(z.row(k)[i], z.row(k)[j]);
        }
}

int dmatrix::jacobi_eigen(dvector& values, dmatrix& vectors, matrixwork* work)
{
    TraceGuard tg("dmatrix::jacobi_eigen");
    densehelp::need_square(*this);
    if (!work) work = matrixwork::current();
    const int n = nrows;
    dvector& b = work->dv2;
    dvector& z = work->dv3;
    densehelp::fit_shape(vectors, n, n);
    vectors.set_diagonal(0, 1);
    densehelp::fit_length(values, n);
    densehelp::fit_length(b, n);
    densehelp::fit_length(z, n);
    for (int i = 1; i <= n; ++i)
        b[i] = values[i] = row(i)[i], z[i] = 0;
    int rotations = 0;
    for (int sweep = 1;; ++sweep) {
        const double sm = off_diagonal_sum(*this);
        if (sm == 0) return rotations;
        if (sweep > jacobi_sweep_limit) rt_exception::raise_uncle("Convergence Failure.");
        const double tresh = sweep < 4 ? 0.2 * sm / (static_cast<double>(n) * n) : 0.0;
        for (int p = 1; p < n; ++p)
            for (int q = p + 1; q <= n; ++q) {
                const double apq = row(p)[q];
                const double g = 100 * std::fabs(apq);
                if (sweep > 4 && std::fabs(values[p]) + g == std::fabs(values[p]) &&
                    std::fabs(values[q]) + g == std::fabs(values[q])) {
                    row(p)[q] = 0;
                } else if (std::fabs(apq) > tresh) {
                    jacobi_rotate(*this, vectors, values, z, p, q, g);
                    ++rotations;
                }
            }
        for (int i = 1; i <= n; ++i)
            b[i] += z[i], values[i] = b[i], z[i] = 0;
    }
}

void dmatrix::inverse_root(const dmatrix& a, int k, matrixwork* work)
{
    TraceGuard tg("dmatrix::inverse_root");
    if (a.rows() == 0) return;
    densehelp::need_square(a);
    const int n = a.rows();
    if (n == 1) {
        const double v = a.row(1)[1];
        densehelp::fit_shape(*this, 1, 1);
        row(1)[1] = v == 0 ? 1 : 1 / fpmath::sqrt(std::fabs(v));
        return;
    }
    if (!work) work = matrixwork::current();
    dvector& values = work->dv1; // dv2 and dv3 are the Jacobi rotation's own
    dmatrix& v = work->dm2;
    dmatrix& w = work->dm3;
    copy(a);
    jacobi_eigen(values, v, work);
    set_diagonal(0, 0);
    for (int i = 1; i <= n; ++i) {
        double r = std::fabs(values[i]);
        for (int t = 0; t < k; ++t)
            r = fpmath::sqrt(r);
        row(i)[i] = 1 / r;
    }
    w.product_abt(*this, v); // D V^T
    product(v, w);
}

bool dmatrix::general_eigen(dvector& values, const dmatrix& a, const dmatrix& b)
{
    TraceGuard tg("dmatrix::general_eigen");
    const int n = a.rows();
    if (b.rows() != n) rt_exception::raise_uncle("Dimension Error");
    densehelp::need_square(a);
    const bool flip = n > 0 && b.row(1)[1] < 0;
    dmatrix l;
    if (!l.cholesky(b, flip)) return false;
    if (&a != this) {
        densehelp::fit_shape(*this, n, n);
        for (int i = 1; i <= n; ++i)
            std::copy(a.row(i) + 1, a.row(i) + n + 1, row(i) + 1);
    }
    for (int j = 1; j <= n; ++j)
        forward_column(l, *this, j);
    transpose();
    for (int j = 1; j <= n; ++j)
        forward_column(l, *this, j);
    dvector e;
    tridiagonalize(values, e);
    if (!tridiag_ql(values, e, *this)) return false;
    sort_eigen(values, *this);
    for (int i = 1; i <= n; ++i) {
        if (flip) values[i] = -values[i];
        backward_column(l, *this, i);
    }
    return true;
}
