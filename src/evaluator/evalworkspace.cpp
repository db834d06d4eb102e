#include "evaluator/evalworkspace.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "trees/formulas.h"

#include <cstdint>

evalworkspace* evalworkspace::create()
{
    TraceGuard tg("evalworkspace::create");
    auto* ws = new evalworkspace();
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(evalworkspace)));
    return ws;
}

void evalworkspace::destroy(evalworkspace* ws)
{
    TraceGuard tg("evalworkspace::destroy");
    if (!ws) return;
    delete ws;
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(evalworkspace)));
}

void evalworkspace::bind(pdedat* p)
{
    TraceGuard tg("evalworkspace::bind");
    ++binds;
    formulas::bind_workspace(this, p);
    if (p) set_quadrature(p->dimension, p->ctl.order);
}

void evalworkspace::set_quadrature(int dim, int ord)
{
    TraceGuard tg("evalworkspace::set_quadrature");
    dimension = dim;
    order = ord;
    if (dim < 1 || dim > 3 || ord < 1 || ord > 3) return; // no rules for it
    for (treeval& ev : evals)
        ev.set_rules(dim, ord);
}

void formulas::bind_workspace(evalworkspace* ws, pdedat* p)
{
    TraceGuard tg("formulas::bind_workspace");
    ws->problem = p;
    ws->coord_names = p ? &p->coord_list : nullptr;
    ws->var_names = p ? &p->varnames : nullptr;
    for (int k = 1; k <= evalworkspace::evaluators; ++k) {
        treeval& ev = ws->evaluator(k);
        ev.bind_problem(p);
        ev.cell = &ws->cell(k);
        ev.point = &ws->point(k);
    }
}
