/*
 * Creates and frees plot records, keeping the thread's byte counter balanced: construction adds
 * the size of the record itself, without heap contents, and destruction subtracts the same amount.
 */
#include "trees/plotrec.h"

#include "baselib/TraceGuard.h"

plotrec::plotrec()
{
    TraceGuard tg("plotrec::construct");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(plotrec)));
}

// Untraced: records are released inside destructors, which never throw.
plotrec::~plotrec()
{
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(plotrec)));
}

int plotrecvector::push()
{
    TraceGuard tg("plotrecvector::push");
    return append(new plotrec());
}

void plotrecvector::release()
{
    TraceGuard tg("plotrecvector::release");
    release_all();
}
