#include "mesh/element.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "mesh/basistable.h"
#include "mesh/lockernels.h"
#include "mesh/quadrature.h"
#include "numerics/geom.h"
#include "numerics/plane.h"

#include <cstring>

#include <cmath>
#include <limits>

// Placing an evaluator and the Jacobian run at every quadrature point: no trace
// guards and no objects with destructors here, the loops in lockernels, and the
// errors raised through the cold functions below.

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

// The coordinates of a straight cell are located in full precision; one
// within round-off of 0 or 1 is taken as exact, so that the cell's own nodes
// and sides come out exact.
double snapped(double t)
{
    constexpr double round_off = 16 * std::numeric_limits<double>::epsilon();
    if (std::fabs(t) <= round_off) return 0.0;
    if (std::fabs(t - 1.0) <= round_off) return 1.0;
    return t;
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
    gradients_from = nullptr;
    summed_field = nullptr;
}

void locrec::bind(element& w)
{
    ws = &w;
    const int n = w.nodes, d = w.dim;
    if (values.length() != n || refgrads.rows() != d || refgrads.cols() != n) {
        values.resize(n, 0);
        refgrads.Resize(d, n, 0);
        tabulated_basis = 255;
    }
    side = edge = evflag1 = evflag2 = 0;
    invalidate();
}

void locrec::set_bpoint(const barypoint& p)
{
    point = p;
    jacobian(); // leaves the cell basis at the point in the workspace
    const element& w = *ws;
    X = lockernels::combine(w.cellvalues.store(), w.coords.store(), w.cellnodes);
    invalidate();
}

void locrec::set_bpoint(const barypoint& p, locrec& other, bool own_gradients)
{
    element& w = *ws;
    if (other.ws != ws || basis_order[w.cellbasis] != 1) {
        set_bpoint(p);
        return;
    }
    point = p;
    basisfun::shape_values(point, w.cellvalues, w.cellbasis);
    std::memcpy(dXdL, other.dXdL, sizeof dXdL);
    std::memcpy(dLdX, other.dLdX, sizeof dLdX);
    det = other.det;
    factor = other.factor;
    X = lockernels::combine(w.cellvalues.store(), w.coords.store(), w.cellnodes);
    invalidate();
    if (basis_order[w.basis] == 1 && !own_gradients) gradients_from = &other;
}

void locrec::set_bpoint(const barypoint& p, locrec& other, const double* mapvalues)
{
    element& w = *ws;
    if (other.ws != ws || basis_order[w.cellbasis] != 1) {
        set_bpoint(p);
        return;
    }
    point = p;
    std::memcpy(dXdL, other.dXdL, sizeof dXdL);
    std::memcpy(dLdX, other.dLdX, sizeof dLdX);
    det = other.det;
    factor = other.factor;
    X = lockernels::combine(mapvalues, w.coords.store(), w.cellnodes);
    invalidate();
    if (basis_order[w.basis] == 1) gradients_from = &other;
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
    // The gradients of a linear basis are the same at every point of every
    // cell: tabulated once while the workspace keeps that basis.
    const bool linear = cb == basis::lin2 || cb == basis::tri3 || cb == basis::tet4;
    if (!linear || w.gradbasis != cb || w.cellgrads.rows() != d || w.cellgrads.cols() != n) {
        basisfun::shape_gradients(point, w.cellgrads, cb);
        w.gradbasis = linear ? static_cast<std::uint8_t>(cb) : 0;
    }
    lockernels::map_derivatives(dXdL, w.cellgrads.row(1), d, n, w.coords.store());
    if (!lockernels::invert_map(dXdL, d, det, factor, dLdX)) singular_jacobian(w.cell);
}

double locrec::residual_sq(const barypoint& p, const dpoint3& x, int d)
{
    element& w = *ws;
    const int n = basisfun::shape_values(p, w.cellvalues, w.cellbasis);
    return lockernels::residual_sq(w.cellvalues.store(), w.coords.store(), n, x, d);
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
        w.gradbasis = 0;
        double r[3], J[3][3];
        lockernels::newton_system(r, J, w.cellvalues.store(), w.cellgrads.row(1), d, n, c, x);
        double R0 = 0.0;
        for (int a = 0; a < d; ++a)
            R0 += r[a] * r[a];
        // The step by Cramer's rule; a singular system keeps the previous one.
        double step[3] = {prev[0], prev[1], prev[2]};
        const bool solved = lockernels::cramer(J, r, d, step);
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
        point.L[0] = snapped((x.x - c[2].x) * dLdX[0][0]);
        point.L[1] = 1.0 - point.L[0];
    } else if (cb == basis::tri3) {
        point = basis_centres[2];
        jacobian();
        const double px = x.x - c[3].x, py = x.y - c[3].y;
        point.L[0] = snapped(px * dLdX[0][0] + py * dLdX[0][1]);
        point.L[1] = snapped(px * dLdX[1][0] + py * dLdX[1][1]);
        point.L[2] = 1.0 - point.L[0] - point.L[1];
        point.L[3] = 0.0;
    } else if (cb == basis::tet4) {
        point = basis_centres[3];
        jacobian();
        const dpoint3 p = geom::sub(x, c[4]);
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            point.L[k] = snapped(dLdX[k][0] * p.x + dLdX[k][1] * p.y + dLdX[k][2] * p.z);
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
