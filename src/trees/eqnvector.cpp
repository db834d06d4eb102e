// Equation records and their vector.
#include "trees/eqnvector.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "trees/trees.h"

eqnrec::eqnrec()
{
    TraceGuard tg("eqnrec::construct");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(eqnrec)));
}

// Releases both trees; the names, term lists and index lists release themselves.
// Untraced: records are released inside destructors, which never throw.
eqnrec::~eqnrec()
{
    trees::release_tree(equation);
    trees::release_tree(companion);
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(eqnrec)));
}

void eqnvector::set_equation(int i, tree* t)
{
    TraceGuard tg("eqnvector::set_equation");
    if (i < 1 || i > count())
        rt_exception::raise_trap_fmt("set_equation: equation %d outside 1..%d", i, count());
    eqnrec* rec = (*this)[i];
    trees::delete_tree(rec->equation);
    rec->equation = t;
    rec->companion = nullptr;
}

int eqns::new_equation(eqnvector& equations)
{
    TraceGuard tg("eqns::new_equation");
    return equations.append(new eqnrec);
}
