// Fit records and the fit table.
#include "fem/fitting.h"

#include "baselib/Thrower.h"
#include "baselib/threadinfo.h"
#include "baselib/TraceGuard.h"
#include "trees/trees.h"

// Builds and frees fit records and answers queries on the table that numbers them from 1. Each
// record takes over its operand tree and releases it on destruction, and its byte count is added
// and withdrawn in matching amounts. The lookups pick a record's tree or follow its dependence
// numbers.
fitrec::fitrec(pdedat* p, int code, tree* operand) : problem(p), op(code), arg(operand)
{
    TraceGuard tg("fitrec::construct");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(fitrec)));
}

// Untraced: records are released inside destructors, which never throw.
fitrec::~fitrec()
{
    trees::release_tree(arg);
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(fitrec)));
}

int fitting::add(fitrec* rec)
{
    TraceGuard tg("fitting::add");
    return append(rec);
}

void fitting::release()
{
    TraceGuard tg("fitting::release");
    release_all();
}

tree* fitting::find_fit_tree(int number, int compartment, int column, const char* caller) const
{
    TraceGuard tg("fitting::find_fit_tree");
    if (number < 1 || number > count())
        Thrower::internal_error(
            threadinfo::format("Fit %d is undefined (%s)", number, caller ? caller : "?"));
    const fitrec* rec = (*this)[number];
    tree* t = rec->arg;
    // Without a region the column is ignored as well, and the general operand is returned.
    if (compartment < 1) return t;
    if (compartment <= rec->trees.count() && rec->trees[compartment]) t = rec->trees[compartment];
    if (column != 0 && compartment <= rec->dtrees.count()) {
        const treevector& d = rec->dtrees[compartment];
        // A missing derivative tree is no error: t stays the region's tree, or the operand where
        // that is missing too.
        if (column >= 1 && column <= d.count() && d[column]) t = d[column];
    }
    return t;
}

void fitting::fit_closure(nvector& list) const
{
    TraceGuard tg("fitting::fit_closure");
    // The length is read again on each pass, so appended numbers are expanded in turn. If 3
    // depends on 5 and 5 on 3, {3} becomes {3, 5} and stops, since find rejects duplicates.
    for (int i = 1; i <= list.length(); ++i) {
        const int k = list[i];
        if (k < 1 || k > count()) continue;
        const nvector& deps = (*this)[k]->deps;
        for (int j = 1; j <= deps.length(); ++j)
            if (list.find(deps[j]) == 0) list.append(deps[j]);
    }
}

void fitting::notints(const nvector& list) const
{
    TraceGuard tg("fitting::notints");
    for (int i = 1; i <= list.length(); ++i) {
        const int k = list[i];
        // Only the listed records are tested; their own dependences are not followed here.
        if (k < 1 || k > count() || (*this)[k]->op != ops::timeint) continue;
        trees::node_error((*this)[k]->arg,
                          "Implicit dependences of variables\nin TIME_INTEGRALs are illegal.\n"
                          "Use a SCALAR VARIABLE");
    }
}
