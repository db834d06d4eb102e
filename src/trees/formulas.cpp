/*
 * Makes and tears down the formulation record and gives the analysis its shared services.
 * Equation-set questions go through the problem's script input: common_eqset and set_nonlin walk
 * the same sequence of sets, and without an input they answer no or do nothing. The db routines
 * write a heading and then a tree to the calling thread's debug stream, and return at once when
 * that thread has none. They do not consult listing_level themselves.
 */
#include "trees/formulas.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "problem/runsettings.h"
#include "problem/treeinput.h"
#include "trees/modifier.h"
#include "trees/trees.h"
#include "trees/treeterms.h"

#include <cstdio>

formulas::formulas(pdedat* p) : problem(p), context(nullptr)
{
    TraceGuard tg("formulas::construct");
    // The problem's formulation pointer is not set while this runs: the
    // context is made without a problem and given it afterwards.
    context = new modifier(nullptr, nullptr, 0, 0);
    context->problem = p;
    context->formulation = this;
    context->params = &params;
    // The context is charged by hand to the thread's byte counter; the destructor takes off the
    // same amount, so the two lines must change together.
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(modifier)));
}

// The context first, then the members release themselves in reverse order of
// declaration (fits, the global-variable equations, the constraints, the
// initial values, the equations, the boundary conditions, then the
// parameters); their destructors never throw.
formulas::~formulas()
{
    // A bare pointer among the members, so no member destructor would release this tree.
    trees::release_tree(initial_lambda);
    delete context;
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(modifier)));
}

int formulas::listing_level() const
{
    const treeinput* in = tree_input(problem);
    if (!in || in->coded) return 0;
    return in->controls->debug[dbg::FORMULAS];
}

namespace {

// The equation sets in the order they are tried: the initial-equation set,
// each group, the final group; null after the last.
const nvector* eqset(const treeinput& p, int k)
{
    // Groups are numbered from 1. With two groups, k = 0 gives the initial set, 1 and 2 the
    // groups, 3 the final set and 4 null, which ends the callers' loops.
    if (k == 0) return &p.initial_set;
    if (k <= p.eqsets.length()) return &p.eqsets[k];
    if (k == p.eqsets.length() + 1) return &p.final_set;
    return nullptr;
}

} // namespace

bool formulas::common_eqset(int a, int b) const
{
    TraceGuard tg("formulas::common_eqset");
    const treeinput* in = tree_input(problem);
    if (!in) return false;
    // Both numbers must be found in the same set; a in one set and b in another does not count.
    // find gives a position from 1, and 0 when absent.
    for (int k = 0; const nvector* set = eqset(*in, k); ++k)
        if (set->find(static_cast<std::uint16_t>(a)) > 0 &&
            set->find(static_cast<std::uint16_t>(b)) > 0)
            return true;
    return false;
}

void formulas::set_nonlin(int v, tree* t, const char* label)
{
    TraceGuard tg("formulas::set_nonlin");
    (void)label;
    treeinput* in = tree_input(problem);
    if (!in) return;
    for (int k = 0; const nvector* set = eqset(*in, k); ++k) {
        if (set->find(static_cast<std::uint16_t>(v)) == 0) continue;
        // The first set that holds v decides: whether or not t uses one of its variables, the
        // function returns without trying later sets.
        tree* use = trees::find_variable_use(t, *set);
        if (!use) return;
        // The range check keeps a number without a variable record from indexing the list; the
        // eigenvalue test below still applies to it.
        if (v >= 1 && v <= in->variables.count()) in->variables[v]->flags |= varflag::nonlinear;
        if (in->eigen)
            trees::node_error(use, "Tolvane cannot solve nonlinear Eigenvalue problems.\n"
                                   "(the Jacobian matrix cannot depend on eigenfunctions)");
        return;
    }
}

void formulas::dbeqn(int v, int region, int var, const tree* t, const char* title) const
{
    TraceGuard tg("formulas::dbeqn");
    FILE* f = threadinfo::current()->dbf;
    if (!f) return;
    // A long title is cut to fit the buffer. Region 2, title EQ, v 3 and var 1 give "REGION 2
    // EQ[3][1]"; with var 0 the last index is left out.
    char head[256];
    if (var < 1)
        std::snprintf(head, sizeof head, "\nREGION %d %s[%d]", region, title, v);
    else
        std::snprintf(head, sizeof head, "\nREGION %d %s[%d][%d]", region, title, v, var);
    trees::print_tree(t, f, head);
}

void formulas::dbbc(int bc, int region, int var, const tree* t, const char* title) const
{
    TraceGuard tg("formulas::dbbc");
    FILE* f = threadinfo::current()->dbf;
    if (!f) return;
    std::fprintf(f, "\nBC %d  REGION %d ", bc, region);
    if (var > 0) std::fprintf(f, " VARIABLE %d ", var);
    trees::print_tree(t, f, title);
}

void formulas::dbscal(int global, int region, int var, const tree* t, const char* title) const
{
    TraceGuard tg("formulas::dbscal");
    FILE* f = threadinfo::current()->dbf;
    if (!f) return;
    std::fprintf(f, "\nGLOBAL %d", global);
    if (region > 0) std::fprintf(f, "  REGION %d", region);
    if (var > 0) std::fprintf(f, "  VARIABLE %d", var);
    std::fprintf(f, "\n");
    trees::print_tree(t, f, title);
}

void formulas::dbpl(int plot, int region, const tree* t, const char* title) const
{
    TraceGuard tg("formulas::dbpl");
    FILE* f = threadinfo::current()->dbf;
    if (!f) return;
    std::fprintf(f, "\nPLOT FUN %d  REGION %d\n", plot, region);
    trees::print_tree(t, f, title);
}

void formulas::dbfit(int fit, int region, const tree* t, const char* title) const
{
    TraceGuard tg("formulas::dbfit");
    FILE* f = threadinfo::current()->dbf;
    if (!f) return;
    std::fprintf(f, "\nFIT #%d  REGION %d\n", fit, region);
    trees::print_tree(t, f, title);
}
