// The pencil over the old modes and the corrections is solved in the basis
// of each vector scaled to M-norm 1. A correction (nearly) in the span of the
// vectors before it makes the mass side singular, and its rounding would
// move the eigenvalues: a Cholesky sweep of the mass side in the basis's
// order (the old modes first) leaves out each correction whose pivot falls
// below min_pivot (the square of the part of it outside the span before it,
// against its norm), so the pencil solved is well conditioned. The
// corrections are solved for as such (not as the corrected modes less the
// old ones), so their products carry no cancellation.
#include "fem/eigenritz.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"

#include <cmath>
#include <vector>

namespace {

// The least pivot of a vector kept: about a thousandth of its length must
// lie outside the span of the vectors before it.
constexpr double min_pivot = 1e-6;

// The vectors of the pencil kept, by index into [W, X] (1-based), old modes
// first, and their scales to M-norm 1; empty where an old mode is not
// independent of those before it.
struct chosen
{
    std::vector<int> index;
    std::vector<double> scale;
};

chosen choose_basis(const dmatrix& B, int m)
{
    chosen basis;
    // The rows of the Cholesky factor of the scaled mass side of the kept
    // vectors, made as the basis grows.
    std::vector<std::vector<double>> rows;
    for (int k = 1; k <= 2 * m; ++k) {
        const int i = k <= m ? m + k : k - m; // the old modes first
        const double s = B(i, i);
        const bool old_mode = i > m;
        if (!(s > 0.0) || !std::isfinite(s)) {
            if (old_mode) return {};
            continue;
        }
        const double scale = 1.0 / fpmath::sqrt(s);
        std::vector<double> row(basis.index.size() + 1, 0.0);
        double pivot = 1.0;
        for (std::size_t c = 0; c < basis.index.size(); ++c) {
            double v = B(i, basis.index[c]) * scale * basis.scale[c];
            for (std::size_t k2 = 0; k2 < c; ++k2)
                v -= row[k2] * rows[c][k2];
            row[c] = v / rows[c][c];
            pivot -= row[c] * row[c];
        }
        if (!(pivot >= min_pivot)) {
            if (old_mode) return {};
            continue;
        }
        row.back() = fpmath::sqrt(pivot);
        rows.push_back(row);
        basis.index.push_back(i);
        basis.scale.push_back(scale);
    }
    return basis;
}

// (a + a^T) / 2 of the square block of a at (r, c).
double symmetric(const dmatrix& a, int r, int c)
{
    return 0.5 * (a(r, c) + a(c, r));
}

} // namespace

void eigenritz::pencil(dmatrix& A, dmatrix& B, const blocks& b, int m)
{
    TraceGuard tg("eigenritz::pencil");
    A.Resize(2 * m, 2 * m, 0);
    B.Resize(2 * m, 2 * m, 0);
    for (int j = 1; j <= m; ++j)
        for (int i = 1; i <= m; ++i) {
            A(j, i) = symmetric(b.A, j, i);
            B(j, i) = symmetric(b.B, j, i);
            A(m + j, m + i) = symmetric(b.AXX, j, i);
            B(m + j, m + i) = symmetric(b.BXX, j, i);
            A(m + j, i) = A(i, m + j) = b.AX(j, i);
            B(m + j, i) = B(i, m + j) = b.BX(j, i);
        }
}

bool eigenritz::solve(dvector& values, dmatrix& Q, const blocks& b, int m)
{
    TraceGuard tg("eigenritz::solve");
    dmatrix GA, GB;
    pencil(GA, GB, b, m);
    // A mass side of the other sign (an equation written with its source on
    // the left) is negated with the operator: the same pairs.
    if (m > 0 && GB(m + 1, m + 1) < 0.0) {
        GA.negate();
        GB.negate();
    }
    const chosen basis = choose_basis(GB, m);
    const int n = static_cast<int>(basis.index.size());
    if (n < m) return false;
    dmatrix A, B, Z;
    A.Resize(n, n, 0);
    B.Resize(n, n, 0);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) {
            const std::size_t u = static_cast<std::size_t>(r - 1),
                              v = static_cast<std::size_t>(c - 1);
            const double s = basis.scale[u] * basis.scale[v];
            A(r, c) = GA(basis.index[u], basis.index[v]) * s;
            B(r, c) = GB(basis.index[u], basis.index[v]) * s;
        }
    dvector all;
    if (!Z.general_eigen(all, A, B)) return false;
    values.resize(m, m);
    Q.Resize(2 * m, m, 0);
    for (int l = 1; l <= m; ++l) {
        values[l] = all[l];
        if (!std::isfinite(values[l])) return false;
        for (int r = 1; r <= n; ++r) {
            const std::size_t u = static_cast<std::size_t>(r - 1);
            Q(basis.index[u], l) = Z(r, l) * basis.scale[u];
        }
    }
    return true;
}

// [I; diag(apart)]^T (pencil) [I; diag(apart)].
void eigenritz::plain_pencil(dmatrix& A, dmatrix& B, const blocks& b, int m)
{
    TraceGuard tg("eigenritz::plain_pencil");
    dmatrix T;
    T.Resize(2 * m, m, 0);
    for (int j = 1; j <= m; ++j) {
        T(j, j) = 1.0;
        T(m + j, j) = b.apart[j];
    }
    dmatrix GA, GB;
    pencil(GA, GB, b, m);
    dvector ones;
    ones.resize(m, m);
    ones.fill(1.0);
    blocks plain;
    carry(plain, GA, GB, T, ones);
    A.copy(plain.AXX);
    B.copy(plain.BXX);
}

void eigenritz::plain_coefficients(dmatrix& Q, const dmatrix& Qy, const blocks& b, int m)
{
    Q.Resize(2 * m, m, 0);
    for (int l = 1; l <= m; ++l)
        for (int j = 1; j <= m; ++j) {
            Q(j, l) = Qy(j, l);
            Q(m + j, l) = b.apart[j] * Qy(j, l);
        }
}

void eigenritz::carry(blocks& b, const dmatrix& A, const dmatrix& B, const dmatrix& Q,
                      const dvector& scales)
{
    TraceGuard tg("eigenritz::carry");
    const int n = Q.rows(), m = Q.cols();
    dmatrix AQ, BQ;
    AQ.Resize(n, m, 0);
    BQ.Resize(n, m, 0);
    for (int r = 1; r <= n; ++r)
        for (int l = 1; l <= m; ++l) {
            double sa = 0.0, sb = 0.0;
            for (int c = 1; c <= n; ++c) {
                sa += A(r, c) * Q(c, l);
                sb += B(r, c) * Q(c, l);
            }
            AQ(r, l) = sa;
            BQ(r, l) = sb;
        }
    b.AXX.Resize(m, m, 0);
    b.BXX.Resize(m, m, 0);
    for (int j = 1; j <= m; ++j)
        for (int l = 1; l <= m; ++l) {
            double sa = 0.0, sb = 0.0;
            for (int r = 1; r <= n; ++r) {
                sa += Q(r, j) * AQ(r, l);
                sb += Q(r, j) * BQ(r, l);
            }
            b.AXX(j, l) = sa * scales[j] * scales[l];
            b.BXX(j, l) = sb * scales[j] * scales[l];
        }
}
