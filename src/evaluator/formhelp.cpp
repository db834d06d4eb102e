/*
 * Answers questions about a problem record without changing it: reads its counts, and looks up
 * whether a region is computed and whether a variable is active there. Regions, variables and axes
 * are numbered from 1, and a number outside the tables gets a default answer instead of an error.
 * The remaining functions empty slot vectors for reuse and write the text of labels and headings;
 * no state is kept between calls.
 */
#include "evaluator/formhelp.h"

#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "domain/domain.h"
#include "problem/pdedat.h"
#include "trees/treevector.h"

#include <cstdio>

int formhelp::field_count(const pdedat& p)
{
    return p.nvars;
}

int formhelp::global_count(const pdedat& p)
{
    return p.nscalars;
}

int formhelp::variable_count(const pdedat& p)
{
    return p.nvars + p.nscalars;
}

int formhelp::region_count(const pdedat& p)
{
    return p.nregions;
}

// An unknown region, or a problem without a domain, counts as computed.
bool formhelp::skipped(const pdedat& p, int region)
{
    TraceGuard tg("formhelp::skipped");
    if (!p.active_domain || region < 1 || region > p.active_domain->regions.count()) return false;
    const regionrec& g = p.active_domain->regions.region(region);
    return g.kind == regionrec::excludereg || g.kind == regionrec::voidreg || g.void_flag != 0;
}

bool formhelp::active(const pdedat& p, int v, int region)
{
    TraceGuard tg("formhelp::active");
    // The table decides where it has an entry for both v and region; a missing row or a short one
    // falls through to the domain's list.
    if (v >= 1 && v <= p.activity.length() && region >= 1 && region <= p.activity[v].length())
        return p.activity[v][region] != 0;
    if (!p.active_domain || region < 1 || region > p.active_domain->regions.count()) return true;
    const bvector& vars = p.active_domain->regions.region(region).variables;
    return v < 1 || v > vars.length() || vars[v] != 0;
}

bool formhelp::mesh_coordinate(const pdedat& p, int v)
{
    // The test v > 0 keeps an axis whose entry is 0 from matching variable 0.
    for (int axis = 1; axis <= p.movers.length(); ++axis)
        if (v > 0 && p.movers[axis] == v) return true;
    return false;
}

void formhelp::region_label(const pdedat& p, bstring& out, int region)
{
    TraceGuard tg("formhelp::region_label");
    if (p.active_domain && region >= 1 && region <= p.active_domain->regions.count()) {
        bstring label;
        p.active_domain->region_label(label, region);
        const char* s = label.c_str();
        while (*s == ' ')
            ++s;
        out.assign_cstr(s);
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "Region %d", region);
    out.assign_cstr(text);
}

void formhelp::fresh(treevector& list, int n)
{
    TraceGuard tg("formhelp::fresh");
    list.release(true);
    list.create(n, 0);
}

void formhelp::fresh(treevector2& list, int n)
{
    TraceGuard tg("formhelp::fresh");
    list.release(true);
    list.create(n, 0);
}

void formhelp::heading(std::FILE* f, const char* title)
{
    TraceGuard tg("formhelp::heading");
    std::fprintf(f,
                 "\n========================================================\n"
                 "     %s\n"
                 "========================================================\n",
                 title);
}
