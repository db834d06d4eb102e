#include "fem/element.h"

#include "baselib/TraceGuard.h"
#include "baselib/Thrower.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "fem/quadrature.h"
#include "numerics/geom.h"
#include "numerics/plane.h"

// Placing an evaluator and the Jacobian are the inner loops of assembly: no
// trace guards and no objects with destructors in them. Their errors go
// through the cold functions below.

namespace {

[[noreturn]] void singular_jacobian(int cell)
{
    TraceGuard tg("locrec::jacobian");
    Thrower::internal_error(threadinfo::format("SINGULAR JACOBIAN IN CELL %d", cell));
}

[[noreturn]] void illegal_jacobian()
{
    TraceGuard tg("locrec::jacobian");
    Thrower::internal_error("ILLEGAL JACOBIAN");
}

} // namespace

locrec::locrec(element& w)
{
    TraceGuard tg("locrec::construct_bound");
    bind(w);
}

void locrec::invalidate()
{
    basis_valid = gradients_valid = normal_valid = tangent_valid = 0;
}

void locrec::bind(element& w)
{
    ws = &w;
    const int n = w.nodes, d = w.dim;
    if (values.length() != n) values.resize(n, 0);
    if (refgrads.rows() != d || refgrads.cols() != n) refgrads.Resize(d, n, 0);
    side = edge = evflag1 = evflag2 = 0;
    invalidate();
}

void locrec::set_bpoint(const barypoint& p)
{
    point = p;
    jacobian(); // leaves the cell basis at the point in the workspace
    const element& w = *ws;
    const double* v = w.cellvalues.store();
    const dpoint3* c = w.coords.store();
    double x = 0.0, y = 0.0, z = 0.0;
    for (int i = 1; i <= w.cellnodes; ++i) {
        x += v[i] * c[i].x;
        y += v[i] * c[i].y;
        z += v[i] * c[i].z;
    }
    X = {x, y, z};
    invalidate();
}

void locrec::set_point(const barypoint& p, const dpoint3& x)
{
    point = p;
    X = x;
    jacobian();
    invalidate();
}

void locrec::jacobian()
{
    element& w = *ws;
    const int cb = w.cellbasis;
    const int d = basis_dimension[cb];
    if (d < 1 || d > 3) illegal_jacobian();
    const int n = basisfun::shape_values(point, w.cellvalues, cb);
    basisfun::shape_gradients(point, w.cellgrads, cb);
    const dpoint3* c = w.coords.store();
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k)
            dXdL[r][k] = 0.0;
    for (int k = 0; k < d; ++k) {
        const double* g = w.cellgrads.row(k + 1);
        double sx = 0.0, sy = 0.0, sz = 0.0;
        for (int j = 1; j <= n; ++j) {
            sx += c[j].x * g[j];
            sy += c[j].y * g[j];
            sz += c[j].z * g[j];
        }
        dXdL[0][k] = sx;
        dXdL[1][k] = sy;
        dXdL[2][k] = sz;
        dXdL[0][d] -= sx;
        dXdL[1][d] -= sy;
        dXdL[2][d] -= sz;
    }
    for (int k = 0; k < 4; ++k)
        dLdX[k][0] = dLdX[k][1] = dLdX[k][2] = 0.0;
    switch (d) {
    case 1: {
        // The x coordinate alone; the line runs from node 1 to node 2 with x
        // increasing, so dL1/dx is negative.
        const double J = dXdL[0][0];
        if (J == 0.0) singular_jacobian(w.cell);
        const double a = J < 0.0 ? -J : J;
        det = factor = a;
        dLdX[0][0] = -1.0 / a;
        dLdX[1][0] = 1.0 / a;
        break;
    }
    case 2: {
        const double x1 = dXdL[0][0], x2 = dXdL[0][1], y1 = dXdL[1][0], y2 = dXdL[1][1];
        const double D = x1 * y2 - y1 * x2;
        if (D == 0.0) singular_jacobian(w.cell);
        det = D;
        factor = D / 2.0;
        const double h = 1.0 / D;
        dLdX[0][0] = h * y2;
        dLdX[0][1] = -h * x2;
        dLdX[1][0] = -h * y1;
        dLdX[1][1] = h * x1;
        dLdX[2][0] = -(dLdX[0][0] + dLdX[1][0]);
        dLdX[2][1] = -(dLdX[0][1] + dLdX[1][1]);
        break;
    }
    default: {
        // Cofactors of M (rows x, y, z; columns xi1..xi3); A = -det M is positive
        // for a correctly oriented tetrahedron, whose gradients are rows of the
        // inverse: grad L_k = -C(:, k) / A.
        const double(&M)[3][4] = dXdL;
        double C[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
                const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
                C[i][j] = M[i1][j1] * M[i2][j2] - M[i1][j2] * M[i2][j1];
            }
        const double A = -(M[0][0] * C[0][0] + M[0][1] * C[0][1] + M[0][2] * C[0][2]);
        if (A == 0.0) singular_jacobian(w.cell);
        det = A;
        factor = A / 6.0;
        const double B = A < 0.0 ? -1.0 / A : 1.0 / A;
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) {
                dLdX[k][a] = -B * C[a][k];
                dLdX[3][a] -= dLdX[k][a];
            }
        break;
    }
    }
}

double locrec::residual_sq(const barypoint& p, const dpoint3& x, int d)
{
    element& w = *ws;
    basisfun::shape_values(p, w.cellvalues, w.cellbasis);
    const double* v = w.cellvalues.store();
    const dpoint3* c = w.coords.store();
    double rx = x.x, ry = x.y, rz = d == 3 ? x.z : 0.0;
    for (int j = 1; j <= w.cellnodes; ++j) {
        rx -= v[j] * c[j].x;
        ry -= v[j] * c[j].y;
        if (d == 3) rz -= v[j] * c[j].z;
    }
    return rx * rx + ry * ry + rz * rz;
}

// Newton iteration on the reference coordinates of a curved cell, from the
// centre, with a damped step search; it stops on a small residual (or step),
// after 11 (2D) or 21 (3D) iterations, or once the point has run far outside
// the cell. A converged iteration ends with one more full Newton step, which
// takes the point from the stopping tolerance (about 1e-6 of the cell's scale)
// to round-off.
void locrec::newton_locate(const dpoint3& x, int d)
{
    element& w = *ws;
    const dpoint3* c = w.coords.store();
    double K = 0.0;
    for (int j = 1; j <= 3; ++j)
        K += c[j].x * c[j].x + c[j].y * c[j].y + c[j].z * c[j].z;
    const int max_iterations = d == 2 ? 11 : 21;
    const int averaged_after = d == 2 ? 5 : 10;
    const double small = d == 2 ? 1e-6 : 1e-9;
    double prev[3] = {0.0, 0.0, 0.0};
    bool converged = false;
    point = basis_centres[d];
    for (int iteration = 1;; ++iteration) {
        // Residual and Jacobian columns at the current point.
        const int n = basisfun::shape_values(point, w.cellvalues, w.cellbasis);
        basisfun::shape_gradients(point, w.cellgrads, w.cellbasis);
        const double* v = w.cellvalues.store();
        double r[3] = {x.x, x.y, x.z};
        double J[3][3] = {}; // J[coordinate][reference direction]
        for (int j = 1; j <= n; ++j) {
            const double xyz[3] = {c[j].x, c[j].y, c[j].z};
            for (int a = 0; a < d; ++a) {
                r[a] -= v[j] * xyz[a];
                for (int k = 0; k < d; ++k)
                    J[a][k] += xyz[a] * w.cellgrads.row(k + 1)[j];
            }
        }
        double R0 = 0.0;
        for (int a = 0; a < d; ++a)
            R0 += r[a] * r[a];
        // The step by Cramer's rule; a singular system keeps the previous one.
        double step[3] = {prev[0], prev[1], prev[2]};
        bool solved = false;
        if (d == 2) {
            const double D = J[0][0] * J[1][1] - J[0][1] * J[1][0];
            if (D != 0.0) {
                step[0] = (r[0] * J[1][1] - J[0][1] * r[1]) / D;
                step[1] = (J[0][0] * r[1] - r[0] * J[1][0]) / D;
                solved = true;
            }
        } else {
            const double D = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                             J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                             J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
            if (D != 0.0) {
                for (int k = 0; k < 3; ++k) {
                    double m[3][3];
                    for (int a = 0; a < 3; ++a)
                        for (int b = 0; b < 3; ++b)
                            m[a][b] = b == k ? r[a] : J[a][b];
                    step[k] = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
                              D;
                }
                solved = true;
            }
        }
        double size = 0.0;
        for (int k = 0; k < d; ++k)
            size += step[k] * step[k];
        if (converged || fpmath::sqrt(size) < 1e-6) {
            // The last, full step of a converged iteration.
            if (solved) {
                double sum = 0.0;
                for (int k = 0; k < d; ++k) {
                    point.L[k] += step[k];
                    sum += point.L[k];
                }
                point.L[d] = 1.0 - sum;
            }
            break;
        }
        if (iteration > averaged_after)
            for (int k = 0; k < d; ++k)
                step[k] = 0.5 * (step[k] + prev[k]);
        for (int k = 0; k < d; ++k)
            prev[k] = step[k];
        // Step length: shorten while each shorter step still lowers the
        // residual by a thousandth and the residual is not yet small.
        double taken = 1.0, last = 0.0;
        if (R0 > 0.0) {
            double R = R0;
            for (double a = 1.0; a > 0.01; a *= 2.0 / 3.0) {
                barypoint trial = point;
                double sum = 0.0;
                for (int k = 0; k < d; ++k) {
                    trial.L[k] += a * step[k];
                    sum += trial.L[k];
                }
                trial.L[d] = 1.0 - sum;
                const double Ra = residual_sq(trial, x, d);
                if (a != 1.0 && !(Ra < 0.998001 * R)) break;
                taken = a;
                last = Ra;
                if (Ra <= small * R0) break;
                R = Ra;
            }
        }
        double sum = 0.0, squares = 0.0;
        for (int k = 0; k < d; ++k) {
            point.L[k] += taken * step[k];
            sum += point.L[k];
            squares += point.L[k] * point.L[k];
        }
        point.L[d] = 1.0 - sum;
        squares += point.L[d] * point.L[d];
        if (!(squares < 100.0)) break;
        if (!(last > 1e-12 * K)) {
            converged = true;
            continue;
        }
        if (iteration >= max_iterations) break;
    }
}

void locrec::locate(const dpoint3& x)
{
    element& w = *ws;
    const int cb = w.cellbasis;
    const int d = basis_dimension[cb];
    X = x;
    const dpoint3* c = w.coords.store();
    if (d == 1) {
        // The map of a line is taken as linear.
        point = basis_centres[1];
        jacobian();
        point.L[0] = (x.x - c[2].x) * dLdX[0][0];
        point.L[1] = 1.0 - point.L[0];
    } else if (cb == basis::tri3) {
        point = basis_centres[2];
        jacobian();
        const double px = x.x - c[3].x, py = x.y - c[3].y;
        const double t1 = px * dLdX[0][0] + py * dLdX[0][1];
        const double t2 = px * dLdX[1][0] + py * dLdX[1][1];
        // Rounded to the single-precision grid near 1, so that a node of the
        // cell gets exact 0 and 1 coordinates.
        const float one = 1.0f;
        point.L[0] = static_cast<float>(1.0 + t1) - one;
        point.L[1] = static_cast<float>(1.0 + t2) - one;
        point.L[2] = 1.0 - point.L[0] - point.L[1];
        point.L[3] = 0.0;
    } else if (cb == basis::tet4) {
        point = basis_centres[3];
        jacobian();
        const dpoint3 p = geom::sub(x, c[4]);
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            point.L[k] = dLdX[k][0] * p.x + dLdX[k][1] * p.y + dLdX[k][2] * p.z;
            sum += point.L[k];
        }
        point.L[3] = 1.0 - sum;
    } else if (d == 2 || d == 3) {
        newton_locate(x, d);
    } else {
        illegal_jacobian();
    }
    jacobian();
    invalidate();
    normal_fallback = 0;
}

void locrec::locate_xy(double x, double y)
{
    locate(dpoint3{x, y, 0.0});
}

double locrec::cell_measure(int dimension)
{
    TraceGuard tg("locrec::cell_measure");
    const element& w = *ws;
    const int cb = w.cellbasis;
    const dpoint3* p = w.coords.store();
    switch (cb) {
    case basis::lin2:
    case basis::lin3:
    case basis::lin4: {
        const dpoint3 e = geom::sub(p[2], p[1]);
        return fpmath::sqrt(geom::dot(e, e));
    }
    case basis::tri3: {
        if (dimension == 2)
            return ((p[3].y - p[1].y) * (p[2].x - p[1].x) - (p[2].y - p[1].y) * (p[3].x - p[1].x)) /
                   2.0;
        const dpoint3 n = geom::cross(geom::sub(p[2], p[1]), geom::sub(p[3], p[1]));
        return 0.5 * fpmath::sqrt(geom::dot(n, n));
    }
    case basis::tet4: {
        plane face;
        face.from_points(p[1], p[2], p[3]);
        return face.cross * plane::distance(face.nx, face.ny, face.nz, face.d, p[4]) / 6.0;
    }
    case basis::tri6:
    case basis::tri9:
    case basis::tet10:
    case basis::tet20: {
        const quadrature& rule = basis_quadrature[cb];
        rule.require();
        double sum = 0.0;
        for (int i = 1; i <= rule.count; ++i) {
            set_bpoint(rule.points[i]);
            sum += rule.weights[i] * factor;
        }
        return sum;
    }
    default:
        Thrower::internal_error(threadinfo::format("CELL_AREA BAD xbasis=%d", cb));
    }
}
