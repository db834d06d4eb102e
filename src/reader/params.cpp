/*
 * Picks the tree that defines a parameter in a given place, stores expanded trees, works out which
 * parameters depend on which, and prints the results. All state is in the paramtable passed in,
 * and lookups hand back the tree pointers held there, not copies. param_dependencies walks the
 * definition trees and writes each record's closed dependency set, its compartmental flag and the
 * table's definition order. trace_params reads those sets, so it has to run after that; the
 * listings of expanded trees choose their layout by the flag.
 */
#include "reader/params.h"

#include "baselib/Thrower.h"
#include "reader/paramtable.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/tree.h"
#include "trees/idtable.h"
#include "trees/trees.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Parameters are numbered from 1. A missing table or a number outside 1..count throws, so callers
// use the result without a null check.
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
    // Also reached with compartment 0 or below, which asks for the global tree; null when the
    // parameter has neither tree.
    return rec->expanded ? rec->expanded : rec->definition;
}

// Goes from the most specific definition to the least: layer with region, layer, region, global.
// For layer 2 and region 3 it tries layerregiondefs[2][3], layerdefs[2], regiondefs[3], then
// definition. Expanded trees are not consulted, unlike in get_param, and a layer or region of 0
// skips the steps that need it.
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

// Takes ownership of t from the moment of the call, even when it throws; the caller must not
// release the tree afterwards. A compartment of 0 or below stores the global expanded tree.
void params::define_expanded_param(paramtable* table, int number, int compartment, tree* t)
{
    TraceGuard tg("params::define_expanded_param");
    paramrec* rec;
    try {
        rec = record(table, number);
    } catch (...) {
        // The tree has no owner yet when the number is refused, so it is released here before the
        // error goes on.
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

// ---------------------------------------------------------------- dependencies

namespace {

// The pointer leads into the name record and is good only while that record lives. A parameter
// without one gives an empty string, so the result can go straight to a %s.
const char* param_name(const paramrec* rec)
{
    return rec->namerec ? rec->namerec->name.c_str() : "";
}

// Every parameter the tree refers to directly, into the ascending set.
void direct_refs(const paramtable* table, const tree* t, nvector& set)
{
    // An explicit stack replaces recursion, so a deep tree cannot exhaust the call stack. Null
    // trees and null children may be pushed; they are dropped when popped.
    std::vector<const tree*> work{t};
    while (!work.empty()) {
        const tree* n = work.back();
        work.pop_back();
        if (!n) continue;
        switch (n->op) {
        case ops::param:
        case ops::stageparam:
        case ops::arrayref:
        case ops::matrixref:
            // The set holds 16-bit numbers: without the upper bound an index of 65537 would be
            // entered as parameter 1.
            if (n->index >= 1 && n->index <= 0xffff) set.insert_sorted(static_cast<std::uint16_t>(n->index));
            break;
        case ops::tableval:
            // Table arguments above 100 stand for parameters, offset by 100: 103 enters parameter
            // 3, while 100 and below enter nothing.
            if (table && n->index >= 1 && n->index <= table->tables.count())
                for (std::uint16_t a : table->tables[n->index]->args)
                    if (a > 100) set.insert_sorted(static_cast<std::uint16_t>(a - 100));
            break;
        case ops::subref:
            continue; // a view of a definition elsewhere in the tree
        default:
            break;
        }
        // Reference nodes come here too, so parameters used inside an index expression are found
        // as well.
        if (n->opclass != leafop)
            for (int k = 1; k <= n->arity && k <= 3; ++k)
                work.push_back(n->child(k));
    }
}

// The definitions of a parameter with their compartments: the global one (0),
// per region (the region), per layer and per layer and region (the region,
// else the layer), and the elements of arrays and matrices (0).
template <class Visit> void each_definition(const paramrec* rec, Visit visit)
{
    // Empty slots are visited like filled ones, so a visitor must accept a null tree.
    visit(rec->definition, 0);
    for (int r = 1; r <= rec->regiondefs.count(); ++r)
        visit(rec->regiondefs[r], r);
    for (int l = 1; l <= rec->layerdefs.count(); ++l)
        visit(rec->layerdefs[l], l);
    for (int l = 1; l <= rec->layerregiondefs.count(); ++l)
        for (int r = 1; r <= rec->layerregiondefs[l].count(); ++r)
            visit(rec->layerregiondefs[l][r], r);
    for (int i = 1; i <= rec->items.count(); ++i)
        visit(rec->items[i], 0);
    for (int i = 1; i <= rec->rows.count(); ++i)
        for (int k = 1; k <= rec->rows[i].count(); ++k)
            visit(rec->rows[i][k], 0);
}

// The set closed over the direct sets of its members.
void close_over(const std::vector<nvector>& direct, nvector& set)
{
    // With set {3}, direct[3] = {1} and direct[1] = {2}, the first merge gives {1, 3}. Going on to
    // position 2 would meet 3 again and miss 1, and so 2. The restart ends because the set only
    // grows and its members are bounded.
    for (int i = 1; i <= set.length(); ++i) {
        const int j = set[i];
        if (j >= 1 && j < static_cast<int>(direct.size())) {
            const int before = set.length();
            set.merge_sorted(direct[j]);
            if (set.length() != before) i = 0; // insertions move members: start again
        }
    }
}

} // namespace

// Adds to the set without clearing it, so several trees can be gathered into one. Without a table
// only the direct references are entered.
void params::trace_params(const paramtable* table, const tree* t, nvector& set)
{
    TraceGuard tg("params::trace_params");
    nvector direct;
    direct_refs(table, t, direct);
    for (int i = 1; i <= direct.length(); ++i) {
        const int j = direct[i];
        set.insert_sorted(static_cast<std::uint16_t>(j));
        if (table && j <= table->count()) set.merge_sorted((*table)[j]->deps);
    }
}

// Returns 0 when no parameter depends on itself, else the lowest-numbered one that does, with the
// compartment in the upper 16 bits: parameter 5 through region 2 gives 5 + 2 * 65536 = 131077. The
// sets, flags and order are completed even when a cycle is found.
int params::param_dependencies(paramtable* table)
{
    TraceGuard tg("params::param_dependencies");
    if (!table) return 0;
    const int n = table->count();
    // One slot more than there are parameters, so that the parameter number is the index; slot 0
    // stays empty.
    std::vector<nvector> direct(n + 1);
    for (int i = 1; i <= n; ++i)
        each_definition((*table)[i], [&](const tree* t, int) { direct_refs(table, t, direct[i]); });
    int found = 0;
    for (int i = 1; i <= n; ++i) {
        paramrec* rec = (*table)[i];
        rec->deps.resize(0, 0);
        rec->deps.merge_sorted(direct[i]);
        close_over(direct, rec->deps);
        // Only the first cycle is reported, but the loop runs on because every later record still
        // needs its deps.
        if (found || rec->deps.find(static_cast<std::uint16_t>(i)) == 0) continue;
        // The compartment of the first definition through which it reaches itself.
        int where = -1;
        each_definition(rec, [&](const tree* t, int c) {
            if (where >= 0 || !t) return;
            nvector reach;
            direct_refs(table, t, reach);
            close_over(direct, reach);
            if (reach.find(static_cast<std::uint16_t>(i)) > 0) where = c;
        });
        found = i | (where > 0 ? where << 16 : 0);
    }
    // Parameters that depend on compartment-varying ones vary too.
    for (bool changed = true; changed;) {
        // The flag is only raised here, never lowered, so the passes must come to an end.
        changed = false;
        for (int i = 1; i <= n; ++i) {
            paramrec* rec = (*table)[i];
            if (rec->compartmental) continue;
            for (int k = 1; k <= rec->deps.length(); ++k) {
                const int j = rec->deps[k];
                if (j >= 1 && j <= n && j != i && (*table)[j]->compartmental) {
                    rec->compartmental = 1;
                    changed = true;
                    break;
                }
            }
        }
    }
    // The definition order: each parameter after those it depends on; members
    // of a cycle last, in number order.
    table->order.resize(0, 0);
    // Passes repeat until one places nothing. If 1 needs 3 and 3 needs 2, the first pass places 2
    // and 3, the second places 1: order 2, 3, 1.
    std::vector<char> placed(n + 1, 0);
    for (bool progress = true; progress;) {
        progress = false;
        for (int i = 1; i <= n; ++i) {
            if (placed[i]) continue;
            bool ready = true;
            const nvector& d = direct[i];
            // A direct reference to itself does not hold a parameter back, nor do numbers beyond
            // the table, which could never be placed.
            for (int k = 1; k <= d.length() && ready; ++k)
                if (d[k] != i && d[k] <= n && !placed[d[k]]) ready = false;
            if (!ready) continue;
            placed[i] = 1;
            table->order.append(static_cast<std::uint16_t>(i));
            progress = true;
        }
    }
    // Parameters that depend on a cycle are left over too; appending them keeps each number in the
    // order exactly once.
    for (int i = 1; i <= n; ++i)
        if (!placed[i]) table->order.append(static_cast<std::uint16_t>(i));
    return found;
}

// ---------------------------------------------------------------- listings

void params::print_param(const paramtable* table, FILE* f)
{
    TraceGuard tg("params::print_param");
    if (!table || !f) return;
    char title[300];
    for (int i = 1; i <= table->count(); ++i) {
        const paramrec* rec = (*table)[i];
        const char* name = param_name(rec);
        const int cls = rec->namerec ? rec->namerec->idclass : 0;
        if (cls == idclass::ArrayName) {
            // Arrays and matrices show only their count of items or rows; their element trees are
            // not printed.
            std::fprintf(f, "%s ARRAY[%d]\n", name, rec->items.count());
        } else if (cls == idclass::MatrixName) {
            std::fprintf(f, "%s MATRIX[%d]\n", name, rec->rows.count());
        } else {
            std::snprintf(title, sizeof title, "(GLOBAL) %d %s", i, name);
            trees::print_tree(rec->definition, f, title);
        }
        for (int r = 1; r <= rec->regiondefs.count(); ++r)
            if (rec->regiondefs[r]) {
                std::snprintf(title, sizeof title, "(REGION %d) %d %s", r, i, name);
                trees::print_tree(rec->regiondefs[r], f, title);
            }
        for (int l = 1; l <= rec->layerdefs.count(); ++l)
            if (rec->layerdefs[l]) {
                std::snprintf(title, sizeof title, "(LAYER %d) %d %s", l, i, name);
                trees::print_tree(rec->layerdefs[l], f, title);
            }
        for (int l = 1; l <= rec->layerregiondefs.count(); ++l)
            for (int r = 1; r <= rec->layerregiondefs[l].count(); ++r)
                if (rec->layerregiondefs[l][r]) {
                    std::snprintf(title, sizeof title, "(LAYER %d REGION %d) %d %s", l, r, i, name);
                    trees::print_tree(rec->layerregiondefs[l][r], f, title);
                }
        rec->deps.print_inline(f, "DEPENDS ON", 5, 10);
    }
}

void params::print_expanded_params(const paramtable* table, FILE* f)
{
    TraceGuard tg("params::print_expanded_params");
    if (!table || !f) return;
    char title[300];
    for (int i = 1; i <= table->count(); ++i) {
        const paramrec* rec = (*table)[i];
        if (rec->compartmental) {
            for (int c = 1; c <= rec->expandeddefs.count(); ++c) {
                std::snprintf(title, sizeof title, "(COMPARTMENT %d) %s", c, param_name(rec));
                trees::print_tree(rec->expandeddefs[c], f, title);
            }
        } else {
            std::snprintf(title, sizeof title, "(GLOBAL) %s", param_name(rec));
            // The same fallback as get_param for compartment 0.
            trees::print_tree(rec->expanded ? rec->expanded : rec->definition, f, title);
        }
    }
}

void params::summarize_expanded_params(const paramtable* table, FILE* f)
{
    TraceGuard tg("params::summarize_expanded_params");
    if (!f) return;
    // A missing table still prints the headings, with a count of 0.
    const int n = table ? table->count() : 0;
    std::fprintf(f, "\nSUMMARIZE %d PARAMETERS (NO COMMON SUBEXPRESSION ELIMINATION)\n", n);
    std::fprintf(f, "   Param         Compartment       Complexity     Memory\n");
    std::fprintf(f, "------------------------------------------------------------\n");
    for (int i = 1; i <= n; ++i) {
        const paramrec* rec = (*table)[i];
        if (rec->compartmental) {
            for (int c = 1; c <= rec->expandeddefs.count(); ++c) {
                if (!rec->expandeddefs[c]) continue;
                // Complexity is the node count and memory is 72 times that: 10 nodes show as 720.
                const int k = trees::count_nodes(rec->expandeddefs[c]);
                std::fprintf(f, "%15s %6d %20d %10d\n", param_name(rec), c, k, k * 72);
            }
        } else {
            const int k = trees::count_nodes(rec->expanded ? rec->expanded : rec->definition);
            // Compartment 0 in the listing marks a global tree.
            std::fprintf(f, "%15s %6d %20d %10d\n", param_name(rec), 0, k, k * 72);
        }
    }
}

// The caller keeps the counter between calls and starts it at 0; the fifth name ends the line and
// resets it. An unknown number prints as blanks and still takes a place.
void params::print_pname(const paramtable* table, FILE* f, int number, int& counter)
{
    TraceGuard tg("params::print_pname");
    const char* name = table && number >= 1 && number <= table->count() ? param_name((*table)[number]) : "";
    // Pads the name to 15 columns: 6 characters get 9 blanks. The max matters for longer names,
    // since printf reads a negative width as left-justified and would pad a 20-character name by
    // 5.
    if (f) std::fprintf(f, " %s%*s", name, std::max(0, 15 - static_cast<int>(std::strlen(name))), "");
    if (++counter >= 5) {
        if (f) std::fprintf(f, "\n");
        counter = 0;
    }
}
