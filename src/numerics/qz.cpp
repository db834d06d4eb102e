// The real generalised eigenproblem A x = lambda B x (A is this matrix) by the
// QZ method in four stages: reduction of the pair to Hessenberg-triangular form,
// the double-shift QZ iteration to quasi-triangular A, the eigenvalues as
// numerator and denominator pairs, and the eigenvectors by back-substitution in
// the reduced pair. Right transformations are gathered in Z when vectors are
// wanted; left transformations are not kept.
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "numerics/densehelp.h"
#include "numerics/dmatrix.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace {

using cplx = std::complex<double>;

constexpr double machine_epsilon = 2.220446049250313e-16;
constexpr int iterations_per_order = 30; // total limit: 30 n
constexpr int adhoc_iteration = 10;      // the step of one eigenvalue with a fixed shift
constexpr double adhoc_column[3] = {0.0, 1.0, 1.1605};

struct plane
{
    double c = 1, s = 0;
};

// Row rotation [p; q] <- [c s; -s c] [p; q] that takes (x, y) to (r, 0).
plane rotation_to_first(double x, double y)
{
    if (y == 0) return {};
    const double r = fpmath::hypot(x, y);
    return {x / r, y / r};
}

// Column rotation [p q] <- [p q] [c -s; s c] that takes (x, y) to (0, r).
plane rotation_clearing_first(double x, double y)
{
    if (x == 0) return {};
    const double r = fpmath::hypot(x, y);
    return {y / r, -x / r};
}

void rotate_rows(dmatrix& m, int p, int q, plane g, int from, int to)
{
    double* rp = m.row(p);
    double* rq = m.row(q);
    for (int j = from; j <= to; ++j) {
        const double x = rp[j], y = rq[j];
        rp[j] = g.c * x + g.s * y;
        rq[j] = -g.s * x + g.c * y;
    }
}

void rotate_cols(dmatrix& m, int p, int q, plane g, int from, int to)
{
    for (int i = from; i <= to; ++i) {
        double* ri = m.row(i);
        const double x = ri[p], y = ri[q];
        ri[p] = g.c * x + g.s * y;
        ri[q] = -g.s * x + g.c * y;
    }
}

// Turns v[0..m-1] into the reflector I - tau v v^T that maps the given vector to
// beta e_t; tau 0 (the identity) when the vector already has that form.
double make_reflector(double* v, int m, int t, double& beta)
{
    double big = 0;
    for (int i = 0; i < m; ++i)
        big = std::max(big, std::fabs(v[i]));
    double rest = 0;
    for (int i = 0; i < m; ++i)
        if (i != t) rest += (v[i] / (big > 0 ? big : 1)) * (v[i] / (big > 0 ? big : 1));
    if (rest == 0) {
        beta = v[t];
        return 0;
    }
    for (int i = 0; i < m; ++i)
        v[i] /= big;
    const double alpha = v[t];
    const double norm = fpmath::sqrt(rest + alpha * alpha);
    const double b = alpha >= 0 ? -norm : norm;
    v[t] = alpha - b;
    beta = b * big;
    return 1 / (b * (b - alpha));
}

// Rows r0..r0+m-1 of a times the reflector, over columns from..to.
void reflect_rows(dmatrix& a, const double* v, int m, double tau, int r0, int from, int to)
{
    for (int j = from; j <= to; ++j) {
        double s = 0;
        for (int i = 0; i < m; ++i)
            s += v[i] * a.row(r0 + i)[j];
        s *= tau;
        for (int i = 0; i < m; ++i)
            a.row(r0 + i)[j] -= s * v[i];
    }
}

// Columns c0..c0+m-1 of a times the reflector, over rows from..to.
void reflect_cols(dmatrix& a, const double* v, int m, double tau, int c0, int from, int to)
{
    for (int i = from; i <= to; ++i) {
        double* ri = a.row(i) + c0;
        double s = 0;
        for (int k = 0; k < m; ++k)
            s += v[k] * ri[k];
        s *= tau;
        for (int k = 0; k < m; ++k)
            ri[k] -= s * v[k];
    }
}

// The pair (A, B) with the accumulated right transformations, if wanted.
struct pencil
{
    dmatrix& a; // borrowed
    dmatrix& b; // borrowed
    dmatrix* z; // borrowed: none without eigenvectors
    int n;

    // Right rotation of columns p, q: A over rows 1..arow, B over rows 1..brow.
    void turn_cols(int p, int q, plane g, int arow, int brow)
    {
        rotate_cols(a, p, q, g, 1, arow);
        rotate_cols(b, p, q, g, 1, brow);
        if (z) rotate_cols(*z, p, q, g, 1, n);
    }
    // Left rotation of rows p, q: A from column acol, B from column bcol.
    void turn_rows(int p, int q, plane g, int acol, int bcol)
    {
        rotate_rows(a, p, q, g, acol, n);
        rotate_rows(b, p, q, g, bcol, n);
    }
};

// Largest row sum of |A| over its Hessenberg part and of |B| over its upper
// triangle; 1 in place of 0.
void pencil_norms(const pencil& p, double& anorm, double& bnorm)
{
    anorm = bnorm = 0;
    for (int i = 1; i <= p.n; ++i) {
        double sa = 0, sb = 0;
        for (int j = std::max(i - 1, 1); j <= p.n; ++j)
            sa += std::fabs(p.a.row(i)[j]);
        for (int j = i; j <= p.n; ++j)
            sb += std::fabs(p.b.row(i)[j]);
        anorm = std::max(anorm, sa);
        bnorm = std::max(bnorm, sb);
    }
    if (anorm == 0) anorm = 1;
    if (bnorm == 0) bnorm = 1;
}

// B(k, k) of the unreduced block l..en is negligible: move the zero to the
// bottom (or use it at the top) so that A(en, en-1) or A(l+1, l) becomes zero
// and an infinite eigenvalue splits off.
void deflate_zero_diagonal(pencil& p, int l, int k, int en)
{
    dmatrix& a = p.a;
    dmatrix& b = p.b;
    b.row(k)[k] = 0;
    if (k == l) {
        // Column l of B is zero in rows l, l+1: a row rotation clears A(l+1, l).
        const plane g = rotation_to_first(a.row(l)[l], a.row(l + 1)[l]);
        p.turn_rows(l, l + 1, g, l, l + 1);
        a.row(l + 1)[l] = 0;
        return;
    }
    for (int j = k; j < en; ++j) {
        const plane g = rotation_to_first(b.row(j)[j + 1], b.row(j + 1)[j + 1]);
        p.turn_rows(j, j + 1, g, j - 1, j + 1);
        b.row(j + 1)[j + 1] = 0;
        const plane h = rotation_clearing_first(a.row(j + 1)[j - 1], a.row(j + 1)[j]);
        p.turn_cols(j - 1, j, h, j + 1, j);
        a.row(j + 1)[j - 1] = 0;
    }
    const plane h = rotation_clearing_first(a.row(en)[en - 1], a.row(en)[en]);
    p.turn_cols(en - 1, en, h, en, en - 1);
    a.row(en)[en - 1] = 0;
}

// First column (x, y, z) of the double-shift polynomial of A B^-1 at the top
// of the block l..en, the shifts being the eigenvalues of the bottom 2x2 pair.
void shift_column(const pencil& p, int l, int en, double (&v)[3])
{
    const dmatrix& a = p.a;
    const dmatrix& b = p.b;
    const int k = en - 1;
    const double n21 = a.row(en)[k] / b.row(en)[en];
    const double n22 = a.row(en)[en] / b.row(en)[en];
    const double n11 = (a.row(k)[k] - b.row(k)[en] * n21) / b.row(k)[k];
    const double n12 = (a.row(k)[en] - b.row(k)[en] * n22) / b.row(k)[k];
    const double sum = n11 + n22;
    const double prod = n11 * n22 - n12 * n21;
    const double u1 = a.row(l)[l] / b.row(l)[l];
    const double u2 = a.row(l + 1)[l] / b.row(l)[l];
    const double c2 = 1 / b.row(l + 1)[l + 1];
    const double c1 = -b.row(l)[l + 1] / (b.row(l)[l] * b.row(l + 1)[l + 1]);
    const double w1 = c1 * a.row(l)[l] + c2 * a.row(l)[l + 1];
    const double w2 = c1 * a.row(l + 1)[l] + c2 * a.row(l + 1)[l + 1];
    const double w3 = c2 * a.row(l + 2)[l + 1];
    v[0] = (u1 - sum) * u1 + u2 * w1 + prod;
    v[1] = (u1 - sum) * u2 + u2 * w2;
    v[2] = u2 * w3;
}

// One implicit double-shift step on the unreduced block l..en (at least 3x3):
// a bulge made from the shift column is chased down by reflections from the
// left, B being made triangular again after each by transformations from the
// right.
void double_shift_step(pencil& p, int l, int en, bool adhoc)
{
    dmatrix& a = p.a;
    dmatrix& b = p.b;
    double first[3];
    if (adhoc)
        std::copy(adhoc_column, adhoc_column + 3, first);
    else
        shift_column(p, l, en, first);
    for (int k = l; k < en; ++k) {
        const int m = std::min(3, en - k + 1);
        double v[3] = {0, 0, 0};
        if (k == l) {
            std::copy(first, first + m, v);
        } else {
            for (int i = 0; i < m; ++i)
                v[i] = a.row(k + i)[k - 1];
        }
        double beta = 0;
        const double tau = make_reflector(v, m, 0, beta);
        if (tau != 0) {
            reflect_rows(a, v, m, tau, k, k, p.n);
            reflect_rows(b, v, m, tau, k, k, p.n);
            if (k > l) {
                a.row(k)[k - 1] = beta;
                for (int i = 1; i < m; ++i)
                    a.row(k + i)[k - 1] = 0;
            }
        }
        const int arow = std::min(k + 3, en);
        if (m == 3) {
            double w[3] = {b.row(k + 2)[k], b.row(k + 2)[k + 1], b.row(k + 2)[k + 2]};
            double diag = 0;
            const double t = make_reflector(w, 3, 2, diag);
            if (t != 0) {
                reflect_cols(a, w, 3, t, k, 1, arow);
                reflect_cols(b, w, 3, t, k, 1, k + 1);
                if (p.z) reflect_cols(*p.z, w, 3, t, k, 1, p.n);
                b.row(k + 2)[k] = b.row(k + 2)[k + 1] = 0;
                b.row(k + 2)[k + 2] = diag;
            }
        }
        const plane h = rotation_clearing_first(b.row(k + 1)[k], b.row(k + 1)[k + 1]);
        p.turn_cols(k, k + 1, h, arow, k + 1);
        b.row(k + 1)[k] = 0;
    }
}

// Start of the unreduced block ending at en; a negligible sub-diagonal element
// of A found on the way is set to 0.
int block_start(dmatrix& a, int en, double epsa)
{
    int l = en;
    while (l > 1 && std::fabs(a.row(l)[l - 1]) > epsa)
        --l;
    if (l > 1) a.row(l)[l - 1] = 0;
    return l;
}

// Makes the 1x1 block k final: beta non-negative, A's row turned with it.
void take_real(dmatrix& a, dmatrix& b, int k, int n, dvector& alfr, dvector& alfi, dvector& beta)
{
    if (b.row(k)[k] < 0)
        for (int j = k; j <= n; ++j)
            a.row(k)[j] = -a.row(k)[j], b.row(k)[j] = -b.row(k)[j];
    alfr[k] = a.row(k)[k];
    alfi[k] = 0;
    beta[k] = b.row(k)[k];
}

// Splits the 2x2 block en-1..en into two 1x1 blocks when its eigenvalues are
// real or one is infinite; false for a complex pair (left unchanged).
bool split_pair(pencil& p, int en, double epsb)
{
    dmatrix& a = p.a;
    dmatrix& b = p.b;
    const int k = en - 1;
    if (std::fabs(b.row(en)[en]) <= epsb) {
        b.row(en)[en] = 0;
        p.turn_cols(k, en, rotation_clearing_first(a.row(en)[k], a.row(en)[en]), en, k);
        a.row(en)[k] = 0;
        return true;
    }
    if (std::fabs(b.row(k)[k]) <= epsb) {
        b.row(k)[k] = 0;
        p.turn_rows(k, en, rotation_to_first(a.row(k)[k], a.row(en)[k]), k, en);
        a.row(en)[k] = 0;
        return true;
    }
    const double n21 = a.row(en)[k] / b.row(en)[en];
    const double n22 = a.row(en)[en] / b.row(en)[en];
    const double n11 = (a.row(k)[k] - b.row(k)[en] * n21) / b.row(k)[k];
    const double n12 = (a.row(k)[en] - b.row(k)[en] * n22) / b.row(k)[k];
    const double half = 0.5 * (n11 - n22);
    const double disc = half * half + n12 * n21;
    if (disc < 0) return false;
    const double lambda =
        0.5 * (n11 + n22) + (half >= 0 ? fpmath::sqrt(disc) : -fpmath::sqrt(disc));
    // A right rotation whose first column spans the eigenvector of lambda.
    const double r11 = a.row(k)[k] - lambda * b.row(k)[k];
    const double r12 = a.row(k)[en] - lambda * b.row(k)[en];
    const double r21 = a.row(en)[k];
    const double r22 = a.row(en)[en] - lambda * b.row(en)[en];
    double x1 = r12, x2 = -r11;
    if (fpmath::hypot(r21, r22) > fpmath::hypot(r11, r12)) x1 = r22, x2 = -r21;
    if (x1 == 0 && x2 == 0) x1 = 1;
    const double r = fpmath::hypot(x1, x2);
    p.turn_cols(k, en, plane{x1 / r, x2 / r}, en, en);
    // Columns k of A and B are now parallel: one row rotation clears both.
    const bool use_a =
        fpmath::hypot(a.row(k)[k], a.row(en)[k]) > fpmath::hypot(b.row(k)[k], b.row(en)[k]);
    const dmatrix& m = use_a ? a : b;
    p.turn_rows(k, en, rotation_to_first(m.row(k)[k], m.row(en)[k]), k, k);
    a.row(en)[k] = 0;
    b.row(en)[k] = 0;
    return true;
}

// Numerators and denominators of the complex pair of the 2x2 block en-1..en:
// the denominators are the diagonal of B in a complex triangular form of the
// block, the first of the pair taking the positive imaginary part.
void take_complex(const dmatrix& a, const dmatrix& b, int en, dvector& alfr, dvector& alfi,
                  dvector& beta)
{
    const int k = en - 1;
    const double n21 = a.row(en)[k] / b.row(en)[en];
    const double n22 = a.row(en)[en] / b.row(en)[en];
    const double n11 = (a.row(k)[k] - b.row(k)[en] * n21) / b.row(k)[k];
    const double n12 = (a.row(k)[en] - b.row(k)[en] * n22) / b.row(k)[k];
    const double half = 0.5 * (n11 - n22);
    const double im = fpmath::sqrt(-(half * half + n12 * n21));
    const cplx lambda(0.5 * (n11 + n22), im);
    const cplx c11 = a.row(k)[k] - lambda * b.row(k)[k];
    const cplx c12 = a.row(k)[en] - lambda * b.row(k)[en];
    const cplx c21 = a.row(en)[k];
    const cplx c22 = a.row(en)[en] - lambda * b.row(en)[en];
    cplx x1 = c12, x2 = -c11;
    if (std::abs(c21) + std::abs(c22) > std::abs(c11) + std::abs(c12)) x1 = c22, x2 = -c21;
    const double xnorm = fpmath::hypot(std::abs(x1), std::abs(x2));
    const cplx bx1 = b.row(k)[k] * x1 + b.row(k)[en] * x2;
    const cplx bx2 = b.row(en)[en] * x2;
    const double b1 = fpmath::hypot(std::abs(bx1), std::abs(bx2)) / xnorm;
    const double b2 = std::fabs(b.row(k)[k] * b.row(en)[en]) / b1;
    alfr[k] = lambda.real() * b1, alfi[k] = im * b1, beta[k] = b1;
    alfr[en] = lambda.real() * b2, alfi[en] = -im * b2, beta[en] = b2;
}

// Solves the 2x2 system [a b; c d] (x, y) = (e, f), a zero determinant being
// replaced by small.
template <class T> void solve_pair(T a, T b, T c, T d, T e, T f, T& x, T& y, double small)
{
    T det = a * d - b * c;
    if (det == T(0)) det = small;
    x = (e * d - b * f) / det;
    y = (a * f - e * c) / det;
}

// Back-substitution for the eigenvector y (y[e] and possibly y[e+1] already
// set, zero below them) of W = A - lambda B (or beta A - alpha B) in the
// quasi-triangular pair, rows first-1 down to 1.
template <class T, class W>
void back_substitute(const dmatrix& a, int first, int last, W w, T* y, double small)
{
    for (int i = first - 1; i >= 1; --i) {
        T r1 = 0;
        for (int j = i + 1; j <= last; ++j)
            r1 += w(i, j) * y[j];
        if (i > 1 && a.row(i)[i - 1] != 0) {
            T r0 = 0;
            for (int j = i + 1; j <= last; ++j)
                r0 += w(i - 1, j) * y[j];
            solve_pair<T>(w(i - 1, i - 1), w(i - 1, i), w(i, i - 1), w(i, i), -r0, -r1, y[i - 1],
                          y[i], small);
            --i;
        } else {
            T d = w(i, i);
            if (d == T(0)) d = small;
            y[i] = -r1 / d;
        }
    }
}

// The eigenvector of the real eigenvalue e of the reduced pair into column e of y.
void real_vector(const dmatrix& a, const dmatrix& b, int e, double alfr, double beta, dmatrix& y,
                 std::vector<double>& work, double small)
{
    std::fill(work.begin(), work.end(), 0.0);
    auto w = [&](int i, int j) { return beta * a.row(i)[j] - alfr * b.row(i)[j]; };
    work[e] = 1;
    back_substitute<double>(a, e, e, w, work.data(), small);
    for (int i = 1; i <= e; ++i)
        y.row(i)[e] = work[i];
}

// The eigenvector of the complex eigenvalue of positive imaginary part at k
// (pair k, k+1): real part into column k of y, imaginary part into k+1.
void complex_vector(const dmatrix& a, const dmatrix& b, int k, cplx lambda, dmatrix& y,
                    std::vector<cplx>& work, double small)
{
    std::fill(work.begin(), work.end(), cplx(0));
    auto w = [&](int i, int j) { return a.row(i)[j] - lambda * b.row(i)[j]; };
    const int e = k + 1;
    const cplx c11 = w(k, k), c12 = w(k, e), c21 = w(e, k), c22 = w(e, e);
    if (std::abs(c21) + std::abs(c22) > std::abs(c11) + std::abs(c12))
        work[k] = c22, work[e] = -c21;
    else
        work[k] = c12, work[e] = -c11;
    back_substitute<cplx>(a, k, e, w, work.data(), small);
    for (int i = 1; i <= e; ++i)
        y.row(i)[k] = work[i].real(), y.row(i)[e] = work[i].imag();
}

// Scales columns of z: a real vector by its largest |component|, a complex
// pair (k, k+1) by its largest modulus.
void normalise_vectors(dmatrix& z, const dvector& alfi)
{
    const int n = z.rows();
    for (int k = 1; k <= n; ++k) {
        const bool pair = alfi[k] != 0 && k < n;
        double big = 0;
        for (int i = 1; i <= n; ++i)
            big = std::max(big, pair ? fpmath::hypot(z.row(i)[k], z.row(i)[k + 1])
                                     : std::fabs(z.row(i)[k]));
        if (big > 0)
            for (int i = 1; i <= n; ++i) {
                z.row(i)[k] /= big;
                if (pair) z.row(i)[k + 1] /= big;
            }
        if (pair) ++k;
    }
}

} // namespace

void dmatrix::rgg(dmatrix& b, dvector& alfr, dvector& alfi, dvector& beta, bool vectors, dmatrix& z,
                  int& ierr)
{
    TraceGuard tg("dmatrix::rgg");
    densehelp::need_square(*this);
    const int n = nrows;
    if (b.rows() != n || b.cols() != n) rt_exception::raise_trap("B: Size Mismatch");
    densehelp::fit_length(alfr, n);
    densehelp::fit_length(alfi, n);
    densehelp::fit_length(beta, n);
    densehelp::fit_shape(z, n, n);
    ierr = 0;
    qz_reduce(b, vectors, z);
    qz_iterate(b, 0, vectors, z, ierr);
    qz_values(b, alfr, alfi, beta, vectors, z);
    if (vectors && ierr == 0) qz_vectors(b, alfr, alfi, beta, z);
}

void dmatrix::qz_reduce(dmatrix& b, bool vectors, dmatrix& z)
{
    TraceGuard tg("dmatrix::qz_reduce");
    const int n = nrows;
    if (b.rows() != n || b.cols() != n) rt_exception::raise_trap("B: Size Mismatch");
    if (vectors) {
        densehelp::fit_shape(z, n, n);
        z.set_diagonal(0, 1);
    }
    pencil p{*this, b, vectors ? &z : nullptr, n};
    // B upper triangular by reflections from the left, applied to A as well.
    std::vector<double> v(static_cast<size_t>(std::max(n, 1)));
    for (int l = 1; l < n; ++l) {
        const int m = n - l + 1;
        for (int i = 0; i < m; ++i)
            v[i] = b.row(l + i)[l];
        double diag = 0;
        const double tau = make_reflector(v.data(), m, 0, diag);
        if (tau == 0) continue;
        reflect_rows(b, v.data(), m, tau, l, l + 1, n);
        reflect_rows(*this, v.data(), m, tau, l, 1, n);
        b.row(l)[l] = diag;
        for (int i = l + 1; i <= n; ++i)
            b.row(i)[l] = 0;
    }
    // A upper Hessenberg, column by column from the bottom, by row rotations;
    // each fill-in below B's diagonal is cleared by a column rotation.
    for (int k = 1; k + 2 <= n; ++k)
        for (int l = n; l >= k + 2; --l) {
            const plane g = rotation_to_first(row(l - 1)[k], row(l)[k]);
            p.turn_rows(l - 1, l, g, k, l - 1);
            row(l)[k] = 0;
            const plane h = rotation_clearing_first(b.row(l)[l - 1], b.row(l)[l]);
            p.turn_cols(l - 1, l, h, n, l);
            b.row(l)[l - 1] = 0;
        }
}

void dmatrix::qz_iterate(dmatrix& b, double tol, bool vectors, dmatrix& z, int& ierr)
{
    TraceGuard tg("dmatrix::qz_iterate");
    const int n = nrows;
    ierr = 0;
    pencil p{*this, b, vectors ? &z : nullptr, n};
    double anorm, bnorm;
    pencil_norms(p, anorm, bnorm);
    const double ep = tol > 0 ? tol : machine_epsilon;
    const double epsa = ep * anorm;
    const double epsb = ep * bnorm;
    int en = n, its = 0, left = iterations_per_order * n;
    while (en > 0) {
        const int l = block_start(*this, en, epsa);
        if (en - l <= 1) { // a 1x1 or 2x2 block is isolated
            en = l - 1;
            its = 0;
            continue;
        }
        int k = l;
        while (k <= en && std::fabs(b.row(k)[k]) > epsb)
            ++k;
        if (k <= en) {
            deflate_zero_diagonal(p, l, k, en);
            continue;
        }
        if (left == 0) {
            ierr = en;
            break;
        }
        --left;
        ++its;
        double_shift_step(p, l, en, its == adhoc_iteration);
    }
    if (n > 1) b.row(n)[1] = epsb;
}

void dmatrix::qz_values(dmatrix& b, dvector& alfr, dvector& alfi, dvector& beta, bool vectors,
                        dmatrix& z)
{
    TraceGuard tg("dmatrix::qz_values");
    const int n = nrows;
    densehelp::fit_length(alfr, n);
    densehelp::fit_length(alfi, n);
    densehelp::fit_length(beta, n);
    const double epsb = n > 1 ? b.row(n)[1] : 0.0;
    if (n > 1) b.row(n)[1] = 0; // below the diagonal while the blocks are worked on
    pencil p{*this, b, vectors ? &z : nullptr, n};
    for (int en = n; en >= 1;) {
        if (en == 1 || row(en)[en - 1] == 0) {
            take_real(*this, b, en, n, alfr, alfi, beta);
            en -= 1;
            continue;
        }
        if (split_pair(p, en, epsb)) {
            take_real(*this, b, en, n, alfr, alfi, beta);
            take_real(*this, b, en - 1, n, alfr, alfi, beta);
        } else {
            take_complex(*this, b, en, alfr, alfi, beta);
        }
        en -= 2;
    }
    if (n > 1) b.row(n)[1] = epsb;
}

void dmatrix::qz_vectors(dmatrix& b, const dvector& alfr, const dvector& alfi, const dvector& beta,
                         dmatrix& z)
{
    TraceGuard tg("dmatrix::qz_vectors");
    const int n = nrows;
    if (n == 0) return;
    const double epsb = n > 1 ? b.row(n)[1] : 0.0;
    if (n > 1) b.row(n)[1] = 0;
    const double small = epsb > 0 ? epsb : machine_epsilon;
    dmatrix y;
    y.Create(n, n, 0);
    std::vector<double> real_work(static_cast<size_t>(n) + 1);
    std::vector<cplx> complex_work(static_cast<size_t>(n) + 1);
    for (int e = n; e >= 1; --e) {
        if (alfi[e] == 0 || e == 1) {
            real_vector(*this, b, e, alfr[e], beta[e], y, real_work, small);
        } else {
            const cplx lambda(alfr[e - 1] / beta[e - 1], alfi[e - 1] / beta[e - 1]);
            complex_vector(*this, b, e - 1, lambda, y, complex_work, small);
            --e;
        }
    }
    dmatrix x;
    x.product(z, y);
    normalise_vectors(x, alfi);
    z.copy(x);
    if (n > 1) b.row(n)[1] = epsb;
}
