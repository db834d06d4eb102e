// domainspec: the report of two extrusion surfaces that cross or merge.
#include "domain/domainspec.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "baselib/tracestack.h"
#include "problem/pdedat.h"

#include <cstdio>

void domainspec::cross_layers(int layer, const dpoint3& p, double, const char* text,
                              const char* extra) const
{
    TraceGuard tg("domainspec::cross_layers");
    threadinfo* rec = threadinfo::current();
    if (rec->dbf && rec->stack) rec->stack->print_chain(rec->dbf, 10);
    char message[512];
    if (extra)
        std::snprintf(message, sizeof message, "Surfaces %d and %d %s at (%g,%g)\n%s\n", layer,
                      layer + 1, text, p.x, p.y, extra);
    else
        std::snprintf(message, sizeof message, "Surfaces %d and %d %s at (%g,%g)\n", layer,
                      layer + 1, text, p.x, p.y);
    if (rec->dbf) std::fputs(message, rec->dbf);
    if (owner)
        owner->pause_quit(message, false);
    else if (rec->log)
        std::fputs(message, rec->log);
}
