/*
 * Evaluates fields, their first and second derivatives and whole tables of basis derivatives at
 * one point of a cell. Basis values and reference gradients are filled on first need and reused
 * while basis_valid is set; nothing here clears that flag, so whatever moves the point has to.
 * Derivatives pass from reference to global coordinates through dLdX, whose row k is the gradient
 * of reference coordinate k. Second derivatives have no such flag: the shared tables d11 to d33
 * are refilled on request and hold the basis asked for last. The remaining methods set the unit
 * normal and tangent with their validity flags.
 */
#include "fem/element.h"

#include "baselib/TraceGuard.h"
#include "baselib/Thrower.h"
#include "baselib/dpointvector.h"
#include "baselib/threadinfo.h"
#include "numerics/geom.h"

// Values and derivatives at an evaluator's point: the inner loops of assembly,
// without trace guards; the selector errors go through traced cold paths.

namespace {

void fit_length(dvector& v, int n)
{
    if (v.length() != n) v.resize(n, 0);
}

void zero_table(dvector& t, int n)
{
    fit_length(t, n);
    // The pointer is used from 1, like the vector: p[n] is the last entry.
    double* p = t.store();
    for (int j = 1; j <= n; ++j)
        p[j] = 0.0;
}

} // namespace

// Fills values and refgrads together, so that one flag can vouch for both.
void locrec::eval_basis()
{
    basisfun::shape_values(point, values, ws->basis);
    basisfun::shape_gradients(point, refgrads, ws->basis);
    basis_valid = 1;
}

// Interpolates a vector held by mesh node: nodenums turns the cell's node j into the mesh's node.
// On a two-node line with basis values 0.25 and 0.75, nodal values 4 and 8 give 1 + 6 = 7.
double locrec::value(const dvector& field)
{
    if (!basis_valid) eval_basis();
    const int n = ws->nodes;
    const std::int32_t* node = ws->nodenums.store();
    double s = 0.0;
    for (int j = 1; j <= n; ++j)
        s += values[j] * field[node[j]];
    return s;
}

// The same sum as value(), but local is indexed by the cell's own node number, not through
// nodenums.
double locrec::local_value(const dvector& local)
{
    if (!basis_valid) eval_basis();
    double s = 0.0;
    for (int j = 1; j <= ws->nodes; ++j)
        s += values[j] * local[j];
    return s;
}

dpoint locrec::value_xy(const dpointvector& points)
{
    if (!basis_valid) eval_basis();
    const std::int32_t* node = ws->nodenums.store();
    // The sums start from the default dpoint, so they rely on its being zero.
    dpoint s;
    for (int j = 1; j <= ws->nodes; ++j) {
        const dpoint& p = points[node[j]];
        s.x += values[j] * p.x;
        s.y += values[j] * p.y;
    }
    return s;
}

double locrec::field_first(const dvector& field, int a)
{
    const int d = ws->dim;
    // The field does not vary along an axis the cell lacks; this returns before the basis is
    // evaluated.
    if (a >= d) return 0.0;
    if (!basis_valid) eval_basis();
    const std::int32_t* node = ws->nodenums.store();
    double s = 0.0;
    for (int k = 0; k < d; ++k) {
        // Rows of refgrads count from 1, those of dLdX from 0.
        const double* g = refgrads.row(k + 1);
        double t = 0.0;
        for (int j = 1; j <= ws->nodes; ++j)
            t += field[node[j]] * g[j];
        s += t * dLdX[k][a];
    }
    return s;
}

double locrec::field_dx(const dvector& field) { return field_first(field, 0); }
double locrec::field_dy(const dvector& field) { return field_first(field, 1); }
double locrec::field_dz(const dvector& field) { return field_first(field, 2); }

// Goes by the dimension of basis b and fills that dimension's tables alone: after a plane basis,
// d13, d23 and d33 still hold what an earlier call left.
void locrec::reference_seconds(int b)
{
    switch (basis_dimension[b]) {
    case 1: basisfun::second_derivatives_1d(point, d11, b); break;
    case 2: basisfun::second_derivatives_2d(point, d11, d12, d22, b); break;
    case 3: basisfun::second_derivatives_3d(point, d11, d12, d13, d22, d23, d33, b); break;
    default: basisfun::second_derivatives_1d(point, d11, b); break; // refuses it
    }
}

// sum over k, l of dL_k/dx_a dL_l/dx_b d2N_j/dxi_k dxi_l, for the dimension of
// the workspace (the reference seconds of a basis of that dimension).
double locrec::global_second(int j, int a, int b) const
{
    const int d = ws->dim;
    const double s00 = d11[j];
    // Returns before d12 and d22 are read, which a one-dimensional basis does not fill.
    if (d == 1) return dLdX[0][a] * dLdX[0][b] * s00;
    const double s01 = d12[j];
    const double s11 = d22[j];
    // One mixed entry stands for both (k, l) and (l, k), hence two products for s01. With a = b,
    // dLdX[0][a] = 2 and dLdX[1][a] = 3, the sum is 4 s00 + 9 s11 + 12 s01.
    if (d == 2)
        return dLdX[0][a] * dLdX[0][b] * s00 + dLdX[1][a] * dLdX[1][b] * s11 +
               (dLdX[0][a] * dLdX[1][b] + dLdX[1][a] * dLdX[0][b]) * s01;
    const double s02 = d13[j], s12 = d23[j], s22 = d33[j];
    return dLdX[0][a] * dLdX[0][b] * s00 + dLdX[1][a] * dLdX[1][b] * s11 +
           dLdX[2][a] * dLdX[2][b] * s22 +
           (dLdX[0][a] * dLdX[1][b] + dLdX[1][a] * dLdX[0][b]) * s01 +
           (dLdX[0][a] * dLdX[2][b] + dLdX[2][a] * dLdX[0][b]) * s02 +
           (dLdX[1][a] * dLdX[2][b] + dLdX[2][a] * dLdX[1][b]) * s12;
}

double locrec::field_second(const dvector& field, int a, int b)
{
    const int d = ws->dim;
    if (a >= d || b >= d) return 0.0;
    // Filled again on each call, because second_table may have left another basis in the same
    // tables.
    reference_seconds(ws->basis);
    const std::int32_t* node = ws->nodenums.store();
    double s = 0.0;
    for (int j = 1; j <= ws->nodes; ++j)
        s += field[node[j]] * global_second(j, a, b);
    return s;
}

double locrec::field_dxx(const dvector& field) { return field_second(field, 0, 0); }
double locrec::field_dxy(const dvector& field) { return field_second(field, 0, 1); }
double locrec::field_dxz(const dvector& field) { return field_second(field, 0, 2); }
double locrec::field_dyy(const dvector& field) { return field_second(field, 1, 1); }
double locrec::field_dyz(const dvector& field) { return field_second(field, 1, 2); }
double locrec::field_dzz(const dvector& field) { return field_second(field, 2, 2); }

namespace {

// entry j = sum over k of grads(k, j) dL_k/dx_a.
void first_table(dvector& table, int count, const dmatrix& grads, const double (&dLdX)[4][3],
                 int d, int a)
{
    fit_length(table, count);
    double* t = table.store();
    for (int j = 1; j <= count; ++j)
        t[j] = 0.0;
    // The table is already sized and zeroed, so an axis the cell lacks gives zeros, not old
    // entries.
    if (a >= d) return;
    // Stops at the shorter of the two, so neither a row missing from grads nor a row of dLdX
    // beyond the dimension is read.
    const int rows = grads.rows() < d ? grads.rows() : d;
    for (int k = 0; k < rows; ++k) {
        const double* g = grads.row(k + 1);
        const double f = dLdX[k][a];
        for (int j = 1; j <= count; ++j)
            t[j] += g[j] * f;
    }
}

} // namespace

void locrec::basis_dx(dvector& table, int count, const dmatrix& grads)
{
    // grads may be this object's own refgrads, as in gradients(): filling it here makes it current
    // before first_table reads it.
    if (!basis_valid) eval_basis();
    first_table(table, count, grads, dLdX, ws->dim, 0);
}

void locrec::basis_dy(dvector& table, int count, const dmatrix& grads)
{
    if (!basis_valid) eval_basis();
    first_table(table, count, grads, dLdX, ws->dim, 1);
}

void locrec::basis_dz(dvector& table, int count, const dmatrix& grads)
{
    if (!basis_valid) eval_basis();
    first_table(table, count, grads, dLdX, ws->dim, 2);
}

// Axes a and c count from 0. Basis b need not be the workspace's own, but count must not exceed
// its functions, since global_second reads the tables up to count.
void locrec::second_table(dvector& table, int count, int b, int a, int c)
{
    if (a >= ws->dim || c >= ws->dim) {
        zero_table(table, count);
        return;
    }
    reference_seconds(b);
    fit_length(table, count);
    for (int j = 1; j <= count; ++j)
        table[j] = global_second(j, a, c);
}

void locrec::basis_dxx(dvector& t, int count, int b) { second_table(t, count, b, 0, 0); }
void locrec::basis_dxy(dvector& t, int count, int b) { second_table(t, count, b, 0, 1); }
void locrec::basis_dxz(dvector& t, int count, int b) { second_table(t, count, b, 0, 2); }
void locrec::basis_dyy(dvector& t, int count, int b) { second_table(t, count, b, 1, 1); }
void locrec::basis_dyz(dvector& t, int count, int b) { second_table(t, count, b, 1, 2); }
void locrec::basis_dzz(dvector& t, int count, int b) { second_table(t, count, b, 2, 2); }

// Selectors count axes from 1, with 0 for none: (0,0) is the value, (2,0) the y derivative, (1,3)
// the mixed xz one. A pair such as (0,2) is refused, as a second axis needs a first.
double locrec::derivative(int a, int b, bool third, const dvector& field)
{
    if (third) {
        if (basis_order[ws->basis] < 3) return 0.0;
        TraceGuard tg("locrec::derivative");
        Thrower::run_halted("Third derivatives are not implemented");
    }
    if (b == 0 && a >= 0 && a <= 3) return a == 0 ? value(field) : field_first(field, a - 1);
    if (a >= 1 && a <= 3 && b >= 1 && b <= 3) return field_second(field, a - 1, b - 1);
    TraceGuard tg("locrec::derivative");
    // This call must not return: no value follows it.
    Thrower::internal_error(threadinfo::format("Bad Derivative selector (%d,%d)", a, b));
}

void locrec::bad_selector(int a, int b)
{
    TraceGuard tg("locrec::bad_selector");
    FILE* dbf = threadinfo::current()->dbf;
    if (dbf) {
        std::fprintf(dbf, "BASIS_SEL (%d,%d) TYPE=%d\n", a, b, ws->basis);
        // Flushed before the error is raised, so the line does not wait in the buffer while the
        // run stops.
        std::fflush(dbf);
    }
    Thrower::internal_error("BAD BASIS SELECTOR");
}

// The table counterpart of derivative(): it takes the same pairs, but gives one entry per basis
// function instead of a sum over a field.
void locrec::basis_derivatives(dvector& table, int a, int b)
{
    if (b == 0 && a == 0) {
        if (!basis_valid) eval_basis();
        fit_length(table, ws->nodes);
        for (int j = 1; j <= ws->nodes; ++j)
            table[j] = values[j];
    } else if (b == 0 && a >= 1 && a <= 3) {
        if (!basis_valid) eval_basis();
        first_table(table, ws->nodes, refgrads, dLdX, ws->dim, a - 1);
    } else if (a >= 1 && a <= 3 && b >= 1 && b <= 3) {
        second_table(table, ws->nodes, ws->basis, a - 1, b - 1);
    } else {
        bad_selector(a, b);
    }
}

void locrec::gradients()
{
    const int n = ws->nodes, d = ws->dim;
    basis_dx(dx, n, refgrads);
    // In lower dimensions dy or dz keep their earlier contents, so gradients_valid vouches just
    // for the axes below d.
    if (d >= 2) basis_dy(dy, n, refgrads);
    if (d >= 3) basis_dz(dz, n, refgrads);
    gradients_valid = 1;
}

void locrec::second_basis(int b)
{
    // The count comes from basis b, not from ws->nodes; the tables below are sized by it, while
    // the map dLdX stays the cell's.
    const int n = basisfun::shape_values(point, second_values, b);
    basisfun::shape_gradients(point, second_refgrads, b);
    secondnodes = static_cast<std::uint8_t>(n);
    const int d = ws->dim;
    basis_dx(second_dx, n, second_refgrads);
    if (d >= 2) basis_dy(second_dy, n, second_refgrads);
    if (d >= 3) basis_dz(second_dz, n, second_refgrads);
}

bool locrec::side_normal()
{
    bool valid = false;
    if (side >= 1 && side <= 4) {
        // Reference coordinate side - 1 is 0 on the side and grows into the cell, so its negated
        // gradient points outward: (2, 0, 0) gives the normal (-1, 0, 0).
        const double* g = dLdX[side - 1];
        normal = {-g[0], -g[1], -g[2]};
        // A side beyond the shape has a zero gradient: no normal.
        valid = geom::normalize(normal) != 0.0;
    } else {
        normal = {};
        // Without a side the normal is zero, and normal_fallback alone decides whether it counts
        // as valid.
        valid = normal_fallback != 0;
    }
    normal_valid = valid ? 1 : 0;
    return valid;
}

bool locrec::side_tangent()
{
    bool valid = false;
    tangent = {};
    if (ws->dim < 3) {
        if (side >= 1 && side <= 3) {
            // For g = (-1, 0) the outward normal is (1, 0) and the tangent (0, 1).
            const double* g = dLdX[side - 1];
            tangent = {g[1], -g[0], 0.0}; // the outward normal turned counter-clockwise
            valid = geom::normalize(tangent) != 0.0;
        }
    } else if (edge >= 1 && edge <= 6) {
        // Along the edge, from its first vertex to its second.
        const dpoint3* c = ws->coords.store();
        tangent = geom::sub(c[tetra_edges[edge][1]], c[tetra_edges[edge][0]]);
        valid = geom::normalize(tangent) != 0.0;
    }
    tangent_valid = valid ? 1 : 0;
    return valid;
}

// The flag is set whatever the length of v; a result of 0, which side_normal reads as no
// direction, is the caller's sign of a zero vector.
double locrec::set_normal(const dpoint3& v)
{
    normal = v;
    normal_valid = 1;
    return geom::normalize(normal);
}

double locrec::set_normal_xyz(double x, double y, double z)
{
    return set_normal(dpoint3{x, y, z});
}

double locrec::set_tangent(const dpoint3& v)
{
    tangent = v;
    tangent_valid = 1;
    return geom::normalize(tangent);
}
