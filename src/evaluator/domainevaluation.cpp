/*
 * Evaluates expression trees at points that belong to no mesh cell, using workspaces it creates,
 * binds and frees for its callers. point_value borrows one evaluator with its cell and point
 * records, sets position, region and time, and runs the tree in scalar, point or vector form. All
 * changing state lives in the workspace passed in, so calls that share a workspace also share that
 * evaluator.
 */
#include "evaluator/domainevaluation.h"

#include "baselib/TraceGuard.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "mesh/element.h"
#include "problem/pdedat.h"
#include "trees/tree.h"

namespace {

// The evaluators of a workspace that serve the domain: EVAL takes 4,
// parameter locking 1, which also projects points onto the boundary.
constexpr int domain_evaluator = 3;
constexpr int projecting_evaluator = 1;

// Keeps a cell record's cell and region while the domain evaluator uses it
// outside every cell.
class cellkeeper
{
public:
    // Holds a reference, so the cell record must outlive the keeper.
    explicit cellkeeper(element& c) : cell(c), saved_cell(c.cell), saved_region(c.region) {}
    ~cellkeeper()
    {
        cell.cell = saved_cell;
        cell.region = saved_region;
    }
    cellkeeper(const cellkeeper&) = delete;
    cellkeeper& operator=(const cellkeeper&) = delete;

private:
    element& cell;
    int saved_cell, saved_region;
};

} // namespace

const domainevaluation& domainevaluation::service()
{
    // Built on the first call; the language makes this initialization safe between threads.
    static const domainevaluation one;
    return one;
}

evalworkspace* domainevaluation::make_workspace(pdedat* problem) const
{
    TraceGuard tg("domainevaluation::make_workspace");
    evalworkspace* ws = evalworkspace::create();
    ws->bind(problem);
    return ws;
}

void domainevaluation::free_workspace(evalworkspace* ws) const
{
    TraceGuard tg("domainevaluation::free_workspace");
    evalworkspace::destroy(ws);
}

bool domainevaluation::serves(const evalworkspace& ws, const pdedat* problem) const
{
    return ws.problem == problem;
}

bool domainevaluation::point_value(evalworkspace& ws, dpoint3& out, const tree* t, const dpoint3& p,
                                   int region, bool vector) const
{
    TraceGuard tg("domainevaluation::point_value");
    treeval& ev = ws.evaluator(domain_evaluator);
    element& cell = ws.cell(domain_evaluator);
    ev.point = &ws.point(domain_evaluator);
    ev.cell = &cell;
    // Made before the cell is altered, so the old cell and region return on every way out, also
    // when the evaluation throws.
    const cellkeeper keep(cell);
    cell.cell = 0;
    cell.region = region;
    ev.point->X = p;
    ev.time = ws.problem ? ws.problem->time : 0.0;
    // Cleared first, so that the result reports only flags raised by this evaluation.
    ev.flags = 0;
    if (!vector)
        out = {ev.eval(t), 0.0, 0.0};
    else if (t->op == ops::pointval)
        ev.eval_point(out, t, 3);
    else
        ev.eval_vec(out, t);
    return ev.flags == 0;
}

pointevaluator& domainevaluation::projector(evalworkspace& ws) const
{
    return ws.evaluator(projecting_evaluator);
}
