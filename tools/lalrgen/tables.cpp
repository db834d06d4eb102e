/*
 * Flattens the LR(0) automaton into the lists the parse engine searches. make_tables first numbers
 * the states to keep, then visits them in the same order, so that a state's number is also its
 * place in t.states. For each one add_entries appends its transitions to the shared symbol and
 * action lists, and add_default then settles the rule that may end there. Numbering has to be
 * finished first, because a transition may lead to a state found later.
 */
#include "tables.h"

#include <algorithm>

namespace lalrgen {
namespace {

bool is_pure(const grammar& g, const lrstate& st)
{
    return st.kernel.size() == 1 && symbol_after(g, st.kernel[0]) < 0;
}

// The loop runs one step past the last symbol so that a dot at the end is shown too; dot 1 in a
// rule a : b c gives "a : b . c".
std::string show_item(const grammar& g, const item& it)
{
    const production& p = g.prods[it.prod];
    std::string s = it.prod == 0 ? std::string("(accept)") : g.symbols[p.lhs];
    s += " :";
    for (std::size_t j = 0; j <= p.rhs.size(); ++j) {
        if (int(j) == it.dot) s += " .";
        if (j < p.rhs.size()) s += " " + g.symbols[p.rhs[j]];
    }
    return s;
}

std::string show_state(const grammar& g, const lrstate& st)
{
    std::string s;
    for (const item& it : st.kernel)
        s += "\n    " + show_item(g, it);
    return s;
}

// Equal sets share one number. Numbers start at 1, which leaves 0 in enginestate::lookahead for a
// state that reduces nothing by lookahead.
int set_number(std::vector<symbolset>& sets, const symbolset& la)
{
    auto it = std::find(sets.begin(), sets.end(), la);
    if (it == sets.end()) it = sets.insert(sets.end(), la);
    return int(it - sets.begin()) + 1;
}

// The entries of kept state s: reduce entries, then go-to entries, each by
// increasing symbol.
void add_entries(const automaton& a, const std::vector<int>& number, std::size_t s, enginestate& es,
                 enginetables& t)
{
    std::vector<std::pair<int, int>> reduces, gotos;
    for (auto [x, to] : a.states[s].gotos) {
        // Number 0 marks a state whose single kernel item is complete, so kernel[0] names the rule
        // to reduce.
        if (number[to] == 0)
            reduces.push_back({x, a.states[to].kernel[0].prod});
        else
            gotos.push_back({x, number[to]});
    }
    // Taken before the entries are appended; the offset indexes both lists, which grow in step.
    es.offset = int(t.symbol_list.size());
    es.entries = int(reduces.size() + gotos.size());
    es.reduces = int(reduces.size());
    for (const auto& list : {reduces, gotos})
        for (auto [x, act] : list)
            t.symbol_list.push_back(x), t.action_list.push_back(act);
    t.reduce_entries += es.reduces;
}

// The rule that ends in kept state s, reduced when the next symbol is in its
// lookahead set and has no entry.
void add_default(const grammar& g, const lrstate& st, int n, enginestate& es, enginetables& t,
                 std::string& messages, std::string& conflicts, bool& ok)
{
    std::vector<std::size_t> ends;
    for (std::size_t k = 0; k < st.kernel.size(); ++k)
        if (symbol_after(g, st.kernel[k]) < 0) ends.push_back(k);
    std::string where = g.file + ": state " + std::to_string(n);
    if (ends.size() > 1) {
        messages += where +
                    ": more than one rule ends here; rewrite the grammar so that one "
                    "of them ends elsewhere:" +
                    show_state(g, st) + "\n";
        ok = false;
        return;
    }
    if (ends.empty()) return;
    const item& done = st.kernel[ends[0]];
    symbolset la = st.lookahead[ends[0]];
    for (auto [x, to] : st.gotos) {
        // Lookahead sets hold symbols 0 to 255 only, and test() throws beyond that.
        if (x >= 256 || !la.test(x)) continue;
        conflicts += where + ": warning: shift/reduce conflict on " + g.symbols[x] +
                     ": its entry wins over reducing " + g.show(done.prod) + show_state(g, st) +
                     "\n";
        // With lookahead {2, 3} and an entry on 3, the set kept is {2} and one conflict is
        // counted.
        la.reset(x);
        ++t.shift_preferred;
    }
    // When entries take every lookahead symbol, lookahead and defprod stay 0 and the rule is not
    // reduced from this state.
    if (la.none()) return;
    es.lookahead = set_number(t.lookaheads, la);
    es.defprod = done.prod;
}

} // namespace

bool make_tables(const grammar& g, const automaton& a, enginetables& t, std::string& messages)
{
    std::vector<int> number(a.states.size(), 0); // 0: not kept
    int kept = 0;
    for (std::size_t s = 0; s < a.states.size(); ++s)
        if (!is_pure(g, a.states[s])) number[s] = ++kept;
    t = enginetables();
    t.lr0_states = int(a.states.size());
    bool ok = true;
    std::string conflicts;
    // An error does not stop the loop, so one run reports every faulty state.
    for (std::size_t s = 0; s < a.states.size(); ++s) {
        if (number[s] == 0) continue;
        enginestate es;
        add_entries(a, number, s, es, t);
        add_default(g, a.states[s], number[s], es, t, messages, conflicts, ok);
        t.states.push_back(es);
    }
    // Declared conflicts are settled quietly; any other count fails, so that a
    // new conflict cannot slip into the tables unseen.
    if (g.expect < 0 || t.shift_preferred != g.expect) messages += conflicts;
    if (g.expect >= 0 && t.shift_preferred != g.expect) {
        messages += g.file + ": " + std::to_string(t.shift_preferred) +
                    " shift/reduce conflicts where %expect declares " + std::to_string(g.expect) +
                    "\n";
        ok = false;
    }
    // Offsets never decrease, so the last state has the largest.
    if (kept > 65535 || t.states.back().offset > 65535 || t.lookaheads.size() > 65535) {
        messages += g.file + ": the tables outgrow their 16-bit entries\n";
        ok = false;
    }
    return ok;
}

} // namespace lalrgen
