// BATCH lists: the entries, their files and the delay.
#include "reader/rdbatch.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdpath.h"
#include "reader/rdpde.h"

#include <string>

namespace {

// Must agree with the code the grammar gives this terminal: batchname compares the cell's symbol
// with it to tell a bare name from a quoted string.
constexpr std::uint32_t identifier_symbol = 2; // <identifier>

const rdactions::binding rdbatch_bindings[] = {
    {pde_grammar::act_rdbatch_batchlist1, rdbatch::batchlist1},
    {pde_grammar::act_rdbatch_batchname, rdbatch::batchname},
    {pde_grammar::act_rdbatch_batcheck1, rdbatch::batcheck1},
    {pde_grammar::act_rdbatch_batcheck2, rdbatch::batcheck2},
    {pde_grammar::act_rdbatch_batchdelay, rdbatch::batchdelay},
    {pde_grammar::act_rdbatch_batch, rdbatch::batch},
};

// The name an entry stands for: its extension (if any) becomes ".pde".
std::string candidate_of(const char* entry)
{
    std::string written = rdpath::normalize(entry);
    std::string folder = rdpath::folder_of(written.c_str());
    // The folder is split off first, so that a dot in a folder name is not taken for the start of
    // an extension. Only the last dot of the base counts: "heat.old.txt" becomes "heat.old.pde",
    // and "heat" becomes "heat.pde".
    std::string base = written.substr(folder.size());
    std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.resize(dot);
    return folder + base + ".pde";
}

// Resolves the entry appended last. A bare name was read in upper case, so
// its lower-case spelling is tried as well.
void check_last(parse_pde& pp, parsecell& name)
{
    TraceGuard tg("rdbatch::check_last");
    bstringvector& list = pp.problem->job.batch_list;
    if (list.length() == 0) return;
    // A reference into the list, so the assignment at the end replaces the written name by the
    // file found.
    bstring& entry = list[list.length()];
    std::string file;
    // The flag was set by batchname. For a bare name HEAT, "heat.pde" is looked for first, and
    // "HEAT.pde" only when that is not found.
    if (name.flag == 1) {
        bstring lower = entry;
        lower.lower();
        file = rdpath::find(pp.work2.c_str(), candidate_of(lower.c_str()).c_str());
    }
    // The spelling as stored is the last try. A missing file is reported from resolve, so the
    // message shows this candidate and not the lower-case one.
    if (file.empty()) file = rdbatch::resolve(pp, entry.c_str(), name.position);
    entry.assign_cstr(file.c_str());
}

} // namespace

std::span<const rdactions::binding> rdbatch::bindings()
{
    return rdbatch_bindings;
}

std::string rdbatch::resolve(parse_pde& pp, const char* entry, const Thrower& where)
{
    TraceGuard tg("rdbatch::resolve");
    std::string candidate = candidate_of(entry);
    // work2 holds the batch script's folder, put there by batchlist1, which therefore has to run
    // before an entry is resolved.
    std::string file = rdpath::find(pp.work2.c_str(), candidate.c_str());
    if (file.empty()) where.parse_error(threadinfo::format("Missing File: %s", candidate.c_str()));
    return file;
}

void rdbatch::batchlist1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdbatch::batchlist1");
    pdedat* p = pp.problem;
    if (p->batch_child)
        cell[0].position.parse_error("A BATCH list may not reference another Batch file");
    // Starts an empty list and the default delay of 1, which batchdelay overwrites when the script
    // gives a value.
    p->job.batch_list.create(0, 0);
    p->job.batch_delay = 1;
    pp.work2.assign_cstr(pp.folder.c_str());
}

void rdbatch::batchname(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdbatch::batchname");
    parsecell& c = cell[0];
    // A string term carries its text; a bare name its word, in upper case.
    c.flag = c.symbol == identifier_symbol ? 1 : 0;
    // Appended as written. batcheck1 or batcheck2 must resolve it before the next name is
    // appended, because check_last looks only at the last entry.
    pp.problem->job.batch_list.append(c.text);
}

void rdbatch::batcheck1(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdbatch::batcheck1");
    check_last(pp, cell[1]);
}

void rdbatch::batcheck2(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdbatch::batcheck2");
    // The rule is list, comma, name, so the name is in cell 2; in batcheck1 there is no comma and
    // it is in cell 1.
    check_last(pp, cell[2]);
}

void rdbatch::batchdelay(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdbatch::batchdelay");
    // Copied before constize works on the cell, so whole_number gets the position as it was read.
    const Thrower at = cell[2].position;
    pp.problem->job.batch_delay = rdexpr::whole_number(rdexpr::constize(pp, cell[2]), at);
}

void rdbatch::batch(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("rdbatch::batch");
    pp.problem->job.batch_script = 1;
}
