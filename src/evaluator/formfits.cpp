// Fits and plots in the analysis: the operand trees of the deferred field
// operators per region with their dependency lists, the plotted functions and
// report items per region, and their summaries.
#include "evaluator/formanalysis.h"

#include "baselib/Progress.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "evaluator/fitcompute.h"
#include "evaluator/fitselect.h"
#include "evaluator/fittags.h"
#include "evaluator/formhelp.h"
#include "evaluator/pderec.h"
#include "mesh/compmesh.h"
#include "problem/pdedat.h"
#include "trees/fitting.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/plotrec.h"
#include "trees/treeclas.h"
#include "trees/treedif.h"
#include "trees/treeexpand.h"
#include "trees/treeparams.h"
#include "trees/trees.h"
#include "trees/treeshare.h"
#include "trees/treesimp.h"
#include "trees/treeterms.h"

#include <cstdio>
#include <vector>

namespace {

// Whether fit record rec is built in region r.
bool fit_region(const pdedat& p, const fitrec& rec, int r)
{
    // Skipped regions are refused first, so a fit that names such a region still gets no operand
    // there.
    if (formhelp::skipped(p, r)) return false;
    // An empty region list means no restriction. The length is compared before the test so that a
    // region past the end of the list counts as not chosen instead of being read out of range:
    // with a list of length 3, region 5 gives false.
    return rec.regions.length() == 0 || (r <= rec.regions.length() && rec.regions.test(r));
}

// The problem's storage per fit number, sized anew for n fits: nothing
// current, no results.
void size_fit_storage(pdedat& p, int n)
{
    p.fit_basis.resize(n, n);
    p.fit_basis.fill(0);
    p.fit_valid.resize(n, n);
    p.fit_valid.fill(0);
    p.fit_argdep.resize(n, n);
    p.fit_argdep.fill(0);
    p.fit_scalar.resize(n, n);
    p.fit_scalar.fill(0.0);
    p.fit_time.resize(n, n);
    p.fit_time.fill(0.0);
    p.fit_point.resize(n, n);
    for (int i = 1; i <= n; ++i)
        p.fit_point[i] = dpoint3{};
    // Results of an earlier build are released before the table is created again, so no old values
    // survive under a fit number that may now mean another fit.
    p.fit_values.Release();
    p.fit_values.Create(n, n);
}

// A fit that reads a fit of the time (or a time integral or extremum) reads
// the time too. The dependency lists are closed, so one pass over what each
// record reads itself decides.
void mark_timed(fitting& fits)
{
    const int n = fits.count();
    // The flags are gathered in a separate array, so marks set by the second loop are not taken
    // for a record's own reading of the time. Entry 0 is unused because fits are numbered from 1.
    std::vector<char> own(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        const fitrec& rec = *fits[i];
        own[i] =
            rec.timed || rec.op == ops::timeint || rec.op == ops::timemin || rec.op == ops::timemax;
    }
    for (int i = 1; i <= n; ++i) {
        fitrec& rec = *fits[i];
        for (int j = 1; j <= rec.deps.length(); ++j) {
            const int d = rec.deps[j];
            // Only readers are marked here; a record's own operator does not set its flag. If fit
            // 3 reads 2 and 2 reads the time integral 1, the closed list of 3 holds both 1 and 2,
            // so 3 is marked directly through 1.
            if (d >= 1 && d <= n && d != i && own[d]) rec.timed = 1;
        }
    }
}

// The standard chain of a plotted tree (consumed) for the context's region.
tree* plot_chain(modifier& m, tree* t)
{
    // Parameters are copied in first, so that the motion conversion, the expansion and the
    // differentiation also see what they bring in. Each step may return a new root, so the result
    // must replace t.
    t = treemods::copy_params(m, t);
    if (m.problem && m.problem->moving) treemods::motion_convert(m, t);
    t = treemods::expand_vecops(m, treesimp::simplify(m, t));
    treeclas::classify_rhs(m, t);
    t = treedif::differ_tree(m, t);
    // Operand trees in build_fits go without this step; there only keep_time_basis is applied.
    trees::basis_to_constant(t);
    trees::keep_time_basis(t);
    t = treesimp::simplify(m, t);
    // Differentiation and simplification have rebuilt the tree, so the value class is set on its
    // final form.
    treeclas::classify_value(m, t);
    return t;
}

} // namespace

// Works in passes: storage is sized, direct and indirect self-references are refused, each operand
// is built once per region while its classes and dependencies are gathered, and the time marks are
// spread last. cse_fits expects the trees left here.
void formanalysis::build_fits()
{
    TraceGuard tg("formanalysis::build_fits");
    pdedat& p = *problem;
    // Coded problems get no listing; otherwise the higher of the two debug levels decides.
    const int Lf =
        p.coded ? 0 : std::max<int>(p.ctl.debug[dbg::FORMULAS], p.ctl.debug[dbg::FITTING]);
    FILE* f = threadinfo::current()->dbf;
    const int R = formhelp::region_count(p);
    const int basis = p.mesh ? p.mesh->basis : p.basis;
    pderec::make_fitrees(&p, basis);
    // The count is read after make_fitrees and fixes the size of all per-fit storage, so no fit
    // may be added between here and the end of the loops.
    const int n = fits.count();
    if (Lf >= 1 && f) formhelp::heading(f, "FIT DEFINITIONS");
    size_fit_storage(p, n);
    // A validator that is already installed is kept.
    if (!fits.fit_validator) fits.fit_validator = fitcompute::compute_fit;
    // A fit that reaches itself through the operands of others is refused
    // before any operand is classified: classification follows fit operands
    // and would not end.
    for (int i = 1; i <= n; ++i) {
        if (!fits[i]->arg) continue;
        modifier m(&p, p.formulation, 0, p.stage);
        nvector reach;
        // Region 0 is used because the loops over regions begin at 1, and this search concerns the
        // operand as written, before any regional copy exists.
        treemods::find_fits(m, reach, fits[i]->arg);
        if (reach.find(static_cast<std::uint16_t>(i)) > 0)
            trees::node_error(fits[i]->arg, "Circular Reference\nA Definition Refers to Itself");
    }
    for (int i = 1; i <= n; ++i) {
        fitrec& rec = *fits[i];
        rec.problem = &p;
        rec.deps.resize(0, 0);
        rec.vars.resize(0, 0);
        // The classes start at their lowest allowed value and are only raised below. With a moving
        // problem even a constant operand is therefore classed as Varex.
        rec.rhsclass = p.moving ? Varex : Constex;
        rec.timeclass = 0;
        rec.timed = 0;
        switch (rec.op) {
        case ops::fitfun:
            p.fit_basis[i] = static_cast<std::uint8_t>(basis);
            break;
        case ops::timemin:
            rec.timeclass = Timex;
            // The extremes need starting values other than the 0 set by size_fit_storage: a
            // minimum begun at 0 would never show that all values were positive, say 5 and 3. The
            // maximum begins at the opposite end for the same reason.
            p.fit_scalar[i] = 1e300;
            break;
        case ops::timemax:
            rec.timeclass = Timex;
            p.fit_scalar[i] = -1e300;
            break;
        case ops::volint:
            fitselect::map_fit_regions(&p, rec, rec.op);
            break;
        case ops::surfint:
        case ops::bzposop:
            fitselect::map_fit_faces(&p, rec, rec.op);
            break;
        // These two operators select faces in three dimensions but boundaries in two; in any other
        // dimension nothing is mapped. The bzposop case above uses faces without asking the
        // dimension.
        case ops::bxposop:
        case ops::byposop:
            if (p.dimension == 3)
                fitselect::map_fit_faces(&p, rec, rec.op);
            else if (p.dimension == 2)
                fitselect::map_fit_boundaries(&p, rec);
            break;
        case ops::bdryint:
            fitselect::map_fit_boundaries(&p, rec);
            break;
        default:
            break;
        }
        formhelp::fresh(rec.trees, R);
        for (int r = 1; r <= R; ++r) {
            if (!rec.arg || !fit_region(p, rec, r)) continue;
            modifier m(&p, p.formulation, r, p.stage);
            // The operand is copied because the chain rewrites its tree and every region starts
            // again from the same rec.arg.
            tree* t = treemods::copy_params(m, trees::copy_tree(rec.arg));
            if (p.moving) treemods::motion_convert(m, t);
            t = treesimp::simplify(m, treemods::expand_vecops(m, treesimp::simplify(m, t)));
            // Classification comes before differentiation and is repeated on the result below,
            // since the differentiated tree is a different one.
            treeclas::classify_rhs(m, t);
            tree* g = treesimp::simplify(m, treedif::differ_tree(m, t));
            trees::keep_time_basis(g);
            if (treeclas::classify_value(m, g) != Scalar) {
                // The tree is handed to the record before the error is raised, so it can still be
                // reached from there if node_error does not return.
                rec.trees[r] = g;
                trees::node_error(g, "Argument must be scalar");
            }
            const int dep = treeclas::classify_rhs(m, g);
            const int time = treeclas::classify_time(m, g);
            // The record keeps the highest class over its regions: regions classed 1, 3 and 2
            // leave 3 if the start was no higher.
            if (dep > rec.rhsclass) rec.rhsclass = static_cast<std::uint8_t>(dep);
            if (time > rec.timeclass) rec.timeclass = static_cast<std::uint8_t>(time);
            // The time class marks time derivatives only: explicit time is
            // looked for apart.
            if (treemods::find_op(m, g, ops::tcoord) || treemods::find_op(m, g, ops::deltat))
                rec.timed = 1;
            // The list grows over all regions, so a fit read in a single region still counts as a
            // dependency of the whole record.
            treemods::find_fits(m, rec.deps, g);
            if (const tree* v = treemods::find_op(m, g, ops::varble))
                rec.vars.enlist(static_cast<std::uint16_t>(v->index));
            if (const tree* v = treemods::find_op(m, g, ops::vardot))
                rec.vars.enlist(static_cast<std::uint16_t>(v->index));
            if (treemods::find_op(m, g, ops::fargop)) {
                rec.argref = 1;
                p.fit_argdep[i] = 1;
            }
            rec.base_count = trees::count_nodes(g);
            rec.trees[r] = g;
            if (Lf >= 1) dbfit(i, r, g, "FINAL FIT");
        }
        // Closing waits until every region has added its fits. The self-reference test then runs
        // again on the finished trees, whose fits can differ from those of the raw operand once
        // parameters are copied in.
        fits.fit_closure(rec.deps);
        if (rec.deps.find(static_cast<std::uint16_t>(i)) > 0)
            trees::node_error(rec.arg, "Circular Reference\nA Definition Refers to Itself");
    }
    // This needs the dependency lists and the timed flags of all records, so it cannot move into
    // the loop above.
    mark_timed(fits);
    if (p.halt_condition) {
        modifier m(&p, p.formulation, 0, p.stage);
        treemods::find_fits(m, p.halt_fits, p.halt_condition);
    }
}

// Runs on the trees of build_fits and replaces their repeated parts by shared ones. Each call
// handles the tree of one region, so build_fits must be done first.
void formanalysis::cse_fits()
{
    TraceGuard tg("formanalysis::cse_fits");
    pdedat& p = *problem;
    for (int i = 1; i <= fits.count(); ++i) {
        fitrec& rec = *fits[i];
        for (int r = 1; r <= rec.trees.count(); ++r) {
            if (!rec.trees[r] || !fit_region(p, rec, r)) continue;
            trees::share_repeats(rec.trees[r], rec.trees[r]);
            trees::number_shared(rec.trees[r], p.cse);
            // Counted after sharing, to stand beside base_count, which was taken before it.
            rec.cse_count = trees::count_nodes(rec.trees[r]);
        }
    }
}

void formanalysis::summarize_fits() const
{
    TraceGuard tg("formanalysis::summarize_fits");
    FILE* f = threadinfo::current()->dbf;
    if (!f || fits.count() == 0) return;
    const pdedat& p = *problem;
    std::fprintf(f, "\n--------------------------------\nSUMMARIZE FITS AND INTEGRALS\n"
                    "---------------------------------\n");
    std::fprintf(f, "                                  REGION/       BASE        CSE\n");
    std::fprintf(f,
                 "    FIT         KIND            COMPARTMENT  COMPLEXITY  COMPLEXITY    MEMORY\n");
    std::fprintf(
        f, "------------------------------------------------------------------------------\n");
    for (int i = 1; i <= fits.count(); ++i) {
        const fitrec& rec = *fits[i];
        for (int r = 1; r <= formhelp::region_count(p); ++r) {
            if (!rec.arg || !fit_region(p, rec, r)) continue;
            // The memory column is 72 for each node counted after sharing, so 10 nodes print 720.
            std::fprintf(f, "%6d %20s %10d %14d %10d %12d\n", i, oprow(rec.op).display, r,
                         rec.base_count, rec.cse_count, rec.cse_count * 72);
        }
    }
}

// Each function of a plot is built once per region, while reports are built once with region 0.
// All of them, with the plot points and the versus expression, add to one fit list per plot, which
// is closed at the end.
void formanalysis::build_plots()
{
    TraceGuard tg("formanalysis::build_plots");
    pdedat& p = *problem;
    const int L = listing_level();
    FILE* f = threadinfo::current()->dbf;
    const int R = formhelp::region_count(p);
    if (L >= 1 && f) formhelp::heading(f, "PLOTS");
    if (Progress* pr = p.progress()) pr->start("Analyze Plots", p.records->count(), 0);
    for (int e = 1; e <= p.records->count(); ++e) {
        if (Progress* pr = p.progress()) pr->update(e);
        plotrec& rec = *(*p.records)[e];
        const int a = rec.functions.count();
        formhelp::fresh(rec.trees, a);
        // Counts, fits and the error flag are cleared for each record, so building again does not
        // add to an earlier result.
        rec.counts.Release();
        rec.counts.Create(a, 0);
        rec.fits.resize(0, 0);
        rec.uses_error = 0;
        for (int k = 1; k <= a; ++k) {
            formhelp::fresh(rec.trees[k], R);
            rec.counts[k].resize(R, 0);
            rec.counts[k].fill(0);
            // Parameters are traced on the function as written, once for all regions, before
            // copy_params works on the regional copies.
            params::trace_params(&params, rec.functions[k], params.used);
            for (int r = 1; r <= R; ++r) {
                // A skipped region keeps this plain copy and the count 0, so every slot holds a
                // tree. With region 2 of 3 skipped, the counts may read 40, 0, 25.
                tree* o = trees::copy_tree(rec.functions[k]);
                if (!formhelp::skipped(p, r)) {
                    modifier m(&p, p.formulation, r, p.stage);
                    o = treemods::copy_params(m, o);
                    if (p.moving) treemods::motion_convert(m, o);
                    tree* u = treemods::complex_branch(m, treesimp::simplify(m, o));
                    if (u->op == ops::complexval) {
                        // A complex value is plotted as a vector of its two parts, so the
                        // following steps need to know only vectors.
                        tree* v = trees::new_node(new tree, ops::vector, 0);
                        v->child(1) = u->child(1);
                        v->child(2) = u->child(2);
                        v->arity = 2;
                        // The children now belong to the vector. They are detached first because
                        // deleting the old node would take them along.
                        u->child(1) = u->child(2) = nullptr;
                        v->pos = u->pos;
                        trees::delete_tree(u);
                        u = v;
                    }
                    u = treemods::expand_vecops(m, u);
                    treeclas::classify_rhs(m, u);
                    tree* v = treedif::differ_tree(m, u);
                    trees::basis_to_constant(v);
                    trees::keep_time_basis(v);
                    o = treesimp::simplify(m, v);
                    if (L >= 1) dbpl(e, r, o, "PLOT");
                    treeclas::classify_value(m, o);
                    // The count and the searches come before share, so the count is the size of
                    // the tree with its repeats written out. summarize_plots counts the stored
                    // tree again for the other column.
                    rec.counts[k][r] = trees::count_nodes(o);
                    treemods::find_fits(m, rec.fits, o);
                    if (treemods::find_op(m, o, ops::error)) rec.uses_error = 1;
                    share(o);
                    if (L >= 2) dbpl(e, r, o, "CSE PLOT");
                }
                rec.trees[k][r] = o;
            }
        }
        if (rec.at_points.count() > 0) {
            modifier m(&p, p.formulation, 0, p.stage);
            for (int i = 1; i <= rec.at_points.count(); ++i)
                treemods::find_fits(m, rec.fits, rec.at_points[i]);
            fittags::tag_movable_atpoints(&p, rec.at_points, rec.at_numbers);
        }
        if (rec.versus) {
            modifier m(&p, p.formulation, 0, p.stage);
            treemods::find_fits(m, rec.fits, rec.versus);
        }
        formhelp::fresh(rec.built_reports, rec.reports.count());
        for (int i = 1; i <= rec.reports.count(); ++i) {
            if (!rec.reports[i]) continue;
            modifier m(&p, p.formulation, 0, p.stage);
            params::trace_params(&params, rec.reports[i], params.used);
            tree* t = plot_chain(m, trees::copy_tree(rec.reports[i]));
            treemods::find_fits(m, rec.fits, t);
            share(t);
            rec.built_reports[i] = t;
        }
        // Every source of fits for this plot has been searched by now; closing adds the fits that
        // those fits read in turn.
        fits.fit_closure(rec.fits);
        // The list of error plots is not cleared here, so the search keeps a plot from being
        // entered twice when plots are built again.
        if (rec.uses_error && p.error_plots.find(static_cast<std::uint16_t>(e)) == 0)
            p.error_plots.append(static_cast<std::uint16_t>(e));
    }
    // The eigenvalue summary is held apart from the records, so the loop above does not reach it.
    // Only its reports are built, through the same chain and with a fit list of its own.
    if (p.eigen_summary) {
        plotrec& rec = *p.eigen_summary;
        formhelp::fresh(rec.built_reports, rec.reports.count());
        rec.fits.resize(0, 0);
        for (int i = 1; i <= rec.reports.count(); ++i) {
            if (!rec.reports[i]) continue;
            modifier m(&p, p.formulation, 0, p.stage);
            tree* t = plot_chain(m, trees::copy_tree(rec.reports[i]));
            treemods::find_fits(m, rec.fits, t);
            rec.built_reports[i] = t;
        }
        fits.fit_closure(rec.fits);
    }
}

void formanalysis::summarize_plots() const
{
    TraceGuard tg("formanalysis::summarize_plots");
    FILE* f = threadinfo::current()->dbf;
    if (!f) return;
    const pdedat& p = *problem;
    std::fprintf(f, "\nSUMMARIZE PLOT EQUATIONS\n\n");
    std::fprintf(f, "                                     BASE        CSE\n");
    std::fprintf(f, "   PLOT    ARGUMENT COMPARTMENT  COMPLEXITY  COMPLEXITY    MEMORY\n");
    std::fprintf(f, "------------------------------------------------------------------\n");
    for (int e = 1; e <= p.records->count(); ++e) {
        const plotrec& rec = *(*p.records)[e];
        for (int k = 1; k <= rec.trees.count(); ++k)
            for (int r = 1; r <= rec.trees[k].count(); ++r) {
                if (formhelp::skipped(p, r)) continue;
                // The counts are checked against both lengths, so a tree without a recorded count
                // prints 0 instead of reading past the end.
                const int base =
                    k <= rec.counts.length() && r <= rec.counts[k].length() ? rec.counts[k][r] : 0;
                const int n = trees::count_nodes(rec.trees[k][r]);
                std::fprintf(f, "%6d %10d %10d %10d %10d %12d\n", e, k, r, base, n, n * 72);
            }
    }
}
