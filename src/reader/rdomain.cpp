// Actions of the geometry sections and of the script's end.
#include "reader/rdomain.h"

#include "baselib/TraceGuard.h"
#include "fem/pdedat.h"
#include "reader/rdpde.h"

namespace {

const rdactions::binding rdomain_bindings[] = {
    {pde_grammar::act_rdomain_uncoded_end, rdomain::uncoded_end},
    {pde_grammar::act_rdomain_coded_end, rdomain::coded_end},
    {pde_grammar::act_rdomain_eof_end, rdomain::eof_end},
};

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
