// The problem's variables: the variable record and its vector.
#include "problem/variablevector.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"

varrec::varrec(idrec* rec, const bstring& var_name, const Thrower& where, bool is_global)
    : name(var_name), namerec(rec), pos(where), global(is_global ? 1 : 0)
{
    TraceGuard tg("varrec::construct");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(varrec)));
}

// Untraced: records are released inside destructors, which never throw.
varrec::~varrec()
{
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(varrec)));
}

int variablevector::new_variable(idrec* rec, const bstring& var_name, const Thrower& where,
                                 bool is_global)
{
    TraceGuard tg("variablevector::new_variable");
    return append(new varrec(rec, var_name, where, is_global));
}

void variablevector::release()
{
    TraceGuard tg("variablevector::release");
    release_all();
}
