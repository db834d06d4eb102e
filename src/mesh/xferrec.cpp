/*
 * Creates and frees transfer records: a record starts with a lookup state and no mesh, deletes
 * both at its end, and adds and subtracts the same size in the byte count.
 */
#include "mesh/xferrec.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "mesh/coremesh.h"
#include "mesh/xferlookup.h"

xferrec::xferrec() : at(new lookup)
{
    TraceGuard tg("xferrec::construct");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(xferrec)));
}

// Untraced: records are released inside destructors, which never throw.
xferrec::~xferrec()
{
    // Deleting this needs the complete lookup type, which mesh/xferlookup.h supplies.
    delete at;
    delete mesh;
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(xferrec)));
}

int xfervector::add(xferrec* rec)
{
    TraceGuard tg("xfervector::add");
    return append(rec);
}

void xfervector::release()
{
    TraceGuard tg("xfervector::release");
    release_all();
}
