// Refusals of the script forms whose readers are not built yet.
#include "reader/rdpending.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "reader/parsecell.h"
#include "reader/rdpde.h"

namespace {

// Binds eight grammar actions to one handler that raises a parse error at the form's keyword. The
// reader gets the table through bindings(), and the handler takes the keyword from the reduction's
// first cell, so one function serves every entry.
const rdactions::binding pending_list[] = {
    {pde_grammar::act_tables_table1, rdpending::not_available},       // TABLE (
    {pde_grammar::act_tables_splinetable1, rdpending::not_available}, // SPLINETABLE (
    {pde_grammar::act_tables_tabledef1, rdpending::not_available},   // TABLEDEF (, SPLINETABLEDEF (
    {pde_grammar::act_tables_tabulate0, rdpending::not_available},   // TABULATE
    {pde_grammar::act_transfer_transfer1, rdpending::not_available}, // TRANSFER (
    {pde_grammar::act_transfer_transfermesh1, rdpending::not_available}, // TRANSFERMESH (
    {pde_grammar::act_transfer_transfermesht, rdpending::not_available}, // TRANSFERMESHTIME (
    {pde_grammar::act_transfer_needfilename, rdpending::not_available},  // any of them ( name
};

} // namespace

std::span<const rdactions::binding> rdpending::bindings()
{
    // The array has static storage, so the returned span stays valid for the whole run.
    return pending_list;
}

void rdpending::not_available(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdpending::not_available");
    // The text comes from the symbol, so the message names whichever keyword was reduced.
    const char* keyword = rdpde::symbol_text(pp, cell[0].symbol);
    cell[0].position.parse_error(threadinfo::format("%s is not available yet", keyword));
}
