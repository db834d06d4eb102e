// parser: the table-driven shift-reduce engine under the script, settings and
// table readers. The grammar tables are constant arrays generated at build time
// by tools/lalrgen and only borrowed here; the two parse stacks are owned and
// exist only during parse(). A derived parser owns its scanner, its semantic
// value stack (kept in step with the parse stacks) and its reduction actions.
#pragma once

#include <cstdint>

class parser
{
public:
    static constexpr int name_size = 41; // one symbol name with its NUL padding

    // Production k (from 1): action number for reduce(), length of the right side
    // on the stack (at least 1), left-hand nonterminal.
    struct production
    {
        std::uint16_t action, length, lhs;
    };
    // State k (from 1): n entries of which the first r reduce, lookahead set
    // (from 1, 0 none) with its default production, 0-based offset in the lists.
    struct stateentry
    {
        std::uint16_t entries, reduces, lookahead, defprod, offset;
    };
    // 256 symbols: symbol s is bit 0x80000000 >> (s % 32) of word s / 32.
    struct lookaheadset
    {
        std::uint32_t words[8];
    };

    // The table header filled by load_tables(); all tables are views.
    struct tableheader
    {
        int states = 0;
        int productions = 0;
        int nonterminals = 0;
        int list_entries = 0;
        int lookahead_sets = 0;
        int terminals = 0;                        // symbols 1..terminals; 1 is the end of the input
        int symbols = 0;                          // terminals + nonterminals
        int generator_counts[3] = {};             // the generator's own figures, unused here
        const char (*names)[name_size] = nullptr; // view, symbols + 1 names from 0
        const production* prods = nullptr;        // view, production k at [k - 1]
        const stateentry* statetab = nullptr;     // view, state k at [k - 1]
        const std::uint16_t* symbol_list = nullptr; // view, list_entries
        const std::uint16_t* action_list = nullptr; // view, list_entries
        const lookaheadset* lookaheads = nullptr;   // view, set k at [k - 1]
    };

    parser();
    virtual ~parser();
    parser(const parser&) = delete;
    parser& operator=(const parser&) = delete;

    // Runs one parse of the derived parser's input; returns finish()'s result.
    int parse();

    const char* grammar() const { return grammar_name; }
    const tableheader& tables() const { return hdr; }
    const char* symbol_name(int s) const { return hdr.names[s]; }
    bool in_lookahead(int set, int symbol) const;
    bool failed() const { return error; }
    int stack_capacity() const { return capacity; }
    int current_state() const { return cur_state; }
    int current_symbol() const { return cur_symbol; }
    int current_production() const { return cur_prod; }
    // The stack index of a token read ahead and not yet shifted; 0 when none.
    int lookahead_index() const { return held; }

protected:
    // Reads a token, stores its value at index of the value stack and returns its
    // terminal number (1 at the end of the input; 0, "<empty>", is a token that
    // no state accepts and gives the syntax error).
    virtual int next_token(int index) = 0;
    // expected: the state's count symbols; those <= terminals are terminals.
    virtual void syntax_error(int state, int symbol, const std::uint16_t* expected, int count,
                              int terminals) = 0;
    virtual int stack_step();
    virtual void stacks_resized(int new_capacity);
    virtual int finish();
    virtual void copy_value(int to, int from);
    virtual void clear_value(int index);
    // The right side occupies first .. first + count.
    virtual void reduce(int action, int first, int count) = 0;
    // Fills the header (set_tables) and returns the tables' total bytes.
    virtual int load_tables() = 0;

    void set_tables(const tableheader& header, const char* name);
    void next_symbol();
    // Changes the terminal of the token read ahead (an action changed what its
    // word stands for); nothing when no token is held.
    void set_lookahead_symbol(int symbol);

private:
    bool step();
    bool reduce_by(int prod);
    int find_entry(const stateentry& st, int symbol) const;
    void grow_stacks();
    void release_stacks();

    const char* grammar_name;            // view: static text
    tableheader hdr;                     // views of the constant tables
    std::uint16_t* symstack = nullptr;   // owned, capacity + 1 entries, [0] unused
    std::uint16_t* statestack = nullptr; // owned, capacity + 1 entries, [0] unused
    int capacity = 0;
    int top = 0;
    int held = 0;
    int cur_state = 0;
    int cur_symbol = 0;
    int cur_prod = 0;
    bool error = false;
};

static_assert(sizeof(parser::production) == 6);
static_assert(sizeof(parser::stateentry) == 10);
static_assert(sizeof(parser::lookaheadset) == 32);
