#include "trees/modifier.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "trees/formulas.h"

// The formulation object and its parameter table come from the problem; a
// context without a problem has neither.
modifier::modifier(pdedat* p, int c, int s) : compartment(c), stage(s), problem(p)
{
    TraceGuard tg("modifier::construct");
    formulation = p ? p->formulation.get() : nullptr;
    params = formulation ? &formulation->params : nullptr;
}

// Releases the fit list, the call-function list and the argument-class lists,
// in that order, through the containers' own destructors, which never throw.
modifier::~modifier() = default;

int modifier::dimension(int fallback) const
{
    return problem ? problem->dimension : fallback;
}

int modifier::basis() const
{
    return problem ? problem->basis : 0;
}

int modifier::compartments() const
{
    return problem ? problem->compartments : 0;
}

const variablevector* modifier::variables() const
{
    return problem ? &problem->variables : nullptr;
}

const nvector* modifier::movers() const
{
    return problem ? &problem->movers : nullptr;
}

const metric* modifier::coordinates() const
{
    return problem ? &*problem->coords : nullptr;
}

bool modifier::moving() const
{
    return problem && problem->moving;
}

bool modifier::derivative_integrals() const
{
    return problem && problem->intderiv;
}

int modifier::problem_stage() const
{
    return problem ? problem->stage : 0;
}
