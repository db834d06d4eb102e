/*
 * Creates the problem's formulas object and deletes it with the problem, adjusting the thread's
 * byte count each time.
 */
#include "pdedat.h"

#include "formulas.h"
#include "threadinfo.h"
#include "tracestack.h"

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
