// The stack of open REPEAT loops.
#include "trees/forloops.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"

looprec::looprec(const bstring& var, double from, double by, double to, const Thrower& where)
    : name(var), value(from), start(from), step(by), end(to), body(where)
{
    TraceGuard tg("looprec::construct");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(looprec)));
}

// Untraced: records are released inside destructors, which never throw.
looprec::~looprec()
{
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(looprec)));
}

int forloops::new_forloop(const bstring& name, double start, double step, double end,
                          const Thrower& body)
{
    TraceGuard tg("forloops::new_forloop");
    return append(new looprec(name, start, step, end, body));
}

// Popping more loops than were pushed is a fault of the reader, never a
// silent negative depth.
void forloops::pop()
{
    TraceGuard tg("forloops::pop");
    if (count() < 1) Thrower::internal_error("REPEAT stack is empty");
    drop_last();
}
