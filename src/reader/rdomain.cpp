// Actions of the geometry sections and of the script's end.
#include "reader/rdomain.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domainspec.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_vars.h"
#include "reader/rdpde.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/metrics.h"
#include "trees/modifier.h"
#include "trees/trees.h"

#include <cmath>

namespace {

// Pairs each grammar action number with its handler. The table has static storage, so the span
// that bindings() hands out stays valid for the whole run. An action of this file that has no row
// here is not offered through bindings().
const rdactions::binding rdomain_bindings[] = {
    {pde_grammar::act_rdomain_uncoded_end, rdomain::uncoded_end},
    {pde_grammar::act_rdomain_coded_end, rdomain::coded_end},
    {pde_grammar::act_rdomain_eof_end, rdomain::eof_end},
    {pde_grammar::act_rdomain_end_key, rdomain::end_key},
    {pde_grammar::act_rdomain_end_key1, rdomain::end_key1},
    {pde_grammar::act_rdomain_coordspec0, rdomain::coordspec0},
    {pde_grammar::act_rdomain_coordspec, rdomain::coordspec},
    {pde_grammar::act_rdomain_coordspec1, rdomain::coordspec1},
    {pde_grammar::act_rdomain_coordspec2, rdomain::coordspec2},
    {pde_grammar::act_rdomain_coordspec3, rdomain::coordspec3},
    {pde_grammar::act_rdomain_coordeq, rdomain::coordeq},
    {pde_grammar::act_rdomain_coordtime, rdomain::coordtime},
    {pde_grammar::act_rdomain_tstart1, rdomain::tstart1},
    {pde_grammar::act_rdomain_tstart2, rdomain::tstart2},
    {pde_grammar::act_rdomain_tend2, rdomain::tend2},
    {pde_grammar::act_rdomain_tby2, rdomain::tby2},
    {pde_grammar::act_rdomain_haltdt, rdomain::haltdt},
    {pde_grammar::act_rdomain_haltcondition, rdomain::haltcondition},
    {pde_grammar::act_rdomain_limitdt, rdomain::limitdt},
    {pde_grammar::act_rdomain_criticaltimes, rdomain::criticaltimes},
};

// COORDINATES g with the requested dimension (0: the name's own): once, and
// before anything built the coordinate system.
void dometric(parse_pde& pp, parsecell& g, int requested)
{
    pdedat* p = pp.problem;
    // Once the system is built its dimension and names are fixed, so a second COORDINATES, or one
    // read after something else forced the build, is refused before get_metric can touch the
    // record.
    if (p->coords->coords_done) g.position.parse_error("SECTION OUT OF ORDER");
    // The cell carries a name record when the word is already known as a name, otherwise only its
    // text; both spellings go through the same lookup.
    const char* name = g.name ? g.name->name.c_str() : g.text.c_str();
    const int d = metrics::get_metric(*p->coords, name, requested, p->coord_list);
    // A result of 0 means no usable system. With a requested dimension the result must match it:
    // asking for 2 and getting 3 is refused, while a request of 0 accepts whatever the name
    // implies.
    if (d == 0 || (requested > 0 && requested != d))
        g.position.parse_error("BAD COORDINATE SPECIFIER");
    pp.section = section::none;
}

// The coordinate names given, then the system is built.
void coordinates(parse_pde& pp, parsecell* cell, int names)
{
    dometric(pp, cell[1], names);
    // The names sit in every second cell, with punctuation between them: k = 1, 2, 3 reads cells
    // 3, 5 and 7. With no names the loop does not run. The names must be set before build_coords,
    // which builds only once.
    for (int k = 1; k <= names; ++k)
        rdexpr::set_coordname(pp, k, cell[1 + 2 * k]);
    rdexpr::build_coords(pp);
}

// The end checks: a time range for a time-dependent problem, a boundary,
// no open REPEAT.
void endup(parse_pde& pp, parsecell& end)
{
    // The false means a preset end time does not count here: the script itself has to supply the
    // range.
    rdexpr::tcheck(pp, end.position, false);
    if (pp.require_boundaries && pp.problem->domain_def->edges.count() == 0)
        end.position.parse_error("No BOUNDARIES Specified");
    const forloops& open = pp.problem->formulation->loops;
    // The stack is indexed from 1, so depth() is the innermost open loop. The error is raised at
    // that loop's body rather than at END, which points the user to the REPEAT left open.
    if (open.depth() > 0) open[open.depth()]->body.parse_error("Unclosed REPEAT loop");
}

} // namespace

std::span<const rdactions::binding> rdomain::bindings()
{
    return rdomain_bindings;
}

void rdomain::uncoded_end(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::uncoded_end");
    pp.problem->end_position = cell[0].position;
    cell[0].integer = 0;
}

void rdomain::coded_end(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::coded_end");
    pp.problem->end_position = cell[0].position;
    cell[1].position.parse_error("Coded script sections are not supported");
}

void rdomain::eof_end(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::eof_end");
    // Without the flag the action does nothing, so reaching this rule is not by itself an error.
    if (pp.eof_flag) cell[1].position.parse_error("Unexpected End of File");
}

void rdomain::end_key(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::end_key");
    endup(pp, cell[1]);
}

void rdomain::end_key1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::end_key1");
    endup(pp, cell[1]);
}

void rdomain::coordspec0(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::coordspec0");
    coordinates(pp, cell, 0);
}

void rdomain::coordspec(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::coordspec");
    // Cell 3 holds a dimension here, not a coordinate name, so this goes to dometric directly
    // instead of through coordinates(), which would take the cell as a name.
    dometric(pp, cell[1], cell[3].integer);
    rdexpr::build_coords(pp);
}

void rdomain::coordspec1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::coordspec1");
    coordinates(pp, cell, 1);
}

void rdomain::coordspec2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::coordspec2");
    coordinates(pp, cell, 2);
}

void rdomain::coordspec3(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::coordspec3");
    coordinates(pp, cell, 3);
}

void rdomain::coordeq(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain::coordeq");
    cell[3].position.parse_error("This Feature is currently Unimplemented");
}

void rdomain::coordtime(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::coordtime");
    pdedat* p = pp.problem;
    rdexpr::set_coordname(pp, 4, cell[3]);
    // timecoord is given the coordinate record but not the name, so the name has to be stored as
    // axis 4 first.
    metrics::timecoord(*p->coords, rdexpr::global_scope(pp), p->coord_list, cell[3].position);
    // Naming the time coordinate is enough to make the problem time dependent, so the end checks
    // will then ask for a time range.
    p->timedep = 1;
}

namespace {

// The steps' weights take products of three steps: times beyond this size
// would overflow them.
constexpr double largest_time = 1e100;

double time_value(parse_pde& pp, parsecell& v, const char* which)
{
    const Thrower at = v.position;
    const double t = rdexpr::constize(pp, v);
    // The negated test also refuses NaN, for which every comparison is false. The bound applies to
    // both signs: 1e100 cubed is 1e300, which a double still holds, while 1e103 cubed would
    // overflow.
    if (!(std::fabs(t) <= largest_time))
        at.parse_error(threadinfo::format("The %s time %g lies beyond the largest time (%g)", which,
                                          t, largest_time));
    return t;
}

void time_start(parse_pde& pp, parsecell& v)
{
    // The flag is set by tend2 once a range is complete, so a start time that follows a finished
    // range is refused.
    if (pp.time_given) v.position.parse_error("TIME RANGE DUPLICATION");
    pp.problem->ctl.starttime = time_value(pp, v, "start");
    pp.problem->timedep = 1;
}

} // namespace

void rdomain::tstart1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::tstart1");
    time_start(pp, cell[0]);
}

void rdomain::tstart2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::tstart2");
    time_start(pp, cell[1]);
}

void rdomain::tend2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::tend2");
    const Thrower at = cell[1].position;
    runsettings& c = pp.problem->ctl;
    c.endtime = time_value(pp, cell[1], "end");
    // The comparison uses the start time already stored, so the start action has to run before
    // this one. Equal times are refused too: from 0 to 0 is an error, not an empty run.
    if (!(c.endtime > c.starttime))
        at.parse_error(threadinfo::format("The end time %g must lie after the start time %g",
                                          c.endtime, c.starttime));
    pp.time_given = 1;
    rdexpr::set_timedep(pp, at);
}

void rdomain::tby2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::tby2");
    pp.problem->ctl.deltat = rdexpr::constize(pp, cell[1]);
}

void rdomain::haltdt(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::haltdt");
    pp.problem->halt_step = rdexpr::constize(pp, cell[2]);
}

void rdomain::haltcondition(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::haltcondition");
    // The tree moves out of the cell into the problem, which frees it through release_part. It is
    // kept unevaluated because a condition has to be tested as the run proceeds, unlike the step
    // size in haltdt, which is folded to a number at once. A later condition replaces an earlier
    // one.
    pp.problem->halt_condition.reset(cell[2].take_expr(), trees::release_part);
}

void rdomain::limitdt(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::limitdt");
    pp.problem->step_limit = rdexpr::constize(pp, cell[2]);
}

void rdomain::criticaltimes(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::criticaltimes");
    // Each call adds one value, so a list of times arrives through repeated calls and is kept in
    // script order, with no sorting or removal of duplicates here.
    pp.problem->critical_times.append(rdexpr::constize(pp, cell[1]));
}
