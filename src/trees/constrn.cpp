/*
 * Creates, fills and frees constraint records, charging each record's own size to the byte counter
 * of the thread that constructs it and crediting the thread that destroys it.
 */
#include "trees/constrn.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/trees.h"

constrec::constrec()
{
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(constrec)));
}

constrec::~constrec()
{
    trees::release_tree(formula);
    trees::release_tree(time_formula);
    trees::release_tree(script_formula);
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(constrec)));
}

int constrn::new_constraint()
{
    TraceGuard tg("constrn::new_constraint");
    return append(new constrec);
}

void constrn::define_constraint(int index, tree* formula)
{
    TraceGuard tg("constrn::define_constraint");
    if (index < 1 || index > count())
        Thrower::internal_error(threadinfo::format("No constraint %d of %d", index, count()));
    constrec* r = (*this)[index];
    // Only this tree is replaced; the time tree, the script tree and the Jacobians keep their
    // former contents.
    trees::delete_tree(r->formula);
    r->formula = formula;
}

void constrn::release()
{
    TraceGuard tg("constrn::release");
    release_all();
}
