#include "trees/modifier.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "problem/treeinput.h"
#include "trees/formulas.h"

// The parameter table is the formulation's; a context without a formulation
// has none.
modifier::modifier(pdedat* p, formulas* f, int c, int s)
    : compartment(c), stage(s), problem(p), formulation(f)
{
    TraceGuard tg("modifier::construct");
    params = formulation ? &formulation->params : nullptr;
}

// Releases the fit list, the call-function list and the argument-class lists,
// in that order, through the containers' own destructors, which never throw.
modifier::~modifier() = default;

int modifier::dimension(int fallback) const
{
    const treeinput* in = tree_input(problem);
    return in ? in->dimension : fallback;
}

int modifier::basis() const
{
    const treeinput* in = tree_input(problem);
    return in ? in->basis : 0;
}

int modifier::compartments() const
{
    const treeinput* in = tree_input(problem);
    return in ? in->compartments : 0;
}

const variablevector* modifier::variables() const
{
    const treeinput* in = tree_input(problem);
    return in ? &in->variables : nullptr;
}

const nvector* modifier::movers() const
{
    const treeinput* in = tree_input(problem);
    return in ? &in->movers : nullptr;
}

const metric* modifier::coordinates() const
{
    return formulation ? formulation->coords : nullptr;
}

bool modifier::moving() const
{
    const treeinput* in = tree_input(problem);
    return in && in->moving;
}

bool modifier::derivative_integrals() const
{
    const treeinput* in = tree_input(problem);
    return in && in->intderiv;
}

int modifier::problem_stage() const
{
    const treeinput* in = tree_input(problem);
    return in ? in->stage : 0;
}
