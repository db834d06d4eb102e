// The operator and time vectors of a linear set from its Jacobians: which
// sets may take their affine parts, the parts taken and checked, and the
// vectors formed from them.
#include "fem/linearres.h"

#include "baselib/TraceGuard.h"
#include "baselib/dvector2.h"
#include "fem/assembly.h"
#include "fem/operate.h"
#include "fem/timsolve.h"
#include "problem/pdedat.h"
#include "problem/variablevector.h"
#include "trees/bcs.h"
#include "trees/eqnvector.h"
#include "trees/formulas.h"
#include "trees/params.h"
#include "trees/tree.h"

#include <utility>
#include <vector>

using assemblyhelp::slot;

namespace {

// A product with a matrix agrees with the whole pass to rounding: the check
// allows this share of the sizes of the two parts it adds.
constexpr double check_tolerance = 1e-9;
// The check needs the unknowns or their rates to have moved since the parts
// were taken by more than this share of their size.
constexpr double least_move = 1e-6;

// Operators whose value at a point depends only on their operands: none of
// them brings in the time, the step, a value stored between evaluations or
// an unknown away from the point.
bool pointwise(int op)
{
    using namespace ops;
    switch (op) {
    case realzero:
    case realval:
    case xcoord:
    case ycoord:
    case zcoord:
    case varble:
    case vardot:
    case febasis:
    case voljac:
    case cellsize:
    case unormx:
    case unormy:
    case unormz:
    case sumvar:
    case ifthen:
    case swageif:
    case rampif:
    case sumop:
    case subdef:
    case cubicf:
    case cubicg:
        return true;
    case passive:  // left out of the Jacobian
    case upfactor: // the upwinding's own factor
        return false;
    default:
        // Arithmetic and elementary functions, integrals over the cell and
        // derivatives, vectors and tensors.
        return (op >= negateop && op <= ops::expint) || (op >= addop && op <= gammai) ||
               (op >= integral && op <= del2) || (op >= nullvector && op <= tensor);
    }
}

// Operators whose derivative vanishes where it exists (steps, signs,
// comparisons, branches, the least and greatest): an unknown under one of
// them leaves no trace in the Jacobian, which then misses the jumps of the
// value. A set is solved as linear as soon as its Jacobian is free of the
// unknowns, so such a term may still change with them.
bool flat(int op)
{
    using namespace ops;
    switch (op) {
    case ustepf:
    case signop:
    case lognot:
    case modop:
    case minop:
    case maxop:
    case urampf:
    case upulsef:
    case ifthen:
    case swageif:
    case rampif:
        return true;
    default:
        return op >= ltnop && op <= logand;
    }
}

// Whether the trees hold nothing but pointwise operators, with no unknown
// under a flat one, through the definitions they name in any compartment
// and the shared subtrees they refer to.
class affine_walk
{
public:
    explicit affine_walk(const pdedat* p) : p_(p) {}

    bool plain(const tree* t)
    {
        std::vector<std::pair<const tree*, bool>> work{{t, false}};
        while (!work.empty()) {
            const auto [n, under_flat] = work.back();
            work.pop_back();
            if (!n) continue;
            if (n->op == ops::param) {
                if (!seen({n->index, under_flat}, params_))
                    push_definitions(n->index, under_flat, work);
                continue;
            }
            if (n->op == ops::subref) {
                const tree* target = n->slot[0].node;
                if (!seen({target, under_flat}, shared_)) work.push_back({target, under_flat});
                continue;
            }
            if (!pointwise(n->op)) return false;
            if (under_flat && (n->op == ops::varble || n->op == ops::vardot)) return false;
            if (oprow(n->op).group == leafop) continue; // leaves keep data in their slots
            const bool below = under_flat || flat(n->op);
            for (int k = 1; k <= n->arity && k <= 3; ++k)
                work.push_back({n->child(k), below});
        }
        return true;
    }

private:
    const pdedat* p_;                                  // borrowed
    std::vector<std::pair<int, bool>> params_;         // the definitions walked
    std::vector<std::pair<const tree*, bool>> shared_; // views: the shared subtrees walked

    template <class T> static bool seen(const T& item, std::vector<T>& list)
    {
        for (const T& q : list)
            if (q == item) return true;
        list.push_back(item);
        return false;
    }

    void push_definitions(int index, bool under_flat,
                          std::vector<std::pair<const tree*, bool>>& work)
    {
        const paramtable* table = &p_->formulation->params;
        for (int c = 0; c <= p_->compartments; ++c)
            work.push_back({params::get_param(table, index, c), under_flat});
    }
};

// The structure of the selected set allows the affine parts: one set,
// solved as linear, on a fixed mesh, without rows that another pass than
// the cells' and value rows' forms (scalars, constraints, point equations,
// jumps, ties, periodic folds, normal conditions, coupled values, simplex
// rows, mesh-smoothing passes), and with the scales to undo.
bool plain_structure(pdedat* p)
{
    const assembly& a = assembly::of(p);
    if (!p->timedep || a.tstep.nonlinear || p->moving || a.motion_columns ||
        p->eqsets.length() != 1 || a.S != 0 || a.C != 0 || p->point_equations != 0 ||
        p->simplex_used || p->max_pass != 0 || a.jmp_cells.length() != 0 || a.images.length() != 0)
        return false;
    const formulas& F = *p->formulation;
    for (int v = 1; v <= a.V; ++v) {
        if (v <= a.tie_nodes.length() && a.tie_nodes[v].length() != 0) return false;
        if (v <= a.nbc_nodes.length() && a.nbc_nodes[v].length() != 0) return false;
        for (int k = 1; v <= a.vbc_index.length() && k <= a.vbc_index[v].length(); ++k)
            if (F.bctable[a.vbc_index[v][k]]->coupled) return false;
    }
    const int n = a.rows;
    if (a.lscale.length() != n || a.rscale.length() != n || a.space.rows() != n ||
        a.timejac.rows() != n || a.timevec.length() != n || a.operated.length() != n)
        return false;
    for (int e = 1; e <= n; ++e)
        if (a.lscale[e] == 0.0 || a.rscale[e] == 0.0) return false;
    return true;
}

// The trees the whole pass evaluates for the set hold nothing that changes
// from step to step but the unknowns: its equations' operator and time
// terms, their upwinding, and the boundary conditions.
bool plain_trees(pdedat* p)
{
    const assembly& a = assembly::of(p);
    const formulas& F = *p->formulation;
    affine_walk walk(p);
    for (int v = 1; v <= a.V && v <= F.equations.count(); ++v) {
        if (!a.is_active(v)) continue;
        const eqnrec& eq = *F.equations[v];
        for (const int list : {eqnrec::galerkin, eqnrec::time_galerkin, eqnrec::upwind_velocity,
                               eqnrec::upwind_diffusivity})
            for (int r = 1; r <= eq.terms[list].count(); ++r)
                if (!walk.plain(slot(eq.terms[list], r))) return false;
    }
    for (int b = 1; b <= F.bctable.count(); ++b) {
        const bcrec& bc = *F.bctable[b];
        if (!a.is_active(bc.variable) && bc.variable != 0) continue;
        // A rate condition moves its values with the time.
        if (bc.kind == bckind::VEL || bc.kind == bckind::VELPT) return false;
        // The Jacobian leaves out the columns of value nodes: their values
        // stay in the affine part, so they too must hold.
        for (const treevector* list : {&bc.region_terms, &bc.region_values})
            for (int k = 1; k <= list->count(); ++k)
                if (!walk.plain(slot(*list, k))) return false;
    }
    return true;
}

// x in equation order from the per-variable lists.
void in_equation_order(pdedat* p, dvector& x, const dvector2& lists)
{
    const int n = assembly::of(p).rows;
    x.resize(n, n);
    x.fill(0.0);
    operate::unmap_variable(p, x, lists);
}

// out = J x for the unscaled Jacobian of the scaled matrix m:
// J = diag(1 / lscale) m diag(1 / rscale).
void unscaled_product(pdedat* p, const cmatrix& m, const dvector& x, dvector& out)
{
    assembly& a = assembly::of(p);
    const int n = a.rows;
    dvector& scaled = *a.pool.get_work(n, n);
    for (int e = 1; e <= n; ++e)
        scaled[e] = x[e] / a.rscale[e];
    out.resize(n, n);
    m.mvthread(out, scaled, p->pool());
    for (int e = 1; e <= n; ++e)
        out[e] /= a.lscale[e];
    a.pool.return_work(&scaled);
}

// The value rows carry no operator or time term: the values are imposed on
// the unknowns.
void clear_value_rows(pdedat* p, dvector& space, dvector& time)
{
    const assembly& a = assembly::of(p);
    for (int v = 1; v <= a.V; ++v)
        for (int k = 1; k <= a.vbc_nodes[v].length(); ++k) {
            const int r = a.equation(v, a.vbc_nodes[v][k]);
            if (r <= 0) continue;
            space[r] = 0.0;
            time[r] = 0.0;
        }
}

// space = K u + c and time = M u' + d at the current unknowns and rates.
void form(pdedat* p, const affine_part& part, dvector& space, dvector& time, dvector& u,
          dvector& rates)
{
    assembly& a = assembly::of(p);
    in_equation_order(p, u, p->solution);
    in_equation_order(p, rates, p->udot);
    unscaled_product(p, a.space, u, space);
    unscaled_product(p, a.timejac, rates, time);
    for (int e = 1; e <= a.rows; ++e) {
        space[e] += part.space[e];
        time[e] += part.time[e];
    }
    clear_value_rows(p, space, time);
}

double distance(const dvector& x, const dvector& y)
{
    double s = 0;
    for (int e = 1; e <= x.length() && e <= y.length(); ++e)
        s += (x[e] - y[e]) * (x[e] - y[e]);
    return s;
}

double size(const dvector& x)
{
    double s = 0;
    for (int e = 1; e <= x.length(); ++e)
        s += x[e] * x[e];
    return s;
}

// The squared size of the rows x - y (y: none for x alone) as the scaled
// system sees them, or of the unknowns x (columns).
double scaled_size(const assembly& a, const dvector& x, const dvector* y, bool columns)
{
    double s = 0;
    for (int e = 1; e <= x.length(); ++e) {
        const double d = (x[e] - (y ? (*y)[e] : 0.0));
        const double z = columns ? d / a.rscale[e] : d * a.lscale[e];
        s += z * z;
    }
    return s;
}

// Whether the vector formed from the part agrees with the pass's to
// rounding. In the scaled system the matrix's entries are of order one, so a
// product's rounding scales with the scaled unknowns x; the pass and the
// part add their own sizes.
bool agrees(const assembly& a, const dvector& formed, const dvector& pass, const dvector& part,
            const dvector& x)
{
    const double off = scaled_size(a, formed, &pass, false);
    const double scale = scaled_size(a, pass, nullptr, false) +
                         scaled_size(a, part, nullptr, false) + scaled_size(a, x, nullptr, true);
    return off <= check_tolerance * check_tolerance * scale;
}

// Takes c = L(u) - K u and d = T - M u' from the pass just made.
void take_parts(pdedat* p, affine_part& part)
{
    assembly& a = assembly::of(p);
    in_equation_order(p, part.unknowns, p->solution);
    in_equation_order(p, part.rates, p->udot);
    unscaled_product(p, a.space, part.unknowns, part.space);
    unscaled_product(p, a.timejac, part.rates, part.time);
    for (int e = 1; e <= a.rows; ++e) {
        part.space[e] = a.operated[e] - part.space[e];
        part.time[e] = a.timevec[e] - part.time[e];
    }
    part.changes = a.matrix_changes;
    part.layouts = a.layouts;
    part.state = affine_part::taken;
}

// The parts taken at an earlier step against this pass: checked when both
// vectors agree, refused (until the Jacobians change) when one does not; a
// step that hardly moved the unknowns shows nothing and takes them again.
void check_parts(pdedat* p, affine_part& part)
{
    assembly& a = assembly::of(p);
    dvector space, time, u, rates;
    form(p, part, space, time, u, rates);
    const bool moved = distance(u, part.unknowns) > least_move * least_move * size(u) ||
                       distance(rates, part.rates) > least_move * least_move * size(rates);
    if (!moved) {
        take_parts(p, part);
        return;
    }
    dvector pass_space, pass_time;
    pass_space.assign(a.operated);
    pass_time.assign(a.timevec);
    clear_value_rows(p, pass_space, pass_time);
    if (agrees(a, space, pass_space, part.space, u) &&
        agrees(a, time, pass_time, part.time, rates)) {
        part.state = affine_part::checked;
        part.unknowns.resize(0, 0);
        part.rates.resize(0, 0);
    } else {
        part.clear();
        part.state = affine_part::refused;
    }
}

bool current(const assembly& a, const affine_part& part)
{
    return part.changes == a.matrix_changes && part.layouts == a.layouts &&
           part.space.length() == a.rows;
}

} // namespace

bool linearres::operate(pdedat* p)
{
    TraceGuard tg("linearres::operate");
    assembly& a = assembly::of(p);
    affine_part& part = a.tstep.linear;
    if (part.state != affine_part::checked || !current(a, part) || !plain_structure(p))
        return false;
    // Work vectors of the solves, idle between them.
    dvector& u = *a.pool.get_work(a.rows, a.rows);
    dvector& rates = *a.pool.get_work(a.rows, a.rows);
    form(p, part, a.operated, a.timevec, u, rates);
    a.pool.return_work(&rates);
    a.pool.return_work(&u);
    ++part.formed;
    p->tick();
    return true;
}

void linearres::take(pdedat* p)
{
    TraceGuard tg("linearres::take");
    assembly& a = assembly::of(p);
    affine_part& part = a.tstep.linear;
    const bool same = part.changes == a.matrix_changes && part.layouts == a.layouts;
    if (part.state == affine_part::refused && same) return;
    if (!plain_structure(p)) {
        part.clear();
        return;
    }
    if (part.state == affine_part::taken && current(a, part)) {
        check_parts(p, part);
        return;
    }
    part.clear();
    if (!plain_trees(p)) {
        part.state = affine_part::refused;
        part.changes = a.matrix_changes;
        part.layouts = a.layouts;
        return;
    }
    take_parts(p, part);
}
