/*
 * Runs a shift-reduce parse over borrowed grammar tables, calling the derived parser's hooks for
 * tokens, values, actions and errors. parse() loads the tables if needed, then repeats step(),
 * which looks up the symbol at top in the current state and shifts, reduces or reports a syntax
 * error. A token that has no entry is parked in held while default reductions run below it, and
 * next_symbol() brings it back before reading another. The stacks grow on demand and are released
 * before parse() returns or throws.
 */
#include "baselib/parser.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <cstring>

namespace {

// Bytes of both parse stacks at a capacity (index 0 is allocated but unused).
std::int64_t stack_bytes(int capacity)
{
    // A capacity of 100 counts as 2 * 2 * 101 = 404 bytes.
    return capacity > 0 ? 2 * std::int64_t(sizeof(std::uint16_t)) * (capacity + 1) : 0;
}

} // namespace

parser::parser() : grammar_name("empty") {}

parser::~parser()
{
    release_stacks();
}

int parser::stack_step()
{
    return 100;
}

void parser::stacks_resized(int) {}

int parser::finish()
{
    return error ? 1 : 0;
}

void parser::copy_value(int, int) {}

void parser::clear_value(int) {}

// Only the header is copied: the arrays and the name must outlive the parser.
void parser::set_tables(const tableheader& header, const char* name)
{
    TraceGuard tg("parser::set_tables");
    hdr = header;
    grammar_name = name;
}

bool parser::in_lookahead(int set, int symbol) const
{
    TraceGuard tg("parser::in_lookahead");
    if (set < 1 || set > hdr.lookahead_sets || symbol < 0 || symbol >= 256) return false;
    std::uint32_t word = hdr.lookaheads[set - 1].words[symbol / 32];
    // Symbol 37 is tested in word 1 with the mask 0x04000000.
    return (word & (0x80000000u >> (symbol % 32))) != 0;
}

int parser::parse()
{
    TraceGuard tg("parser::parse");
    // Must come before capacity is cleared, since the byte count given back is worked out from it.
    release_stacks(); // none are left from an earlier parse; be sure
    capacity = 0;
    error = false;
    cur_state = 1;
    top = 0;
    held = 0;
    // The tables stay loaded, so a later parse skips this.
    if (!hdr.statetab) {
        load_tables();
        if (!hdr.statetab || hdr.states < 1)
            rt_exception::raise_uncle("parser::parse: the grammar tables were not loaded");
    }
    try {
        next_symbol();
        while (step()) {
        }
    } catch (...) {
        // An error raised by a hook ends the parse here: no finish(), no stacks left.
        error = true;
        held = 0;
        release_stacks();
        capacity = 0;
        throw;
    }
    release_stacks();
    // Runs with the stacks gone, but stack_capacity() still gives their last size.
    int result = finish();
    capacity = 0;
    return result;
}

void parser::next_symbol()
{
    TraceGuard tg("parser::next_symbol");
    ++top;
    if (held != 0) {
        // Reductions may have left top below the parked token, which then moves down with its
        // state and value. No growth check is needed, as top never passes held.
        if (held != top) {
            symstack[top] = symstack[held];
            statestack[top] = statestack[held];
            copy_value(top, held);
        }
        held = 0;
        return;
    }
    // With capacity 0 the first token allocates the stacks, before next_token() stores a value at
    // index top.
    if (top > capacity) grow_stacks();
    statestack[top] = static_cast<std::uint16_t>(cur_state);
    int token = next_token(top);
    // Symbol 0 ("<empty>") is in no state's entries or lookahead sets: it ends
    // the parse as an ordinary syntax error.
    if (token < 0 || token > hdr.terminals)
        rt_exception::raise_uncle_fmt("parser::next_symbol: token number %d is not a terminal of "
                                      "grammar %s (1..%d)",
                                      token, grammar_name, hdr.terminals);
    symstack[top] = static_cast<std::uint16_t>(token);
}

void parser::set_lookahead_symbol(int symbol)
{
    TraceGuard tg("parser::set_lookahead_symbol");
    if (held == 0) return;
    if (symbol < 0 || symbol > hdr.terminals)
        rt_exception::raise_uncle_fmt("parser::set_lookahead_symbol: %d is not a terminal of "
                                      "grammar %s",
                                      symbol, grammar_name);
    symstack[held] = static_cast<std::uint16_t>(symbol);
}

// One pass of the loop: false when the parse has ended (accepted or failed).
bool parser::step()
{
    TraceGuard tg("parser::step");
    const stateentry& st = hdr.statetab[cur_state - 1];
    statestack[top] = static_cast<std::uint16_t>(cur_state);
    cur_symbol = symstack[top];
    int i = find_entry(st, cur_symbol);
    // The reducing entries come first in a state's list, so a position from reduces on is a shift
    // or go-to, whose action is the next state.
    if (i >= st.reduces) {
        cur_state = hdr.action_list[st.offset + i];
        if (cur_state < 1 || cur_state > hdr.states)
            rt_exception::raise_uncle_fmt("parser::step: go-to a state %d outside grammar %s",
                                          cur_state, grammar_name);
        next_symbol();
        return true;
    }
    if (i >= 0) return reduce_by(hdr.action_list[st.offset + i]);
    // While a token is held, the symbol looked up is a left side just reduced, so a missing entry
    // means bad tables, not bad input.
    if (held != 0)
        rt_exception::raise_uncle_fmt("parser::step: state %d of grammar %s has no entry for "
                                      "the nonterminal %d",
                                      cur_state, grammar_name, cur_symbol);
    // The token keeps its slot above the shortened stack, where the reductions cannot overwrite
    // it.
    held = top;
    --top;
    if (st.lookahead != 0 && in_lookahead(st.lookahead, cur_symbol)) return reduce_by(st.defprod);
    syntax_error(cur_state, cur_symbol, hdr.symbol_list + st.offset, st.entries, hdr.terminals);
    error = true;
    return false;
}

// Position (0-based) of symbol among the state's entries, -1 when absent.
int parser::find_entry(const stateentry& st, int symbol) const
{
    const std::uint16_t* list = hdr.symbol_list + st.offset;
    for (int i = 0; i < st.entries; ++i)
        if (list[i] == symbol) return i;
    return -1;
}

// Replaces the right side on top of the stacks by the production's left side;
// production 0 accepts (returns false).
bool parser::reduce_by(int prod)
{
    TraceGuard tg("parser::reduce_by");
    if (prod == 0) return false;
    if (prod > hdr.productions)
        rt_exception::raise_uncle_fmt("parser::reduce_by: no production %d in grammar %s", prod,
                                      grammar_name);
    const production& p = hdr.prods[prod - 1];
    // With top = 5 and length 3, first is 3 and reduce() gets first 3, count 2, for entries 3 to
    // 5.
    int first = top + 1 - p.length;
    if (p.length < 1 || first < 1)
        rt_exception::raise_uncle_fmt("parser::reduce_by: production %d of grammar %s needs %d "
                                      "entries, the stack holds %d",
                                      prod, grammar_name, int(p.length), top);
    cur_prod = prod;
    top = first;
    reduce(p.action, top, p.length - 1);
    // This is the state in which the right side began; the next step() looks up the left side
    // there for the go-to.
    cur_state = statestack[top];
    symstack[top] = p.lhs;
    return true;
}

void parser::grow_stacks()
{
    TraceGuard tg("parser::grow_stacks");
    int step = stack_step();
    if (step < 1) rt_exception::raise_uncle_fmt("parser::grow_stacks: stack step %d", step);
    int newcap = capacity + step;
    auto* syms = new std::uint16_t[newcap + 1]();
    auto* states = new std::uint16_t[newcap + 1]();
    if (symstack) {
        std::memcpy(syms, symstack, sizeof(std::uint16_t) * (capacity + 1));
        std::memcpy(states, statestack, sizeof(std::uint16_t) * (capacity + 1));
        // Uses the old capacity, so it must precede the assignment below.
        threadinfo::count_bytes(-stack_bytes(capacity));
    }
    threadinfo::count_bytes(stack_bytes(newcap));
    delete[] symstack;
    delete[] statestack;
    symstack = syms;
    statestack = states;
    capacity = newcap;
    // Called last, so that the hook sees the new capacity.
    stacks_resized(newcap);
}

void parser::release_stacks()
{
    // Makes a second call harmless, as from the destructor after a parse.
    if (!symstack) return;
    TraceGuard tg("parser::release_stacks");
    delete[] symstack;
    delete[] statestack;
    symstack = statestack = nullptr;
    threadinfo::count_bytes(-stack_bytes(capacity));
}
