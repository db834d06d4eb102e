// tables: the parse engine's tables made from the automaton. A state whose only
// item is a complete rule is not kept: the transition into it becomes a reduce
// entry (accept for the generator's production 0). A kept state may end one
// rule, reduced by lookahead set; its entries are searched first, so a symbol
// that both moves on and is in the lookahead moves on (reported as a warning,
// or counted against the grammar's %expect, which any other count fails).
// Two rules ending in one state cannot be told apart by the engine: an error.
#pragma once

#include "grammar.h"
#include "lalr.h"

#include <string>
#include <vector>

namespace lalrgen {

struct enginestate
{
    int entries = 0, reduces = 0, lookahead = 0, defprod = 0, offset = 0;
};

struct enginetables
{
    std::vector<enginestate> states; // state k at [k - 1]
    std::vector<int> symbol_list, action_list;
    std::vector<symbolset> lookaheads; // set k at [k - 1]
    int lr0_states = 0;                // the generator's own figures
    int reduce_entries = 0;
    int shift_preferred = 0;
};

// Fills t; errors and warnings go to messages; false when there were errors.
bool make_tables(const grammar& g, const automaton& a, enginetables& t, std::string& messages);

} // namespace lalrgen
