/*
 * Writes diagnostics to the debug stream held in the calling thread's threadinfo record; writes
 * and flushes are skipped when that stream is null.
 */
#include "mesh/meshlog.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "baselib/tracestack.h"

#include <cstdarg>

FILE* meshlog::stream()
{
    return threadinfo::current()->dbf;
}

void meshlog::line(const char* fmt, ...)
{
    TraceGuard tg("meshlog::line");
    FILE* f = stream();
    if (!f) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
}

void meshlog::chain(int entries)
{
    TraceGuard tg("meshlog::chain");
    threadinfo* rec = threadinfo::current();
    // Needs the thread's trace stack as well as its stream.
    if (rec->dbf && rec->stack) rec->stack->print_chain(rec->dbf, entries);
}

void meshlog::flush()
{
    if (FILE* f = stream()) std::fflush(f);
}
