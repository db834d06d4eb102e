// Fit records and the fit table.
#include "trees/fitting.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "problem/treeinput.h"
#include "trees/formulas.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// The record owns operand from here on and frees it in its destructor.
fitrec::fitrec(pdedat* p, int code, tree* operand) : problem(p), op(code), arg(operand)
{
    TraceGuard tg("fitrec::construct");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(fitrec)));
}

// Untraced: records are released inside destructors, which never throw.
fitrec::~fitrec()
{
    trees::release_tree(arg);
    trees::release_tree(second);
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(fitrec)));
}

int fitting::add(fitrec* rec)
{
    TraceGuard tg("fitting::add");
    return append(rec);
}

namespace {

// A null name equals an empty one, matching how find_or_add stores a null name.
bool same_name(const bstring& held, const char* given)
{
    return std::strcmp(held.c_str(), given ? given : "") == 0;
}

// The cheap fields are compared first and the trees last. A NaN in real equals nothing, so such a
// key gets a new record on each call.
bool same_key(const fitrec* rec, const tree* t, const fitkey& key, int kind)
{
    if (rec->op != kind || rec->key1 != key.key1 || rec->key2 != key.key2 ||
        !(rec->real == key.real))
        return false;
    for (int k = 0; k < 3; ++k)
        if (!same_name(rec->names[k], key.names[k])) return false;
    if ((rec->second == nullptr) != (key.second == nullptr)) return false;
    if (rec->second && !trees::same_tree(rec->second, key.second)) return false;
    if ((rec->arg == nullptr) != (t == nullptr)) return false;
    return !t || trees::same_tree(rec->arg, t);
}

} // namespace

// Returns the number of the first record with the same key, or appends one. The tree t is used up
// either way: deleted on a match, otherwise kept as the record's arg.
int fitting::find_or_add(pdedat* problem, tree* t, const fitkey& key, int kind)
{
    TraceGuard tg("fitting::find_or_add");
    trees::consumed hold(t);
    for (int i = 1; i <= count(); ++i)
        if (same_key((*this)[i], t, key, kind)) {
            trees::delete_tree(t);
            return i;
        }
    // The record starts without its operand, so that deleting it after a failed copy below does
    // not free t as well.
    auto* rec = new fitrec(problem, kind, nullptr);
    rec->key1 = key.key1;
    rec->key2 = key.key2;
    rec->real = key.real;
    for (int k = 0; k < 3; ++k)
        rec->names[k].assign_cstr(key.names[k] ? key.names[k] : "");
    try {
        // The key only lends its second tree, so the record takes a copy of its own.
        rec->second = trees::copy_tree(key.second);
    } catch (...) {
        delete rec;
        throw;
    }
    rec->arg = t;
    // The record owns the tree now; clearing t leaves it with one owner.
    t = nullptr;
    return add(rec);
}

int fitting::make_fit(pdedat* problem, tree* t, int number, double real, int kind)
{
    TraceGuard tg("fitting::make_fit");
    fitkey key;
    key.key1 = number;
    key.real = real;
    return find_or_add(problem, t, key, kind);
}

int fitting::make_fit(pdedat* problem, tree* t, int number, const char* name, int kind)
{
    TraceGuard tg("fitting::make_fit");
    fitkey key;
    key.key1 = number;
    key.names[0] = name;
    return find_or_add(problem, t, key, kind);
}

int fitting::make_fit(pdedat* problem, tree* t, int number1, int number2,
                      const char* const names[3], int kind)
{
    TraceGuard tg("fitting::make_fit");
    fitkey key;
    key.key1 = number1;
    key.key2 = number2;
    for (int k = 0; k < 3; ++k)
        key.names[k] = names ? names[k] : nullptr;
    return find_or_add(problem, t, key, kind);
}

// Both trees are used up. Since find_or_add copies w or finds an equal one, w is deleted here in
// either case.
int fitting::make_fit(pdedat* problem, tree* t, tree* w, int kind)
{
    TraceGuard tg("fitting::make_fit");
    trees::consumed hold_w(w);
    fitkey key;
    key.second = w;
    int n = find_or_add(problem, t, key, kind);
    trees::delete_tree(w);
    return n;
}

void fitting::release()
{
    TraceGuard tg("fitting::release");
    release_all();
}

// Returns the most specific tree there is, still owned by the record. For compartment 2 and column
// 3 that is dtrees[2][3], else trees[2], else arg; a compartment below 1 gives arg at once, and
// column 0 skips dtrees.
tree* fitting::find_fit_tree(int number, int compartment, int column, const char* caller) const
{
    TraceGuard tg("fitting::find_fit_tree");
    if (number < 1 || number > count())
        Thrower::internal_error(
            threadinfo::format("Fit %d is undefined (%s)", number, caller ? caller : "?"));
    const fitrec* rec = (*this)[number];
    tree* t = rec->arg;
    if (compartment < 1) return t;
    if (compartment <= rec->trees.count() && rec->trees[compartment]) t = rec->trees[compartment];
    if (column != 0 && compartment <= rec->dtrees.count()) {
        const treevector& d = rec->dtrees[compartment];
        if (column >= 1 && column <= d.count() && d[column]) t = d[column];
    }
    return t;
}

// Extends the list in place with the fits its members depend on, directly or through others.
// Starting from {1}, where 1 depends on 2 and 2 on 1 and 3, it becomes {1, 2, 3}.
void fitting::fit_closure(nvector& list) const
{
    TraceGuard tg("fitting::fit_closure");
    // The length is read afresh on each pass, so appended fits are followed too; as none is
    // appended twice, circular dependences still end.
    for (int i = 1; i <= list.length(); ++i) {
        const int k = list[i];
        // Numbers that name no fit stay in the list but are not followed.
        if (k < 1 || k > count()) continue;
        const nvector& deps = (*this)[k]->deps;
        for (int j = 1; j <= deps.length(); ++j)
            if (list.find(deps[j]) == 0) list.append(deps[j]);
    }
}

// Looks only at the fits listed, not at their dependences; to catch a time integral reached
// through another fit, the list must first go through fit_closure.
void fitting::notints(const nvector& list) const
{
    TraceGuard tg("fitting::notints");
    for (int i = 1; i <= list.length(); ++i) {
        const int k = list[i];
        if (k < 1 || k > count() || (*this)[k]->op != ops::timeint) continue;
        trees::node_error((*this)[k]->arg,
                          "Implicit dependences of variables\nin TIME_INTEGRALs are illegal.\n"
                          "Use a SCALAR VARIABLE");
    }
}

// The recomputation itself is done by the function installed in f; without formulas or without
// that function the call is an internal error.
void fitting::validate_fit(pdedat* problem, const formulas* f, int k, treeval& ev)
{
    TraceGuard tg("fitting::validate_fit");
    if (!f || !f->fits.fit_validator)
        Thrower::internal_error(threadinfo::format("Fit %d cannot be recomputed here", k));
    f->fits.fit_validator(problem, k, ev);
}

void fitrec::warn_outside(const char* what, const dpoint3& p)
{
    TraceGuard tg("fitrec::warn_outside");
    // The exchange lets one caller through per record, even when several arrive together. The flag
    // is set before a log is looked for, so a first call that finds none still silences later
    // ones.
    if (outside_warned.exchange(1) != 0) return;
    char line[256];
    std::snprintf(line, sizeof line, "%s at (%g, %g, %g) lies outside the mesh: its value is 0\n",
                  what, p.x, p.y, p.z);
    // The run's report is preferred; without one the line goes to the calling thread's log, and
    // with neither it is dropped.
    if (treeinput* in = tree_input(problem); in && in->report) {
        in->log("Warning: ", line);
    } else if (FILE* log = threadinfo::current()->log) {
        std::fprintf(log, "Warning: %s", line);
        std::fflush(log);
    }
}
