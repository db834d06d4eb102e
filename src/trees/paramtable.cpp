// The parameter table: records and their vector.
#include "trees/paramtable.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/trees.h"

paramrec::paramrec(idrec* name, tree* def) : namerec(name), definition(def)
{
    TraceGuard tg("paramrec::construct");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(paramrec)));
}

// Untraced: records are released inside destructors, which never throw. The
// tree vectors release their own trees.
paramrec::~paramrec()
{
    trees::release_tree(definition);
    trees::release_tree(expanded);
    trees::release_tree(elements);
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(paramrec)));
}

int paramtable::add(paramrec* rec)
{
    TraceGuard tg("paramtable::add");
    return append(rec);
}

int paramtable::new_param(idrec* name)
{
    TraceGuard tg("paramtable::new_param");
    return append(new paramrec(name, nullptr));
}

void paramtable::destruct()
{
    TraceGuard tg("paramtable::destruct");
    release_all();
    tables.release();
    order.release();
    used.release();
    recursion_compartment = 0;
    recursion_param = 0;
}
