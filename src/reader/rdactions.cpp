// The action dispatch: the handler table made from the modules' lists.
#include "reader/rdactions.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "reader/rdbatch.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_arrays.h"
#include "reader/rdexpr_calls.h"
#include "reader/rdexpr_defs.h"
#include "reader/rdexpr_eqns.h"
#include "reader/rdexpr_fits.h"
#include "reader/rdexpr_loops.h"
#include "reader/rdexpr_ops.h"
#include "reader/rdexpr_vars.h"
#include "reader/rdomain.h"
#include "reader/rdomain3.h"
#include "reader/rdomain_points.h"
#include "reader/rdpde.h"
#include "reader/rdplot.h"
#include "reader/switches.h"
#include "reader/tables.h"
#include "reader/tables_ranges.h"
#include "reader/transfer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using table = std::array<rdactions::handler, pde_grammar::action_count + 1>;

// The parser's own handlers (values passed up).
const rdactions::binding rdpde_bindings[] = {
    {pde_grammar::act_rdpde_pass2, rdpde::pass2},
    {pde_grammar::act_rdpde_pass3, rdpde::pass3},
    {pde_grammar::act_rdpde_passposition2, rdpde::passposition2},
};

// Every module's list; a module whose handlers are built adds its list here.
std::span<const rdactions::binding> module_lists[] = {
    rdpde_bindings,
    rdexpr::equation_bindings(),
    rdexpr::call_bindings(),
    rdexpr::fit_bindings(),
    rdexpr::array_bindings(),
    tables::range_bindings(),
    tables::bindings(),
    switches::bindings(),
    rdbatch::bindings(),
    rdomain::bindings(),
    rdexpr::bindings(),
    rdexpr::variable_bindings(),
    rdexpr::definition_bindings(),
    rdexpr::expression_bindings(),
    rdexpr::loop_bindings(),
    rdomain::point_bindings(),
    rdomain::bound_bindings(),
    rdomain::path_bindings(),
    rdomain3::bindings(),
    rdplot::bindings(),
    rdplot::modifier_bindings(),
    rdplot::export_bindings(),
    rdplot::history_bindings(),
    rdplot::time_bindings(),
    transfer::bindings(),
};

// The handlers that run also when the script is read through the grammar
// alone: the values passed up and the script's end.
bool structural(int action)
{
    switch (action) {
    case pde_grammar::act_rdpde_pass2:
    case pde_grammar::act_rdpde_pass3:
    case pde_grammar::act_rdpde_passposition2:
    case pde_grammar::act_rdomain_uncoded_end:
    case pde_grammar::act_rdomain_coded_end:
    case pde_grammar::act_rdomain_eof_end:
        return true;
    default:
        return false;
    }
}

// A table or transfer-file construct whose reading is not built: refused at
// its keyword, so that no definition is dropped without a word.
void refuse_unbuilt(int action, parsecell& first)
{
    TraceGuard tg("rdactions::refuse_unbuilt");
    // Handler names read "module::handler", so the text before the handler tells which module an
    // action belongs to. Other modules' actions return here, and dispatch goes on to count them as
    // unbuilt.
    const char* name = pde_grammar::action_names[action];
    const bool tables = std::strncmp(name, "tables::", 8) == 0;
    if (!tables && std::strncmp(name, "transfer::", 10) != 0) return;
    // The message quotes the word as written when the rule's first symbol is a keyword, that is,
    // its code lies between first_keyword and last_terminal. Otherwise the cell's text may be
    // something else, and the fixed word TABLE or TRANSFER is used.
    const bool keyword = first.symbol >= std::uint32_t(parse_pde::first_keyword) &&
                         first.symbol <= std::uint32_t(parse_pde::last_terminal);
    const char* what = keyword ? first.text.c_str() : tables ? "TABLE" : "TRANSFER";
    first.position.parse_error(threadinfo::format("%s is not available yet", what));
}

// Merges the module lists into one array indexed by action code. A code that no list binds keeps a
// null slot, which find returns and dispatch treats as unbuilt. Slot 0 stays null, since code 0
// means a rule without an action.
table make_table()
{
    TraceGuard tg("rdactions::make_table");
    table t{};
    for (std::span<const rdactions::binding> list : module_lists)
        for (const rdactions::binding& b : list) {
            // The range is checked before the code is used as an index, both for the table and for
            // action_names in the next message.
            if (b.action < 1 || b.action > pde_grammar::action_count)
                Thrower::internal_error(
                    threadinfo::format("ACTION CODE %d OUT OF RANGE", b.action));
            // Two bindings of one code are reported instead of letting the later list win, so the
            // order of module_lists has no effect on which handler runs.
            if (t[b.action])
                Thrower::internal_error(threadinfo::format("ACTION %s BOUND TWICE",
                                                           pde_grammar::action_names[b.action]));
            t[b.action] = b.fn;
        }
    return t;
}

const table& handlers()
{
    // Built once, at the first lookup, and shared by later ones. module_lists is itself filled by
    // function calls at startup, so the table is made on demand and not as another namespace-level
    // object.
    static const table t = make_table();
    return t;
}

} // namespace

namespace {

// An output section whose head has no handler yet is noted once per head.
void note_unbuilt(parse_pde& pp, int action)
{
    TraceGuard tg("rdactions::note_unbuilt");
    // Counts each reduction without a handler, repeated ones too, while the section list below
    // holds a section once.
    ++pp.unbuilt;
    static const struct
    {
        const char* head;
        const char* section;
    } heads[] = {{"rdplot::startplots", "PLOTS"},
                 {"rdplot::startmons", "MONITORS"},
                 {"rdplot::starthists", "HISTORIES"}};
    const char* name = rdactions::action_name(action);
    for (const auto& h : heads) {
        if (std::strcmp(name, h.head) != 0) continue;
        auto& seen = pp.unbuilt_sections;
        // A section is appended only if it is not listed yet, so the list keeps the order in which
        // the sections first appeared.
        if (std::find(seen.begin(), seen.end(), h.section) == seen.end()) seen.push_back(h.section);
    }
}

} // namespace

rdactions::handler rdactions::find(int action)
{
    if (action < 1 || action > pde_grammar::action_count) return nullptr;
    return handlers()[action];
}

const char* rdactions::action_name(int action)
{
    // An empty text, not null, for codes outside the table: callers pass the result straight to
    // strcmp or print it.
    if (action < 1 || action > pde_grammar::action_count) return "";
    return pde_grammar::action_names[action];
}

void rdactions::dispatch(parse_pde& pp, int action, int first, int count)
{
    TraceGuard tg("rdactions::dispatch");
    // Action 0 is a rule without a handler of its own: the result cell simply keeps the value of
    // the rule's first symbol.
    if (action != 0) {
        handler fn = find(action);
        if (!fn) {
            // Refusing comes before counting, and only in a full read. When the script is read
            // through the grammar alone, an unbuilt TABLE or TRANSFER is just counted.
            if (!pp.grammar_only) refuse_unbuilt(action, pp.stack[first]);
            note_unbuilt(pp, action);
        } else if (!pp.grammar_only || structural(action))
            fn(pp, &pp.stack[first], count);
    }
    // Runs whether or not a handler was called. Cell first is spared because it holds the result:
    // with first 5 and count 2, cells 6 and 7 are released, and with count 0 none.
    for (int k = first + 1; k <= first + count; ++k)
        pp.stack[k].release();
}
