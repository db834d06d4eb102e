#include "reader/params.h"

#include "baselib/Thrower.h"
#include "reader/paramtable.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/tree.h"
#include "trees/trees.h"

namespace {

paramrec* record(const paramtable* table, int number)
{
    if (!table || number < 1 || number > table->count()) Thrower::internal_error("UNDEFINED PARAM");
    return (*table)[number];
}

// Slot i of a tree vector, or null when i lies outside 1..count.
tree* entry(const treevector& list, int i)
{
    return i >= 1 && i <= list.count() ? list[i] : nullptr;
}

} // namespace

// The expanded tree of the compartment, else its region definition, else the
// expanded global tree, else the global definition: an empty slot falls through.
tree* params::get_param(const paramtable* table, int number, int compartment)
{
    TraceGuard tg("params::get_param");
    const paramrec* rec = record(table, number);
    if (compartment > 0) {
        if (tree* t = entry(rec->expandeddefs, compartment)) return t;
        if (tree* t = entry(rec->regiondefs, compartment)) return t;
    }
    return rec->expanded ? rec->expanded : rec->definition;
}

tree* params::get_region_param(const paramtable* table, int number, int region, int layer)
{
    TraceGuard tg("params::get_region_param");
    const paramrec* rec = record(table, number);
    if (!rec->compartmental) return rec->definition;
    if (layer > 0 && region > 0 && layer <= rec->layerregiondefs.count())
        if (tree* t = entry(rec->layerregiondefs[layer], region)) return t;
    if (layer > 0)
        if (tree* t = entry(rec->layerdefs, layer)) return t;
    if (region > 0)
        if (tree* t = entry(rec->regiondefs, region)) return t;
    return rec->definition;
}

void params::define_expanded_param(paramtable* table, int number, int compartment, tree* t)
{
    TraceGuard tg("params::define_expanded_param");
    paramrec* rec;
    try {
        rec = record(table, number);
    } catch (...) {
        trees::release_tree(t);
        throw;
    }
    if (compartment <= 0) {
        trees::release_tree(rec->expanded);
        rec->expanded = t;
        return;
    }
    rec->expandeddefs.put(compartment, t);
}
