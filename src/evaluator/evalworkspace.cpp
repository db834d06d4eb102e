/*
 * Creates, binds and destroys the evaluation workspace, keeping the thread's byte count in step.
 * Binding gives every evaluator the problem and its own cell and point records, then passes on the
 * quadrature rules for the problem's dimension and order. A workspace bound to null has no problem
 * or name lists.
 */
#include "evaluator/evalworkspace.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"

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
    bind_problem(p);
    // Without a problem the earlier quadrature settings stay.
    if (p) set_quadrature(p->dimension, p->ctl.order);
}

void evalworkspace::set_quadrature(int dim, int ord)
{
    TraceGuard tg("evalworkspace::set_quadrature");
    // Both values are recorded even when out of range; the evaluators then keep the rules they
    // had.
    dimension = dim;
    order = ord;
    if (dim < 1 || dim > 3 || ord < 1 || ord > 3) return; // no rules for it
    for (treeval& ev : evals)
        ev.set_rules(dim, ord);
}

void evalworkspace::bind_problem(pdedat* p)
{
    TraceGuard tg("evalworkspace::bind_problem");
    problem = p;
    coord_names = p ? &p->coord_list : nullptr;
    var_names = p ? &p->varnames : nullptr;
    for (int k = 1; k <= evaluators; ++k) {
        treeval& ev = evaluator(k);
        ev.bind_problem(p);
        ev.cell = &cell(k);
        ev.point = &point(k);
    }
}
