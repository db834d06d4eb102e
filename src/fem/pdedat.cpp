#include "fem/pdedat.h"

#include "trees/formulas.h"
#include "baselib/threadinfo.h"
#include "baselib/TraceGuard.h"

pdedat::pdedat()
{
    TraceGuard tg("pdedat::construct");
    formulation = new formulas(this);
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(formulas)));
}

pdedat::~pdedat()
{
    delete formulation;
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(formulas)));
}
