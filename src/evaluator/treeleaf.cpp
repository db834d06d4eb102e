// treeval: the values of leaves at the current point -- coordinates, time,
// variables and their derivatives, eigenfunctions, parameters, function
// arguments, field-operator results, tables, transferred data, the cell size
// and the error estimate -- the ARRAY and MATRIX element lookups and the error
// limits. Leaves are part of the inner loop: no trace guards and no objects
// with destructors on the value paths; errors go through traced reporters.
#include "evaluator/fitcompute.h"
#include "evaluator/treeval.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"
#include "mesh/compmesh.h"
#include "mesh/element.h"
#include "mesh/finder.h"
#include "mesh/xferlookup.h"
#include "numerics/nurbs.h"
#include "numerics/tableinterp.h"
#include "problem/pdedat.h"
#include "trees/fitting.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Leaves that need a point inside a cell.
bool needs_cell(const tree* t, const pdedat* problem)
{
    switch (t->op) {
    case ops::varble:
    case ops::vardot: {
        const int v = t->index;
        if (problem && v >= 1 && v <= problem->variables.count() &&
            problem->variables[v]->global != 0)
            return false;
        return true;
    }
    case ops::jump:
    case ops::eigvec:
    case ops::febasis:
    case ops::fitfun:
    case ops::SAVE:
    case ops::LUMP:
    case ops::jelem:
    case ops::cellsize:
    case ops::error:
    case ops::unormx:
    case ops::unormy:
    case ops::unormz:
        return true;
    default:
        return false;
    }
}

const dvector* vector_of(const dvector2* vectors, int v)
{
    if (!vectors || v < 1 || v > vectors->length()) return nullptr;
    return &(*vectors)[v];
}

} // namespace

// ---------------------------------------------------------------- helpers

double treeval::field_value(const tree* t, const dvector& field)
{
    return point->derivative(t->dcoord[0], t->dcoord[1], t->dcoord[2] != 0, field);
}

// Whether variable v takes values in the current cell's region: a variable
// without an activity row is active everywhere.
static bool variable_active(const pdedat* problem, int v, int region)
{
    if (!problem || v < 1 || v > problem->activity.length()) return true;
    const bvector& row = problem->activity[v];
    if (region < 1 || region > row.length()) return true;
    return row[region] != 0;
}

double treeval::param_value(const tree*, int number)
{
    const int region = cell ? cell->region : 0;
    return eval_scalar(params::get_param(params, number, region));
}

tablecursor& treeval::cursor(int table)
{
    if (static_cast<int>(cursors.size()) < table)
        cursors.resize(static_cast<std::size_t>(table) + 8);
    return cursors[static_cast<std::size_t>(table - 1)];
}

int* treeval::spline_hints(int table)
{
    if (static_cast<int>(splinehints.size()) < 2 * table)
        splinehints.resize(2 * static_cast<std::size_t>(table) + 16, 0);
    return &splinehints[2 * static_cast<std::size_t>(table - 1)];
}

// A field operator's stored result, recomputed first when it is not current.
// The recomputation runs once, under the problem's fit lock with a second
// look at the flag, on an evaluator other than this one so that the caller's
// point, cell and integral loop are left as they are.
void treeval::ensure_fit(int f)
{
    if (problem->fit_current(f)) return;
    TraceGuard tg("treeval::ensure_fit");
    MutexGuard g(&problem->fit_lock, "fitting::validate_fit");
    if (problem->fit_current(f)) return;
    evalworkspace* ws = evalservice::thread_workspace();
    treeval* other = nullptr;
    if (ws) {
        for (int k = 3; k >= 1 && !other; --k)
            if (&ws->evaluator(k) != this) other = &ws->evaluator(k);
    }
    if (!other) Thrower::internal_error("No evaluator to recompute a fit");
    if (other->problem != problem) other->bind_problem(problem);
    const int saved = other->workv.used;
    fitting::validate_fit(problem, problem->formulation, f, *other);
    other->workv.used = saved;
    if (fitcompute::computes_current(problem, f)) problem->set_fit_current(f, true);
}

double treeval::fit_scalar(const tree* t, int f)
{
    if (!problem || f < 1 || f > problem->fit_scalar.length()) bad_fit(t);
    ensure_fit(f);
    return problem->fit_scalar[f];
}

// ---------------------------------------------------------------- leaves

double treeval::eval_leaf(const tree* t)
{
    if ((!cell || cell->cell == 0) && needs_cell(t, problem))
        treetrap(t,
                 "A Scalar Evaluation has encountered\na Field value with no Location Specified");
    switch (t->op) {
    case ops::realzero:
        return 0.0;
    case ops::realval:
        return t->slot[0].real;
    case ops::xcoord:
        return point->X.x;
    case ops::ycoord:
        return point->X.y;
    case ops::zcoord:
        return point->X.z;
    case ops::tcoord:
        return time;
    case ops::varble:
    case ops::vardot:
        return variable_value(t);
    case ops::jump:
        return jump_value(t);
    case ops::jump1:
        return 1.0;
    case ops::eigvec:
        return eigenfunction_value(t);
    case ops::param:
        return param_value(t, t->index);
    case ops::stageparam: {
        int number = t->index;
        if (problem && problem->stage >= 1) number += problem->stage - 1;
        return param_value(t, number);
    }
    case ops::stageval:
        return problem ? problem->stage : 0;
    case ops::fargop:
        return argument_value(t);
    case ops::voljac:
        return point->det;
    case ops::lambda: {
        const int m = current_mode();
        return m >= 1 && m <= problem->eigenvalues.length() ? problem->eigenvalues[m] : 0.0;
    }
    case ops::mode:
        return current_mode();
    case ops::febasis:
        return basis_norm(t);
    case ops::treestring:
        Thrower::internal_error("TREESTRING?");
    case ops::tableval:
        return table_value(t);
    case ops::xferval:
        return eval_xfer(t);
    case ops::fitfun:
    case ops::SAVE:
    case ops::jelem:
        return fit_field_value(t);
    case ops::LUMP:
        return lump_value(t);
    case ops::globalmin:
    case ops::globalmax:
    case ops::timemin:
    case ops::timemax:
    case ops::volint:
    case ops::surfint:
    case ops::bdryint:
    case ops::timeint:
        return fit_scalar(t, t->index);
    case ops::minspot:
    case ops::maxspot:
        return spot_value(t);
    case ops::deltat:
        return deltat_value(t);
    case ops::dotwate:
        return problem ? problem->dotwate : 0.0;
    case ops::valop:
        return val_value(t);
    case ops::sumvar: {
        const int k = t->index;
        if (k < 1 || k > sumvars.length()) bad_fit(t);
        return sumvars[k];
    }
    case ops::cellsize: {
        const compmesh* mesh = problem ? problem->mesh : nullptr;
        if (!mesh || mesh->scale.length() == 0) return 0.0;
        return point->value(mesh->scale);
    }
    case ops::error: {
        const compmesh* mesh = problem ? problem->mesh : nullptr;
        if (!mesh || cell->cell > mesh->cellerr.length()) return 0.0;
        return mesh->cellerr[cell->cell];
    }
    case ops::unormx:
    case ops::unormy:
    case ops::unormz: {
        dpoint3 n;
        if (!boundary_normal(n)) treetrap(t, "NORMAL must be Evaluated on a Boundary.");
        return t->op == ops::unormx ? n.x : t->op == ops::unormy ? n.y : n.z;
    }
    default:
        illegal_operator(t);
    }
}

// A variable or its time derivative (at a stored time level when the leaf
// names one); a global variable's single value. The commonest leaf: inlined
// into eval_leaf, as it was written there, so that it costs no call.
[[gnu::always_inline]] inline double treeval::variable_value(const tree* t)
{
    const int v = t->index;
    const bool global =
        problem && v >= 1 && v <= problem->variables.count() && problem->variables[v]->global != 0;
    const dvector2* source = t->op == ops::vardot ? udot : solution;
    if (t->op == ops::varble) {
        const int q = t->slot[0].word;
        if (q >= 1 && q <= 4)
            source = problem ? &problem->levels[q] : nullptr;
        else if (q != 0)
            return 0.0;
    }
    const dvector* field = vector_of(source, v);
    if (global) return field && field->length() >= 1 ? (*field)[1] : 0.0;
    if (!variable_active(problem, v, cell->region) && point->side == 0 && point->evflag1 == 0)
        return 0.0;
    if (!field || field->length() == 0) return 0.0;
    return field_value(t, *field);
}

// JUMP: the value on this side of a boundary less the value on the
// neighbour's side.
double treeval::jump_value(const tree* t)
{
    const dvector* field = vector_of(solution, t->index);
    const double here = field && field->length() > 0 ? field_value(t, *field) : 0.0;
    locrec* other = point->nabor;
    if (other && other->side != 0) {
        const double there =
            field && field->length() > 0
                ? other->derivative(t->dcoord[0], t->dcoord[1], t->dcoord[2] != 0, *field)
                : 0.0;
        return here - there;
    }
    jump_without_neighbour(t, here, other);
}

void treeval::jump_without_neighbour(const tree* t, double here, const locrec* other)
{
    TraceGuard tg("treeval::jump");
    if (FILE* dbf = threadinfo::current()->dbf) {
        std::fputs("Missing Neighbor Pointer In JUMPVAR.\n", dbf);
        std::fprintf(dbf, "JUMPVAR(%d,%d) NEARSIDE U=%g  LOC %p NABORLOCP %p", cell->cell,
                     point->side, here, static_cast<const void*>(point),
                     static_cast<const void*>(other));
        if (other) std::fprintf(dbf, " naborloc.on_side=%d", other->side);
        std::fputs("\n", dbf);
        std::fflush(dbf);
    }
    trees::node_error(t, "Can't find JUMP Neighbor\nDid you mean to use a CONTACT boundary?");
}

int treeval::current_mode() const
{
    if (!problem) return 0;
    return mode > 0 ? mode : problem->mode;
}

// The eigenfunction of the current mode.
double treeval::eigenfunction_value(const tree* t)
{
    const int m = current_mode();
    if (m < 1)
        treetrap(t, "the Evaluator has referenced an Eigenfunction\n"
                    "but no mode number has been specified.");
    if (m > problem->eigvecs.length()) return 0.0;
    const dvector* field = vector_of(&problem->eigvecs[m], t->index);
    return field && field->length() > 0 ? field_value(t, *field) : 0.0;
}

// An argument of the innermost open call of its user function.
double treeval::argument_value(const tree* t)
{
    const int f = t->index / 16, k = t->index % 16;
    for (int d = argfuns.length(); d >= 1; --d) {
        if (argfuns[d] != f) continue;
        const dvector& args = argvalues[d];
        return k >= 1 && k <= args.length() ? args[k] : 0.0;
    }
    illegal_argument(f, k);
}

void treeval::illegal_argument(int f, int k)
{
    TraceGuard tg("treeval::fargop");
    if (FILE* dbf = threadinfo::current()->dbf) {
        std::fprintf(dbf, "Illegal Argument Reference FID=%d NARG=%d\n", f, k);
        std::fflush(dbf);
    }
    Thrower::internal_error("Illegal Argument Reference");
}

// The length of the array of basis values at the point.
double treeval::basis_norm(const tree* t)
{
    const int b = workv.reserve(1);
    dvector& a = workv[b + 1];
    basis_values(a, t);
    double s = 0.0;
    for (int i = 1; i <= a.length(); ++i)
        s += a[i] * a[i];
    workv.used = b;
    return fpmath::sqrt(s);
}

// A fitted, saved or element-jump field at the point.
double treeval::fit_field_value(const tree* t)
{
    const int f = t->index;
    if (!problem || f < 1 || f > problem->fit_values.length() || !problem->fit_current(f))
        bad_fit(t);
    const dvector& field = problem->fit_values[f];
    return field.length() > 0 ? field_value(t, field) : 0.0;
}

// LUMP: the fit's value of the current cell.
double treeval::lump_value(const tree* t)
{
    const int f = t->index;
    if (!problem || f < 1 || f > problem->fit_values.length() || !problem->fit_current(f))
        bad_fit(t);
    if (t->dcoord[0] != 0) return 0.0;
    const dvector& v = problem->fit_values[f];
    return cell->cell <= v.length() ? v[cell->cell] : 0.0;
}

// MINSPOT, MAXSPOT: a coordinate (dcoord 1..3) or the value (4) of the fit's
// extreme point; without a fit, a coordinate of the problem's last extremum.
double treeval::spot_value(const tree* t)
{
    const int f = t->index;
    const int n = formulation ? formulation->fits.count() : 0;
    if (f >= 1 && f <= n && problem && f <= problem->fit_point.length()) {
        ensure_fit(f);
        switch (t->dcoord[0]) {
        case 1:
            return problem->fit_point[f].x;
        case 2:
            return problem->fit_point[f].y;
        case 3:
            return problem->fit_point[f].z;
        case 4:
            return f <= problem->fit_scalar.length() ? problem->fit_scalar[f] : 0.0;
        default:
            Thrower::internal_error("Illegal");
        }
    }
    if (!problem || !problem->extremum.set) return 0.0;
    switch (t->dcoord[0]) {
    case 1:
        return problem->extremum.location.x;
    case 2:
        return problem->extremum.location.y;
    case 3:
        return problem->extremum.location.z;
    default:
        return 0.0;
    }
}

// DELTAT: the current time step (index 0) or one of the last three steps.
double treeval::deltat_value(const tree* t)
{
    if (!problem) return 0.0;
    switch (t->index) {
    case 0:
        return problem->dt;
    case 1:
        return problem->times[4] - problem->times[3];
    case 2:
        return problem->times[3] - problem->times[2];
    case 3:
        return problem->times[2] - problem->times[1];
    default:
        return 0.0;
    }
}

// VAL: the fit's scalar, or component dvar of its vectors at the point it
// was evaluated.
double treeval::val_value(const tree* t)
{
    const int f = t->index;
    const int n = formulation ? formulation->fits.count() : 0;
    if (!problem || f < 1 || f > n || f > problem->fit_scalar.length()) bad_fit(t);
    ensure_fit(f);
    if (!problem->fit_current(f)) treetrap(t, "Invalid GLOBAL Reference.");
    if (t->dcoord[0] == 0 && t->dvar == 0) return problem->fit_scalar[f];
    const fitrec* rec = formulation->fits[f];
    if (t->dvar >= 1 && t->dvar <= rec->values.length()) {
        const dvector& v = rec->values[t->dvar];
        if (v.length() > 0) return v[1];
    }
    val_undefined(rec);
}

void treeval::val_undefined(const fitrec* rec)
{
    TraceGuard tg("treeval::val_undefined");
    char text[160];
    std::snprintf(text, sizeof text, "VAL undefined at (%g,%g,%g)", point->X.x, point->X.y,
                  point->X.z);
    Thrower where = rec->pos;
    where.parse_error(text);
}

// ---------------------------------------------------------------- tables

double treeval::value_by_code(int code)
{
    if (code == 0) return 0.0;
    if (code >= 1 && code <= 3) return code == 1 ? point->X.x : code == 2 ? point->X.y : point->X.z;
    if (code == 4) return time;
    if (code >= 5 && code <= 99) {
        const dvector* field = vector_of(solution, code - 4);
        if (!field || field->length() == 0) return 0.0;
        if (field->length() == 1) return (*field)[1]; // a global variable
        return point->value(*field);
    }
    if (code >= 100)
        return eval_scalar(params::get_param(params, code - 100, cell ? cell->region : 0));
    Thrower::internal_error("Illegal");
}

double treeval::table_value(const tree* t)
{
    const int k = t->index;
    const Tablevec* set = params ? &params->tables : nullptr;
    if (!set || k < 1 || k > set->count()) illegal_operator(t);
    const tablerec* rec = (*set)[k];
    double q[3];
    for (int i = 0; i < 3; ++i)
        q[i] = value_by_code(rec->args[i]);
    if (!rec->warned.load(std::memory_order_relaxed)) check_range(*rec, q);
    const int d0 = t->dcoord[0], d1 = t->dcoord[1];
    if (rec->kind == 1) {
        if (!rec->curve) return 0.0;
        const int order = d0 == 0 ? 0 : d1 == 0 ? 1 : 2;
        return curve_value(*rec->curve, q[0], order, spline_hints(k));
    }
    if (rec->kind == 2) {
        if (!rec->surf) return 0.0;
        int* hints = spline_hints(k);
        if (d0 == 0) return surface_value(*rec->surf, q[0], q[1], hints);
        int a = 0, b = 0;
        for (int i = 0; i < 2; ++i) {
            const int d = t->dcoord[i];
            if (d == 1)
                ++a;
            else if (d == 2)
                ++b;
        }
        const int order = a > b ? a : b;
        dnurbsurf::interp8(surfacework, q[0], q[1], rec->surf->T, *rec->surf, order, hints);
        if (a >= surfacework.slices() || b >= surfacework.slice_rows()) return 0.0;
        return surfacework(a + 1, b + 1, 1);
    }
    if (rec->kind == 3) trees::node_error(t, "3D Spline not implemented");
    if (rec->kind != 0 || !rec->grid) return 0.0;
    tablecursor& c = cursor(k);
    if (d0 == 0) return rec->grid->value(q, c);
    if (d1 == 0) return rec->grid->derivative(q, d0, c);
    if (d0 == d1) return rec->grid->curvature(q, d0, c);
    return 0.0;
}

// The first lookup of a table outside its range writes the table's one
// warning to the run log: a grid takes the values at its ends there, a spline
// extends its end pieces.
void treeval::check_range(const tablerec& rec, const double* q)
{
    TraceGuard tg("treeval::check_range");
    double lo[3] = {}, hi[3] = {};
    int n = 0;
    if (rec.grid) {
        const dvector* axes[3] = {&rec.grid->xaxis, &rec.grid->yaxis, &rec.grid->zaxis};
        n = rec.grid->dimensionality;
        for (int a = 0; a < n; ++a) {
            if (axes[a]->length() < 1) return;
            lo[a] = (*axes[a])[1];
            hi[a] = (*axes[a])[axes[a]->length()];
        }
    } else if (rec.curve) {
        n = 1;
        const dnurbcurve& c = rec.curve->curve;
        lo[0] = c.t.at(1), hi[0] = c.t.at(c.m + 1);
    } else if (rec.surf) {
        n = 2;
        const dnurbcurve* c[2] = {&rec.surf->u, &rec.surf->v};
        for (int a = 0; a < 2; ++a)
            lo[a] = c[a]->t.at(1), hi[a] = c[a]->t.at(c[a]->m + 1);
    }
    for (int a = 0; a < n; ++a) {
        if (q[a] >= lo[a] && q[a] <= hi[a]) continue;
        if (rec.warned.exchange(true)) return;
        char line[512];
        std::snprintf(line, sizeof line,
                      "Warning: table %d (%s) is read outside its range: coordinate %d = %g lies "
                      "beyond %g .. %g; %s\n",
                      rec.number, rec.name.c_str(), a + 1, q[a], lo[a], hi[a],
                      rec.grid ? "the values at its ends are used."
                               : "the spline's end pieces are extended.");
        if (problem) problem->log(line, "");
        return;
    }
}

// A one-coordinate spline table at x: value (order 0), slope (1) or
// curvature (2) of its first component.
double treeval::curve_value(const splinecurve& s, double x, int order, int* hint)
{
    s.curve.interp(tablework, x, s.C, order, hint);
    return tablework.length() >= 1 ? tablework[1] : 0.0;
}

double treeval::surface_value(const splinesurf& s, double u, double v, int* hints)
{
    if (tablework.length() != 1) tablework.resize(1, 0);
    dnurbsurf::interp7(tablework, u, v, s.T, s, hints);
    return tablework.length() >= 1 ? tablework[1] : 0.0;
}

// ---------------------------------------------------------------- transferred data

double treeval::eval_xfer(const tree* t)
{
    const int r = t->index, c = t->slot[0].word;
    if (!problem || r < 1 || r > problem->transfers->count()) illegal_operator(t);
    xferrec* rec = (*problem->transfers)[r];
    if (c < 1 || c > rec->isfield.length()) illegal_operator(t);
    if (rec->isfield[c] == 0) return c <= rec->values.length() ? rec->values[c] : 0.0;
    return xfer_field(t, rec, c);
}

double treeval::xfer_field(const tree* t, xferrec* rec, int c)
{
    TraceGuard tg("treeval::eval_xfer");
    MutexGuard g(&rec->lock, "treeval::eval_xfer");
    const dpoint3 p = point->X;
    if (rec->mesh && rec->at->cellrec.basis != rec->mesh->basis)
        rec->at->cellrec.set_basis(rec->mesh->basis);
    rec->at->loc.bind(rec->at->cellrec);
    rec->at->loc.X = p;
    int found = 0;
    if (rec->mesh && rec->mesh->ncells > 0 && rec->mesh->locator)
        found = std::abs(rec->mesh->locator->find_cell(*rec->mesh, rec->at->loc, p, 0.001));
    if (found != 0) {
        // At a node of the saved mesh the saved value itself, not its
        // interpolation: a mesh read back gives its values back exactly.
        const coremesh& m = *rec->mesh;
        if (t->dcoord[0] == 0 && t->dcoord[1] == 0 && t->dcoord[2] == 0)
            for (int j = 1; j <= m.npc; ++j) {
                const int n = m.cellnodes(found, j);
                if (n >= 1 && n <= rec->fields[c].length() && m.xyz[n].x == p.x &&
                    m.xyz[n].y == p.y && m.xyz[n].z == p.z)
                    return rec->fields[c][n];
            }
        return rec->at->loc.derivative(t->dcoord[0], t->dcoord[1], t->dcoord[2] != 0,
                                       rec->fields[c]);
    }
    problem->pause_quit("No FIND_CELL");
    if (FILE* dbf = threadinfo::current()->dbf) {
        std::fprintf(dbf, "XFER %d, ITEM %d, basis %d, tag=(%d,%d,%d,%d)", t->index, c,
                     rec->mesh ? rec->mesh->basis : 0, t->dcoord[0], t->dcoord[1], t->dcoord[2],
                     t->dvar);
        std::fputs(" AC=", dbf);
        rec->at->loc.point.print(dbf, 3, "(", ")");
        std::fprintf(dbf, " GC=(%g,%g,%g)\n", p.x, p.y, p.z);
        std::fflush(dbf);
    }
    char text[200];
    std::snprintf(text, sizeof text, "Evaluation Point (%g, %g, %g)\n is Outside TRANSFER Mesh",
                  p.x, p.y, p.z);
    trees::node_error(t, text);
}

// ---------------------------------------------------------------- error limits

void treeval::eval_error_limits()
{
    TraceGuard tg("treeval::eval_error_limits");
    if (!problem) return;
    // ERRLIM is a positive number: anything else is an error at its
    // definition (a limit of 0 or below would divide by zero in the run).
    auto limit = [&](int number, bool errlim) {
        if (params && number >= 1 && number <= params->count()) {
            // A STAGED limit holds one parameter per stage value under its
            // name, in order: the current stage's (the last when the stages
            // outnumber the values).
            const idrec* name = (*params)[number]->namerec;
            if (name && name->idclass == idclass::StagedParameter && problem->stage > 1) {
                int p = number + problem->stage - 1;
                while (p > number && (p > params->count() || (*params)[p]->namerec != name))
                    --p;
                number = p;
            }
            const tree* definition = params::get_param(params, number, 0);
            const double v = eval_scalar(definition);
            if (errlim && !(v > 0.0 && std::isfinite(v)))
                trees::node_error(
                    definition, threadinfo::format("ERRLIM must be a positive number, not %g", v));
            return v;
        }
        return 0.0;
    };
    const int saved_region = cell ? cell->region : 0;
    if (cell) cell->region = 0;
    const double e =
        problem->errlim_name >= 1 ? limit(problem->errlim_name, true) : problem->errlim_default;
    problem->errlim = e;
    double x = problem->xerrlim_name >= 1 ? limit(problem->xerrlim_name, false) : e;
    problem->xerrlim = x > 0.0 ? x : e;
    double tl = problem->terrlim_name >= 1 ? limit(problem->terrlim_name, false) : e;
    problem->terrlim = tl > 0.0 ? tl : e;
    if (cell) cell->region = saved_region;
}
