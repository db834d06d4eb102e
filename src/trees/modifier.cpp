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
