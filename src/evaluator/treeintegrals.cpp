// treeval: cell binding and element integrals. Binding places one local
// evaluator on every volume and face quadrature point of a cell with its
// weight and basis tables; the basis-array evaluator gives a tree's value on
// every basis function of the cell; the integral loops sum those arrays over
// the points into element vectors, element matrices and scalar integrals.
// Everything here runs per point of every cell: no trace guards and no
// objects with destructors on the loops; work vectors and matrices come from
// the evaluator's stacks.
#include "evaluator/treeval.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "evaluator/integralkernels.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/element.h"
#include "numerics/mathfun.h"
#include "problem/pdedat.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

void set_length(dvector& v, int n)
{
    if (v.length() != n) v.resize(n, 0);
}

void set_scalar(dvector& v, double s)
{
    set_length(v, 1);
    v[1] = s;
}

void set_zero(dvector& v, int n)
{
    set_length(v, n);
    for (int i = 1; i <= n; ++i)
        v[i] = 0.0;
}

void copy_into(dvector& out, const dvector& from, int n)
{
    set_length(out, n);
    for (int i = 1; i <= n; ++i)
        out[i] = from[i];
}

void shape_zero(dmatrix& m, int r, int c)
{
    if (m.rows() != r || m.cols() != c) m.Resize(r, c, 0);
    for (int i = 1; i <= r; ++i)
        for (int j = 1; j <= c; ++j)
            m(i, j) = 0.0;
}

bool is_constant(const tree* t)
{
    return t->op == ops::realzero || t->op == ops::realval;
}

double constant_of(const tree* t)
{
    return t->op == ops::realval ? t->slot[0].real : 0.0;
}

} // namespace

// ---------------------------------------------------------------- binding

void treeval::bind_cell(element& c, int basis)
{
    cell = &c;
    nbasis = c.nodes;
    upwinding = 0;
    flat_running = false; // left set by an evaluation that raised
    kept = nullptr;
    reused = nullptr;
    given = nullptr;
    if (volume_rule.count <= 0) Thrower::run_halted("Quadrature has not been initialized!");
    npoints = static_cast<std::uint8_t>(volume_rule.count);
    if (volpoints.count() != npoints) volpoints.resize(npoints, npoints);
    double measure = 0.0;
    // A linear map's basis takes the same values at the rule's points in
    // every cell: tabulated once, the points after the first take them
    // with the first point's map.
    const double* mapped = nullptr;
    constexpr std::size_t stride = static_cast<std::size_t>(basis::max_nodes) + 1;
    if (basis_order[c.cellbasis] == 1 && c.cellnodes <= basis::max_nodes) {
        if (map_basis != c.cellbasis ||
            map_values.size() != static_cast<std::size_t>(npoints) * stride) {
            map_values.assign(static_cast<std::size_t>(npoints) * stride, 0.0);
            dvector scratch;
            for (int i = 1; i <= npoints; ++i) {
                const int n = basisfun::shape_values(volume_rule.points[i], scratch, c.cellbasis);
                for (int k = 1; k <= n && k <= basis::max_nodes; ++k)
                    map_values[static_cast<std::size_t>(i - 1) * stride + k] = scratch[k];
            }
            map_basis = c.cellbasis;
        }
        mapped = map_values.data();
    }
    for (int i = 1; i <= npoints; ++i) {
        locrec& p = volpoints[i];
        p.bind(c);
        if (i == 1)
            p.set_bpoint(volume_rule.points[i]);
        else if (mapped)
            p.set_bpoint(volume_rule.points[i], volpoints[1],
                         mapped + static_cast<std::size_t>(i - 1) * stride);
        else
            p.set_bpoint(volume_rule.points[i], volpoints[1]);
        p.weight = volume_rule.weights[i] * std::fabs(p.factor);
        measure += p.weight;
        p.eval_basis();
        p.secondnodes = 0;
        if (basis != 0 && basis != c.basis) {
            p.second_basis(basis);
            nbasis = p.secondnodes;
        }
    }
    c.qtotal = measure;
    c.last_measure = measure;
    second_bound = basis != 0 && basis != c.basis ? static_cast<std::uint8_t>(basis) : 0;
    point = npoints > 0 ? &volpoints[1] : point;
    note_straight(c);
}

// Keeps the map of the first volume point as that of the whole cell c where
// its sides are straight (shares_map).
void treeval::note_straight(const element& c)
{
    straight_cell = 0;
    if (volpoints.count() > 0 && basis_order[c.cellbasis] == 1 && c.cellnodes <= 4 &&
        c.coords.length() >= c.cellnodes) {
        straight_cell = c.cell;
        for (int k = 1; k <= c.cellnodes; ++k)
            straight_vertices[k - 1] = c.coords[k];
        std::memcpy(straight_map, volpoints[1].dXdL, sizeof straight_map);
    }
}

void treeval::bind_sides(element& c, bool faces)
{
    cell = &c;
    nbasis = c.nodes;
    upwinding = 0;
    flat_running = false;
    kept = nullptr;
    reused = nullptr;
    given = nullptr;
    if (volume_rule.count <= 0) Thrower::run_halted("Quadrature has not been initialized!");
    if (volpoints.count() != volume_rule.count)
        volpoints.resize(volume_rule.count, volume_rule.count);
    npoints = 0;
    locrec& p = volpoints[1];
    p.bind(c);
    p.set_bpoint(volume_rule.points[1]);
    p.weight = volume_rule.weights[1] * std::fabs(p.factor);
    p.secondnodes = 0;
    point = &p;
    note_straight(c);
    if (faces) bind_faces(c);
}

// As bind_cell weighs a cell as it places its points.
void treeval::weigh_with(int basis)
{
    nbasis = cell->nodes;
    second_bound = basis != 0 && basis != cell->basis ? static_cast<std::uint8_t>(basis) : 0;
    for (int i = 1; i <= npoints; ++i) {
        locrec& p = volpoints[i];
        p.secondnodes = 0;
        if (basis != 0 && basis != cell->basis) {
            p.second_basis(basis);
            nbasis = p.secondnodes;
        }
    }
}

// Whether the first volume point holds the map of cell c as it stands: a
// straight cell, bound last with the same number, vertices and map.
bool treeval::shares_map(const element& c) const
{
    if (straight_cell == 0 || straight_cell != c.cell || volpoints.count() == 0 ||
        volpoints[1].ws != &c || basis_order[c.cellbasis] != 1 || c.cellnodes > 4 ||
        c.coords.length() < c.cellnodes)
        return false;
    for (int k = 1; k <= c.cellnodes; ++k) {
        const dpoint3& a = c.coords[k];
        const dpoint3& b = straight_vertices[k - 1];
        if (a.x != b.x || a.y != b.y || a.z != b.z) return false;
    }
    // The first point may since have been placed elsewhere.
    return std::memcmp(straight_map, volpoints[1].dXdL, sizeof straight_map) == 0;
}

void treeval::bind_faces(element& c)
{
    cell = &c;
    if (face_rule.count <= 0) Thrower::run_halted("Quadrature has not been initialized!");
    const int d = c.dim, n = face_rule.count;
    // A straight cell's map is the same at every point: the face points take
    // it from the first volume point instead of forming it again.
    locrec* same = shares_map(c) ? &volpoints[1] : nullptr;
    for (int i = 1; i <= d + 1 && i <= 4; ++i) {
        locvector& face = facepoints[i];
        if (face.count() != n) face.resize(n, n);
        for (int j = 1; j <= n; ++j) {
            locrec& p = face[j];
            p.bind(c);
            barypoint b;
            for (int k = 0, r = 0; k <= d; ++k)
                b.L[k] = k + 1 == i ? 0.0 : face_rule.points[j].L[r++];
            if (same)
                p.set_bpoint(b, *same, true);
            else
                p.set_bpoint(b);
            face_weights(p, face_rule.weights[j], i, d);
            p.eval_basis();
            p.side = static_cast<std::uint8_t>(i);
        }
    }
}

// The area-weighted outward normal of face i at a face point: minus the
// gradient of the face's barycentric coordinate, which has length
// |face| / (d |cell|) on a straight cell, times d and the point's measure
// factor (the map's local volume ratio); its length is the surface weight,
// with the sign of the rule's weight (a face rule of triangles may have a
// negative weight, whose normal the product turns inward).
void treeval::face_weights(locrec& p, double w, int face, int d)
{
    if (d < 1 || d > 3 || face < 1 || face > d + 1) return;
    const double* g = p.dLdX[face - 1];
    const double s = -w * d * std::fabs(p.factor);
    p.surface = {s * g[0], d >= 2 ? s * g[1] : 0.0, d >= 3 ? s * g[2] : 0.0};
    p.weight = std::copysign(fpmath::sqrt(p.surface.x * p.surface.x + p.surface.y * p.surface.y +
                                          p.surface.z * p.surface.z),
                             w);
}

// ---------------------------------------------------------------- basis tables

void treeval::basis_values(dvector& out, const tree* t)
{
    if (!point->basis_valid) point->eval_basis();
    const int a = t->dcoord[0], b = t->dcoord[1];
    if (a == 0) {
        copy_into(out, point->values, cell->nodes);
        return;
    }
    if (b != 0) {
        point->basis_derivatives(out, a, b);
        return;
    }
    copy_into(out, test_table(a, 0, true), cell->nodes);
}

// The table of test functions (or of their derivative along k): the second
// basis's when one is bound, else the cell's own (upwinded while upwinding
// is on, for k = 0, unless own_basis asks for the plain basis).
const dvector& treeval::test_table(int k, int l, bool own_basis)
{
    // A second basis is bound when the point carries its values: an error
    // basis may have as many functions as the cell has nodes (trierr3 on
    // tri3, linerr2 on lin2, teterr4 on tet4).
    if (!own_basis && point->secondnodes != 0) {
        if (l != 0) Thrower::internal_error("HIGH-ORDER BASIS");
        switch (k) {
        case 0:
            return point->second_values;
        case 1:
            return point->second_dx;
        case 2:
            return point->second_dy;
        case 3:
            return point->second_dz;
        default:
            Thrower::internal_error("Illegal Coord");
        }
    }
    if (!point->basis_valid) point->eval_basis();
    if (k == 0) return upwinding && !own_basis ? point->altvalues : point->values;
    if (l != 0) Thrower::internal_error("HIGH-ORDER BASIS");
    if (!point->gradients_valid) point->gradients();
    switch (k) {
    case 1:
        return point->dx;
    case 2:
        return point->dy;
    case 3:
        return point->dz;
    default:
        Thrower::internal_error("Illegal Coord");
    }
}

void treeval::test_values(dvector& out, int k, int l)
{
    const dvector& t = test_table(k, l, false);
    copy_into(out, t, t.length());
}

// ---------------------------------------------------------------- basis arrays

void treeval::eval_basis(dvector& out, const tree* t)
{
    set_scalar(out, 0.0);
    if (!t) return;
    ++depth;
    const tree* saved = node;
    node = t;
    switch (t->opclass) {
    case leafop:
        if (t->op == ops::febasis) {
            basis_values(out, t);
        } else if (t->op == ops::valop) {
            val_basis(out, t);
        } else {
            out[1] = eval_leaf(t);
        }
        break;
    case unop:
        eval_basis(out, t->child(1));
        if (out.length() == 1) {
            out[1] = eval_function(t, out[1]);
        } else if (t->op == ops::negateop) {
            for (int i = 1; i <= out.length(); ++i)
                out[i] = -out[i];
        } else if (t->op != ops::passive) {
            Thrower::internal_error("Illegal Unary Operator in Basis Array");
        }
        break;
    case binop:
        binop_basis(out, t->op, t, 0.0);
        break;
    case integrop:
        integral_basis(out, t);
        break;
    case vectorop:
        vector_basis(out, t);
        break;
    case weirdop:
        weird_basis(out, t);
        break;
    default:
        illegal_operator(t);
    }
    node = saved;
    --depth;
}

// VAL in a basis array: the record's vector dvar when the record belongs to
// this cell, else 0; without a derivative or component its scalar.
void treeval::val_basis(dvector& out, const tree* t)
{
    if (t->dcoord[0] == 0 && t->dvar == 0) {
        out[1] = val_value(t);
        return;
    }
    const int f = t->index;
    const fitrec* rec =
        formulation && f >= 1 && f <= formulation->fits.count() ? formulation->fits[f] : nullptr;
    if (rec && rec->cell == cell->cell && t->dvar >= 1 && t->dvar <= rec->values.length()) {
        const dvector& v = rec->values[t->dvar];
        copy_into(out, v, v.length());
    }
}

void treeval::weird_basis(dvector& out, const tree* t)
{
    switch (t->op) {
    case ops::ifthen: {
        branches *= 2;
        const double c = eval_scalar(t->child(3));
        if (c != 0.0 || std::isnan(c)) {
            eval_basis(out, t->child(1));
        } else {
            branches += 1;
            eval_basis(out, t->child(2));
        }
        break;
    }
    case ops::swageif:
    case ops::rampif: {
        const double s = eval_scalar(t->child(3));
        if (s <= -0.5)
            eval_basis(out, t->child(1));
        else if (s >= 0.5)
            eval_basis(out, t->child(2));
        else
            binop_basis(out, t->op, t, s);
        break;
    }
    case ops::sumop: {
        const double from = eval_scalar(t->child(1)), to = eval_scalar(t->child(2));
        trees::check_sum_terms(t, from, to);
        const int first = static_cast<int>(from);
        const int last = static_cast<int>(to);
        const int k = t->index;
        if (sumvars.length() < k) sumvars.resize(k, (k + 7) / 8 * 8);
        sumvars[k] = first;
        eval_basis(out, t->child(3));
        const int b = workv.reserve(1);
        for (int i = first + 1; i <= last; ++i) {
            sumvars[k] = i;
            dvector& w = workv[b + 1];
            eval_basis(w, t->child(3));
            combine_arrays(out, ops::addop, w, t, false);
        }
        workv.used = b;
        break;
    }
    case ops::evalop:
        out[1] = evalat(t);
        break;
    case ops::subdef: {
        eval_basis(out, t->child(1));
        const int k = t->index;
        if (sharedarrays.length() < k) sharedarrays.Resize(k, (k + 7) / 8 * 8);
        if (sharedvals.length() < k) sharedvals.resize(k, (k + 15) / 16 * 16);
        dvector& slot = sharedarrays[k];
        if (out.length() == 1) {
            sharedvals[k] = out[1];
            set_length(slot, 0);
        } else {
            copy_into(slot, out, out.length());
        }
        break;
    }
    case ops::subref: {
        const int k = t->index;
        if (k >= 1 && k <= sharedarrays.length() && sharedarrays[k].length() > 0)
            copy_into(out, sharedarrays[k], sharedarrays[k].length());
        else
            out[1] = k >= 1 && k <= sharedvals.length() ? sharedvals[k] : 0.0;
        break;
    }
    default:
        illegal_operator(t);
    }
}

// One element of a basis-array operation; division has the zero test of the
// arrays (an error, never the large stand-in of scalar evaluation).
double treeval::array_op(int op, double a, double b, double s, const tree* at)
{
    switch (op) {
    case ops::addop:
        return a + b;
    case ops::subop:
        return a - b;
    case ops::mulop:
        return a * b;
    case ops::divop:
        if (a == 0.0) return 0.0;
        if (std::fabs(b) < std::fabs(a) * 1e-300) divide_by_zero(at, a, b);
        return a / b;
    case ops::swageif:
    case ops::rampif:
        return (0.5 - s) * a + (s + 0.5) * b;
    default:
        illegal_operator(at);
    }
}

void treeval::divide_by_zero(const tree* at, double a, double b)
{
    TraceGuard tg("treeval::divide_by_zero");
    if (FILE* dbf = threadinfo::current()->dbf) {
        std::fprintf(dbf, "DIVIDE %g / %g : %g\n", std::fabs(a), std::fabs(b), 1e-300);
        std::fflush(dbf);
    }
    trees::node_error(at, "DIVIDE BY ZERO");
}

void treeval::binop_basis(dvector& out, int op, const tree* t, double s)
{
    eval_basis(out, t->child(1));
    const int b = workv.reserve(1);
    dvector& w = workv[b + 1];
    eval_basis(w, t->child(2));
    const int la = out.length(), lb = w.length();
    if (la == 1 && lb == 1) {
        if (op == ops::divop || op == ops::swageif || op == ops::rampif)
            out[1] = array_op(op, out[1], w[1], s, t);
        else
            out[1] = binop_scalar(op, out[1], w[1], t);
    } else if (la == 1 || lb == 1) {
        switch (op) {
        case ops::addop:
        case ops::subop:
        case ops::mulop:
        case ops::divop:
        case ops::swageif:
        case ops::rampif:
            break;
        default:
            illegal_operator(t);
        }
        if (la == 1) {
            const double a = out[1];
            set_length(out, lb);
            for (int i = 1; i <= lb; ++i)
                out[i] = array_op(op, a, w[i], s, t);
        } else {
            const double c = w[1];
            for (int i = 1; i <= la; ++i)
                out[i] = array_op(op, out[i], c, s, t);
        }
    } else {
        if (la == 0)
            set_zero(out, lb);
        else if (lb == 0)
            set_zero(w, la);
        else if (la != lb)
            size_mismatch(t, out, w);
        const int n = out.length();
        for (int i = 1; i <= n; ++i)
            out[i] = array_op(op, out[i], w[i], s, t);
    }
    workv.used = b;
}

// out op= b, element by element, a length-1 operand meeting every element;
// scalar_left: b is the left operand.
void treeval::combine_arrays(dvector& out, int op, const dvector& b, const tree* at,
                             bool scalar_left)
{
    const int la = out.length(), lb = b.length();
    if (la == 1 && lb > 1) {
        const double a = out[1];
        set_length(out, lb);
        for (int i = 1; i <= lb; ++i)
            out[i] = scalar_left ? array_op(op, b[i], a, 0.0, at) : array_op(op, a, b[i], 0.0, at);
        return;
    }
    if (lb == 1) {
        for (int i = 1; i <= la; ++i)
            out[i] = scalar_left ? array_op(op, b[1], out[i], 0.0, at)
                                 : array_op(op, out[i], b[1], 0.0, at);
        return;
    }
    if (la == 0)
        set_zero(out, lb);
    else if (la != lb)
        size_mismatch(at, out, b);
    for (int i = 1; i <= lb; ++i)
        out[i] =
            scalar_left ? array_op(op, b[i], out[i], 0.0, at) : array_op(op, out[i], b[i], 0.0, at);
}

// The array of component k (1..3) of a vector operand: a `vector` node's
// child, else the component of its evaluated (scalar-point) vector.
void treeval::component_basis(dvector& out, const tree* v, int k)
{
    if (v && v->op == ops::vector) {
        if (k <= v->arity)
            eval_basis(out, v->child(k));
        else
            set_scalar(out, 0.0);
        return;
    }
    dpoint3 p;
    eval_vector(p, v);
    set_scalar(out, k == 1 ? p.x : k == 2 ? p.y : p.z);
}

// Stretches length-1 arrays to n; false when another length differs from n.
static bool stretch(dvector& v, int n)
{
    if (v.length() == n) return true;
    if (v.length() != 1) return false;
    const double s = v[1];
    set_length(v, n);
    for (int i = 1; i <= n; ++i)
        v[i] = s;
    return true;
}

void treeval::vector_basis(dvector& out, const tree* t)
{
    const int dim = cell ? cell->dim : 0;
    const tree* v = t->child(1);
    dpoint3 a, c, nrm;
    switch (dim) {
    case 1: {
        switch (t->op) {
        case ops::vdot: {
            component_basis(out, v, 1);
            const int b = workv.reserve(1);
            dvector& w = workv[b + 1];
            component_basis(w, t->child(2), 1);
            if (out.length() != w.length() && out.length() != 1 && w.length() != 1)
                size_mismatch(t, out, w);
            combine_arrays(out, ops::mulop, w, t, false);
            workv.used = b;
            return;
        }
        case ops::vlength:
        case ops::vxcomp:
        case ops::vncomp:
            component_basis(out, v, 1);
            return;
        case ops::vlength2:
            component_basis(out, v, 1);
            for (int i = 1; i <= out.length(); ++i)
                out[i] *= out[i];
            return;
        default:
            illegal_operator(t);
        }
    }
    case 2:
    case 3: {
        switch (t->op) {
        case ops::vdot:
            eval_vector(a, v);
            eval_vector(c, t->child(2));
            set_scalar(out, a.x * c.x + a.y * c.y + (dim == 3 ? a.z * c.z : 0.0));
            return;
        case ops::vxcomp:
            component_basis(out, v, 1);
            return;
        case ops::vycomp:
            component_basis(out, v, 2);
            return;
        case ops::vzcomp:
            if (dim == 3) {
                component_basis(out, v, 3);
                return;
            }
            illegal_operator(t);
        case ops::vlength:
        case ops::vlength2:
        case ops::vncomp:
        case ops::vtcomp:
            break;
        default:
            illegal_operator(t);
        }
        if (!v || v->op != ops::vector) {
            if (dim == 2) treetrap(t, "A Vector Value is required.");
            illegal_operator(t);
        }
        const int b = workv.reserve(2);
        dvector& Y = workv[b + 1];
        dvector& Z = workv[b + 2];
        component_basis(out, v, 1);
        component_basis(Y, v, 2);
        if (dim == 3)
            component_basis(Z, v, 3);
        else
            set_scalar(Z, 0.0);
        int n = out.length();
        if (Y.length() > n) n = Y.length();
        if (Z.length() > n) n = Z.length();
        if (!stretch(out, n) || !stretch(Y, n)) {
            if (dim == 2) size_mismatch(t, out, Y);
            size_mismatch_test(t, out.length() != n ? out : Y, n);
        }
        if (!stretch(Z, n)) size_mismatch_test(t, Z, n);
        if (t->op == ops::vncomp || t->op == ops::vtcomp) {
            if (!boundary_normal(nrm)) treetrap(t, "NORMAL must be Evaluated on a Boundary.");
        }
        for (int i = 1; i <= n; ++i) {
            const double x = out[i], y = Y[i], z = Z[i];
            switch (t->op) {
            case ops::vlength:
                out[i] = fpmath::sqrt(x * x + y * y + z * z);
                break;
            case ops::vlength2:
                out[i] = x * x + y * y + z * z;
                break;
            case ops::vncomp:
                out[i] = x * nrm.x + y * nrm.y + z * nrm.z;
                break;
            default: {
                if (dim == 2) {
                    out[i] = y * nrm.x - x * nrm.y;
                } else {
                    const double s = x * nrm.x + y * nrm.y + z * nrm.z;
                    const double tx = x - s * nrm.x, ty = y - s * nrm.y, tz = z - s * nrm.z;
                    out[i] = fpmath::sqrt(tx * tx + ty * ty + tz * tz);
                }
            }
            }
        }
        workv.used = b;
        return;
    }
    default:
        Thrower::internal_error("Illegal");
    }
}

// The weight of a face point chosen by a surface integral's first coordinate
// tag: none the surface weight, 1..3 that component of the weighted normal.
static double face_weight(const locrec& p, int tag)
{
    switch (tag) {
    case 0:
        return p.weight;
    case 1:
        return p.surface.x;
    case 2:
        return p.surface.y;
    case 3:
        return p.surface.z;
    default:
        return 0.0;
    }
}

void treeval::integral_basis(dvector& out, const tree* t)
{
    set_zero(out, cell->nodes);
    const int b = workv.reserve(1);
    if (t->op == ops::integral) {
        if (!regionset || regionset->test(cell->region)) {
            for (int i = 1; i <= npoints; ++i) {
                point = &volpoints[i];
                pointno = static_cast<std::uint8_t>(i);
                dvector& w = workv[b + 1];
                eval_basis(w, t->child(1));
                add_weighted(out, w, point->weight, t);
            }
        }
    } else if (t->op == ops::bintegral) {
        const int f = t->index;
        const fitrec* rec = formulation && f >= 1 && f <= formulation->fits.count()
                                ? formulation->fits[f]
                                : nullptr;
        const compmesh* mesh = problem ? problem->mesh : nullptr;
        if (rec && mesh && (rec->regions.count() == 0 || rec->regions.test(cell->region))) {
            const int faces = cell->dim + 1;
            for (int k = 1; k <= faces; ++k) {
                const int code = mesh->faceids(cell->cell, k);
                if (code <= 0 || !(rec->bounds1.test(code) || rec->bounds2.test(code))) continue;
                const double half = rec->halved.test(code) ? 0.5 : 1.0;
                for (int j = 1; j <= facepoints[k].count(); ++j) {
                    point = &facepoints[k][j];
                    dvector& w = workv[b + 1];
                    eval_basis(w, t->child(1));
                    add_weighted(out, w, half * face_weight(*point, t->dcoord[0]), t);
                }
            }
        }
    } else {
        illegal_operator(t);
    }
    workv.used = b;
}

// out += s w: a length-1 w on every element, else element by element.
void treeval::add_weighted(dvector& out, const dvector& w, double s, const tree* at)
{
    const int n = out.length();
    if (w.length() == 1) {
        const double v = s * w[1];
        for (int i = 1; i <= n; ++i)
            out[i] += v;
        return;
    }
    if (w.length() != n) size_mismatch(at, out, w);
    for (int i = 1; i <= n; ++i)
        out[i] += s * w[i];
}

void treeval::basis_term(dvector& out, const tree* t, const bitvector* regions)
{
    const bitvector* saved = regionset;
    regionset = regions;
    eval_basis(out, t);
    regionset = saved;
}

// ---------------------------------------------------------------- Galerkin vectors

// Sum or difference of two arrays into out (the left operand), in operand
// order; a length-0 left operand takes the right one's values.
void treeval::sum_arrays(dvector& out, const dvector& b, bool subtract, const tree* at)
{
    const int la = out.length(), lb = b.length();
    const double sign = subtract ? -1.0 : 1.0;
    if (la == 1 && lb == 1) {
        out[1] += sign * b[1];
    } else if (la == 1) {
        const double a = out[1];
        set_length(out, lb);
        for (int i = 1; i <= lb; ++i)
            out[i] = a + sign * b[i];
    } else if (lb == 1) {
        for (int i = 1; i <= la; ++i)
            out[i] += sign * b[1];
    } else if (la == 0) {
        copy_into(out, b, lb);
    } else {
        if (la != lb) size_mismatch(at, out, b);
        for (int i = 1; i <= la; ++i)
            out[i] += sign * b[i];
    }
}

void treeval::galerkin_term(dvector& out, const tree* t)
{
    if (is_constant(t)) {
        set_scalar(out, constant_of(t));
        return;
    }
    switch (t->op) {
    case ops::negateop:
    case ops::passive:
    case ops::square:
        galerkin_term(out, t->child(1));
        for (int i = 1; i <= out.length(); ++i)
            out[i] = t->op == ops::negateop ? -out[i]
                     : t->op == ops::square ? out[i] * out[i]
                                            : out[i];
        return;
    case ops::addop:
    case ops::subop: {
        galerkin_term(out, t->child(1));
        const int b = workv.reserve(1);
        dvector& w = workv[b + 1];
        galerkin_term(w, t->child(2));
        sum_arrays(out, w, t->op == ops::subop, t);
        workv.used = b;
        return;
    }
    case ops::integral: {
        double v;
        if (reused && reused_next < reused->size()) {
            v = (*reused)[reused_next++];
        } else {
            v = eval_flat(t->child(1));
            if (kept) kept->push_back(v);
        }
        const dvector& test = test_table(t->dcoord[0], t->dcoord[1], false);
        const int n = test.length();
        set_length(out, n);
        for (int i = 1; i <= n; ++i)
            out[i] = v * test[i];
        return;
    }
    default:
        illegal_operator(t);
    }
}

void treeval::keep_coefficients(std::vector<double>* into)
{
    kept = into;
}

void treeval::reuse_coefficients(const std::vector<double>* from)
{
    reused = from && !from->empty() ? from : nullptr;
}

void treeval::give_coefficients(const double* values, const std::int16_t* index, int count,
                                int stride)
{
    given = values && index && count > 0 ? values : nullptr;
    given_index = index;
    given_count = count;
    given_stride = stride;
}

namespace {

// A Galerkin term as steps on a stack of arrays over the test functions, in
// the order galerkin_term evaluates its nodes: an integral pushes its
// coefficient times its test table, a constant pushes itself, and the
// operators act on the top (a sum or difference on the two top arrays).
struct galerkinstep
{
    enum kind : std::uint8_t { integral, constant, negate, square, add, subtract };
    const tree* node;
    kind code;
};
constexpr int max_steps = 32;
constexpr int max_depth = 8;

// The steps of term t after the count there, and the stack's greatest depth;
// false for a term of another node, or of too many steps or too deep.
bool galerkin_steps(const tree* t, galerkinstep* steps, int& count, int depth, int& deepest)
{
    if (count >= max_steps || depth > max_depth) return false;
    deepest = std::max(deepest, depth);
    if (is_constant(t)) {
        steps[count++] = {t, galerkinstep::constant};
        return true;
    }
    switch (t->op) {
    case ops::passive:
        return galerkin_steps(t->child(1), steps, count, depth, deepest);
    case ops::negateop:
    case ops::square:
        if (!galerkin_steps(t->child(1), steps, count, depth, deepest) || count >= max_steps)
            return false;
        steps[count++] = {t, t->op == ops::negateop ? galerkinstep::negate : galerkinstep::square};
        return true;
    case ops::addop:
    case ops::subop:
        if (!galerkin_steps(t->child(1), steps, count, depth, deepest) ||
            !galerkin_steps(t->child(2), steps, count, depth + 1, deepest) || count >= max_steps)
            return false;
        steps[count++] = {t, t->op == ops::addop ? galerkinstep::add : galerkinstep::subtract};
        return true;
    case ops::integral:
        steps[count++] = {t, galerkinstep::integral};
        return true;
    default:
        return false;
    }
}

} // namespace

// The term's steps (galerkin_steps) run at each point on arrays of their
// own, each step a loop over the test functions, the result added into out
// by the point's weight: every entry takes the operations that
// galerkin_term and add_weighted give it, in their order, so out has their
// bits. False (nothing done) for a term of another shape or tables whose
// length is not the term's.
bool treeval::stepped_galerkin(dvector& out, const tree* t)
{
    galerkinstep steps[max_steps];
    int count = 0, deepest = 0;
    const int n = out.length();
    if (npoints == 0 || n < 1 || n > basis::max_nodes ||
        !galerkin_steps(t, steps, count, 1, deepest))
        return false;
    point = &volpoints[1];
    bool any = false;
    for (int k = 0; k < count; ++k)
        if (steps[k].code == galerkinstep::integral) {
            const tree* in = steps[k].node;
            if (test_table(in->dcoord[0], in->dcoord[1], false).length() != n) return false;
            any = true;
        }
    // A term of constants alone is one value broadcast: the general path.
    if (!any) return false;
    double stack[max_depth + 1][basis::max_nodes];
    double* o = out.store() + 1;
    for (int q = 1; q <= npoints; ++q) {
        point = &volpoints[q];
        pointno = static_cast<std::uint8_t>(q);
        int top = 0, j = 0;
        const double* known =
            given ? given + static_cast<std::size_t>(q - 1) * given_stride : nullptr;
        for (int k = 0; k < count; ++k) {
            const galerkinstep& st = steps[k];
            switch (st.code) {
            case galerkinstep::integral: {
                double v;
                const int at = known && j < given_count ? given_index[j] : -1;
                ++j;
                if (reused && reused_next < reused->size()) {
                    v = (*reused)[reused_next++];
                } else if (at >= 0) {
                    v = known[at];
                    if (kept) kept->push_back(v);
                } else {
                    v = eval_flat(st.node->child(1));
                    if (kept) kept->push_back(v);
                }
                const dvector& test = test_table(st.node->dcoord[0], st.node->dcoord[1], false);
                if (test.length() != n) size_mismatch(t, out, test);
                const double* tv = test.store() + 1;
                double* s = stack[top++];
                for (int i = 0; i < n; ++i)
                    s[i] = v * tv[i];
                break;
            }
            case galerkinstep::constant: {
                const double c = constant_of(st.node);
                double* s = stack[top++];
                for (int i = 0; i < n; ++i)
                    s[i] = c;
                break;
            }
            case galerkinstep::negate: {
                double* s = stack[top - 1];
                for (int i = 0; i < n; ++i)
                    s[i] = -s[i];
                break;
            }
            case galerkinstep::square: {
                double* s = stack[top - 1];
                for (int i = 0; i < n; ++i)
                    s[i] = s[i] * s[i];
                break;
            }
            case galerkinstep::add:
            case galerkinstep::subtract: {
                const double sign = st.code == galerkinstep::subtract ? -1.0 : 1.0;
                double* a = stack[top - 2];
                const double* b = stack[top - 1];
                for (int i = 0; i < n; ++i)
                    a[i] += sign * b[i];
                --top;
                break;
            }
            }
        }
        const double weight = point->weight;
        const double* w = stack[0];
        for (int i = 0; i < n; ++i)
            o[i] += weight * w[i];
    }
    return true;
}

namespace {

// One integral of a Galerkin term linear in the solution: a number, the
// variable's leaf it multiplies and the integral's test table.
struct linearterm
{
    double scale;
    const tree* leaf;
    int test;
};

// Whether t is a number; its value into value.
bool number_of(const tree* t, double& value)
{
    if (!t || (t->op != ops::realval && t->op != ops::realzero)) return false;
    value = t->op == ops::realval ? t->slot[0].real : 0.0;
    return true;
}

// The coefficient t of an integral of test table `test`, times scale, as a
// sum of numbers times first derivatives (or values) of variables of the
// current solution, each a term after the count there; false for any other
// shape (a constant alone, a product of two variables, a coefficient of the
// place) or more than max terms.
bool linear_parts(const tree* t, double scale, int test, linearterm* terms, int& count, int max)
{
    if (!t) return false;
    double number = 0.0;
    switch (t->op) {
    case ops::realzero:
        return true;
    case ops::varble:
        if (t->slot[0].word != 0 || t->dcoord[0] > 3 || t->dcoord[1] != 0 || t->dcoord[2] != 0 ||
            count == max)
            return false;
        terms[count++] = {scale, t, test};
        return true;
    case ops::negateop:
        return linear_parts(t->child(1), -scale, test, terms, count, max);
    case ops::passive:
        return linear_parts(t->child(1), scale, test, terms, count, max);
    case ops::addop:
    case ops::subop:
        return linear_parts(t->child(1), scale, test, terms, count, max) &&
               linear_parts(t->child(2), t->op == ops::subop ? -scale : scale, test, terms, count,
                            max);
    case ops::mulop:
        if (number_of(t->child(1), number))
            return linear_parts(t->child(2), scale * number, test, terms, count, max);
        if (number_of(t->child(2), number))
            return linear_parts(t->child(1), scale * number, test, terms, count, max);
        return false;
    default:
        return false;
    }
}

// A Galerkin term as a signed sum of integrals whose coefficients are such
// sums (linear_parts); false for any other shape.
bool linear_terms(const tree* t, double sign, linearterm* terms, int& count, int max)
{
    if (!t) return false;
    switch (t->op) {
    case ops::realzero:
        return true;
    case ops::negateop:
        return linear_terms(t->child(1), -sign, terms, count, max);
    case ops::passive:
        return linear_terms(t->child(1), sign, terms, count, max);
    case ops::addop:
    case ops::subop:
        return linear_terms(t->child(1), sign, terms, count, max) &&
               linear_terms(t->child(2), t->op == ops::subop ? -sign : sign, terms, count, max);
    case ops::integral:
        if (t->dcoord[0] > 3 || t->dcoord[1] != 0) return false;
        return linear_parts(t->child(1), sign, t->dcoord[0], terms, count, max);
    default:
        return false;
    }
}

} // namespace

// The Galerkin vector of a term linear in the solution with constant
// numbers (a constant times grad.grad, a mass term) on a straight
// tetrahedron of a quadratic or cubic basis: the term's matrix, taken as
// reference_jacobian takes it from the rule's products of reference tables,
// times the cell's nodal values, with no pass over the points. The sums are
// those of the points' loop taken in another order: the entries agree to
// rounding. False, with out untouched, for any other term or cell, and while
// coefficients are kept, reused or given.
bool treeval::reference_galerkin(dvector& out, const tree* t)
{
    constexpr int d = 3, tables = d + 1, max_terms = 24, max_fields = 4;
    const int n = out.length();
    if (npoints == 0 || !problem || !cell || cell->dim != d || volume_rule.dimension != d ||
        upwinding != 0 || second_bound != 0 || kept || reused || given ||
        straight_cell != cell->cell || volpoints[1].ws != cell || n != cell->nodes ||
        n > basis::max_nodes || basis_order[cell->basis] < 2)
        return false;
    linearterm terms[max_terms];
    int count = 0;
    if (!linear_terms(t, 1.0, terms, count, max_terms) || count == 0) return false;
    const locrec& first = volpoints[1];
    if (first.secondnodes != 0 || first.values.length() < n || first.refgrads.rows() < d ||
        first.refgrads.cols() < n)
        return false;
    // The weights of the reference tables for each field met, as
    // reference_jacobian forms them.
    const auto along = [&first](int a, int e) {
        if (e == 0) return a == 0 ? 1.0 : 0.0;
        return a == 0 ? 0.0 : first.dLdX[a - 1][e - 1];
    };
    const dvector* fields[max_fields];
    double c[max_fields][tables][tables] = {};
    int nfields = 0;
    const std::int32_t* node = cell->nodenums.store();
    for (int k = 0; k < count; ++k) {
        const tree* leaf = terms[k].leaf;
        const int v = leaf->index;
        if (v < 1 || v > problem->variables.count() || problem->variables[v]->global != 0)
            return false;
        // A variable inactive in the cell's region reads 0 there.
        if (v <= problem->activity.length()) {
            const bvector& active = problem->activity[v];
            if (cell->region >= 1 && cell->region <= active.length() && active[cell->region] == 0)
                return false;
        }
        const dvector* field = solution && v <= solution->length() ? &(*solution)[v] : nullptr;
        if (!field || field->length() == 0) return false;
        int f = 0;
        while (f < nfields && fields[f] != field)
            ++f;
        if (f == nfields) {
            if (nfields == max_fields) return false;
            for (int j = 1; j <= n; ++j)
                if (node[j] < 0 || node[j] > field->length()) return false;
            fields[nfields++] = field;
        }
        for (int a = 0; a < tables; ++a)
            for (int b = 0; b < tables; ++b)
                c[f][a][b] += terms[k].scale * along(a, terms[k].test) * along(b, leaf->dcoord[0]);
    }
    const refproducts& r = reference_products(d, n, n);
    const double w = std::fabs(first.factor);
    const std::size_t block = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    double* o = out.store() + 1;
    for (int f = 0; f < nfields; ++f) {
        double u[basis::max_nodes];
        const double* values = fields[f]->store();
        for (int j = 1; j <= n; ++j)
            u[j - 1] = values[node[j]];
        for (int a = 0; a < tables; ++a)
            for (int b = 0; b < tables; ++b) {
                if (c[f][a][b] == 0.0) continue;
                const double s = w * c[f][a][b];
                const double* src =
                    r.blocks.data() + static_cast<std::size_t>(a * tables + b) * block;
                for (int i = 0; i < n; ++i) {
                    const double* row = src + static_cast<std::size_t>(i) * n;
                    double y = 0.0;
                    for (int j = 0; j < n; ++j)
                        y += row[j] * u[j];
                    o[i] += s * y;
                }
            }
    }
    point = &volpoints[1];
    pointno = 1;
    return true;
}

void treeval::volume_galerkin(dvector& out, const tree* t)
{
    root = t;
    workv.used = 0;
    reused_next = 0;
    if (kept) {
        kept->clear();
        kept_draws = draws;
    }
    set_zero(out, nbasis);
    const int b = workv.reserve(1);
    if (!reference_galerkin(out, t) && !stepped_galerkin(out, t))
        for (int i = 1; i <= npoints; ++i) {
            point = &volpoints[i];
            pointno = static_cast<std::uint8_t>(i);
            dvector& w = workv[b + 1];
            galerkin_term(w, t);
            add_weighted(out, w, point->weight, t);
        }
    workv.used = b;
    if (kept && draws != kept_draws) kept->clear();
    if (reused && reused_next != reused->size())
        Thrower::internal_error("Galerkin coefficients reused for another term");
    root = nullptr;
}

double treeval::surface_term(const tree* t)
{
    if (is_constant(t)) return constant_of(t);
    switch (t->op) {
    case ops::negateop:
        return -surface_term(t->child(1));
    case ops::passive:
        return surface_term(t->child(1));
    case ops::addop:
        return surface_term(t->child(1)) + surface_term(t->child(2));
    case ops::subop:
        return surface_term(t->child(1)) - surface_term(t->child(2));
    case ops::bintegral:
        return eval_flat(t->child(1)) * face_weight(*point, t->dcoord[0]);
    default:
        illegal_operator(t);
    }
}

void treeval::surface_galerkin(dvector& out, const tree* t, int face)
{
    root = t;
    workv.used = 0;
    const int n = cell->nodes;
    set_zero(out, n);
    if (face < 1 || face > 4) return;
    for (int j = 1; j <= facepoints[face].count(); ++j) {
        point = &facepoints[face][j];
        const double s = surface_term(t);
        if (!point->basis_valid) point->eval_basis();
        for (int i = 1; i <= n; ++i)
            out[i] += s * point->values[i];
    }
    root = nullptr;
}

// ---------------------------------------------------------------- Jacobian matrices

void treeval::outer_product(dmatrix& m, const dvector& a, const dvector& b)
{
    const int r = b.length(), c = a.length();
    if (m.rows() != r || m.cols() != c) m.Resize(r, c, 0);
    const double* pa = a.store();
    for (int i = 1; i <= r; ++i) {
        const double bi = b[i];
        double* row = &m(i, 1) - 1;
        int j = 1;
        for (; j + 3 <= c; j += 4) {
            row[j] = bi * pa[j];
            row[j + 1] = bi * pa[j + 1];
            row[j + 2] = bi * pa[j + 2];
            row[j + 3] = bi * pa[j + 3];
        }
        for (; j <= c; ++j)
            row[j] = bi * pa[j];
    }
}

// m op= other: equal shapes element by element, a 1 x 1 operand on every
// element.
static void sum_matrices(dmatrix& m, const dmatrix& o, bool subtract)
{
    const double sign = subtract ? -1.0 : 1.0;
    if (o.rows() == m.rows() && o.cols() == m.cols()) {
        for (int i = 1; i <= m.rows(); ++i)
            for (int j = 1; j <= m.cols(); ++j)
                m(i, j) += sign * o(i, j);
        return;
    }
    if (o.rows() == 1 && o.cols() == 1) {
        const double s = sign * o(1, 1);
        for (int i = 1; i <= m.rows(); ++i)
            for (int j = 1; j <= m.cols(); ++j)
                m(i, j) += s;
        return;
    }
    if (m.rows() == 1 && m.cols() == 1) {
        const double s = m(1, 1);
        m.Resize(o.rows(), o.cols(), 0);
        for (int i = 1; i <= m.rows(); ++i)
            for (int j = 1; j <= m.cols(); ++j)
                m(i, j) = s + sign * o(i, j);
        return;
    }
    Thrower::internal_error("Jacobian term matrices of different shapes");
}

void treeval::jacobian_term(dmatrix& m, const tree* t)
{
    if (is_constant(t)) {
        if (m.rows() != 1 || m.cols() != 1) m.Resize(1, 1, 0);
        m(1, 1) = constant_of(t);
        return;
    }
    switch (t->op) {
    case ops::negateop:
    case ops::passive:
        jacobian_term(m, t->child(1));
        if (t->op == ops::negateop)
            for (int i = 1; i <= m.rows(); ++i)
                for (int j = 1; j <= m.cols(); ++j)
                    m(i, j) = -m(i, j);
        return;
    case ops::addop:
    case ops::subop: {
        jacobian_term(m, t->child(1));
        const int b = workm.reserve(1);
        dmatrix& o = workm[b + 1];
        jacobian_term(o, t->child(2));
        sum_matrices(m, o, t->op == ops::subop);
        workm.used = b;
        return;
    }
    case ops::integral: {
        const int b = workv.reserve(1);
        dvector& a = workv[b + 1];
        eval_basis(a, t->child(1));
        outer_product(m, a, test_table(t->dcoord[0], t->dcoord[1], false));
        workv.used = b;
        return;
    }
    case ops::bintegral:
        if (m.rows() != 1 || m.cols() != 1) m.Resize(1, 1, 0);
        m(1, 1) = 0.0;
        return;
    default:
        illegal_operator(t);
    }
}

// Whether the basis array of t is always one value: t names no basis table,
// no field array and nothing whose basis array has a length of its own.
bool treeval::scalar_array(const tree* t)
{
    if (!t) return true;
    switch (t->opclass) {
    case leafop:
        if (t->op == ops::febasis) return false;
        return t->op != ops::valop || (t->dcoord[0] == 0 && t->dvar == 0);
    case unop:
        return scalar_array(t->child(1));
    case binop:
        return scalar_array(t->child(1)) && scalar_array(t->child(2));
    case weirdop:
        switch (t->op) {
        case ops::ifthen:
        case ops::swageif:
        case ops::rampif:
            return scalar_array(t->child(1)) && scalar_array(t->child(2)) &&
                   scalar_array(t->child(3));
        case ops::sumop:
            return scalar_array(t->child(3));
        case ops::evalop:
            return true;
        case ops::subdef:
        case ops::subref: // its definition
            return t->child(1) != nullptr && scalar_array(t->child(1));
        default:
            return false;
        }
    default:
        return false;
    }
}

// The terms of the integrand t of an integral: sums split into terms, scalar
// factors and signs collected on the way down to one basis table of first
// derivatives (or values) per term; `term` carries the test table and what
// was met above t. False for any other shape.
bool treeval::product_factor(const tree* t, productterm term, productterm* terms, int& count)
{
    if (!t) return false;
    switch (t->op) {
    case ops::febasis:
        if (t->dcoord[1] != 0 || t->dcoord[0] > 3 || count == max_product_terms) return false;
        term.basis = t->dcoord[0];
        terms[count++] = term;
        return true;
    case ops::negateop:
        term.negative = !term.negative;
        return product_factor(t->child(1), term, terms, count);
    case ops::passive:
        return product_factor(t->child(1), term, terms, count);
    case ops::addop:
    case ops::subop:
        if (!product_factor(t->child(1), term, terms, count)) return false;
        if (t->op == ops::subop) term.negative = !term.negative;
        return product_factor(t->child(2), term, terms, count);
    case ops::mulop: {
        const bool left = scalar_array(t->child(1));
        const bool right = scalar_array(t->child(2));
        if (left == right) return false;
        if (left) {
            if (term.nfactors == productterm::max_factors) return false;
            term.factors[term.nfactors++] = t->child(1);
            return product_factor(t->child(2), term, terms, count);
        }
        const int first = count;
        if (!product_factor(t->child(1), term, terms, count)) return false;
        for (int k = first; k < count; ++k) {
            if (terms[k].nfactors == productterm::max_factors) return false;
            terms[k].factors[terms[k].nfactors++] = t->child(2);
        }
        return true;
    }
    default:
        return false;
    }
}

// A Jacobian tree as a signed sum of product terms, in evaluation order;
// false for any other shape. Zero constants and surface integrals add nothing
// to a volume Jacobian.
bool treeval::product_terms(const tree* t, bool negative, productterm* terms, int& count)
{
    if (!t) return false;
    switch (t->op) {
    case ops::realzero:
    case ops::bintegral:
        return true;
    case ops::negateop:
        return product_terms(t->child(1), !negative, terms, count);
    case ops::passive:
        return product_terms(t->child(1), negative, terms, count);
    case ops::addop:
    case ops::subop:
        return product_terms(t->child(1), negative, terms, count) &&
               product_terms(t->child(2), t->op == ops::subop ? !negative : negative, terms, count);
    case ops::integral: {
        if (t->dcoord[1] != 0 || t->dcoord[0] > 3) return false;
        productterm term;
        term.nfactors = 0;
        term.test = t->dcoord[0];
        term.basis = 0;
        term.negative = negative;
        return product_factor(t->child(1), term, terms, count);
    }
    default:
        return false;
    }
}

// The volume Jacobian of a sum of product terms: per point each term's factors
// are evaluated once and its test and basis tables are added as one scaled
// outer product. Derivative tables of a linear basis on a straight cell are
// the same at every point: their terms sum the weighted factors over the
// points and add one outer product. False, with m zero and the points left to
// the general loop, when the tree has another shape or a table or factor has
// an unexpected length.
// The plan of t: found in its slot or one of the seven after it, else made in
// the first free one of them (or in its own slot when none is free). A
// system's blocks are several trees a cell, each met again in every cell:
// with one slot a tree, two of them sharing it made both plans anew at each
// cell.
const treeval::productplan& treeval::product_plan(const tree* t)
{
    const auto address = reinterpret_cast<std::uintptr_t>(t);
    const unsigned home = static_cast<unsigned>((address >> 4) * 0x9E3779B97F4A7C15ull >> 59);
    productplan* plan = &plans[home];
    for (unsigned k = 0; k < 8; ++k) {
        productplan& at = plans[(home + k) % plan_slots];
        if (at.root == t) return at;
        if (!at.root) {
            plan = &at;
            break;
        }
    }
    plan->root = t;
    plan->count = 0;
    if (!product_terms(t, false, plan->terms, plan->count) || plan->count == 0) plan->count = -1;
    return *plan;
}

bool treeval::product_jacobian(dmatrix& m, const tree* t)
{
    const productplan& plan = product_plan(t);
    const productterm* terms = plan.terms;
    const int count = plan.count;
    if (count <= 0) return false;
    const int rows = nbasis, cols = cell->nodes;
    bool fold = npoints > 0 && basis_order[cell->basis] == 1 && basis_order[cell->cellbasis] == 1 &&
                volpoints[1].secondnodes == 0;
    for (int k = 0; k < count && fold; ++k)
        fold = terms[k].test != 0 && terms[k].basis != 0;
    if (!fold && reference_jacobian(m, terms, count)) return true;
    double sums[max_product_terms] = {};
    // A point's terms are added together (their tables are the point's own
    // and stay put while the factors are evaluated).
    double scales[max_product_terms];
    const double* tests[max_product_terms];
    const double* bases[max_product_terms];
    const int b = workv.reserve(1);
    for (int i = 1; i <= npoints; ++i) {
        point = &volpoints[i];
        pointno = static_cast<std::uint8_t>(i);
        const double w = point->weight;
        // Folded terms need their tables at the first point only.
        const bool tables = !fold || i == 1;
        for (int k = 0; k < count; ++k) {
            const productterm& term = terms[k];
            bool fits = true;
            if (tables) {
                const dvector& test = test_table(term.test, 0, false);
                const dvector& base = test_table(term.basis, 0, true);
                fits = test.length() == rows && base.length() == cols;
                tests[k] = test.store();
                bases[k] = base.store();
            }
            double s = term.negative ? -w : w;
            for (int f = 0; f < term.nfactors && fits; ++f) {
                // A number (a system's coefficients, as a rule) is its value.
                if (term.factors[f]->op == ops::realval) {
                    s *= term.factors[f]->slot[0].real;
                    continue;
                }
                dvector& v = workv[b + 1];
                eval_basis(v, term.factors[f]);
                fits = v.length() == 1;
                s *= v[1];
            }
            if (!fits) {
                shape_zero(m, rows, cols);
                workv.used = b;
                return false;
            }
            if (fold)
                sums[k] += s;
            else
                scales[k] = s;
        }
        if (!fold) integralkernels::add_outers(m.row(1), rows, cols, count, scales, tests, bases);
    }
    if (fold) {
        point = &volpoints[1];
        for (int k = 0; k < count; ++k) {
            const dvector& test = test_table(terms[k].test, 0, false);
            const dvector& base = test_table(terms[k].basis, 0, true);
            integralkernels::add_outer(m.row(1), rows, cols, sums[k], test.store(), base.store());
        }
    }
    workv.used = b;
    return true;
}

// The products of the reference tables of the volume rule for the bases
// bound (the test functions' rows from the second basis where the points hold
// one), made once for the rule and bases.
const treeval::refproducts& treeval::reference_products(int d, int rows, int cols)
{
    const int test = second_bound != 0 ? second_bound : cell->basis;
    for (const refproducts& r : products)
        if (r.dimension == volume_rule.dimension && r.points == npoints && r.test_basis == test &&
            r.basis == cell->basis && r.rows == rows && r.cols == cols)
            return r;
    refproducts& r = products[next_products];
    next_products = (next_products + 1) % product_slots;
    const int tables = d + 1;
    const std::size_t block = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    r.blocks.assign(block * static_cast<std::size_t>(tables * tables), 0.0);
    for (int q = 1; q <= npoints; ++q) {
        locrec& p = volpoints[q];
        if (!p.basis_valid) p.eval_basis();
        const bool second = p.secondnodes != 0;
        const dvector& tv = second ? p.second_values : p.values;
        const dmatrix& tg = second ? p.second_refgrads : p.refgrads;
        const double w = volume_rule.weights[q];
        for (int a = 0; a < tables; ++a)
            for (int b = 0; b < tables; ++b) {
                double* out = r.blocks.data() + static_cast<std::size_t>(a * tables + b) * block;
                for (int i = 1; i <= rows; ++i) {
                    const double ti = w * (a == 0 ? tv[i] : tg(a, i));
                    for (int j = 1; j <= cols; ++j)
                        out[(i - 1) * cols + j - 1] +=
                            ti * (b == 0 ? p.values[j] : p.refgrads(b, j));
                }
            }
    }
    r.dimension = volume_rule.dimension;
    r.points = npoints;
    r.test_basis = test;
    r.basis = cell->basis;
    r.rows = rows;
    r.cols = cols;
    return r;
}

// The volume Jacobian of product terms with constant factors on a straight
// tetrahedron, whose map is the same at every point: each physical
// derivative is a sum of reference ones with the map's weights, so the
// matrix is the rule's products of reference tables (the same for every
// cell) weighted by the map, with no pass over the points. The sums are those
// of the points' loop taken in another order: the entries agree to rounding.
// False, with m untouched, where a term's factor varies or the cell is not
// such a tetrahedron.
bool treeval::reference_jacobian(dmatrix& m, const productterm* terms, int count)
{
    const int d = 3;
    if (npoints == 0 || cell->dim != d || volume_rule.dimension != d || upwinding != 0 ||
        straight_cell != cell->cell || volpoints[1].ws != cell)
        return false;
    const locrec& first = volpoints[1];
    const int rows = nbasis, cols = cell->nodes;
    const bool second = first.secondnodes != 0;
    const dmatrix& tg = second ? first.second_refgrads : first.refgrads;
    if ((second ? first.secondnodes : cols) != rows || first.values.length() < cols ||
        first.refgrads.rows() < d || first.refgrads.cols() < cols || tg.rows() < d ||
        tg.cols() < rows)
        return false;
    // The weight of reference table a of the test functions (0 the value)
    // for a physical derivative e (0 the value): dL_a/dx_e.
    const auto along = [&first](int a, int e) {
        if (e == 0) return a == 0 ? 1.0 : 0.0;
        return a == 0 ? 0.0 : first.dLdX[a - 1][e - 1];
    };
    constexpr int tables = d + 1;
    double c[tables][tables] = {};
    for (int k = 0; k < count; ++k) {
        const productterm& term = terms[k];
        double s = term.negative ? -1.0 : 1.0;
        for (int f = 0; f < term.nfactors; ++f) {
            if (!is_constant(term.factors[f])) return false;
            s *= constant_of(term.factors[f]);
        }
        for (int a = 0; a < tables; ++a)
            for (int b = 0; b < tables; ++b)
                c[a][b] += s * along(a, term.test) * along(b, term.basis);
    }
    const refproducts& r = reference_products(d, rows, cols);
    const double w = std::fabs(first.factor);
    const std::size_t block = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    for (int a = 0; a < tables; ++a)
        for (int b = 0; b < tables; ++b) {
            if (c[a][b] == 0.0) continue;
            const double s = w * c[a][b];
            const double* src = r.blocks.data() + static_cast<std::size_t>(a * tables + b) * block;
            for (int i = 1; i <= rows; ++i) {
                double* dst = &m(i, 1);
                const double* row = src + static_cast<std::size_t>(i - 1) * cols;
                for (int j = 0; j < cols; ++j)
                    dst[j] += s * row[j];
            }
        }
    point = &volpoints[1];
    pointno = 1;
    return true;
}

void treeval::volume_jacobian(dmatrix& m, const tree* t)
{
    root = t;
    workv.used = 0;
    workm.used = 0;
    const int rows = nbasis, cols = cell->nodes;
    shape_zero(m, rows, cols);
    if (t->op == ops::realzero || product_jacobian(m, t)) {
        root = nullptr;
        return;
    }
    const int b = workm.reserve(1);
    for (int i = 1; i <= npoints; ++i) {
        point = &volpoints[i];
        pointno = static_cast<std::uint8_t>(i);
        dmatrix& T = workm[b + 1];
        jacobian_term(T, t);
        const double w = point->weight;
        if (T.cols() == cols && T.rows() == rows) {
            for (int r = 1; r <= rows; ++r) {
                double* dst = &m(r, 1);
                const double* src = &T(r, 1);
                for (int c = 0; c < cols; ++c)
                    dst[c] += w * src[c];
            }
        } else if (T.cols() != 0 && nonzero(T)) {
            jacobian_mismatch(m, T, t);
        }
    }
    workm.used = b;
    root = nullptr;
}

bool treeval::nonzero(const dmatrix& T)
{
    for (int i = 1; i <= T.rows(); ++i)
        for (int j = 1; j <= T.cols(); ++j)
            if (T(i, j) != 0.0) return true;
    return false;
}

void treeval::jacobian_mismatch(const dmatrix& m, const dmatrix& T, const tree* t)
{
    TraceGuard tg("treeval::jacobian_mismatch");
    if (FILE* dbf = threadinfo::current()->dbf) {
        try {
            trees::print_tree(t, dbf, "VOL_JACOBIAN");
        } catch (const std::exception&) {
        }
        std::fputs("VOL_JACOBIAN Array size mismatch\n", dbf);
        m.print(dbf, "JM", 10, 10);
        T.print(dbf, "JW", 10, 10);
        std::fflush(dbf);
    }
    trees::node_error(t, "VOL_JACOBIAN Array size mismatch");
}

void treeval::jacobian_column(dmatrix& m, const tree* t)
{
    root = t;
    workv.used = 0;
    workm.used = 0;
    shape_zero(m, nbasis, 1);
    if (t->op == ops::realzero) {
        root = nullptr;
        return;
    }
    const int b = workm.reserve(1);
    for (int i = 1; i <= npoints; ++i) {
        point = &volpoints[i];
        pointno = static_cast<std::uint8_t>(i);
        dmatrix& T = workm[b + 1];
        jacobian_term(T, t);
        const double w = point->weight;
        if (T.cols() == 1 && T.rows() == nbasis) {
            for (int r = 1; r <= nbasis; ++r)
                m(r, 1) += w * T(r, 1);
        } else if (T.cols() != 0 && nonzero(T)) {
            jacobian_mismatch(m, T, t);
        }
    }
    workm.used = b;
    root = nullptr;
}

void treeval::gradient_jacobians(dmatrix& mx, bool wx, dmatrix& my, bool wy, dmatrix& mz, bool wz,
                                 const tree* t)
{
    root = t;
    workv.used = 0;
    const int rows = nbasis, cols = cell->nodes;
    if (wx) shape_zero(mx, rows, cols);
    if (wy) shape_zero(my, rows, cols);
    if (wz) shape_zero(mz, rows, cols);
    if (t->op == ops::realzero) {
        root = nullptr;
        return;
    }
    const int b = workv.reserve(1);
    for (int i = 1; i <= npoints; ++i) {
        point = &volpoints[i];
        pointno = static_cast<std::uint8_t>(i);
        dvector& g = workv[b + 1];
        galerkin_term(g, t);
        if (!point->basis_valid) point->eval_basis();
        if (!point->gradients_valid) point->gradients();
        const double w = point->weight;
        for (int k = 1; k <= 3; ++k) {
            const bool want = k == 1 ? wx : k == 2 ? wy : wz;
            if (!want || k > cell->dim) continue;
            dmatrix& m = k == 1 ? mx : k == 2 ? my : mz;
            const dvector& d = k == 1 ? point->dx : k == 2 ? point->dy : point->dz;
            for (int r = 1; r <= rows; ++r) {
                const double gr = w * (g.length() == 1 ? g[1] : g[r]);
                for (int c = 1; c <= cols; ++c)
                    m(r, c) += gr * d[c];
            }
        }
    }
    workv.used = b;
    root = nullptr;
}

void treeval::surface_term_basis(dvector& out, const tree* t)
{
    if (is_constant(t)) {
        set_scalar(out, constant_of(t));
        return;
    }
    switch (t->op) {
    case ops::negateop:
    case ops::passive:
        surface_term_basis(out, t->child(1));
        if (t->op == ops::negateop)
            for (int i = 1; i <= out.length(); ++i)
                out[i] = -out[i];
        return;
    case ops::addop:
    case ops::subop: {
        surface_term_basis(out, t->child(1));
        const int b = workv.reserve(1);
        dvector& w = workv[b + 1];
        surface_term_basis(w, t->child(2));
        sum_arrays(out, w, t->op == ops::subop, t);
        workv.used = b;
        return;
    }
    case ops::bintegral: {
        eval_basis(out, t->child(1));
        const double w = face_weight(*point, t->dcoord[0]);
        for (int i = 1; i <= out.length(); ++i)
            out[i] *= w;
        return;
    }
    case ops::integral:
        set_scalar(out, 0.0);
        return;
    default:
        illegal_operator(t);
    }
}

void treeval::surface_jacobian(dmatrix& m, const tree* t, int face)
{
    root = t;
    workv.used = 0;
    const int n = cell->nodes;
    shape_zero(m, n, n);
    if (face < 1 || face > 4) return;
    const int b = workv.reserve(1);
    for (int j = 1; j <= facepoints[face].count(); ++j) {
        point = &facepoints[face][j];
        dvector& tb = workv[b + 1];
        surface_term_basis(tb, t);
        if (!point->basis_valid) point->eval_basis();
        const int len = tb.length() < n ? tb.length() : n;
        for (int r = 1; r <= n; ++r) {
            const double v = point->values[r];
            for (int k = 1; k <= len; ++k)
                m(r, k) += tb[k] * v;
        }
    }
    workv.used = b;
    root = nullptr;
}

// ---------------------------------------------------------------- scalar integrals

double treeval::volume_integral(const tree* t)
{
    root = t;
    workv.used = 0;
    double s = 0.0;
    for (int i = 1; i <= npoints; ++i) {
        point = &volpoints[i];
        pointno = static_cast<std::uint8_t>(i);
        s += point->weight * eval_flat(t);
    }
    root = nullptr;
    return s;
}

double treeval::surface_integral(const tree* t, int face)
{
    root = t;
    workv.used = 0;
    double s = 0.0;
    if (face >= 1 && face <= 4) {
        for (int j = 1; j <= facepoints[face].count(); ++j) {
            point = &facepoints[face][j];
            s += eval_flat(t) * point->weight;
        }
    }
    root = nullptr;
    return s;
}

// ---------------------------------------------------------------- upwinding

int treeval::upwind_weights(const tree* D, const tree* V, double factor)
{
    if (!V) {
        upwinding = 0;
        return 0;
    }
    upwinding = 1;
    const int d = cell->dim;
    // Numbers (a constant velocity and diffusivity, as a rule) are their
    // values at every point, and a point of the same measure as the one
    // before (every point of a straight cell) has its size and factor.
    auto number = [](const tree* t) {
        return t && (t->op == ops::realval || t->op == ops::realzero);
    };
    const bool fixed_d = number(D);
    bool fixed_v = V->op == ops::vector && V->opclass == vectorop && V->valueclass == Vector;
    for (int k = 1; fixed_v && k <= V->arity && k <= 3; ++k)
        fixed_v = number(V->child(k)) && V->child(k)->valueclass == Scalar;
    double last_J = -1.0, last_h = 0.0, last_f = 0.0;
    double last_diff = 0.0;
    dpoint3 last_v{};
    for (int i = 1; i <= npoints; ++i) {
        locrec& p = volpoints[i];
        point = &p;
        pointno = static_cast<std::uint8_t>(i);
        const double diff = fixed_d && i > 1 ? last_diff : eval_flat(D);
        dpoint3 v;
        if (fixed_v && i > 1)
            v = last_v;
        else
            eval_vector(v, V);
        const double J = std::fabs(p.det);
        const bool same = i > 1 && J == last_J && diff == last_diff && v.x == last_v.x &&
                          v.y == last_v.y && v.z == last_v.z;
        const double h = same     ? last_h
                         : d == 1 ? J
                         : d == 2 ? fpmath::sqrt(J)
                                  : mathfun::cube_root(J, fpmath::sqrt(J));
        const double f = same ? last_f : upwind_factor(diff, v, h) * factor;
        last_J = J;
        last_h = h;
        last_f = f;
        last_diff = diff;
        last_v = v;
        if (!p.basis_valid) p.eval_basis();
        if (!p.gradients_valid) p.gradients();
        const int n = cell->nodes;
        set_length(p.altvalues, n);
        for (int k = 1; k <= n; ++k) {
            double s = v.x * p.dx[k];
            if (d >= 2) s += v.y * p.dy[k];
            if (d >= 3) s += v.z * p.dz[k];
            p.altvalues[k] = p.values[k] + f * s;
        }
    }
    return 0;
}

double treeval::upwind_factor(double d, const dpoint3& v, double h)
{
    const double s = fpmath::sqrt(v.y * v.y + v.x * v.x + v.z * v.z);
    if (s <= 1e-37) return 0.0;
    const double ad = std::fabs(d);
    double g;
    if (s * h > 10.0 * ad) {
        g = 1.0 - 2.0 * ad / (s * h);
    } else {
        const double P = std::fabs(s * 0.5 * h / d);
        if (P < 0.1) {
            g = (1.0 - P * P / 15.0) * (P / 3.0);
        } else {
            const double e = fpmath::exp(2.0 * P);
            g = (e + 1.0) / (e - 1.0) - 1.0 / P;
        }
    }
    const double up = problem ? problem->ctl.upfactor : 1.0;
    const int dim = cell && cell->dim > 0 ? cell->dim : 1;
    return up * 0.5 * h * g / s / dim;
}
