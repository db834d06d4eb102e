// Actions of the geometry sections and of the script's end.
#include "reader/rdomain.h"

#include "baselib/TraceGuard.h"
#include "fem/pdedat.h"
#include "reader/rdexpr_vars.h"
#include "reader/rdpde.h"
#include "trees/modifier.h"

namespace {

const rdactions::binding rdomain_bindings[] = {
    {pde_grammar::act_rdomain_uncoded_end, rdomain::uncoded_end},
    {pde_grammar::act_rdomain_coded_end, rdomain::coded_end},
    {pde_grammar::act_rdomain_eof_end, rdomain::eof_end},
    {pde_grammar::act_rdomain_boundstart, rdomain::boundstart},
    {pde_grammar::act_rdomain_startregion, rdomain::startregion},
    {pde_grammar::act_rdomain_startfeature, rdomain::startfeature},
    {pde_grammar::act_rdomain_startexclude, rdomain::startexclude},
    {pde_grammar::act_rdomain_limitregion, rdomain::limitregion},
    {pde_grammar::act_rdomain_limitfeature, rdomain::limitfeature},
    {pde_grammar::act_rdomain_limitexclude, rdomain::limitexclude},
};

// A region head: the next region becomes the current region.
void next_region(parse_pde& pp, parsecell& head)
{
    pp.region = ++pp.regions;
    pp.layer = 0;
    pp.context->compartment = pp.region;
    head.integer = pp.region;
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
    if (pp.eof_flag) cell[1].position.parse_error("Unexpected End of File");
}

void rdomain::boundstart(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdomain::boundstart");
    rdexpr::build_coords(pp);
    pp.region = 0;
    pp.layer = 0;
    pp.context->compartment = 0;
    pp.section = section::boundaries;
}

void rdomain::startregion(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::startregion");
    next_region(pp, cell[0]);
}

void rdomain::startfeature(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::startfeature");
    next_region(pp, cell[0]);
}

void rdomain::startexclude(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::startexclude");
    next_region(pp, cell[0]);
}

void rdomain::limitregion(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::limitregion");
    next_region(pp, cell[0]);
}

void rdomain::limitfeature(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::limitfeature");
    next_region(pp, cell[0]);
}

void rdomain::limitexclude(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain::limitexclude");
    next_region(pp, cell[0]);
}
