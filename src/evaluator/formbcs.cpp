// Boundary conditions, equations of the global variables, constraints and
// initial values in the analysis: their trees per region and their Jacobians.
#include "evaluator/formanalysis.h"
#include "trees/metrics.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "evaluator/fitselect.h"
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
#include "trees/treesimp.h"
#include "trees/treeterms.h"

#include <cstdio>
#include <string>
#include <utility>

namespace {

// False for a null tree, so a missing entry does not count as zero. The test sees a single
// constant leaf, not an expression that would reduce to 0, so callers simplify first.
bool is_zero(const tree* t)
{
    return t && (t->op == ops::realzero || (t->op == ops::realval && t->slot[0].real == 0.0));
}

// A new leaf of variable w: `varble` or `vardot`.
tree* variable_leaf(const pdedat& p, int op, int w)
{
    // The payload points at the name inside the problem's variable record rather than at a copy,
    // so the leaf must not outlive that record. A number outside 1..count still gets its index but
    // no name.
    tree* x = trees::new_node(new tree, op, 0);
    x->index = w;
    if (w >= 1 && w <= p.variables.count()) x->payload = &p.variables[w]->name;
    return x;
}

// Adds the regions of edge e (entries above 0) to the ascending list.
void add_edge_regions(const domain& d, int e, lvector& list)
{
    const edgerec& edge = d.edges.edge(e);
    for (int i = 1; i <= edge.regions.length(); ++i)
        if (edge.regions[i] > 0) list.insert_sorted(edge.regions[i]);
}

// Turns integral-derivative on for the life of the guard.
class intderiv_on
{
public:
    // The flag goes back to 0 when an error unwinds the scope as well. The destructor writes 0
    // rather than the earlier value, so two guards must not be nested on one problem.
    explicit intderiv_on(pdedat& p) : problem(p) { problem.intderiv = 1; }
    ~intderiv_on() { problem.intderiv = 0; }
    intderiv_on(const intderiv_on&) = delete;
    intderiv_on& operator=(const intderiv_on&) = delete;

private:
    pdedat& problem;
};

// Positions count from 1. The result is a borrowed pointer; the list stays the owner.
tree* slot(const treevector& list, int i)
{
    return i >= 1 && i <= list.count() ? list[i] : nullptr;
}

// The regions that touch the boundary pieces carrying condition b of the
// formulation, into bc.regions.
void bc_regions(const domain* d, const formulas* formulation, bcrec& bc, int b)
{
    // Collects regions from three sources: live edges, faces in 3D, and joints. The list decides
    // how many region slots build_bcs gives the condition, and position k in it is the k used by
    // the other per-region lists.
    const int w = bc.variable;
    bc.regions.resize(0, 0);
    // Without a domain the list stays empty, so the condition gets no region trees at all.
    if (!d) return;
    for (int e = 1; e <= d->edges.count(); ++e)
        if (d->edges.edge(e).is_alive() && d->edge_bc_index(e, w, formulation) == b)
            add_edge_regions(*d, e, bc.regions);
    if (d->dimension == 3)
        for (int k = 1; k <= d->faces.count(); ++k) {
            // A face can lie between two regions and then contributes both. A side numbered 0 or
            // below is no region and is left out.
            const facerec& face = d->faces.face(k);
            if (d->face_bc_index(k, w, formulation) != b) continue;
            if (face.region1 > 0) bc.regions.insert_sorted(face.region1);
            if (face.region2 > 0) bc.regions.insert_sorted(face.region2);
        }
    for (int j = 1; j <= d->joints.count(); ++j) {
        if (d->joint_bc_index(j, w, formulation) != b) continue;
        const jointrec& joint = d->joints.joint(j);
        // A joint with no edges has no edge record to name its regions, so the region is found
        // from the point's position instead.
        if (joint.edges.length() == 0) {
            const int r = d->find_region(dpoint{joint.x, joint.y});
            if (r > 0) bc.regions.insert_sorted(r);
        } else {
            for (int i = 1; i <= joint.edges.length(); ++i) {
                // Joint entries carry a sign that does not matter here: -7 and 7 both mean edge 7.
                // The range test below then drops 0 and numbers beyond the edge table.
                const int e = joint.edges[i] < 0 ? -joint.edges[i] : joint.edges[i];
                if (e >= 1 && e <= d->edges.count()) add_edge_regions(*d, e, bc.regions);
            }
        }
    }
}

// The boundary term of a condition's value o by the condition's kind: a
// natural one integrated over the boundary, a normal or tangential one as
// its difference from that component of the variable's gradient.
void boundary_term(modifier& m, const pdedat& p, const bcrec& bc, tree*& o)
{
    // Replaces o in place, taking over the tree passed in. Kinds other than the five tested here,
    // the value and velocity ones among them, leave o as it is; coupled_residual handles those
    // later.
    const int w = bc.variable;
    if (bc.kind == bckind::NAT || bc.kind == bckind::LPT || bc.kind == bckind::JMP) {
        // Outside coordinate system 1 the integrand needs the volume element as a factor. It is
        // multiplied in before the wrap so that it ends up under the integral.
        if (p.coords->system != 1 && p.coords->vol)
            o = trees::pair_node(ops::mulop, o, trees::copy_tree(p.coords->vol));
        o = treesimp::simplify(m, trees::wrap_node(o, ops::bintegral));
    } else if (bc.kind == bckind::NRM || bc.kind == bckind::TAN) {
        // Builds the component from a gradient of the variable, then expands it into plain
        // derivatives. The result is component minus value: a required normal derivative of 3
        // gives a term that vanishes when the derivative is 3.
        tree* g = trees::wrap_node(variable_leaf(p, ops::varble, w), ops::grad);
        g = trees::wrap_node(g, bc.kind == bckind::NRM ? ops::vncomp : ops::vtcomp);
        g = treesimp::simplify(m, treedif::differ_tree(m, treemods::expand_vecops(m, g)));
        o = trees::pair_node(ops::subop, g, o);
    }
}

// A coupled value condition: the residual of the fixed value into o, and
// the Jacobians of the condition's k-th region by its variable.
void coupled_residual(modifier& m, const pdedat& p, bcrec& bc, int k, tree*& o)
{
    // Must run after bc_jacobians, which leaves the derivatives of the value in jac. The residual
    // is variable minus value, so those entries have to change sign. For a value 2*u + 5*v fixing
    // u, the entry for v goes from 5 to -5, and the one for u becomes the derivative of u itself
    // less 2.
    const int V = formhelp::variable_count(p);
    const int w = bc.variable;
    treevector& jac = bc.region_jacobians[k];
    const bool velocity = bc.kind == bckind::VEL || bc.kind == bckind::VELPT;
    // The leaf serves twice: a copy goes into the residual here, and the original is used up by
    // the differentiation in one of the branches below.
    tree* x = variable_leaf(p, velocity ? ops::vardot : ops::varble, w);
    o = treesimp::simplify(m, trees::pair_node(ops::subop, trees::copy_tree(x), o));
    if (velocity) {
        // A velocity condition fixes the time derivative, so the derivative of its left side
        // belongs in the time Jacobian. The spatial list then holds nothing but terms from the
        // value.
        formhelp::fresh(bc.region_time_jacobians[k], V);
        trees::keep_time_terms(x);
        bc.region_time_jacobians[k][w] = treedif::differ(m, x, -w);
    } else {
        tree* d = treedif::differ(m, x, -w);
        tree* old = slot(jac, w);
        // The old tree moves into the difference built on the next line. Clearing the slot first
        // keeps two owners from holding it.
        if (w >= 1 && w <= jac.count()) jac[w] = nullptr;
        jac.put(w, old ? trees::pair_node(ops::subop, d, old) : d);
    }
    for (int u = 1; u <= jac.count(); ++u) {
        // Empty slots belong to variables that share no equation set with this one; bc_jacobians
        // skipped them.
        if (!jac[u]) continue;
        // Every spatial entry of a velocity condition is the
        // negated derivative of its value, its own variable's too.
        if (u != w || velocity) jac[u] = trees::wrap_node(jac[u], ops::negateop);
        jac[u] = treesimp::simplify(m, jac[u]);
    }
}

} // namespace

// Can be run again for a new stage: parameter list, region list and tree lists are reset for each
// condition before region_bc fills them.
void formanalysis::build_bcs()
{
    TraceGuard tg("formanalysis::build_bcs");
    pdedat& p = *problem;
    const int L = listing_level();
    FILE* f = threadinfo::current()->dbf;
    if (L >= 1 && f) formhelp::heading(f, "BOUNDARY CONDITIONS");
    for (int b = 1; b <= bctable.count(); ++b) {
        bcrec& bc = *bctable[b];
        bc.params.resize(0, 0);
        params::trace_params(&params, bc.formula, bc.params);
        // The condition keeps its own parameter list, and the same entries are merged into the
        // list of parameters used by the whole analysis.
        params.used.merge_sorted(bc.params);

        bc_regions(p.active_domain, this, bc, b);
        const int nb = bc.regions.length();
        formhelp::fresh(bc.region_values, nb);
        formhelp::fresh(bc.region_terms, nb);
        formhelp::fresh(bc.region_jacobians, nb);
        // Time Jacobians have slots just for a moving mesh or a velocity condition; otherwise the
        // list is empty, and code reading it must check its length.
        formhelp::fresh(bc.region_time_jacobians,
                        p.moving || bc.kind == bckind::VEL || bc.kind == bckind::VELPT ? nb : 0);

        for (int k = 1; k <= nb; ++k) {
            const int r = bc.regions[k];
            // A skipped region keeps its slot k with null trees, so that position k means the same
            // region in every list of the condition.
            if (formhelp::skipped(p, r)) continue;
            region_bc(bc, b, k, r);
        }
    }
    // Runs once, after every region of every condition has had the chance to add its fits to the
    // list.
    fits.fit_closure(p.bc_fits);
}

// Takes one condition through one region: resolve the value, turn it into a boundary term,
// differentiate, and form the residual if the condition is coupled. The order matters, since
// bc_jacobians works on the term before coupled_residual rewrites it, and sharing comes last.
void formanalysis::region_bc(bcrec& bc, int b, int k, int r)
{
    pdedat& p = *problem;
    const int L = listing_level();
    FILE* f = threadinfo::current()->dbf;
    modifier m(&p, p.formulation, r, p.stage);
    // Works on a copy, since the same formula is resolved again for each region with that region's
    // parameters.
    tree* o = treemods::copy_params(m, trees::copy_tree(bc.formula));
    // The guard follows the variable o, not the tree it holds now, so it covers each later
    // reassignment and releases the current tree if a step throws.
    trees::consumed guard_o(o);
    o = treemods::expand_vecops(m, treesimp::simplify(m, o));
    if (p.moving) treemods::motion_convert(m, o);
    o = treemods::complex_branch(m, o);
    treeclas::classify_rhs(m, o);
    o = treesimp::simplify(m, treedif::differ_tree(m, o));
    trees::keep_time_basis(o);
    // Keeps the bare value. From here on o may become an integral, a difference or a residual.
    bc.region_values[k] = trees::copy_tree(o);
    treemods::find_fits(m, p.eqn_fits, o);

    const bool value_kind = bc.kind == bckind::VAL || bc.kind == bckind::VPT ||
                            bc.kind == bckind::VEL || bc.kind == bckind::VELPT;
    // A value that depends on a variable cannot simply be imposed as a number; it has to be solved
    // with the other equations. The control couplevbc forces the same treatment for value
    // conditions that contain no variable.
    if (value_kind && (p.ctl.couplevbc || treemods::find_op(m, o, ops::varble))) bc.coupled = 1;

    boundary_term(m, p, bc, o);
    if (L >= 1 && f) {
        std::fprintf(f, "\nBC %d  REGION %d ", b, r);
        trees::print_tree(o, f, "SURFACE GALERKIN BC");
    }
    // This call can itself set bc.coupled, so the test on the next line has to follow it.
    bc_jacobians(bc, m, o, b, k, r);
    if (bc.coupled) coupled_residual(m, p, bc, k, o);

    treeclas::classify_value(m, o);
    treemods::find_fits(m, p.bc_fits, o);
    share(o);
    if (L >= 2 && f) {
        std::fprintf(f, "\nBC %d  REGION %d ", b, r);
        trees::print_tree(o, f, "CSE BC");
    }
    // Nulling o hands the tree to the list; otherwise the guard would release it at the end of the
    // method.
    bc.region_terms[k] = std::exchange(o, nullptr);
}

// Leaves o untouched and differentiates a copy per variable. Variables outside the condition's
// equation set keep a null slot.
void formanalysis::bc_jacobians(bcrec& bc, modifier& m, const tree* o, int b, int k, int r)
{
    pdedat& p = *problem;
    const int L = listing_level();
    const int V = formhelp::variable_count(p);
    const int w = bc.variable;
    formhelp::fresh(bc.region_jacobians[k], V);
    treevector& jac = bc.region_jacobians[k];
    for (int u = 1; u <= V; ++u) {
        if (!common_eqset(w, u)) continue;
        // The negated number tells differ to take the derivative by variable u; the same
        // convention is used for each Jacobian in the analysis.
        tree* j = treesimp::simplify(m, treedif::differ(m, trees::copy_tree(o), -u));
        trees::consumed guard_j(j);
        trees::keep_time_basis(j);
        if (treeclas::classify_rhs(m, j) == Varex) set_nonlin(w, j, "BUILD_BCS");
        treeclas::classify_value(m, j);
        // Entries of a coupled condition are still to be negated or combined by coupled_residual,
        // so they are left unshared for now.
        if (!bc.coupled) share(j);
        // A derivative that does not vanish proves that the value depends on a variable, and
        // region_bc then forms the residual.
        if (!is_zero(j) && (bc.kind == bckind::VAL || bc.kind == bckind::VPT)) bc.coupled = 1;
        jac[u] = std::exchange(j, nullptr);
        if (L >= 1) dbbc(b, r, u, jac[u], "BC JACOBIAN");
    }
}

void formanalysis::summarize_bcs() const
{
    TraceGuard tg("formanalysis::summarize_bcs");
    FILE* f = threadinfo::current()->dbf;
    if (!f) return;
    const pdedat& p = *problem;
    const int V = formhelp::variable_count(p);
    std::fprintf(f, "\nSUMMARIZE BOUNDARY CONDITIONS\n\n");
    std::fprintf(f, "    BC     COMPARTMENT              FUNCTION     COMPLEXITY    MEMORY\n");
    std::fprintf(f, "----------------------------------------------------------------------\n");
    for (int b = 1; b <= bctable.count(); ++b) {
        const bcrec& bc = *bctable[b];
        for (int k = 1; k <= bc.regions.length(); ++k) {
            if (formhelp::skipped(p, bc.regions[k])) continue;
            int n = trees::count_nodes(slot(bc.region_terms, k));
            // The memory column is the node count times 72, so a tree of 10 nodes is listed as
            // 720.
            std::fprintf(f, "%6d %10d              Surf Galerkin %10d %10d\n", b, k, n, n * 72);
            for (int u = 1; u <= V; ++u) {
                n = k <= bc.region_jacobians.count()
                        ? trees::count_nodes(slot(bc.region_jacobians[k], u))
                        : 0;
                std::fprintf(f, "%6d %10d       Var %2d Surf Jacobian %10d %10d\n", b, k, u, n,
                             n * 72);
            }
        }
    }
}

// Consumes T. Global g is variable number nE + g, so with 3 field variables global 2 is variable
// 5. The time Jacobians are indexed by global number k and cover the globals alone; variable
// numbers are used just for the derivative and the equation-set test.
void formanalysis::scalar_timedep(modifier& m, constrec& rec, tree* T, int g)
{
    TraceGuard tg("formanalysis::scalar_timedep");
    pdedat& p = *problem;
    const int L = listing_level();
    const int nE = formhelp::field_count(p);
    const int G = formhelp::global_count(p);
    const int n = nE + g;
    T = treemods::pullup(m, T);
    treeclas::classify_rhs(m, T);
    treeclas::classify_order(m, T);
    tree* q = treesimp::simplify(m, treedif::differ_tree(m, T));
    trees::consumed guard_q(q);
    formhelp::fresh(rec.time_jacobians, G);
    for (int k = 1; k <= G; ++k) {
        const int mv = nE + k;
        if (!common_eqset(mv, n)) continue;
        tree* t = treesimp::simplify(
            m, treesimp::simplify(m, treedif::differ(m, trees::copy_tree(q), -mv)));
        trees::consumed guard_t(t);
        if (L >= 1) dbscal(g, 0, mv, t, "TIME JACOBIAN");
        if (treeclas::classify_rhs(m, t) == Varex) set_nonlin(n, t, "GLOBAL_TIMEDEP");
        treeclas::classify_value(m, t);
        share(t);
        rec.time_jacobians[k] = std::exchange(t, nullptr);
    }
    // Reducing q to its time basis has to wait until the loop above is done, because the Jacobians
    // are derived from the full tree.
    trees::keep_time_basis(q);
    if (L >= 1) dbscal(g, 0, 0, q, "TIME GALERKIN");
    // The old tree may come from an earlier stage and is released before the slot is overwritten.
    trees::release_tree(rec.time_formula);
    rec.time_formula = std::exchange(q, nullptr);
}

// Splits each global equation twice, by dependence on the variables and then by time. The time
// part goes to scalar_timedep and the rest is kept as the formula, which is differentiated once
// per region.
void formanalysis::build_scalars()
{
    TraceGuard tg("formanalysis::build_scalars");
    pdedat& p = *problem;
    intderiv_on flag(p);
    const int L = listing_level();
    FILE* f = threadinfo::current()->dbf;
    const int nE = formhelp::field_count(p);
    const int G = formhelp::global_count(p);
    const int V = formhelp::variable_count(p);
    const int R = formhelp::region_count(p);
    if (L >= 1 && f) formhelp::heading(f, "GLOBAL VARIABLES");
    for (int g = 1; g <= G && g <= globals.count(); ++g) {
        constrec& rec = *globals[g];
        const int n = nE + g;
        rec.number = n;
        // Each stage starts again from the equation as read.
        if (!rec.script_formula) rec.script_formula = trees::copy_tree(rec.formula);
        if (!rec.script_formula) continue;
        // Region 0 stands for the equation as a whole; the loop further down makes a modifier for
        // each real region.
        modifier m(&p, p.formulation, 0, p.stage);
        params::trace_params(&params, rec.script_formula, params.used);
        tree* c = treemods::copy_params(m, trees::copy_tree(rec.script_formula));
        if (p.moving) treemods::motion_convert(m, c);
        treeclas::classify_rhs(m, c);
        treeclas::classify_value(m, c);

        tree* d = treesimp::simplify(m, treemods::segregate_rhs(m, c));
        tree* S;
        if (d->op == ops::kkkrhs) {
            c = d->child(1);
            S = treemods::expand_vecops(m, d->child(2));
            // The children have been taken over by c and S, so they are detached before the split
            // node is deleted.
            d->child(1) = d->child(2) = nullptr;
            trees::delete_tree(d);
        } else if (treeclas::classify_rhs(m, d) == Varex) {
            c = d;
            S = trees::value_node(0.0);
        } else {
            // Nothing depends on a variable: no equation to solve.
            trees::delete_tree(d);
            const char* name = n <= p.variables.count() ? p.variables[n]->name.c_str() : "";
            const std::string text = std::string("Equation is Empty for Global Variable ") + name;
            // The call has to leave by an error, because c and S have no value on this branch.
            trees::node_error(rec.script_formula, text.c_str());
        }
        treeclas::classify_time(m, c);
        tree* F = treesimp::simplify(m, treemods::segregate_time(m, c));
        tree* spatial;
        if (F->op == ops::kkktime) {
            tree* T = F->child(1);
            // The variable-free part is added back with its sign unchanged. For dt(g) + 2*g - 5
            // the time part is dt(g) and the spatial part becomes 2*g - 5.
            spatial = trees::pair_node(ops::addop, F->child(2), S);
            F->child(1) = F->child(2) = nullptr;
            trees::delete_tree(F);
            scalar_timedep(m, rec, T, g);
        } else if (treeclas::classify_time(m, F) == Timex) {
            spatial = S;
            scalar_timedep(m, rec, F, g);
        } else {
            spatial = trees::pair_node(ops::addop, F, S);
            // In a time-dependent problem an equation without time terms still passes a zero, so
            // that its time formula and Jacobians are replaced rather than left from an earlier
            // stage.
            if (p.timedep) scalar_timedep(m, rec, trees::value_node(0.0), g);
        }
        tree* e = treesimp::simplify(m, spatial);
        trees::keep_time_basis(e);
        trees::release_tree(rec.formula);
        rec.formula = e;
        if (L >= 1 && f) {
            std::fprintf(f, "\nGLOBAL %d", g);
            std::fprintf(f, "\n");
            trees::print_tree(e, f, "GLOBAL SPATIAL EQUATION");
        }

        formhelp::fresh(rec.jacobians, R);
        for (int r = 1; r <= R; ++r) {
            if (formhelp::skipped(p, r)) continue;
            modifier mr(&p, p.formulation, r, p.stage);
            // Starts again from the whole equation, since parameters may resolve differently in
            // each region.
            tree* h = treemods::copy_params(mr, trees::copy_tree(e));
            trees::consumed guard_h(h);
            h = treemods::expand_vecops(mr, treesimp::simplify(mr, h));
            treeclas::classify_rhs(mr, h);
            treeclas::classify_value(mr, h);
            treemods::find_fits(mr, p.eqn_fits, h);
            formhelp::fresh(rec.jacobians[r], V);
            for (int u = 1; u <= V; ++u) {
                if (!common_eqset(u, n)) continue;
                tree* j = treemods::expand_vecops(
                    mr, treesimp::simplify(mr, treedif::differ(mr, trees::copy_tree(h), -u)));
                treeclas::classify_value(mr, j);
                share(j);
                rec.jacobians[r][u] = j; // stored first: the record owns it on every path
                if (L >= 1) dbscal(g, r, u, j, "VOLUME JACOBIAN");
                if (treeclas::classify_rhs(mr, j) == Varex) set_nonlin(n, j, "GLOBAL_VOLJ");
            }
            trees::delete_tree(h);
        }
        // Until here e and the record's formula are the same tree, and the region loop copies it
        // before differentiation. Moving this step up would give the loop an already processed
        // tree.
        rec.formula = treedif::differ_tree(m, rec.formula);
        fitselect::map_constraint_fits(&p, rec);
    }
}

// Follows the region loop of build_scalars, but with no time split and no equation-set test: each
// constraint gets a derivative by every variable in each region that is not skipped.
void formanalysis::build_constraints()
{
    TraceGuard tg("formanalysis::build_constraints");
    pdedat& p = *problem;
    const int V = formhelp::variable_count(p);
    const int R = formhelp::region_count(p);
    for (int i = 1; i <= constraints.count(); ++i) {
        constrec& rec = *constraints[i];
        intderiv_on flag(p);
        formhelp::fresh(rec.jacobians, R);
        params::trace_params(&params, rec.formula, params.used);
        for (int r = 1; r <= R; ++r) {
            if (formhelp::skipped(p, r)) continue;
            modifier m(&p, p.formulation, r, p.stage);
            tree* q = treemods::copy_params(m, trees::copy_tree(rec.formula));
            trees::consumed guard_q(q);
            if (p.moving) treemods::motion_convert(m, q);
            q = treemods::expand_vecops(m, treesimp::simplify(m, q));
            treemods::find_fits(m, p.eqn_fits, q);
            formhelp::fresh(rec.jacobians[r], V);
            for (int u = 1; u <= V; ++u) {
                tree* c = treesimp::simplify(m, treedif::differ(m, trees::copy_tree(q), -u));
                treeclas::classify_value(m, c);
                share(c);
                rec.jacobians[r][u] = c;
                // A constraint has no equation number of its own, so the nonlinearity is recorded
                // against the variable u of the derivative.
                if (treeclas::classify_rhs(m, c) == Varex) set_nonlin(u, c, "CONSTRAINT");
            }
            trees::delete_tree(q);
        }
        fitselect::map_constraint_fits(&p, rec);
    }
}

// Resolves each variable's initial value separately for every region that is not skipped. The
// formulas in initial_values stay unchanged, and the region trees go to init_region[v][r].
void formanalysis::build_init()
{
    TraceGuard tg("formanalysis::build_init");
    pdedat& p = *problem;
    const int V = formhelp::variable_count(p);
    const int R = formhelp::region_count(p);
    // Grows the list when it is short but does not cut it. New or empty entries get a zero leaf
    // below, so a variable with no stated initial value starts at 0.
    if (initial_values.count() < V) initial_values.resize(V, 0);
    formhelp::fresh(init_region, V);
    for (int v = 1; v <= V; ++v) {
        if (!initial_values[v]) initial_values[v] = trees::new_node(new tree, ops::realzero, 0);
        formhelp::fresh(init_region[v], R);
        params::trace_params(&params, initial_values[v], params.used);
        for (int r = 1; r <= R; ++r) {
            if (formhelp::skipped(p, r)) continue;
            modifier m(&p, p.formulation, r, p.stage);
            tree* t = treemods::copy_params(m, trees::copy_tree(initial_values[v]));
            t = treemods::expand_vecops(m, treesimp::simplify(m, t));
            treeclas::classify_rhs(m, t);
            t = treedif::differ_tree(m, t);
            // Has to come before the reduction to the time basis and the simplification, which
            // then work on a tree whose basis factors have been replaced.
            trees::basis_to_constant(t);
            trees::keep_time_basis(t);
            t = treesimp::simplify(m, t);
            treeclas::classify_value(m, t);
            treemods::find_fits(m, p.init_fits, t);
            share(t);
            init_region[v][r] = t;
        }
    }
    fits.fit_closure(p.init_fits);
}
