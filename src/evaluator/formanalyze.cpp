// The analysis of a problem's formulas: the order of the builders, the
// listing legend, the recursion check of the parameters, the locking of
// plain parameters and the list of parameters that nothing uses.
#include "evaluator/formanalysis.h"

#include "baselib/Progress.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "evaluator/fittags.h"
#include "evaluator/formhelp.h"
#include "problem/pdedat.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/treeclas.h"
#include "trees/treedif.h"
#include "trees/treeexpand.h"
#include "trees/treeparams.h"
#include "trees/trees.h"
#include "trees/treeshare.h"
#include "trees/treesimp.h"

#include <cstdio>
#include <string>

namespace {

// analyze_eq prints these in order and adds nothing between them, so each entry carries its own
// newlines.
const char* const legend[] = {
    "\n----------- EQUATION ANALYSIS ---------------\n",
    "Equations in the following listings are presented as computation trees turned sideways.\n",
    "Columns represent levels of the tree, and are delimited by '|'\n",
    "In this representation, the expression a+b*c appears as:\n",
    "|   + |   * |   C\n",
    "            |   B\n",
    "      |   A\n",
    "Derivatives are represented by appending a dot and the differentiated coordinate.\n",
    "The operator <V> represents volume integration weighted by basis function.\n",
    "A dotted volume integral represents volume integration weighted by the indicated\n",
    "derivative of the basis function.\n",
    "The operator <S>.c represents surface integration weighted by the indicated\n",
    "direction cosine.\n",
    "Vector components are listed top to bottom as Z,Y,X, so that turning\n",
    "the tree sideways produces X,Y,Z left to right.\n\n\n",
};

// The expansion of one definition for the context's compartment.
tree* expand_definition(modifier& m, const tree* def)
{
    // The passes below rewrite the tree, so they work on a copy and the stored definition stays
    // usable for the next region.
    tree* t = trees::copy_tree(def);
    trees::consumed guard(t); // released when an error (a constant without a value) stops it
    t = treesimp::simplify(m, t);
    // Parameter references are replaced before vector operations are expanded and derivatives
    // taken, so those passes also reach what the parameters brought in. Each simplify cleans up
    // after the pass nested in it.
    t = treesimp::simplify(m, treemods::copy_params(m, t));
    t = treemods::expand_vecops(m, t);
    t = treesimp::simplify(m, treedif::differ_tree(m, t));
    treeclas::classify_value(m, t);
    treemods::check_vectors(m, t);
    treeclas::classify_rhs(m, t);
    tree* result = t;
    // Emptying t leaves the guard nothing to release, so the finished tree passes to the caller.
    t = nullptr;
    return result;
}

} // namespace

formanalysis::formanalysis(pdedat* p) : formulas(p) {}

formanalysis& formanalysis::of(formulas& record)
{
    // The pointer form of the cast gives null on a mismatch instead of throwing std::bad_cast, so
    // the failure can be reported as an internal error.
    auto* analysis = dynamic_cast<formanalysis*>(&record);
    if (!analysis) Thrower::internal_error("The formulation was made without its analysis");
    return *analysis;
}

// The parameters: each definition expanded once, globally and for every
// computed region when it varies between regions; ARRAY and MATRIX parameters
// one tree per element (paramlock.cpp).
void formanalysis::lock_params()
{
    TraceGuard tg("formanalysis::lock_params");
    pdedat& p = *problem;
    if (listing_level() >= 1)
        if (FILE* f = threadinfo::current()->dbf) formhelp::heading(f, "PARAMETER DEFINITIONS");
    const int n = params.order.length();
    if (Progress* pr = p.progress()) pr->start("Analyze Parameters", n, 0);
    for (int i = 1; i <= n; ++i) {
        if (Progress* pr = p.progress()) pr->increment(1);
        // i is only a position in the order list; c is the parameter number that every call below
        // expects.
        const int c = params.order[i];
        paramrec* rec = params[c];
        const int cls = rec->namerec ? rec->namerec->idclass : 0;
        if (cls == idclass::ArrayName) {
            lock_array_param(c);
            continue;
        }
        if (cls == idclass::MatrixName) {
            lock_matrix_param(c);
            continue;
        }
        // Region 0, layer 0 is the global definition. A parameter without one is skipped here
        // altogether, its regional definitions included.
        const tree* global = params::get_region_param(&params, c, 0, 0);
        if (!global) continue;
        {
            modifier m(&p, p.formulation, 0, p.stage);
            params::define_expanded_param(&params, c, 0, expand_definition(m, global));
        }
        if (!rec->compartmental) continue;
        for (int j = 1; j <= formhelp::region_count(p); ++j) {
            if (formhelp::skipped(p, j)) continue;
            // The definition is looked up by base region and layer but stored under j. If region 7
            // has base 2 and layer 3, the definition at (2, 3) is expanded into slot 7; with base
            // 0 the lookup uses 7 itself. Without a domain, or past its region count, j and layer
            // 0 are used.
            int base = j, layer = 0;
            if (p.active_domain && j <= p.active_domain->regions.count()) {
                const regionrec& g = p.active_domain->regions.region(j);
                base = g.base > 0 ? g.base : j;
                layer = g.layer;
            }
            // A new modifier per region, because the same definition can expand differently in
            // each.
            modifier m(&p, p.formulation, j, p.stage);
            const tree* def = params::get_region_param(&params, c, base, layer);
            params::define_expanded_param(&params, c, j, expand_definition(m, def));
        }
    }
}

// Checks and locks the parameters first, then builds fits, equations, conditions, constraints and
// initial values, then plots, and reports last.
int formanalysis::analyze_eq(pdedat* p)
{
    TraceGuard tg("formanalysis::analyze_eq");
    // Must come first: lock_params works through this member, not through p.
    problem = p;
    const int L = listing_level();
    FILE* f = threadinfo::current()->dbf;
    if (L >= 1 && f) {
        std::fprintf(f, "ENCRYPTED=%d\n", 0);
        for (const char* line : legend)
            std::fprintf(f, "%s", line);
    }
    // The shared definitions index the trees of the last analysis, which the
    // builders release as they fill the slots again.
    trees::clear_shared(p->cse);

    // Runs before lock_params, so a definition that refers to itself is reported before any
    // expansion starts. The result packs two numbers: 196613 (0x30005) is parameter 5 in
    // compartment 3, and 0 means no recursion.
    const int recursive = params::param_dependencies(&params);
    if (recursive != 0) {
        const int number = recursive & 0xffff;
        const int compartment = recursive >> 16;
        const paramrec* rec = params[number];
        const char* name = rec->namerec ? rec->namerec->name.c_str() : "";
        const std::string text = std::string("Recursive Definition of ") + name;
        trees::node_error(params::get_param(&params, number, compartment), text.c_str());
    }
    lock_params();
    // A thread without a debug stream writes nothing.
    if (L >= 1 && f) params::print_param(&params, f);
    if (f) params::summarize_expanded_params(&params, f);
    if (L >= 2 && f) params::print_expanded_params(&params, f);

    build_fits();
    build_equations();
    summarize_equations();
    build_bcs();
    summarize_bcs();
    build_scalars();
    build_constraints();
    build_init();
    // Both calls come before build_plots, so they see eqn_fits without anything the plots might
    // add.
    fits.fit_closure(p->eqn_fits);
    fits.notints(p->eqn_fits);
    // Needs the mesh in place: without one, joint_node returns 0 and every point parameter stays
    // untied.
    fittags::tag_movable_points(p);
    build_plots();
    // Runs after the plots are built and before the two summaries, which therefore list the trees
    // as sharing leaves them.
    if (p->ctl.cse) cse_fits();
    summarize_fits();
    summarize_plots();

    if (f) {
        std::fprintf(f, "\n==UNUSED== PARAMETER DEFINITIONS:\n");
        int c = 0;
        // Read only after the last builder has run. A parameter counts as unused when its number,
        // cut to 16 bits, is not found in the used list.
        for (int i = 1; i <= params.count(); ++i)
            if (params.used.find(static_cast<std::uint16_t>(i)) == 0)
                params::print_pname(&params, f, i, c);
        if (c > 0) std::fprintf(f, "\n");
        std::fprintf(f, "\n");
    }
    return 1;
}
