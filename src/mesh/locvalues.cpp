/*
 * Evaluates fields and basis functions, with their first and second derivatives, at the point
 * where an evaluator stands, and supplies normals and tangents for its side or edge. Placing the
 * evaluator sets point and dLdX and clears the valid flags; the members here then fill what they
 * need on first use. Reference tables are kept under the basis and point they were made for, so
 * they survive a move to another cell, while derivatives along x, y and z are formed from them
 * with the current dLdX. Cell data such as node numbers and coordinates is read from the bound
 * workspace, which must still hold the cell the evaluator was placed in.
 */
#include "mesh/element.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/dpointvector.h"
#include "baselib/threadinfo.h"
#include "mesh/lockernels.h"
#include "numerics/geom.h"

// Values and derivatives at an evaluator's point. The loops are the kernels of
// lockernels; these members check, size the tables, cache under the valid flags
// and raise the selector errors through traced cold paths.

namespace {

// Resizing only on a changed length spares repeated calls with one basis the work of a resize.
void fit_length(dvector& v, int n)
{
    if (v.length() != n) v.resize(n, 0);
}

void copy_table(dvector& t, const dvector& from, int n)
{
    fit_length(t, n);
    const double* f = from.store();
    double* p = t.store();
    for (int j = 1; j <= n; ++j)
        p[j] = f[j];
}

void zero_table(dvector& t, int n)
{
    fit_length(t, n);
    double* p = t.store();
    for (int j = 1; j <= n; ++j)
        p[j] = 0.0;
}

// Exact comparison is intended: a point that differs by round-off just costs a new tabulation,
// whereas a tolerance would hand out tables of a neighbouring point.
bool same_point(const barypoint& a, const barypoint& b)
{
    return a.L[0] == b.L[0] && a.L[1] == b.L[1] && a.L[2] == b.L[2] && a.L[3] == b.L[3];
}

} // namespace

void locrec::eval_basis()
{
    // basis_valid falls with each placement, but the tables depend on basis and point alone, so
    // visiting the same quadrature point in the next cell reuses them. bind resets tabulated_basis
    // when it resizes the tables, which forces a fresh fill.
    if (tabulated_basis != ws->basis || !same_point(tabulated, point)) {
        basisfun::shape_values(point, values, ws->basis);
        basisfun::shape_gradients(point, refgrads, ws->basis);
        tabulated = point;
        tabulated_basis = ws->basis;
        // The kept sums were formed from the old refgrads.
        summed_field = nullptr;
    }
    basis_valid = 1;
}

double locrec::value(const dvector& field)
{
    if (!basis_valid) eval_basis();
    check_field(field);
    return lockernels::gather(values.store(), ws->nodenums.store(), field.store(), ws->nodes);
}

// Here local is indexed by position within the cell, 1..nodes, not by global node number as in
// value.
double locrec::local_value(const dvector& local)
{
    if (!basis_valid) eval_basis();
#if TOLV_INDEX_CHECKS
    if (local.length() < ws->nodes)
        containers::index_fault("dvector", ws->nodes, 1, local.length());
#endif
    return lockernels::dot(values.store(), local.store(), ws->nodes);
}

dpoint locrec::value_xy(const dpointvector& points)
{
    if (!basis_valid) eval_basis();
    const std::int32_t* node = ws->nodenums.store();
    dpoint s;
    for (int j = 1; j <= ws->nodes; ++j) {
        const dpoint& p = points[node[j]];
        s.x += values[j] * p.x;
        s.y += values[j] * p.y;
    }
    return s;
}

// Splits the derivative in two so that asking for dx, dy and dz of one field costs a single pass
// over the nodes: first_sums serves all axes, and dLdX picks the axis. An axis beyond the
// dimension gives 0 before anything is evaluated.
double locrec::field_first(const dvector& field, int a)
{
    const int d = ws->dim;
    if (a >= d) return 0.0;
    // Has to come before the key test below, since a new tabulation drops the kept sums.
    if (!basis_valid) eval_basis();
    check_field(field);
    // The key is the field's storage address and the cell, not the contents: values changed in
    // place between two calls at one placement are not noticed. Placing the evaluator again clears
    // the key.
    if (summed_field != field.store() || summed_cell != ws->cell) {
        lockernels::field_sums(first_sums, refgrads.row(1), d, ws->nodes, ws->nodenums.store(),
                               field.store());
        summed_field = field.store();
        summed_cell = ws->cell;
    }
    return lockernels::first_of_sums(first_sums, d, dLdX, a);
}

double locrec::field_dx(const dvector& field)
{
    return field_first(field, 0);
}
double locrec::field_dy(const dvector& field)
{
    return field_first(field, 1);
}
double locrec::field_dz(const dvector& field)
{
    return field_first(field, 2);
}

// Fills the evaluator's own tables d11..d33 at the current point and hands out pointers to them,
// so the next call overwrites what rows points to. Nothing is cached here; each call evaluates the
// basis again.
void locrec::reference_seconds(int b, double** rows)
{
    // A basis of another dimension than the workspace is refused as the
    // second-derivative routine of the workspace's dimension refuses it.
    switch (ws->dim) {
    case 1:
        basisfun::second_derivatives_1d(point, d11, b);
        rows[0] = d11.store();
        break;
    case 2:
        basisfun::second_derivatives_2d(point, d11, d12, d22, b);
        // The order is a contract with the kernels: 11, 12, 22 here and 11, 12, 13, 22, 23, 33 in
        // 3D. Entries of rows past these stay unset.
        rows[0] = d11.store(), rows[1] = d12.store(), rows[2] = d22.store();
        break;
    default:
        basisfun::second_derivatives_3d(point, d11, d12, d13, d22, d23, d33, b);
        rows[0] = d11.store(), rows[1] = d12.store(), rows[2] = d13.store();
        rows[3] = d22.store(), rows[4] = d23.store(), rows[5] = d33.store();
        break;
    }
}

void locrec::check_field(const dvector& field) const
{
#if TOLV_INDEX_CHECKS
    // Node number 0 is accepted along with 1..length.
    const std::int32_t* node = ws->nodenums.store();
    for (int j = 1; j <= ws->nodes; ++j)
        if (node[j] < 0 || node[j] > field.length())
            containers::index_fault("dvector", node[j], 0, field.length());
#else
    (void)field;
#endif
}

// Works from the point itself through reference_seconds, so it needs neither the valid flag nor
// refgrads.
double locrec::field_second(const dvector& field, int a, int b)
{
    const int d = ws->dim;
    if (a >= d || b >= d) return 0.0;
    double* rows[6];
    reference_seconds(ws->basis, rows);
    check_field(field);
    return lockernels::field_second(rows, d, ws->nodes, ws->nodenums.store(), field.store(), dLdX,
                                    a, b);
}

double locrec::field_dxx(const dvector& field)
{
    return field_second(field, 0, 0);
}
double locrec::field_dxy(const dvector& field)
{
    return field_second(field, 0, 1);
}
double locrec::field_dxz(const dvector& field)
{
    return field_second(field, 0, 2);
}
double locrec::field_dyy(const dvector& field)
{
    return field_second(field, 1, 1);
}
double locrec::field_dyz(const dvector& field)
{
    return field_second(field, 1, 2);
}
double locrec::field_dzz(const dvector& field)
{
    return field_second(field, 2, 2);
}

namespace {

// entry j = sum over k of grads(k, j) dL_k/dx_a; zeros beyond the dimension.
void first_table(dvector& table, int count, const dmatrix& grads, const double (&dLdX)[4][3], int d,
                 int a)
{
    fit_length(table, count);
    // No rows when the axis lies beyond the dimension; the kernel then just writes zeros, and the
    // null gradient pointer passed below is not read.
    const int rows = a >= d ? 0 : grads.rows() < d ? grads.rows() : d;
    // A row shorter than count would be read past its end; a longer one is fine, as the stride is
    // its full length.
    if (rows > 0 && grads.cols() < count)
        Thrower::internal_error(
            threadinfo::format("BASIS TABLE OF %d FROM %d GRADIENTS", count, grads.cols()));
    lockernels::first_table(table.store(), rows > 0 ? grads.row(1) : nullptr, rows, grads.cols(),
                            count, dLdX, a);
}

} // namespace

// The basis is evaluated first because grads may be this evaluator's own refgrads, which
// eval_basis refreshes.
void locrec::basis_dx(dvector& table, int count, const dmatrix& grads)
{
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

void locrec::second_table(dvector& table, int count, int b, int a, int c)
{
    // Decided before basis b is looked at, so an axis outside the workspace's dimension gives
    // zeros and no error for whatever b.
    if (a >= ws->dim || c >= ws->dim) {
        zero_table(table, count);
        return;
    }
    double* rows[6];
    reference_seconds(b, rows);
    // A count below the number of functions is allowed and yields the leading entries.
    if (count > basis_nodes[b])
        Thrower::internal_error(
            threadinfo::format("BASIS TABLE OF %d FOR %d FUNCTIONS", count, basis_nodes[b]));
    fit_length(table, count);
    lockernels::second_table(table.store(), rows, ws->dim, count, dLdX, a, c);
}

void locrec::basis_dxx(dvector& t, int count, int b)
{
    second_table(t, count, b, 0, 0);
}
void locrec::basis_dxy(dvector& t, int count, int b)
{
    second_table(t, count, b, 0, 1);
}
void locrec::basis_dxz(dvector& t, int count, int b)
{
    second_table(t, count, b, 0, 2);
}
void locrec::basis_dyy(dvector& t, int count, int b)
{
    second_table(t, count, b, 1, 1);
}
void locrec::basis_dyz(dvector& t, int count, int b)
{
    second_table(t, count, b, 1, 2);
}
void locrec::basis_dzz(dvector& t, int count, int b)
{
    second_table(t, count, b, 2, 2);
}

// Selector (0,0) is the value, (a,0) the first derivative along axis a, and (a,b) with both in
// 1..3 the second: (2,0) is d/dy, (1,3) is d2/dxdz. A first index of 0 with a nonzero b matches
// neither form and raises the error.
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
    Thrower::internal_error(threadinfo::format("Bad Derivative selector (%d,%d)", a, b));
}

// The selector and basis go to the debug file, if one is open, and are flushed before the error is
// raised, because control does not come back here afterwards.
void locrec::bad_selector(int a, int b)
{
    TraceGuard tg("locrec::bad_selector");
    FILE* dbf = threadinfo::current()->dbf;
    if (dbf) {
        std::fprintf(dbf, "BASIS_SEL (%d,%d) TYPE=%d\n", a, b, ws->basis);
        std::fflush(dbf);
    }
    Thrower::internal_error("BAD BASIS SELECTOR");
}

// The table counterpart of derivative, with the same selector pairs: one entry for each node of
// the cell instead of a field's sum.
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

// Fills dx, and dy and dz as far as the dimension goes; tables beyond it keep their old contents.
void locrec::gradients()
{
    const int n = ws->nodes, d = ws->dim;
    // set_bpoint sets this link only when cell map and basis are both of first order, so the
    // gradients are constant over the cell and can be copied. The other evaluator is not owned and
    // must outlive the use of this point; if it has been bound to another workspace, the gradients
    // are computed here instead.
    if (gradients_from && gradients_from->ws == ws) {
        locrec& o = *gradients_from;
        if (!o.gradients_valid) {
            if (!o.basis_valid) o.eval_basis();
            // May follow the other evaluator's own link in turn. This evaluator's basis_valid is
            // left alone, so its values are still tabulated when first asked for.
            o.gradients();
        }
        copy_table(dx, o.dx, n);
        if (d >= 2) copy_table(dy, o.dy, n);
        if (d >= 3) copy_table(dz, o.dz, n);
        gradients_valid = 1;
        return;
    }
    if (!basis_valid) eval_basis();
    fit_length(dx, n);
    if (d >= 2) fit_length(dy, n);
    if (d >= 3) fit_length(dz, n);
    const int rows = refgrads.rows() < d ? refgrads.rows() : d;
    if (rows > 0 && refgrads.cols() < n)
        Thrower::internal_error(
            threadinfo::format("BASIS TABLE OF %d FROM %d GRADIENTS", n, refgrads.cols()));
    lockernels::first_tables(dx.store(), d >= 2 ? dy.store() : nullptr,
                             d >= 3 ? dz.store() : nullptr, rows > 0 ? refgrads.row(1) : nullptr,
                             rows, refgrads.cols(), n, dLdX, d < 3 ? d : 3);
    gradients_valid = 1;
}

// Does for an additional basis b what eval_basis and gradients do for the workspace's own. Values
// and reference gradients are kept by basis and point; the global tables are formed anew on each
// call, since dLdX changes with the cell.
void locrec::second_basis(int b)
{
    if (second_basis_held != b || !same_point(second_tabulated, point)) {
        second_count = basisfun::shape_values(point, second_values, b);
        basisfun::shape_gradients(point, second_refgrads, b);
        second_tabulated = point;
        second_basis_held = static_cast<std::uint8_t>(b);
    }
    const int n = second_count;
    secondnodes = static_cast<std::uint8_t>(n);
    const int d = ws->dim;
    if (d == 3 && second_refgrads.rows() >= 3 && second_refgrads.cols() >= n) {
        // The three tables in one sweep, each entry as basis_dx and the
        // others form it.
        if (!basis_valid) eval_basis();
        fit_length(second_dx, n);
        fit_length(second_dy, n);
        fit_length(second_dz, n);
        lockernels::first_tables(second_dx.store(), second_dy.store(), second_dz.store(),
                                 second_refgrads.row(1), 3, second_refgrads.cols(), n, dLdX, 3);
        return;
    }
    // The path for lower dimensions and for gradients with too few rows or columns: basis_dx and
    // its companions cope with missing rows and raise an error on missing columns.
    basis_dx(second_dx, n, second_refgrads);
    if (d >= 2) basis_dy(second_dy, n, second_refgrads);
    if (d >= 3) basis_dz(second_dz, n, second_refgrads);
}

// Barycentric coordinate k is 0 on side k and grows inward, so minus its gradient points outward.
// In the triangle (0,0), (2,0), (0,2), side 1 has gradient (-0.5, -0.5) and normal (0.707, 0.707).
bool locrec::side_normal()
{
    bool valid = false;
    if (side >= 1 && side <= 4) {
        const double* g = dLdX[side - 1];
        normal = {-g[0], -g[1], -g[2]};
        // A side beyond the shape has a zero gradient: no normal.
        valid = geom::normalize(normal) != 0.0;
    } else {
        // Without a side the normal is the zero vector, and normal_fallback alone decides whether
        // that counts as valid; locate clears it.
        normal = {};
        valid = normal_fallback != 0;
    }
    normal_valid = valid ? 1 : 0;
    return valid;
}

// Below 3D the tangent comes from the side, in 3D from the edge. For side 1 of the triangle (0,0),
// (2,0), (0,2) the gradient (-0.5, -0.5) gives (-0.5, 0.5), which runs from vertex 2 to vertex 3.
// Without a usable side or edge it stays zero and is marked not valid.
bool locrec::side_tangent()
{
    bool valid = false;
    tangent = {};
    if (ws->dim < 3) {
        if (side >= 1 && side <= 3) {
            const double* g = dLdX[side - 1];
            tangent = {g[1], -g[0], 0.0}; // the outward normal turned counter-clockwise
            valid = geom::normalize(tangent) != 0.0;
        }
    } else if (edge >= 1 && edge <= 6) {
        // Along the edge, from its first vertex to its second.
        const dpoint3* c = ws->coords.store();
        // The chord between the two vertices, also where the cell's edge is curved.
        tangent = geom::sub(c[tetra_edges[edge][1]], c[tetra_edges[edge][0]]);
        valid = geom::normalize(tangent) != 0.0;
    }
    tangent_valid = valid ? 1 : 0;
    return valid;
}

// Overrides the side's normal until the next placement clears the flag. It is marked valid
// whatever its length, so a caller with a possibly zero vector has to look at the returned value,
// which side_normal tests against 0.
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

// Same terms as set_normal: valid at once, replaced or cleared later, with the result of normalize
// passed back.
double locrec::set_tangent(const dpoint3& v)
{
    tangent = v;
    tangent_valid = 1;
    return geom::normalize(tangent);
}
