#include "fem/pdedat.h"

#include "reader/rdpde.h"
#include "trees/formulas.h"
#include "baselib/Dialog.h"
#include "baselib/rt_exception.h"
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
    delete reader;
    delete formulation;
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(formulas)));
}

void pdedat::pause_quit(const char* message, bool go_on)
{
    TraceGuard tg("pdedat::pause_quit");
    if (batch_child) {
        if (FILE* log = threadinfo::current()->log) {
            std::fprintf(log, "%s\n", message ? message : "");
            std::fflush(log);
        }
        if (!go_on) throw rt_exception(nullptr, rt_exception::error);
        return;
    }
    Dialog::continue_edit(title(), message);
}

void pdedat::test_interrupt()
{
    TraceGuard tg("pdedat::test_interrupt");
    if (!runword) return;
    const int w = runtime::poll_interrupt(runword);
    if (w == 3) {
        runword->store(0);
        throw rt_exception(nullptr, rt_exception::quiet_stop);
    }
    if (w == 4) {
        runword->store(0);
        throw rt_exception(nullptr, rt_exception::user_stop);
    }
}
