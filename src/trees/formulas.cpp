#include "trees/formulas.h"

#include "baselib/threadinfo.h"
#include "baselib/TraceGuard.h"
#include "trees/trees.h"

formulas::formulas(pdedat* p) : problem(p)
{
    TraceGuard tg("formulas::construct");
}

// The members release themselves in reverse order of declaration (fits, the
// global-variable equations, the constraints, the boundary conditions, then the
// parameters); their destructors never throw.
formulas::~formulas()
{
    trees::delete_tree(initial_lambda);
}
