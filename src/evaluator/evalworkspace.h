// evalworkspace: the evaluation workspace of one thread: four expression
// evaluators, four cell workspaces and four local evaluators (evaluator k works
// on cell workspace k at local evaluator k), hung on the thread's record. The
// thread that runs a job makes and frees its own; the problem it is bound to
// is borrowed, everything else is owned.
#pragma once

#include "evaluator/treeval.h"
#include "mesh/element.h"

class bstringvector;
class pdedat;

struct evalworkspace
{
    static constexpr int evaluators = 4;

    pdedat* problem = nullptr;                  // borrowed: the problem it is bound to
    const bstringvector* coord_names = nullptr; // borrowed: the problem's
    const bstringvector* var_names = nullptr;   // borrowed: the problem's
    int dimension = 0;                          // the quadrature set-up of its evaluators
    int order = 0;
    int binds = 0; // times bound to a problem

    static evalworkspace* create(); // charged to the calling thread
    static void destroy(evalworkspace* ws);
    // Binds it to the problem (bind_problem) and sets its evaluators up for
    // the problem's dimension and ORDER.
    void bind(pdedat* p);
    void set_quadrature(int dim, int ord);

    // Evaluator, cell workspace and local evaluator k, 1..4.
    treeval& evaluator(int k) { return evals[k - 1]; }
    element& cell(int k) { return cells[k - 1]; }
    locrec& point(int k) { return points[k - 1]; }

private:
    // Binds it to the problem: the problem, its owning thread and name lists,
    // then each evaluator k bound to the problem (treeval::bind_problem) with
    // cell workspace k and local evaluator k as its cell and point. Runs on
    // the thread that owns the workspace.
    void bind_problem(pdedat* p);

    treeval evals[evaluators];
    element cells[evaluators];
    locrec points[evaluators];
};
