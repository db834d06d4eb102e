// The problem's variables: the variable record and its vector.
#include "trees/variablevector.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/idtable.h"

varrec::varrec(idrec* rec, const Thrower& where, bool is_global)
    : namerec(rec), pos(where), global(is_global ? 1 : 0)
{
    TraceGuard tg("varrec::construct");
    if (rec) name = rec->name;
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(varrec)));
}

// Untraced: records are released inside destructors, which never throw.
varrec::~varrec()
{
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(varrec)));
}

int variablevector::new_variable(idrec* rec, const Thrower& where, bool is_global)
{
    TraceGuard tg("variablevector::new_variable");
    return append(new varrec(rec, where, is_global));
}

void variablevector::release()
{
    TraceGuard tg("variablevector::release");
    release_all();
}
