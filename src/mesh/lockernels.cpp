/*
 * Does the arithmetic of an element-local evaluator: builds the derivatives of the cell map from
 * the nodal points, inverts them into barycentric gradients, and uses those to turn reference
 * derivatives of a basis into derivatives along x, y and z. A caller runs map_derivatives, then
 * invert_map, whose dLdX feeds the first and second derivative kernels; newton_system and cramer
 * serve the search for a point's local coordinates in a curved cell. The functions share no state
 * and write into the caller's arrays, so sizes and index ranges are the caller's duty. Pointer
 * runs start at element 1, the small fixed matrices at 0.
 */
#include "mesh/lockernels.h"

void lockernels::map_derivatives(double (&dXdL)[3][4], const double* g, int d, int n,
                                 const dpoint3* c)
{
    // Columns past d must read as 0, and column d is built by subtraction below, so the whole
    // matrix starts at zero.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k)
            dXdL[r][k] = 0.0;
    for (int k = 0; k < d; ++k) {
        // This points one element before the row's first entry, so that row[1..n] matches c[1..n].
        const double* row = g + k * n;
        double sx = 0.0, sy = 0.0, sz = 0.0;
        for (int j = 1; j <= n; ++j) {
            sx += c[j].x * row[j];
            sy += c[j].y * row[j];
            sz += c[j].z * row[j];
        }
        dXdL[0][k] = sx;
        dXdL[1][k] = sy;
        dXdL[2][k] = sz;
        dXdL[0][d] -= sx;
        dXdL[1][d] -= sy;
        dXdL[2][d] -= sz;
    }
}

bool lockernels::invert_map(const double (&M)[3][4], int d, double& det, double& factor,
                            double (&dLdX)[4][3])
{
    // Cleared ahead of the singularity tests: rows and columns past dimension d stay 0, the 3D
    // branch subtracts into row 3, and a false return leaves zeros here with det and factor
    // untouched.
    for (int k = 0; k < 4; ++k)
        dLdX[k][0] = dLdX[k][1] = dLdX[k][2] = 0.0;
    if (d == 1) {
        // The x coordinate alone; the line runs from node 1 to node 2 with x
        // increasing, so dL1/dx is negative.
        const double J = M[0][0];
        if (J == 0.0) return false;
        const double a = J < 0.0 ? -J : J;
        det = factor = a;
        dLdX[0][0] = -1.0 / a;
        dLdX[1][0] = 1.0 / a;
        return true;
    }
    if (d == 2) {
        const double x1 = M[0][0], x2 = M[0][1], y1 = M[1][0], y2 = M[1][1];
        // Twice the signed area. The straight triangle (0,0), (2,0), (0,2) has columns (0,-2) and
        // (2,-2), so D = 0 * -2 - (-2 * 2) = 4 and factor is 2, its area; gradient rows 0 and 1
        // become (-0.5, -0.5) and (0.5, 0).
        const double D = x1 * y2 - y1 * x2;
        if (D == 0.0) return false;
        det = D;
        factor = D / 2.0;
        const double h = 1.0 / D;
        dLdX[0][0] = h * y2;
        dLdX[0][1] = -h * x2;
        dLdX[1][0] = -h * y1;
        dLdX[1][1] = h * x1;
        // The barycentric coordinates sum to 1, so their gradients sum to 0 and the last row
        // follows from the others: (0, 0.5) in the example.
        dLdX[2][0] = -(dLdX[0][0] + dLdX[1][0]);
        dLdX[2][1] = -(dLdX[0][1] + dLdX[1][1]);
        return true;
    }
    // Cofactors of M (rows x, y, z; columns xi1..xi3); A = -det M is positive
    // for a correctly oriented tetrahedron, whose gradients are rows of the
    // inverse: grad L_k = -C(:, k) / A.
    double C[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Cyclic indices already carry the cofactor's sign, so no factor of -1 appears: i = 1,
            // j = 0 takes rows 2, 0 and columns 1, 2.
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            C[i][j] = M[i1][j1] * M[i2][j2] - M[i1][j2] * M[i2][j1];
        }
    const double A = -(M[0][0] * C[0][0] + M[0][1] * C[0][1] + M[0][2] * C[0][2]);
    if (A == 0.0) return false;
    det = A;
    factor = A / 6.0;
    const double B = A < 0.0 ? -1.0 / A : 1.0 / A;
    for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) {
            dLdX[k][a] = -B * C[a][k];
            dLdX[3][a] -= dLdX[k][a];
        }
    return true;
}

namespace {

// The combination's sums, each in the vertices' order. Inlined where the
// count is fixed, the loop unrolls.
[[gnu::always_inline]] inline dpoint3 combine_sums(const double* v, const dpoint3* c, int n)
{
    double x = 0.0, y = 0.0, z = 0.0;
    for (int j = 1; j <= n; ++j) {
        x += v[j] * c[j].x;
        y += v[j] * c[j].y;
        z += v[j] * c[j].z;
    }
    return {x, y, z};
}

} // namespace

dpoint3 lockernels::combine(const double* v, const dpoint3* c, int n)
{
    // The vertices of a tetrahedron or a triangle: a fixed count.
    if (n == 4) return combine_sums(v, c, 4);
    if (n == 3) return combine_sums(v, c, 3);
    return combine_sums(v, c, n);
}

double lockernels::residual_sq(const double* v, const dpoint3* c, int n, const dpoint3& x, int d)
{
    const dpoint3 m = combine(v, c, n);
    // z counts for d = 3 alone, while x and y count whatever d is; the Newton search passes 2 or
    // 3.
    const double rx = x.x - m.x, ry = x.y - m.y, rz = d == 3 ? x.z - m.z : 0.0;
    return rx * rx + ry * ry + rz * rz;
}

void lockernels::newton_system(double (&r)[3], double (&J)[3][3], const double* v, const double* g,
                               int d, int n, const dpoint3* c, const dpoint3& x)
{
    // All three entries are loaded but just the first d are reduced by the interpolated point, so
    // r[2] means nothing when d = 2.
    r[0] = x.x, r[1] = x.y, r[2] = x.z;
    for (int a = 0; a < 3; ++a)
        J[a][0] = J[a][1] = J[a][2] = 0.0;
    for (int j = 1; j <= n; ++j) {
        const double xyz[3] = {c[j].x, c[j].y, c[j].z};
        for (int a = 0; a < d; ++a) {
            r[a] -= v[j] * xyz[a];
            for (int k = 0; k < d; ++k)
                J[a][k] += xyz[a] * g[k * n + j];
        }
    }
}

namespace {

double det3(const double (&m)[3][3])
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

} // namespace

// On false s is left as it was. The Newton search relies on that: it fills s with the previous
// step beforehand and so falls back on it. For d = 2, s[2] is not written either. The test is for
// an exact zero, so a nearly singular system still yields a step, possibly a huge one.
bool lockernels::cramer(const double (&J)[3][3], const double (&r)[3], int d, double (&s)[3])
{
    if (d == 2) {
        const double D = J[0][0] * J[1][1] - J[0][1] * J[1][0];
        if (D == 0.0) return false;
        s[0] = (r[0] * J[1][1] - J[0][1] * r[1]) / D;
        s[1] = (J[0][0] * r[1] - r[0] * J[1][0]) / D;
        return true;
    }
    const double D = det3(J);
    if (D == 0.0) return false;
    for (int k = 0; k < 3; ++k) {
        double m[3][3];
        // J with column k replaced by the right-hand side.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                m[a][b] = b == k ? r[a] : J[a][b];
        s[k] = det3(m) / D;
    }
    return true;
}

// v runs over the cell's own nodes, f over the whole field; node translates from one numbering to
// the other.
double lockernels::gather(const double* v, const std::int32_t* node, const double* f, int n)
{
    double s = 0.0;
    for (int j = 1; j <= n; ++j)
        s += v[j] * f[node[j]];
    return s;
}

double lockernels::dot(const double* v, const double* f, int n)
{
    double s = 0.0;
    for (int j = 1; j <= n; ++j)
        s += v[j] * f[j];
    return s;
}

void lockernels::field_sums(double (&sums)[3], const double* g, int d, int n,
                            const std::int32_t* node, const double* f)
{
    if (d == 3) {
        // The three sums in one sweep over the nodes, each in its own order.
        const double *r0 = g, *r1 = g + n, *r2 = g + 2 * n;
        double t0 = 0.0, t1 = 0.0, t2 = 0.0;
        for (int j = 1; j <= n; ++j) {
            const double v = f[node[j]];
            t0 += v * r0[j];
            t1 += v * r1[j];
            t2 += v * r2[j];
        }
        sums[0] = t0, sums[1] = t1, sums[2] = t2;
        return;
    }
    for (int k = 0; k < d; ++k) {
        const double* row = g + k * n;
        double t = 0.0;
        for (int j = 1; j <= n; ++j)
            t += f[node[j]] * row[j];
        sums[k] = t;
    }
}

// The chain rule over the d free reference directions; the dependent last coordinate has no term,
// because the rows of g are already derivatives along the free ones. Sums (3, 5) with dLdX[0][a] =
// 0.5 and dLdX[1][a] = -0.5 give 1.5 - 2.5 = -1.
double lockernels::first_of_sums(const double (&sums)[3], int d, const double (&dLdX)[4][3], int a)
{
    double s = 0.0;
    for (int k = 0; k < d; ++k)
        s += sums[k] * dLdX[k][a];
    return s;
}

void lockernels::first_table(double* t, const double* g, int rows, int stride, int n,
                             const double (&dLdX)[4][3], int a)
{
    for (int j = 1; j <= n; ++j)
        t[j] = 0.0;
    // With rows = 0 the table stays zero and g is not touched, so g may then be null. The stride
    // can exceed n, in which case the tail of each row is skipped.
    for (int k = 0; k < rows; ++k) {
        const double* row = g + k * stride;
        const double f = dLdX[k][a];
        for (int j = 1; j <= n; ++j)
            t[j] += row[j] * f;
    }
}

namespace {

// first_tables with the rows and the dimension fixed, so that the loop over
// the nodes runs without inner loops. Every entry is summed from 0 along k
// as first_table sums it.
template <int rows, int d>
void fixed_tables(double* const* t, const double* g, int stride, int n, const double (&L)[4][3])
{
    for (int j = 1; j <= n; ++j)
        for (int a = 0; a < d; ++a) {
            double s = 0.0;
            for (int k = 0; k < rows; ++k)
                s += g[k * stride + j] * L[k][a];
            t[a][j] = s;
        }
}

} // namespace

void lockernels::first_tables(double* tx, double* ty, double* tz, const double* g, int rows,
                              int stride, int n, const double (&dLdX)[4][3], int d)
{
    // Entries at d and above are not dereferenced, so ty and tz may be null in lower dimensions.
    double* const t[3] = {tx, ty, tz};
    if (rows == 3 && d == 3) return fixed_tables<3, 3>(t, g, stride, n, dLdX);
    if (rows == 2 && d == 2) return fixed_tables<2, 2>(t, g, stride, n, dLdX);
    for (int a = 0; a < d; ++a)
        first_table(t[a], g, rows, stride, n, dLdX, a);
}

namespace {

// sum over k, l of dL_k/dx_a dL_l/dx_b s_kl[j]; s holds the pairs k <= l.
double global_second(const double* const* s, int j, int d, const double (&L)[4][3], int a, int b)
{
    // A mixed pair is stored once but occurs twice in the double sum, as (k, l) and (l, k), hence
    // the two products in its factor: gradients 1 and 2 along both a and b give 1 * 2 + 2 * 1 = 4
    // times s_12.
    if (d == 1) return L[0][a] * L[0][b] * s[0][j];
    if (d == 2)
        return L[0][a] * L[0][b] * s[0][j] + L[1][a] * L[1][b] * s[2][j] +
               (L[0][a] * L[1][b] + L[1][a] * L[0][b]) * s[1][j];
    return L[0][a] * L[0][b] * s[0][j] + L[1][a] * L[1][b] * s[3][j] + L[2][a] * L[2][b] * s[5][j] +
           (L[0][a] * L[1][b] + L[1][a] * L[0][b]) * s[1][j] +
           (L[0][a] * L[2][b] + L[2][a] * L[0][b]) * s[2][j] +
           (L[1][a] * L[2][b] + L[2][a] * L[1][b]) * s[4][j];
}

} // namespace

void lockernels::second_table(double* t, const double* const* s, int d, int n,
                              const double (&dLdX)[4][3], int a, int b)
{
    for (int j = 1; j <= n; ++j)
        t[j] = global_second(s, j, d, dLdX, a, b);
}

// Sums straight into the result, without building the table that second_table would fill.
double lockernels::field_second(const double* const* s, int d, int n, const std::int32_t* node,
                                const double* f, const double (&dLdX)[4][3], int a, int b)
{
    double sum = 0.0;
    for (int j = 1; j <= n; ++j)
        sum += f[node[j]] * global_second(s, j, d, dLdX, a, b);
    return sum;
}
