#include "trees/formulas.h"

#include "baselib/threadinfo.h"
#include "baselib/TraceGuard.h"
#include "fem/evalworkspace.h"
#include "fem/pdedat.h"
#include "trees/modifier.h"
#include "trees/trees.h"

formulas::formulas(pdedat* p) : problem(p), context(nullptr)
{
    TraceGuard tg("formulas::construct");
    // The problem's formulation pointer is not set while this runs: the
    // context is made without a problem and given it afterwards.
    context = new modifier(nullptr, 0, 0);
    context->problem = p;
    context->formulation = this;
    context->params = &params;
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(modifier)));
}

// The context first, then the members release themselves in reverse order of
// declaration (fits, the global-variable equations, the constraints, the
// boundary conditions, then the parameters); their destructors never throw.
formulas::~formulas()
{
    trees::delete_tree(initial_lambda);
    delete context;
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(modifier)));
}

void formulas::bind_workspace(evalworkspace* ws, pdedat* p)
{
    TraceGuard tg("formulas::bind_workspace");
    ws->problem = p;
    ws->owner = p ? p->thread : nullptr;
    ws->coord_names = p ? &p->coord_list : nullptr;
    ws->var_names = p ? &p->varnames : nullptr;
    for (int k = 1; k <= evalworkspace::evaluators; ++k) {
        treeval& ev = ws->evaluator(k);
        ev.bind_problem(p);
        ev.cell = &ws->cell(k);
        ev.point = &ws->point(k);
    }
}
