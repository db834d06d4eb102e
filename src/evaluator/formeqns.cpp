// The field equations of the analysis: per equation and region the source,
// the Galerkin, surface and time integrands, their Jacobians per coupled
// variable, the moving-mesh corrections and the upwinding terms, and the
// equation summary.
#include "evaluator/formanalysis.h"
#include "trees/metrics.h"

#include "baselib/Progress.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "evaluator/formhelp.h"
#include "problem/pdedat.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/treeclas.h"
#include "trees/treedif.h"
#include "trees/treeexpand.h"
#include "trees/treeparams.h"
#include "trees/trees.h"
#include "trees/treesegregate.h"
#include "trees/treeshare.h"
#include "trees/treesimp.h"
#include "trees/treeterms.h"
#include "trees/treeweak.h"

#include <cstdio>
#include <string>
#include <utility>

namespace {

using E = eqnrec;

// The two children of a split node; the node itself is released.
void split(tree* node, tree*& a, tree*& b)
{
    // Both children are detached before the delete, which would otherwise release them with the
    // node. The caller becomes their owner.
    a = node->child(1);
    b = node->child(2);
    node->child(1) = node->child(2) = nullptr;
    trees::delete_tree(node);
}

// Null gives false, so callers test for a missing tree on their own where that matters. A constant
// expression that has not been simplified is not recognised.
bool is_zero(const tree* t)
{
    return t && (t->op == ops::realzero || (t->op == ops::realval && t->slot[0].real == 0.0));
}

tree* zero()
{
    return trees::new_node(new tree, ops::realzero, 0);
}

// Takes over both operands. A caller that still needs one of them passes a copy, as is done with
// the moving-mesh terms.
tree* sub(tree* a, tree* b)
{
    return trees::pair_node(ops::subop, a, b);
}

// A slot of a per-region list, or null where the list is shorter.
tree* slot(const treevector& list, int i)
{
    return i >= 1 && i <= list.count() ? list[i] : nullptr;
}

tree* slot(const treevector2& list, int r, int u)
{
    return r >= 1 && r <= list.count() ? slot(list[r], u) : nullptr;
}

void sized_counts(lvector& counts, int n)
{
    // The fill clears counts left from an earlier stage, which a resize to the same length could
    // keep.
    counts.resize(n, 0);
    counts.fill(0);
}

// An equation's tree for the region of m: a copy in the coordinate
// system's volume element, with its parameters, motion and complex branch
// resolved, its fits found and its parts classified.
tree* prepared_equation(modifier& m, pdedat& p, const tree* equation)
{
    // Leaves the stored equation as it is, since every region starts again from it.
    tree* t = trees::copy_tree(equation);
    treeclas::classify_value(m, t);
    // The volume element is multiplied in first so that it passes through the same parameter,
    // motion and complex-branch steps as the equation itself.
    if (p.coords->system != 1 && p.coords->vol) {
        t = trees::pair_node(ops::mulop, t, trees::copy_tree(p.coords->vol));
        t = treesimp::simplify(m, t);
    }
    t = treemods::copy_params(m, t);
    treemods::motion_convert(m, t);
    t = treesimp::simplify(m, t);
    t = treemods::complex_branch(m, t);
    treeclas::classify_value(m, t);
    treemods::find_fits(m, p.eqn_fits, t);
    // The classification is refreshed last, on the finished tree, because the caller goes straight
    // on to separate it by dependence on the variables.
    treeclas::classify_rhs(m, t);
    return t;
}

// The source S of equation v's tree t in region r and the part D that
// depends on the variables; an equation with neither in a region where
// the variable is active is an error.
void split_source(modifier& m, pdedat& p, const eqnrec& eq, tree* t, int v, int r, tree*& D,
                  tree*& S)
{
    // Consumes t and reads the equation as D = S. For div(grad(u)) + 4 = 0, D is div(grad(u)) and
    // the rest, 4, moves to the other side as S = -4.
    tree* s = treesimp::simplify(m, treemods::segregate_rhs(m, t));
    if (s->op == ops::kkkrhs) {
        tree* rest;
        split(s, D, rest);
        S = trees::wrap_node(rest, ops::negateop);
    } else if (treeclas::classify_rhs(m, s) == Varex) {
        // Everything depends on a variable, so the whole tree is the left side and the source is
        // an explicit zero rather than null.
        D = s;
        S = zero();
    } else {
        trees::delete_tree(s);
        // An empty equation is acceptable where the variable is not active; there both parts
        // become zero and the later steps run as usual.
        if (formhelp::active(p, v, r)) {
            bstring label;
            formhelp::region_label(p, label, r);
            const std::string text = std::string("Equation is Empty in ") + label.c_str();
            trees::node_error(eq.equation, text.c_str());
        }
        D = zero();
        S = zero();
    }
}

// Every list of an equation emptied for a new analysis: R slots each for
// the lists built here, none for those that other builders size.
void fresh_equation(pdedat& p, eqnrec& eq, int R)
{
    // Without this reset, a region that is skipped in the new stage would keep the trees of the
    // previous one.
    for (int k : {E::spatial, E::source, E::galerkin, E::surface_galerkin})
        formhelp::fresh(eq.terms[k], R);
    for (int k : {E::volume_jacobian, E::surface_jacobian})
        formhelp::fresh(eq.jacobians[k], R);
    // The lists that other builders size lose the trees of an earlier stage.
    for (int k : {E::time_galerkin, E::upwind_residual, E::upwind_diffusivity, E::upwind_velocity,
                  E::upwind_companion})
        formhelp::fresh(eq.terms[k], 0);
    for (int k : {E::time_jacobian, E::upwind_jacobian})
        formhelp::fresh(eq.jacobians[k], 0);
    // On a fixed mesh these lists have no slots. A lookup through slot then gives null, which the
    // later steps take as having no moving-mesh correction.
    formhelp::fresh(eq.terms[E::moving_galerkin], p.moving ? R : 0);
    formhelp::fresh(eq.jacobians[E::moving_jacobian], p.moving ? R : 0);
    formhelp::fresh(eq.jacobians[E::moving_time_jacobian], p.moving ? R : 0);
    for (lvector& c : eq.sizes)
        sized_counts(c, R);
    for (lvector2& c : eq.jacsizes) {
        // The outer list gets one entry per region; field_jacobians sizes the inner ones per
        // variable. Readers must therefore allow for an inner list that is still empty.
        c.Release();
        c.Create(R, 0);
    }
}

// The parts of an equation's spatial tree t by derivative order: zero,
// first and second (null where the equation has none).
void order_parts(modifier& m, const eqnrec& eq, tree* t, tree* (&part)[3])
{
    // Consumes t. The tree is pulled up and classified first, since the separation by order relies
    // on both.
    tree* x = treemods::pullup(m, t);
    treeclas::classify_rhs(m, x);
    treeclas::classify_order(m, x);
    x = treesimp::simplify(m, treemods::segregate_order(m, x));
    if (x->op == ops::kkkord) {
        // The split node holds its children from second order down to zero, whereas part is
        // indexed by order, hence the reversed assignment.
        part[2] = x->child(1);
        part[1] = x->child(2);
        part[0] = x->child(3);
        x->child(1) = x->child(2) = x->child(3) = nullptr;
        trees::delete_tree(x);
    } else {
        treeclas::classify_rhs(m, x);
        const int order = treeclas::classify_order(m, x);
        if (order >= Order0 && order <= Order2) {
            // The whole tree has a single order, so it fills one entry and the other two stay
            // null. A purely second-order tree lands in part[2].
            part[order - Order0] = x;
        } else {
            // The tree is released before the error because no guard holds it at this point.
            trees::delete_tree(x);
            if (order == Order3)
                trees::node_error(eq.equation, "Tolvane cannot model third order equations");
            trees::node_error(eq.equation, "Equation analysis failed");
        }
    }
}

// The weak form of the parts: the body integrand I and the fluxes X by
// coordinate (X[0] of the zero-order part stays empty); kept: a copy of
// each nonzero part. The parts are consumed; on an error every tree made
// here is released.
void weak_form(modifier& m, pdedat& p, varrec* var, tree* (&part)[3], tree*& I, tree* (&X)[3],
               tree* (&kept)[3])
{
    I = trees::new_node(new tree, ops::integral, 0);
    for (tree*& c : X)
        c = trees::new_node(new tree, ops::kkkxyz, 0);
    try {
        for (int k = 0; k < 3; ++k) {
            if (!part[k]) continue;
            // A zero part is dropped before anything is recorded, so it costs neither the symmetry
            // flag nor the point-equation flag, and no copy is kept for upwinding.
            if (is_zero(part[k])) {
                trees::delete_tree(part[k]);
                continue;
            }
            kept[k] = trees::copy_tree(part[k]);
            // A first-order term makes the system matrix unsymmetric, so the flag is cleared for
            // the whole problem. It is not set again here.
            if (k == 1) p.ctl.symmetric = 0;
            // An equation counts as a point equation only without spatial derivatives. A nonzero
            // part of first or second order in a single region is enough to clear the flags.
            if (k >= 1 && var)
                var->flags &= static_cast<std::uint16_t>(~(varflag::pointeq | varflag::pointerr));
            tree* term = part[k];
            // galerkinize takes over the term. The entry is cleared first so that the handler
            // below does not release the same tree again.
            part[k] = nullptr;
            treemods::galerkinize(m, term, I, X[k], p.ctl.firstparts != 0);
        }
        // A zero-order part has no derivative to integrate by parts, so a flux here means that the
        // separation by order went wrong.
        for (int k = 1; k <= 3; ++k)
            if (X[0]->child(k)) Thrower::internal_error("ZERO-ORDER BODY TERMS!");
    } catch (...) {
        // At this point the caller has no guards on these trees yet, so they are released here
        // before the error is passed on.
        for (tree*& c : part)
            trees::release_tree(c);
        for (tree*& c : kept)
            trees::release_tree(c);
        for (tree*& c : X)
            trees::release_tree(c);
        trees::release_tree(I);
        throw;
    }
}

} // namespace

// Merges repeated subtrees within t and numbers them with the problem's counter. It does nothing
// for a null tree or with cse off. Callers share as the last change to a tree, after counting
// nodes and classifying values.
void formanalysis::share(tree* t)
{
    TraceGuard tg("formanalysis::share");
    if (!t || !problem->ctl.cse) return;
    trees::share_repeats(t, t);
    trees::number_shared(t, problem->cse);
}

// Works through the equations one by one and, within each, region by region. The parameter list
// and term lists of an equation are reset before its region loop, since region_equation writes
// into slots that must already exist.
void formanalysis::build_equations()
{
    TraceGuard tg("formanalysis::build_equations");
    pdedat& p = *problem;
    const int L = listing_level();
    FILE* f = threadinfo::current()->dbf;
    const int nE = formhelp::field_count(p);
    const int V = formhelp::variable_count(p);
    const int R = formhelp::region_count(p);
    if (L >= 1 && f) formhelp::heading(f, "EQUATIONS");
    p.eqsigns.resize(V, 0);
    p.eqsigns.fill(0.0);
    // The total is equations times regions, so 4 equations in 3 regions give 12 steps. Skipped
    // equations and regions are counted as well, or the display would not reach its end.
    if (Progress* pr = p.progress()) pr->start("Analyze Equations", nE * R, 0);
    // Carries terms from the time part to the spatial Jacobian of the same equation and region.
    // build_timedep fills it and field_jacobians empties it, so it is meant to be empty whenever a
    // new region begins.
    treevector pass_on;
    pass_on.create(V, 0);
    for (int v = 1; v <= nE; ++v) {
        if (v > equations.count() || !equations[v]->equation) {
            if (Progress* pr = p.progress()) pr->increment(R);
            continue;
        }
        eqnrec& eq = *equations[v];
        varrec* var = v <= p.variables.count() ? p.variables[v] : nullptr;
        if (var) {
            // The flags start from the controls and are taken away later by weak_form in any
            // region where the equation has spatial derivatives.
            var->flags &= static_cast<std::uint16_t>(~(varflag::pointeq | varflag::pointerr));
            if (p.ctl.pointeqs) var->flags |= varflag::pointeq;
            if (p.ctl.pointerrs) var->flags |= varflag::pointerr;
        }
        if (L >= 1 && f)
            std::fprintf(f,
                         "\n===============================\n     EQUATION %d  %s\n"
                         "===============================\n",
                         v, var ? var->name.c_str() : "");
        // The correction for mesh motion applies to ordinary variables on a moving mesh. It is not
        // used in Lagrangian mode, nor for the equations of the mesh coordinates themselves.
        const bool M = p.moving && !p.lagrangian && !formhelp::mesh_coordinate(p, v);
        fresh_equation(p, eq, R);
        eq.params.resize(0, 0);
        params::trace_params(&params, eq.equation, eq.params);
        params.used.merge_sorted(eq.params);

        for (int r = 1; r <= R; ++r) {
            if (formhelp::skipped(p, r)) {
                if (Progress* pr = p.progress()) pr->increment(1);
                continue;
            }
            region_equation(eq, v, r, M, pass_on);
            if (Progress* pr = p.progress()) pr->increment(1);
        }
    }
    // Counted after all regions are done, because any one of them may still clear the flag.
    int points = 0;
    for (int v = 1; v <= nE && v <= p.variables.count(); ++v)
        if (p.variables[v]->flags & varflag::pointeq) ++points;
    p.point_equations = points;
}

// Runs in a fixed order: the source is stored, spatial_part removes and builds the time terms, and
// field_equation consumes what is left. The time terms come first because they leave corrections
// that the spatial Jacobian must pick up.
void formanalysis::region_equation(eqnrec& eq, int v, int r, bool M, treevector& pass_on)
{
    pdedat& p = *problem;
    const int L = listing_level();
    modifier m(&p, p.formulation, r, p.stage);
    tree* t = prepared_equation(m, p, eq.equation);

    // The source and the part that depends on the variables.
    tree *D = nullptr, *S = nullptr;
    split_source(m, p, eq, t, v, r, D, S);

    S = treemods::expand_vecops(m, S);
    treeclas::classify_rhs(m, S);
    S = treedif::differ_tree(m, S);
    // An eigenvalue problem keeps its LAMBDA terms in the spatial part
    // as well: its Jacobian, built at a LAMBDA of the solver's choice,
    // is then the shifted operator of the inverse iteration, and its
    // Galerkin term at a mode's eigenvalue is that mode's residual.
    // The source is the mass side, LAMBDA taken as 1.
    tree* lambda_terms = p.eigen ? trees::copy_tree(S) : nullptr;
    trees::consumed guard_lambda(lambda_terms);
    if (p.eigen) trees::lambda_to_one(S);
    S = treesimp::simplify(m, S);
    treeclas::classify_value(m, S);
    // The size is taken before sharing, for the BASE column of the summary. The summary counts the
    // stored tree again for the CSE column.
    eq.sizes[E::source_count][r] = trees::count_nodes(S);
    share(S);
    eq.terms[E::source][r] = trees::wrap_node(S, ops::integral);
    if (L >= 1) dbeqn(v, r, 0, eq.terms[E::source][r], "SOURCE");

    tree* spatial = spatial_part(eq, m, D, v, r, M, pass_on);
    if (lambda_terms)
        spatial = treesimp::simplify(m, sub(spatial, std::exchange(lambda_terms, nullptr)));
    treeclas::classify_time(m, spatial);
    // A copy is stored because field_equation uses up the tree it is given.
    eq.terms[E::spatial][r] = trees::copy_tree(spatial);
    field_equation(eq, spatial, v, r, pass_on);
}

// Consumes D and returns its part without time derivatives, never null. The time part is handed to
// lagrangianize and build_timedep on the way.
tree* formanalysis::spatial_part(eqnrec& eq, modifier& m, tree* D, int v, int r, bool M,
                                 treevector& pass_on)
{
    pdedat& p = *problem;
    D = treemods::expand_vecops(m, treesimp::simplify(m, D));
    treemods::motion_convert(m, D);
    D = treesimp::simplify(m, D);
    treeclas::classify_rhs(m, D);
    D = treesimp::simplify(m, D);
    // Done before the time split, so that both halves are already written out for the problem's
    // dimension.
    D = treemods::dimensionalize(m, D, p.dimension);
    treeclas::classify_time(m, D);
    tree* F = treesimp::simplify(m, treemods::segregate_time(m, D));
    tree* spatial;
    if (F->op == ops::kkktime) {
        tree* T;
        split(F, T, spatial);
        // Must come before build_timedep, which looks up the moving terms stored here and also
        // consumes T. lagrangianize works on a copy and leaves T intact.
        if (M) lagrangianize(eq, T, v, r);
        build_timedep(eq, T, v, r, pass_on);
    } else if (treeclas::classify_time(m, F) == Timex) {
        if (M) lagrangianize(eq, F, v, r);
        build_timedep(eq, F, v, r, pass_on);
        // The equation has nothing but time terms. A zero stands in so that the spatial steps can
        // run without a special case.
        spatial = trees::value_node(0.0);
    } else {
        spatial = F;
        // A steady equation in a time-dependent problem still gets its time slots, filled from a
        // zero tree, so they exist alongside those of the other equations.
        if (p.timedep) {
            tree* z = trees::value_node(0.0);
            treeclas::classify_rhs(m, z);
            build_timedep(eq, z, v, r, pass_on);
        }
    }
    return spatial;
}

// Consumes t. It separates the tree by derivative order, forms the weak integrands, differentiates
// them and stores the results; the copies kept of the parts go on to the upwinding terms.
void formanalysis::field_equation(eqnrec& eq, tree* t, int v, int r, treevector& pass_on)
{
    TraceGuard tg("formanalysis::field_equation");
    pdedat& p = *problem;
    const int L = listing_level();
    modifier m(&p, p.formulation, r, p.stage);
    varrec* var = v <= p.variables.count() ? p.variables[v] : nullptr;

    // Non-null just where lagrangianize ran for this equation and region, so W also tells whether
    // moving Jacobians are there to subtract.
    tree* moving = p.moving ? slot(eq.terms[E::moving_galerkin], r) : nullptr;
    const bool W = moving != nullptr;
    if (W) set_nonlin(v, moving, "MOVING MESH");

    tree* part[3] = {nullptr, nullptr, nullptr}; // zero, first, second order
    order_parts(m, eq, t, part);
    tree* I = nullptr;
    tree* X[3];
    tree* kept[3] = {nullptr, nullptr, nullptr};
    weak_form(m, p, var, part, I, X, kept);
    trees::delete_tree(X[0]);
    // Every tree held here is released when an error leaves (a nonlinear
    // eigenvalue problem, a refused operator); stored trees are nulled.
    tree* G = nullptr;
    tree* A = nullptr;
    // The guards watch the variables, some of them still null, and so cover trees assigned later.
    // Storing a tree therefore means clearing its variable, or it would be released twice.
    trees::consumed guard_i(I), guard_x1(X[1]), guard_x2(X[2]), guard_g(G), guard_a(A);
    trees::consumed guard_k0(kept[0]), guard_k1(kept[1]), guard_k2(kept[2]);

    I = treesimp::simplify(m, I);
    X[1] = treesimp::simplify(m, X[1]);
    X[2] = treesimp::simplify(m, X[2]);
    G = std::exchange(I, nullptr);
    // This is integration by parts: the integral of w*div(F) equals the boundary integral of w
    // times the normal flux, less the volume integral of grad(w).F. The minus sign here is that of
    // the second term, and the boundary term becomes A.
    G = sub(G, treemods::combine_xyz(m, X[1], X[2], ops::integral));
    G = treesimp::simplify(m, treedif::differ_tree(m, treesimp::simplify(m, G)));
    trees::keep_time_basis(G);
    if (L >= 1) dbeqn(v, r, 0, G, "GALERKIN INTEGRAL");
    // The same fluxes are combined a second time, now for the boundary, so they can be deleted
    // only after this line.
    A = treemods::combine_xyz(m, X[1], X[2], ops::bintegral);
    trees::delete_tree(X[1]);
    trees::delete_tree(X[2]);
    A = treesimp::simplify(m, treedif::differ_tree(m, treesimp::simplify(m, A)));
    trees::keep_time_basis(A);
    if (L >= 1) dbeqn(v, r, 0, A, "SURFACE GALERKIN");

    // Has to run before the moving term is subtracted from G, because the Jacobians take off the
    // moving part's own derivatives. Differentiating the corrected G would subtract them twice.
    field_jacobians(eq, m, G, A, W, v, r, pass_on);

    if (W) G = treesimp::simplify(m, sub(G, trees::copy_tree(moving)));
    treeclas::classify_value(m, G);
    // Measured before sharing, like the count of the source.
    eq.sizes[E::galerkin_count][r] = trees::count_nodes(G);
    share(G);
    eq.terms[E::galerkin][r] = G;
    G = nullptr;
    if (L >= 2) dbeqn(v, r, 0, eq.terms[E::galerkin][r], "CSE GALERKIN INTEGRAL");
    treeclas::classify_value(m, A);
    eq.sizes[E::surface_count][r] = trees::count_nodes(A);
    share(A);
    eq.terms[E::surface_galerkin][r] = A;
    A = nullptr;
    if (L >= 2) dbeqn(v, r, 0, eq.terms[E::surface_galerkin][r], "CSE SURFACE GALERKIN");

    if (var) var->flags &= static_cast<std::uint16_t>(~varflag::upwinded);
    if (p.ctl.upwind && !p.moving) {
        // The kept parts are handed over one by one; clearing the variables stops the guards from
        // releasing what build_upwind now owns.
        tree* z = std::exchange(kept[0], nullptr);
        tree* f1 = std::exchange(kept[1], nullptr);
        tree* s2 = std::exchange(kept[2], nullptr);
        build_upwind(eq, z, f1, s2, eq.companion, v, r);
    } else {
        for (tree*& c : kept)
            trees::delete_tree(c);
    }
}

// G and A are copied for each derivative and stay as they are. Variables without a common equation
// set keep null Jacobians and zero counts.
void formanalysis::field_jacobians(eqnrec& eq, modifier& m, const tree* G, const tree* A, bool W,
                                   int v, int r, treevector& pass_on)
{
    pdedat& p = *problem;
    const int L = listing_level();
    const int V = formhelp::variable_count(p);
    formhelp::fresh(eq.jacobians[E::volume_jacobian][r], V);
    formhelp::fresh(eq.jacobians[E::surface_jacobian][r], V);
    sized_counts(eq.jacsizes[E::volume_jacobian_counts][r], V);
    sized_counts(eq.jacsizes[E::surface_jacobian_counts][r], V);
    for (int u = 1; u <= V; ++u) {
        if (!common_eqset(v, u)) continue;
        tree* J = treedif::differ(m, trees::copy_tree(G), -u);
        trees::consumed guard_j(J);
        if (L >= 2) dbeqn(v, r, u, J, "RAW VOLUME JACOBIAN");
        // Adds what the time part left for this variable and clears the entry, so the term is used
        // once and does not reach the next region or equation.
        if (u <= pass_on.count() && pass_on[u]) {
            J = trees::pair_node(ops::addop, J, pass_on[u]);
            pass_on[u] = nullptr;
        }
        J = treesimp::simplify(m, J);
        if (L >= 1) dbeqn(v, r, u, J, "VOLUME JACOBIAN");
        if (W)
            if (tree* mj = slot(eq.jacobians[E::moving_jacobian], r, u))
                J = treesimp::simplify(m, sub(J, trees::copy_tree(mj)));
        // A derivative that itself depends on the variables means the equation is not linear in
        // them, and the equation is marked so. The test is made on the complete Jacobian,
        // corrections included.
        if (treeclas::classify_rhs(m, J) == Varex) set_nonlin(v, J, "FIELD_VOLJ");
        treeclas::classify_value(m, J);
        eq.jacsizes[E::volume_jacobian_counts][r][u] = trees::count_nodes(J);
        share(J);
        eq.jacobians[E::volume_jacobian][r][u] = J;
        J = nullptr;
        if (L >= 2) dbeqn(v, r, u, eq.jacobians[E::volume_jacobian][r][u], "CSE VOLUME JACOBIAN");

        // The surface entry is stored apart from the volume entry. It gets no passed-on or moving
        // terms, as both belong to the volume integral.
        tree* K = treesimp::simplify(m, treedif::differ(m, trees::copy_tree(A), -u));
        trees::consumed guard_kk(K);
        if (treeclas::classify_rhs(m, K) == Varex) set_nonlin(v, K, "FIELD_SURFJ");
        treeclas::classify_value(m, K);
        eq.jacsizes[E::surface_jacobian_counts][r][u] = trees::count_nodes(K);
        share(K);
        eq.jacobians[E::surface_jacobian][r][u] = K;
        K = nullptr;
        if (L >= 1) dbeqn(v, r, u, eq.jacobians[E::surface_jacobian][r][u], "SURFACE JACOBIAN");
    }
}

// Consumes T. Stores the time integrand and its Jacobians by the field variables, corrected for
// mesh motion where lagrangianize has left terms for this region.
void formanalysis::build_timedep(eqnrec& eq, tree* T, int v, int r, treevector& pass_on)
{
    TraceGuard tg("formanalysis::build_timedep");
    pdedat& p = *problem;
    const int L = listing_level();
    const int nE = formhelp::field_count(p);
    const int R = formhelp::region_count(p);
    const int V = formhelp::variable_count(p);
    modifier m(&p, p.formulation, r, p.stage);
    tree* moving = p.moving ? slot(eq.terms[E::moving_galerkin], r) : nullptr;
    const bool W = p.moving && !p.lagrangian && moving;

    tree* g = nullptr;
    trees::consumed guard_t(T), guard_g(g);
    // fresh_equation leaves this list without slots, so the first region that needs it sizes it
    // for all regions. Later regions must not do so again, or they would lose the trees already
    // stored.
    if (eq.terms[E::time_galerkin].count() == 0) formhelp::fresh(eq.terms[E::time_galerkin], R);
    T = treemods::pullup(m, T);
    treeclas::classify_rhs(m, T);
    treeclas::classify_order(m, T);
    T = treesimp::simplify(m, treedif::differ_tree(m, T));
    g = treesimp::simplify(
        m, treedif::differ_tree(m, trees::wrap_node(std::exchange(T, nullptr), ops::integral)));
    if (eq.jacobians[E::time_jacobian].count() == 0)
        formhelp::fresh(eq.jacobians[E::time_jacobian], R);
    formhelp::fresh(eq.jacobians[E::time_jacobian][r], V);
    if (L >= 1) dbeqn(v, r, 0, g, "TIME GALERKIN");

    // Runs over the field variables alone. The list has V slots, so those of the global variables
    // stay null.
    for (int u = 1; u <= nE; ++u) {
        if (!common_eqset(v, u)) continue;
        tree* mm = treesimp::simplify(m, treedif::differ(m, trees::copy_tree(g), -u));
        tree* Q = nullptr;
        trees::consumed guard_m(mm), guard_q(Q);
        // One derivative is divided in two: Q keeps the terms with the space basis, mm those with
        // the time basis. A product such as u*dt(u) yields both kinds when differentiated by u.
        Q = trees::copy_tree(mm);
        if (trees::keep_space_basis(Q)) {
            Q = treesimp::simplify(m, Q);
        } else {
            trees::delete_tree(Q);
        }
        if (!trees::keep_time_basis(mm)) {
            // When nothing is left the slot gets an explicit zero rather than a null tree.
            trees::delete_tree(mm);
            mm = zero();
        }
        if (W) {
            if (L >= 1) {
                char title[80];
                std::snprintf(title, sizeof title, "PASS ON TO SPATIAL JACOBIAN[%d][%d]", v, u);
                if (FILE* f = threadinfo::current()->dbf) trees::print_tree(Q, f, title);
            }
            // On a moving mesh the space-basis terms belong in the spatial Jacobian, which is
            // built later for this same region. The exchange hands the tree over before the guard
            // can release it.
            pass_on.put(u, std::exchange(Q, nullptr));
            if (tree* mt = slot(eq.jacobians[E::moving_time_jacobian], r, u))
                mm = treesimp::simplify(m, sub(mm, trees::copy_tree(mt)));
        } else {
            trees::delete_tree(Q);
        }
        mm = treesimp::simplify(m, mm);
        // A second name for the tree, so that it can still be listed after mm has been cleared.
        tree* J = mm;
        if (L >= 1) dbeqn(v, r, u, J, "TIME JACOBIAN");
        if (treeclas::classify_rhs(m, J) == Varex) set_nonlin(v, J, "BUILD_TIMEDEP");
        treeclas::classify_value(m, J);
        share(J);
        eq.jacobians[E::time_jacobian][r][u] = std::exchange(mm, nullptr);
        if (L >= 2) dbeqn(v, r, u, J, "CSE TIME JACOBIAN");
    }
    // Cut down to the time basis after the loop, since the derivatives above are taken from the
    // complete integrand.
    trees::keep_time_basis(g);
    g = treesimp::simplify(m, g);
    treeclas::classify_value(m, g);
    share(g);
    eq.terms[E::time_galerkin].put(r, std::exchange(g, nullptr));
    if (L >= 2) dbeqn(v, r, 0, eq.terms[E::time_galerkin][r], "CSE TIME GALERKIN");
}

// Replaces a time derivative by mesh velocity times the gradient of its argument. In 2D with a
// mover for x alone, dt(u) becomes (xdot, 0).grad(u). The node d is not consumed; its argument is
// copied.
tree* formanalysis::convert_dt(modifier& m, tree* d)
{
    TraceGuard tg("formanalysis::convert_dt");
    pdedat& p = *problem;
    tree* velocity = trees::new_node(new tree, ops::vector, 0);
    // Kept within 1..3, the number of children a vector node can hold.
    const int axes = p.dimension < 1 ? 1 : p.dimension > 3 ? 3 : p.dimension;
    for (int k = 1; k <= axes; ++k) {
        const int mover = k <= p.movers.length() ? p.movers[k] : 0;
        tree* c;
        // An axis without a mover does not move, so its velocity component is a plain zero.
        if (mover > 0) {
            c = trees::new_node(new tree, ops::vardot, 0);
            c->index = mover;
            if (mover <= p.variables.count()) c->payload = &p.variables[mover]->name;
        } else {
            c = trees::value_node(0.0);
        }
        velocity->child(k) = c;
    }
    (void)m;
    tree* g = trees::wrap_node(trees::copy_tree(d->child(1)), ops::grad);
    return trees::pair_node(ops::vdot, velocity, g);
}

// Edits t in place and returns its root, which may be a new node; the caller must store the result
// in place of the old pointer.
tree* formanalysis::find_time_derivatives(modifier& m, tree* t)
{
    TraceGuard tg("formanalysis::find_time_derivatives");
    if (!t) return t;
    // Coordinate 4 is the time direction in a derivative node. The replacement is returned without
    // a further search, so a time derivative inside its argument stays.
    if (t->op == ops::deriv && t->dcoord[0] == 4) {
        tree* c = convert_dt(m, t);
        trees::delete_tree(t);
        return c;
    }
    // A reference to a subtree held elsewhere is returned unchanged, since edits below it would
    // also reach its other users.
    if (t->op == ops::subref) return t;
    for (int k = 1; k <= t->arity && k <= 3; ++k)
        if (t->child(k)) t->child(k) = find_time_derivatives(m, t->child(k));
    return t;
}

// Builds the correction that mesh motion adds to the time terms, together with its derivatives. It
// only stores them: build_timedep subtracts the time Jacobians, and field_equation and
// field_jacobians take off the rest.
void formanalysis::lagrangianize(eqnrec& eq, const tree* T, int v, int r)
{
    TraceGuard tg("formanalysis::lagrangianize");
    pdedat& p = *problem;
    const int L = listing_level();
    const int V = formhelp::variable_count(p);
    modifier m(&p, p.formulation, r, p.stage);
    // The velocity term brings in first-order gradients, so symmetry is lost here as it is for a
    // first-order part in weak_form.
    p.ctl.symmetric = 0;
    tree* q = trees::copy_tree(T);
    treeclas::classify_rhs(m, q);
    q = treesimp::simplify(m, treemods::expand_vecops(m, find_time_derivatives(m, q)));
    tree* f = treemods::floatdt(m, trees::copy_tree(q), v, q);
    trees::delete_tree(q);
    tree* c = treedif::differ_tree(m, treesimp::simplify(m, trees::wrap_node(f, ops::integral)));
    // The list owns the tree from here on; c remains in use below as a source for copies.
    eq.terms[E::moving_galerkin].put(r, c);
    formhelp::fresh(eq.jacobians[E::moving_jacobian][r], V);
    formhelp::fresh(eq.jacobians[E::moving_time_jacobian][r], V);
    for (int u = 1; u <= V; ++u) {
        tree* copy = trees::copy_tree(c);
        // Ordinary variables enter through the gradient and give spatial entries. Mesh coordinates
        // enter through their velocity, so their entries go to the time Jacobian. Each u fills one
        // of the two lists and stays null in the other.
        if (!formhelp::mesh_coordinate(p, u)) {
            tree* l = treesimp::simplify(m, treedif::differ(m, copy, -u));
            if (L >= 1) dbeqn(v, r, u, l, "LAGRANGE SPATIAL JACOBIAN");
            eq.jacobians[E::moving_jacobian][r][u] = l;
        } else {
            trees::keep_time_terms(copy);
            tree* l = treesimp::simplify(m, treedif::differ(m, copy, -u));
            if (L >= 1) dbeqn(v, r, u, l, "LAGRANGE TIME JACOBIAN");
            eq.jacobians[E::moving_time_jacobian][r][u] = l;
        }
    }
}

// Consumes the zero-, first- and second-order parts, of which f and s may be missing. The
// first-order part supplies the velocity and, with the zero-order part, the residual; the
// second-order part supplies the diffusivity.
void formanalysis::build_upwind(eqnrec& eq, tree* z, tree* f, tree* s, const tree* companion, int v,
                                int r)
{
    TraceGuard tg("formanalysis::build_upwind");
    pdedat& p = *problem;
    const int R = formhelp::region_count(p);
    const int V = formhelp::variable_count(p);
    modifier m(&p, p.formulation, r, p.stage);
    trees::consumed guard_z(z), guard_f(f), guard_s(s);
    varrec* var = v <= p.variables.count() ? p.variables[v] : nullptr;
    if (var) var->flags &= static_cast<std::uint16_t>(~varflag::upwinded);
    const int axes = p.dimension < 1 ? 1 : p.dimension > 3 ? 3 : p.dimension;

    // Terms of t (consumed) filed by the coordinate of their derivative of v,
    // each resolved and simplified.
    auto by_coordinate = [&](tree* t) {
        // A coefficient can be read off only when each term holds its derivative at the top, so
        // the tree is pulled up and classified before it is filed by coordinate.
        t = treemods::pullup(m, t);
        treeclas::classify_rhs(m, t);
        treeclas::classify_order(m, t);
        tree* c = trees::new_node(new tree, ops::kkkxyz, 0);
        treemods::segregate_coord(m, t, c, v, false);
        for (int k = 1; k <= 3; ++k)
            if (c->child(k))
                c->child(k) = treesimp::simplify(m, treedif::differ_tree(m, c->child(k)));
        return c;
    };

    if (f) {
        tree* N = trees::pair_node(ops::addop, std::exchange(z, nullptr), trees::copy_tree(f));
        trees::consumed guard_n(N);
        tree* c = by_coordinate(std::exchange(f, nullptr));
        trees::consumed guard_c(c);
        bool any = false;
        for (int k = 1; k <= 3; ++k) {
            tree*& ck = c->child(k);
            // Turns the terms of axis k into the factor of the first derivative of v along k. For
            // 3*dx(u) + 2*dy(u) in the equation of u the components are 3, 2 and 0.
            if (!ck || !trees::coefficient_of(ck, v, k, 0)) {
                trees::delete_tree(ck);
                ck = zero();
            }
            ck = treesimp::simplify(m, ck);
            if (!is_zero(ck)) any = true;
        }
        // First-order terms exist, but none is a derivative of the equation's own variable, so
        // there is no direction to upwind along and no residual is stored.
        if (!any) {
            trees::delete_tree(c);
            trees::delete_tree(N);
        } else {
            // The collecting node is turned into the velocity vector itself. Components beyond the
            // dimension are deleted and the arity set to match, so in 2D the third one goes.
            trees::set_op(c, ops::vector);
            for (int k = axes + 1; k <= 3; ++k)
                trees::delete_tree(c->child(k));
            c->arity = static_cast<std::uint8_t>(axes);
            // The four lists are sized together when the first region needs them; one test on the
            // residual list therefore speaks for all.
            if (eq.terms[E::upwind_residual].count() == 0)
                for (int k : {E::upwind_residual, E::upwind_diffusivity, E::upwind_velocity,
                              E::upwind_companion})
                    formhelp::fresh(eq.terms[k], R);
            N = treesimp::simplify(m, treedif::differ_tree(m, N));
            treeclas::classify_value(m, c);
            share(c);
            eq.terms[E::upwind_velocity].put(r, std::exchange(c, nullptr));
            if (eq.jacobians[E::upwind_jacobian].count() == 0)
                formhelp::fresh(eq.jacobians[E::upwind_jacobian], R);
            formhelp::fresh(eq.jacobians[E::upwind_jacobian][r], V);
            // Differentiates the residual before it is shared below. There is no equation-set test
            // here, so every variable gets an entry.
            for (int u = 1; u <= V; ++u) {
                tree* j = treesimp::simplify(m, treedif::differ(m, trees::copy_tree(N), -u));
                treeclas::classify_rhs(m, j);
                treeclas::classify_value(m, j);
                share(j);
                eq.jacobians[E::upwind_jacobian][r][u] = j;
            }
            treeclas::classify_rhs(m, N);
            treeclas::classify_value(m, N);
            share(N);
            eq.terms[E::upwind_residual].put(r, std::exchange(N, nullptr));
            if (companion) {
                // A copy is simplified because the companion belongs to the equation and is used
                // again for the other regions.
                tree* k = treesimp::simplify(m, trees::copy_tree(companion));
                treeclas::classify_rhs(m, k);
                treeclas::classify_value(m, k);
                treeclas::classify_order(m, k);
                share(k);
                eq.terms[E::upwind_companion].put(r, k);
            }
            if (var) var->flags |= varflag::upwinded;
        }
    }
    // Still holds a tree when there was no first-order part; otherwise it has already moved into
    // the residual.
    trees::delete_tree(z);
    if (s) {
        tree* c = by_coordinate(std::exchange(s, nullptr));
        trees::consumed guard_c(c);
        for (int k = 1; k <= 3; ++k) {
            if (!c->child(k)) c->child(k) = zero();
            // Takes the factor of the second derivative along k twice, leaving mixed derivatives
            // out. The diffusivity is the sum over the axes: 3*dxx(u) + 2*dyy(u) gives 3 + 2 + 0 =
            // 5.
            trees::coefficient_of(c->child(k), v, k, k);
        }
        tree* sum = treesimp::simplify(m, trees::sum_components(std::exchange(c, nullptr)));
        if (eq.terms[E::upwind_diffusivity].count() == 0)
            formhelp::fresh(eq.terms[E::upwind_diffusivity], R);
        treeclas::classify_value(m, sum);
        share(sum);
        eq.terms[E::upwind_diffusivity].put(r, sum);
    }
}

// Prints for each region the node counts before sharing, saved during the analysis, next to those
// of the stored trees. It needs build_equations to have run, and writes nothing without a listing
// file.
void formanalysis::summarize_equations() const
{
    TraceGuard tg("formanalysis::summarize_equations");
    FILE* f = threadinfo::current()->dbf;
    if (!f) return;
    const pdedat& p = *problem;
    const int nE = formhelp::field_count(p);
    const int V = formhelp::variable_count(p);
    const int R = formhelp::region_count(p);
    std::fprintf(f, "\nSUMMARIZE EQUATIONS\n\n");
    std::fprintf(f, "                                                    BASE         CSE\n");
    std::fprintf(
        f, " EQUATION  COMPARTMENT              FUNCTION     COMPLEXITY  COMPLEXITY    MEMORY\n");
    std::fprintf(
        f, "----------------------------------------------------------------------------------\n");
    // Positions outside a list read as 0, so equations or regions whose counts were not sized can
    // still be listed.
    auto count_at = [](const lvector& c, int i) { return i >= 1 && i <= c.length() ? c[i] : 0; };
    auto count2 = [&](const lvector2& c, int r, int u) {
        return r >= 1 && r <= c.length() ? count_at(c[r], u) : 0;
    };
    for (int v = 1; v <= nE && v <= equations.count(); ++v) {
        const eqnrec& eq = *equations[v];
        for (int r = 1; r <= R; ++r) {
            if (formhelp::skipped(p, r)) continue;
            int n = trees::count_nodes(slot(eq.terms[E::source], r));
            std::fprintf(f, "%6d %10d                     Source %10d %12d %12d\n", v, r,
                         count_at(eq.sizes[E::source_count], r), n, n * 72);
            n = trees::count_nodes(slot(eq.terms[E::galerkin], r));
            std::fprintf(f, "%6d %10d                   Galerkin %10d %12d %12d\n", v, r,
                         count_at(eq.sizes[E::galerkin_count], r), n, n * 72);
            for (int u = 1; u <= V; ++u) {
                n = trees::count_nodes(slot(eq.jacobians[E::volume_jacobian], r, u));
                std::fprintf(f, "%6d %10d       Var %2d      Jacobian %10d %12d %12d\n", v, r, u,
                             count2(eq.jacsizes[E::volume_jacobian_counts], r, u), n, n * 72);
            }
            n = trees::count_nodes(slot(eq.terms[E::surface_galerkin], r));
            std::fprintf(f, "%6d %10d              Surf Galerkin %10d %12d %12d\n", v, r,
                         count_at(eq.sizes[E::surface_count], r), n, n * 72);
            for (int u = 1; u <= V; ++u) {
                n = trees::count_nodes(slot(eq.jacobians[E::surface_jacobian], r, u));
                std::fprintf(f, "%6d %10d       Var %2d Surf Jacobian %10d %12d %12d\n", v, r, u,
                             count2(eq.jacsizes[E::surface_jacobian_counts], r, u), n, n * 72);
            }
        }
    }
    for (int v = 1; v <= nE && v <= equations.count(); ++v) {
        std::fprintf(f, "\nEQUATION %d PARAMETER DEPENDENCIES:\n", v);
        // print_pname updates c as it writes. A value above 0 after the loop means the last line
        // is still open and needs its line end.
        int c = 0;
        const nvector& deps = equations[v]->params;
        for (int i = 1; i <= deps.length(); ++i)
            params::print_pname(&params, f, deps[i], c);
        if (c > 0) std::fprintf(f, "\n");
    }
}
