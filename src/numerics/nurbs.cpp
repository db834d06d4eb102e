// B-spline curves and surfaces: knots, the closed-form basis per degree, the
// natural cubic fits and the evaluations of nurbs.h. The basis functions run
// at every quadrature point that reads a spline table: no trace guards there.
#include "numerics/nurbs.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "numerics/bandmatrix.h"

#include <cmath>

namespace {

[[noreturn]] void order_fault()
{
    TraceGuard tg("dnurbcurve::select_basis");
    rt_exception::raise_trap("Derivative order not supported");
}

// A zero or negative knot gap gives 0, so a basis term over a repeated knot drops out instead of
// dividing by zero.
double reciprocal(double d)
{
    return d > 0.0 ? 1.0 / d : 0.0;
}

// Clears the elements because coefficients fills only part of each reciprocal vector. With n = 5
// and p = 3 the length is 9 and at() runs from -2 to 6.
void size_knots(dKnotVector& v, int count, int offset)
{
    v.resize(count, 0);
    for (int i = 1; i <= count; ++i)
        v[i] = 0.0;
    v.offset = static_cast<std::uint8_t>(offset);
}

// Values and derivatives of orders 0..3 of the p + 1 functions of span k at x:
// row r of out holds order r (r > p: zero). The per-degree closed forms of the
// Cox-de Boor recursion; a term over coinciding knots has a zero reciprocal.
void basis_orders(const dnurbcurve& c, double x, int k, double (*out)[4])
{
    const int p = c.degree;
    const dKnotVector& t = c.t;
    auto d = [&](int j) { return x - t.at(j); };
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 4; ++i)
            out[r][i] = 0.0;
    // Degree 1 must leave here, since r2 and r3 are not sized for it. Knots 2 and 4 with x = 2.5
    // give the values 0.75 and 0.25.
    if (p == 1) {
        const double r1 = c.r1.at(k);
        out[0][0] = -d(k + 1) * r1;
        out[0][1] = d(k) * r1;
        out[1][0] = -r1;
        out[1][1] = r1;
        return;
    }
    // Degree 2 is built from these two products of reciprocal gaps, and degree 3 scales them again
    // by r3. With unit knot spacing both are 0.5, so at x = t[k] the degree-2 values are 0.5, 0.5
    // and 0.
    const double A = c.r1.at(k) * c.r2.at(k);
    const double B = c.r1.at(k) * c.r2.at(k + 1);
    const double dk = d(k), dk1 = d(k + 1), dkm1 = d(k - 1), dk2 = d(k + 2);
    // g: the middle function of degree 2 and its derivatives.
    const double g = -(B * dk * dk2 + A * dk1 * dkm1);
    const double g1 = -(B * (dk + dk2) + A * (dk1 + dkm1));
    const double g2 = -2.0 * (A + B);
    if (p == 2) {
        out[0][0] = A * dk1 * dk1;
        out[0][1] = g;
        out[0][2] = B * dk * dk;
        out[1][0] = 2.0 * A * dk1;
        out[1][1] = g1;
        out[1][2] = 2.0 * B * dk;
        out[2][0] = 2.0 * A;
        out[2][1] = g2;
        out[2][2] = 2.0 * B;
        return;
    }
    const double a = A * c.r3.at(k - 1); // b0 = -a dk1^3
    const double r = c.r3.at(k);
    const double e = B * c.r3.at(k + 1); // b3 = e dk^3
    const double dkm2 = d(k - 2), dk3 = d(k + 3);
    // With unit spacing at x = t[k], a = e = 1/6, r = 1/3 and g = 1/2, which gives 1/6, 2/3, 1/6
    // and 0.
    out[0][0] = -a * dk1 * dk1 * dk1;
    out[0][1] = a * dkm2 * dk1 * dk1 - r * dk2 * g;
    out[0][2] = r * dkm1 * g - e * dk * dk * dk3;
    out[0][3] = e * dk * dk * dk;
    // The rows from here on differentiate row 0 term by term, so a change to a value formula must
    // be carried through all of them. As the values sum to 1 on a span of nonzero length, each
    // derivative row sums to 0.
    out[1][0] = -3.0 * a * dk1 * dk1;
    out[1][1] = a * (dk1 * dk1 + 2.0 * dkm2 * dk1) - r * (g + dk2 * g1);
    out[1][2] = r * (g + dkm1 * g1) - e * (2.0 * dk * dk3 + dk * dk);
    out[1][3] = 3.0 * e * dk * dk;
    out[2][0] = -6.0 * a * dk1;
    out[2][1] = a * (4.0 * dk1 + 2.0 * dkm2) - r * (2.0 * g1 + dk2 * g2);
    out[2][2] = r * (2.0 * g1 + dkm1 * g2) - e * (2.0 * dk3 + 4.0 * dk);
    out[2][3] = 6.0 * e * dk;
    out[3][0] = -6.0 * a;
    out[3][1] = 6.0 * a - 3.0 * r * g2;
    out[3][2] = 3.0 * r * g2 - 6.0 * e;
    out[3][3] = 6.0 * e;
}

// Computes all orders and copies one row, so order must be 0 to 3 and b needs degree + 1 elements.
void basis_of_order(const dnurbcurve& c, double* b, double x, int k, int order)
{
    double all[4][4];
    basis_orders(c, x, k, all);
    for (int i = 0; i <= c.degree; ++i)
        b[i] = all[order][i];
}

} // namespace

// ---------------------------------------------------------------- curves

void dnurbcurve::resize(int count, int p)
{
    TraceGuard tg("dnurbcurve::resize");
    degree = static_cast<std::uint8_t>(p);
    n = count;
    m = count - p;
    const int len = count + p + 1;
    size_knots(t, len, p);
    size_knots(r1, len, p);
    if (p >= 2) size_knots(r2, len, p);
    if (p == 3) size_knots(r3, len, p);
}

// The order of steps matters: resize sets m and clears the knots, end_knots extends the break
// points outward, and coefficients reads the finished sequence.
void dnurbcurve::build_param(const dvector& x, int p, bool per)
{
    TraceGuard tg("dnurbcurve::build_param");
    resize(x.length(), p);
    for (int k = 1; k <= m + 1; ++k)
        t.at(k) = x[k];
    end_knots(per);
    coefficients();
}

// Degree 3 gets two more control points than data points, which leaves room for two end
// conditions. Four values give n = 6, m = 3 and break points t[1] to t[4].
void dnurbcurve::build_fit_param(const dvector& x, int p, bool per)
{
    TraceGuard tg("dnurbcurve::build_fit_param");
    const int L = x.length();
    resize(p == 1 ? L : L + 2, p);
    for (int k = 1; k <= L && k <= m + 1; ++k)
        t.at(k) = x[k];
    end_knots(per);
    coefficients();
}

void dnurbcurve::end_knots(bool per)
{
    TraceGuard tg("dnurbcurve::end_knots");
    periodic = per ? 1 : 0;
    const int p = degree;
    for (int j = 1; j <= p; ++j) {
        if (!per) {
            t.at(1 - j) = t.at(1);
            t.at(m + 1 + j) = t.at(m + 1);
        } else {
            // Carries the spacing of the opposite end around. Break points 0, 1, 3, 6 continue
            // with -3, -5 on the left and 7, 9 on the right; j must ascend because each step
            // starts from the knot set before it.
            t.at(1 - j) = t.at(2 - j) - (t.at(m + 2 - j) - t.at(m + 1 - j));
            t.at(m + 1 + j) = t.at(m + j) + (t.at(j + 1) - t.at(j));
        }
    }
}

// Must run again after any change of t. Element i covers the gap t[i] to t[i+1] in r1, t[i-1] to
// t[i+1] in r2 and t[i-1] to t[i+2] in r3.
void dnurbcurve::coefficients()
{
    TraceGuard tg("dnurbcurve::coefficients");
    for (int i = 0; i <= m + 1; ++i)
        r1.at(i) = reciprocal(t.at(i + 1) - t.at(i));
    if (degree >= 2)
        for (int i = 0; i <= m + 2; ++i)
            r2.at(i) = reciprocal(t.at(i + 1) - t.at(i - 1));
    if (degree == 3)
        for (int i = -1; i <= m + 2; ++i)
            r3.at(i) = reciprocal(t.at(i + 2) - t.at(i - 1));
}

int dnurbcurve::lookup(double x, int* hint) const
{
    // The result is a stored index; subtracting degree, which equals the offset of t, turns it
    // into a knot number, so 6 at degree 3 is span 3. Clamping to 1..m makes points beyond the
    // ends continue the end span's polynomial.
    const int a = t.locate(x, hint);
    int k = a - degree;
    if (k > m) k = m;
    return k < 2 ? 1 : k;
}

// Takes the span as given without testing that x lies in it; the fits rely on this to name the
// span for each data point.
void dnurbcurve::get_basis(double* b, double x, int k) const
{
    basis_of_order(*this, b, x, k, 0);
}

void dnurbcurve::get_dbasis(double* b, double x, int k) const
{
    basis_of_order(*this, b, x, k, 1);
}

void dnurbcurve::get_ddbasis(double* b, double x, int k) const
{
    basis_of_order(*this, b, x, k, 2);
}

int dnurbcurve::get_basis(double* b, double x, int* hint) const
{
    const int k = lookup(x, hint);
    get_basis(b, x, k);
    return k;
}

int dnurbcurve::get_dbasis(double* b, double x, int* hint) const
{
    const int k = lookup(x, hint);
    get_dbasis(b, x, k);
    return k;
}

int dnurbcurve::get_ddbasis(double* b, double x, int* hint) const
{
    const int k = lookup(x, hint);
    get_ddbasis(b, x, k);
    return k;
}

int dnurbcurve::select_basis(double* b, double x, int order, int* hint) const
{
    switch (order) {
    case 0:
        return get_basis(b, x, hint);
    case 1:
        return get_dbasis(b, x, hint);
    case 2:
        return get_ddbasis(b, x, hint);
    default:
        order_fault();
    }
}

void dnurbcurve::all_dervs(double (*out)[4], double x, int k, int q) const
{
    double all[4][4];
    basis_orders(*this, x, k, all);
    for (int i = 0; i <= degree; ++i)
        for (int r = 0; r < 4; ++r)
            out[i][r] = r <= q ? all[r][i] : 0.0;
}

void dnurbcurve::interp(dvector& v, double x, const dmatrix& C, int order, int* hint) const
{
    double b[4];
    // An unsupported order raises here, before v is touched.
    const int k = select_basis(b, x, order, hint);
    const int d = C.cols();
    if (v.length() != d) v.resize(d, 0);
    for (int c = 1; c <= d; ++c) {
        double s = 0.0;
        for (int i = 0; i <= degree; ++i)
            s += b[i] * C(k + i, c);
        v[c] = s;
    }
}

void dnurbcurve::fit_data(splinecurve& rec, const dvector& x, const dvector& y, int p, bool per)
{
    dmatrix Y;
    Y.make_view(const_cast<double*>(y.store()), y.length(), 1);
    // The view borrows the storage of y, which datacurfit only reads through a const reference. It
    // is detached on the normal and the throwing path before Y is destroyed.
    try {
        dNurbCurve::datacurfit(rec.curve, rec.C, x, Y, p, per);
    } catch (...) {
        Y.clear_view();
        throw;
    }
    Y.clear_view();
}

void dNurbCurve::datacurfit(dnurbcurve& curve, dmatrix& C, const dvector& x, const dmatrix& Y,
                            int p, bool periodic)
{
    TraceGuard tg("dNurbCurve::datacurfit");
    const int L = x.length();
    if (L < 2 || Y.rows() < L)
        Thrower::internal_error(threadinfo::format("Spline fit of %d points", L));
    curve.build_fit_param(x, p, periodic);
    const int n = curve.n;
    bandmatrix band;
    band.create(n, 1, 1);
    double b[4];
    // With clamped knots the first function is 1 at x[1] and the others are 0, so the end control
    // points equal the end data. The row layout needs L + 2 control points, hence degree 3.
    band.at(1, 1) = 1.0;
    // Row 2 sets the second derivative at the first point to zero. There dk = 0, so the fourth
    // function's entry vanishes and the matrix stays tridiagonal.
    curve.get_ddbasis(b, x[1], 1);
    for (int c = 0; c < 3; ++c)
        band.at(2, 1 + c) = b[c];
    // x[j] is the left end of span j, where the fourth function is 0, so row j + 1 touches control
    // points j to j + 2.
    for (int j = 2; j <= L - 1; ++j) {
        curve.get_basis(b, x[j], j);
        for (int c = 0; c < 3; ++c)
            band.at(j + 1, j + c) = b[c];
    }
    // The last point is the right end of span L - 1, so here the first function's entry vanishes
    // and b[1] to b[3] are stored.
    curve.get_ddbasis(b, x[L], L - 1);
    for (int c = 0; c < 3; ++c)
        band.at(L + 1, L + c) = b[c + 1];
    band.at(L + 2, L + 2) = 1.0;
    band.factor();
    const int d = Y.cols();
    C.Resize(n, d, 0);
    dvector rhs, sol;
    rhs.create(n, 0);
    sol.create(n, 0);
    for (int c = 1; c <= d; ++c) {
        // The right side follows the row order: data 5, 7, 4 become 5, 0, 7, 0, 4. One
        // factorisation serves all columns of Y.
        rhs[1] = Y(1, c);
        rhs[2] = 0.0;
        for (int j = 2; j <= L - 1; ++j)
            rhs[j + 1] = Y(j, c);
        rhs[L + 1] = 0.0;
        rhs[L + 2] = Y(L, c);
        band.solve(sol, rhs);
        for (int i = 1; i <= n; ++i)
            C(i, c) = sol[i];
    }
}

// ---------------------------------------------------------------- surfaces

void dnurbsurf::interp7(dvector& v, double u, double w, const dtensor& T, const splinesurf& s,
                        int* hints)
{
    double bu[4], bv[4];
    const int ku = s.u.get_basis(bu, u, hints ? hints : nullptr);
    const int kv = s.v.get_basis(bv, w, hints ? hints + 1 : nullptr);
    // The length of v sets how many components are computed, so the caller must size it
    // beforehand.
    const int d = v.length();
    for (int c = 1; c <= d; ++c) {
        double sum = 0.0;
        for (int i = 0; i <= s.u.degree; ++i)
            for (int j = 0; j <= s.v.degree; ++j)
                sum += bu[i] * bv[j] * T(ku + i, kv + j, c);
        v[c] = sum;
    }
}

void dnurbsurf::interp8(dtensor& D, double u, double w, const dtensor& T, const splinesurf& s,
                        int q, int* hints)
{
    const int pu = s.u.degree, pv = s.v.degree;
    // The smaller degree limits both directions: q = 3 with degrees 3 and 1 becomes 1, and D then
    // has 2 slices of 2 rows.
    if (q > pu) q = pu;
    if (q > pv) q = pv;
    if (q < 0) q = 0;
    const int ku = s.u.lookup(u, hints ? hints : nullptr);
    const int kv = s.v.lookup(w, hints ? hints + 1 : nullptr);
    double du[4][4], dv[4][4];
    s.u.all_dervs(du, u, ku, q);
    s.v.all_dervs(dv, w, kv, q);
    const int d = T.cols();
    if (D.slices() != q + 1 || D.slice_rows() != q + 1 || D.cols() != d)
        D.resize(q + 1, q + 1, d, q + 1);
    for (int a = 0; a <= q; ++a)
        for (int b = 0; b <= q; ++b)
            for (int c = 1; c <= d; ++c) {
                double sum = 0.0;
                for (int i = 0; i <= pu; ++i)
                    for (int j = 0; j <= pv; ++j)
                        sum += du[i][a] * dv[j][b] * T(ku + i, kv + j, c);
                D(a + 1, b + 1, c) = sum;
            }
}

void dnurbsurf::surfit(splinesurf& s, const dvector& xu, const dvector& xv, const dvector2& data,
                       int p, bool periodic)
{
    TraceGuard tg("dnurbsurf::surfit");
    if (p == 3) {
        surfit3(s, xu, xv, data, periodic);
        return;
    }
    if (p != 1) rt_exception::raise_trap("Unimplemented Nurb Degree");
    s.u.build_param(xu, 1, periodic);
    s.v.build_param(xv, 1, periodic);
    const int Lu = xu.length(), Lv = xv.length();
    // A linear basis function is 1 at its own break point and 0 at the others, so the data serve
    // directly as control values.
    s.T.resize(Lu, Lv, 1, Lu);
    for (int i = 1; i <= Lu; ++i)
        for (int j = 1; j <= Lv; ++j)
            s.T(i, j, 1) = data[i][j];
}

namespace {

// The rows of the one-dimensional fit system of a curve built for L points:
// row r's entries in columns first .. first + 2 (value rows: one entry).
struct fitrows
{
    int n = 0;
    // Kind 0 is an end value, 1 an end condition on the second derivative, 2 an interior value; n
    // = 5 gives 0, 1, 2, 1, 0.
    int kind(int r) const { return r == 1 || r == n ? 0 : r == 2 || r == n - 1 ? 1 : 2; }
};

// Repeats the equations of datacurfit, so the two must stay in step. In rows 1 and n only e[0] may
// be used: with first = n the other entries would name columns past the end.
void fit_row(const dnurbcurve& c, const dvector& x, int r, int& first, double* e)
{
    const int n = c.n, L = n - 2;
    double b[4];
    e[0] = e[1] = e[2] = 0.0;
    if (r == 1 || r == n) {
        first = r;
        e[0] = 1.0;
    } else if (r == 2) {
        c.get_ddbasis(b, x[1], 1);
        first = 1;
        e[0] = b[0], e[1] = b[1], e[2] = b[2];
    } else if (r == n - 1) {
        c.get_ddbasis(b, x[L], L - 1);
        first = L;
        e[0] = b[1], e[1] = b[2], e[2] = b[3];
    } else {
        const int j = r - 1;
        c.get_basis(b, x[j], j);
        first = j;
        e[0] = b[0], e[1] = b[1], e[2] = b[2];
    }
}

} // namespace

void dnurbsurf::surfit_matrix(splinesurf& s, const dvector& xu, const dvector& xv, int p,
                              bool periodic, bandlu& A)
{
    TraceGuard tg("dnurbsurf::surfit_matrix");
    s.u.build_fit_param(xu, p, periodic);
    s.v.build_fit_param(xv, p, periodic);
    const int nu = s.u.n, nv = s.v.n, N = nu * nv;
    // Each direction reaches one control point to either side, so a product row reaches nv + 1
    // unknowns away. With nu = nv = 5, row (3, 3) is equation 13 and spans unknowns 7 to 19.
    A.resize(N, nv + 1, nv + 1);
    A.storage().fill(0.0);
    fitrows ku{nu}, kv{nv};
    auto col = [nv](int a, int b) { return (a - 1) * nv + b; };
    for (int I = 1; I <= nu; ++I) {
        int fu;
        double eu[3];
        fit_row(s.u, xu, I, fu, eu);
        for (int J = 1; J <= nv; ++J) {
            int fv;
            double ev[3];
            fit_row(s.v, xv, J, fv, ev);
            const int row = col(I, J);
            const int cu = ku.kind(I), cv = kv.kind(J);
            const int nev = cv == 0 ? 1 : 3, neu = cu == 0 ? 1 : 3;
            if (cu == 0 || (cu == 2 && cv == 1)) {
                for (int b = 0; b < nev; ++b)
                    A.at(row, col(I, fv + b)) += ev[b];
            } else if (cu == 2) {
                for (int a = 0; a < neu; ++a)
                    for (int b = 0; b < nev; ++b)
                        A.at(row, col(fu + a, fv + b)) += eu[a] * ev[b];
            } else {
                // The end condition along u acts on control column J. Where v has one too, both
                // are added into a single equation; they share unknown (I, J), so the entries must
                // accumulate from a zeroed matrix.
                for (int a = 0; a < neu; ++a)
                    A.at(row, col(fu + a, J)) += eu[a];
                if (cv == 1)
                    for (int b = 0; b < nev; ++b)
                        A.at(row, col(I, fv + b)) += ev[b];
            }
        }
    }
}

void dnurbsurf::surfit3(splinesurf& s, const dvector& xu, const dvector& xv, const dvector2& data,
                        bool periodic)
{
    TraceGuard tg("dnurbsurf::surfit3");
    const int Lu = xu.length(), Lv = xv.length();
    if (Lu < 2 || Lv < 2 || data.length() < Lu)
        Thrower::run_halted(
            threadinfo::format("Spline surface of %d x %d points cannot be fitted", Lu, Lv));
    bandlu A;
    surfit_matrix(s, xu, xv, 3, periodic, A);
    const int nu = s.u.n, nv = s.v.n, N = nu * nv;
    // Keep the system to check the solution against it.
    dmatrix kept;
    kept.copy(A.storage());
    dvector rhs, x;
    rhs.create(N, 0);
    x.create(N, 0);
    fitrows ku{nu}, kv{nv};
    // With L = 4 and n = 6, rows 1, 3, 4, 6 take data 1, 2, 3, 4; rows 2 and 5 are end conditions
    // with right side 0.
    auto data_index = [](int r, int n, int L) { return r == 1 ? 1 : r == n ? L : r - 1; };
    for (int I = 1; I <= nu; ++I)
        for (int J = 1; J <= nv; ++J) {
            double value = 0.0;
            if (ku.kind(I) != 1 && kv.kind(J) != 1)
                value = data[data_index(I, nu, Lu)][data_index(J, nv, Lv)];
            rhs[(I - 1) * nv + J] = value;
        }
    double largest = 0.0;
    for (int i = 1; i <= N; ++i)
        for (int c = 1; c <= A.width(); ++c)
            largest = std::fmax(largest, std::fabs(kept(i, c)));
    A.factor();
    // A pivot that vanishes against the matrix's entries: the grid lines do not
    // determine the control values.
    double smallest = largest;
    for (int k = 1; k <= N; ++k)
        smallest = std::fmin(smallest, std::fabs(A.storage()(k, 1)));
    // The negated test also rejects an all-zero matrix, where 0 is compared with 0. With largest =
    // 2 each pivot must exceed 2e-12.
    if (!(smallest > 1e-12 * largest))
        Thrower::run_halted(threadinfo::format(
            "Spline surface fit failed: the grid lines do not determine the surface "
            "(pivot %g of %g)",
            smallest, largest));
    A.solve(x, rhs);
    // The residual of the kept system, relative to the sizes involved.
    const int low = A.lower(), w = A.width();
    double worst = 0.0, scale = 0.0;
    bool finite = true;
    for (int i = 1; i <= N; ++i) {
        double r = -rhs[i], size = std::fabs(rhs[i]);
        for (int c = 1; c <= w; ++c) {
            // Stored column low + 1 is the diagonal. With low = 6, column 1 of row 13 belongs to
            // unknown 7; slots beyond the matrix edges are skipped.
            const int j = i + c - low - 1;
            if (j < 1 || j > N) continue;
            r += kept(i, c) * x[j];
            size += std::fabs(kept(i, c) * x[j]);
        }
        // fmax ignores a NaN argument, so worst could stay small for a NaN solution; this flag
        // catches that case.
        if (!std::isfinite(x[i])) finite = false;
        worst = std::fmax(worst, std::fabs(r));
        scale = std::fmax(scale, size);
    }
    if (!finite || !(worst <= 1e-9 * (scale + 1e-300)))
        Thrower::run_halted(threadinfo::format(
            "Spline surface fit failed: the collocation system has no reliable solution "
            "(residual %g of %g)",
            worst, scale));
    // T is written only after both checks, unpacking x in the numbering of surfit_matrix, which
    // has already rebuilt the curves of s.
    s.T.resize(nu, nv, 1, nu);
    for (int a = 1; a <= nu; ++a)
        for (int b = 1; b <= nv; ++b)
            s.T(a, b, 1) = x[(a - 1) * nv + b];
}
