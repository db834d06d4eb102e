#include "reader/xferrec.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"

xferrec::xferrec()
{
    TraceGuard tg("xferrec::construct");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(xferrec)));
}

// Untraced: records are released inside destructors, which never throw. The
// mesh and the lookup state go with the releases their builder gave.
xferrec::~xferrec()
{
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
