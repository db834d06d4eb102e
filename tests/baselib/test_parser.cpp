// Table-driven parser: the engine's loop run on tables that the generator makes
// at build time from grammar/calc.grammar (arithmetic on numbers).
#include "baselib/parser.h"
#include "baselib/threadinfo.h"

#include "calc_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Action numbers of calc.grammar.
enum { act_input = 1, act_binary = 2, act_paren = 3, act_negate = 4, act_pass = 5 };

// Evaluates the text it is given and writes a trace of every hook the engine calls.
class calcparser : public parser
{
public:
    // The step is what stack_step() hands the engine; the default of 100 is why the trace test
    // begins with "resize 100".
    explicit calcparser(int step = 100) : step(step) {}

    // Must precede each parse(). It clears what one run records; the counters loads and finishes,
    // the error fields and result carry over, so a test on a reused parser compares finishes with
    // its earlier value.
    void use(const std::string& input)
    {
        text = input;
        pos = 0;
        trace.clear();
        resizes.clear();
        bytes_at_resize.clear();
        max_index = 0;
    }
    // Hands the engine a table header of the test's own in place of calc's.
    void load_own(const tableheader& h) { set_tables(h, "own"); }

    // Written by act_input alone, so after a failed parse it still holds the value of the last one
    // that succeeded.
    double result = 0;
    std::string trace;
    std::vector<int> resizes;
    std::vector<std::int64_t> bytes_at_resize; // the thread's counter after each growth
    int max_index = 0;
    int loads = 0;
    int finishes = 0;
    int error_state = 0;
    int error_symbol = 0;
    std::string error_expected; // the expected terminals, blank-separated

protected:
    int next_token(int index) override
    {
        max_index = std::max(max_index, index);
        value& v = values.at(index); // the engine promised room for the index
        // Blanks go before the end is tested, so the blank after "7" in " 6 * 7 " leads to the end
        // token and not to an operator.
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        int sym;
        if (pos == text.size()) {
            sym = 1;
        } else if (std::isdigit(static_cast<unsigned char>(text[pos]))) {
            // stod reports how many characters it took: from "1+2" it takes one and leaves pos on
            // "+". A leading sign is not part of a number, since this branch needs a digit first;
            // "-3" arrives as "-" and then 3.
            std::size_t used = 0;
            v.num = std::stod(text.substr(pos), &used);
            pos += used;
            sym = symbol("<number>");
        } else {
            // The character is kept with the token because act_binary later reads the operator
            // from the value stack, not from the text.
            v.op = text[pos++];
            sym = symbol(std::string(1, v.op));
        }
        trace += "token " + std::to_string(index) + " " + symbol_name(sym) + "\n";
        return sym;
    }
    // The expected list can hold nonterminals too. They are numbered above the terminals, so the
    // test on terminals leaves only what could stand in the input.
    void syntax_error(int state, int symbol, const std::uint16_t* expected, int count,
                      int terminals) override
    {
        error_state = state;
        error_symbol = symbol;
        error_expected.clear();
        for (int i = 0; i < count; ++i)
            if (expected[i] <= terminals)
                error_expected +=
                    (error_expected.empty() ? "" : " ") + std::string(symbol_name(expected[i]));
        trace += std::string("error on ") + symbol_name(symbol) + "\n";
    }
    int stack_step() override { return step; }
    void stacks_resized(int capacity) override
    {
        // Indices run from 1 to capacity, hence one element more. Resizing keeps the values
        // already stored, which a growth in the middle of an expression depends on.
        values.resize(capacity + 1);
        resizes.push_back(capacity);
        // The counter has to be read here, while the stacks exist: after parse() they are released
        // and it is back at its starting value.
        bytes_at_resize.push_back(threadinfo::current()->bytes.load());
        trace += "resize " + std::to_string(capacity) + "\n";
    }
    // Reached after success and after a syntax error, but not when an action throws. The number
    // returned here is what parse() gives its caller.
    int finish() override
    {
        ++finishes;
        trace += "finish\n";
        return failed() ? -1 : 1;
    }
    // Moves the value of a token that was read but not yet pushed. In "1+2-3" the "-" is read at
    // index 4; reducing 1+2 leaves one value at index 1, so the "-" now belongs at index 2.
    void copy_value(int to, int from) override
    {
        values.at(to) = values.at(from);
        trace += "copy " + std::to_string(to) + " from " + std::to_string(from) + "\n";
    }
    // The symbols being reduced occupy first to first+count, so count is one less than their
    // number: 2 for a sum, 0 for a single symbol. The result replaces the value at first, where
    // the engine leaves the new symbol.
    void reduce(int action, int first, int count) override
    {
        trace += "reduce " + std::to_string(action) + " at " + std::to_string(first) + "+" +
                 std::to_string(count) + "\n";
        value& v = values.at(first);
        switch (action) {
        case act_input:
            result = v.num;
            break;
        // The operator stands between its operands. For "8/2/2" the first call turns 8/2 into 4 at
        // index 1, and the second divides that 4 by 2.
        case act_binary:
            v.num = binary(v.num, values.at(first + 1).op, values.at(first + 2).num);
            break;
        case act_paren:
            v.num = values.at(first + 1).num;
            break;
        case act_negate:
            v.num = -values.at(first + 1).num;
            break;
        // A single symbol becomes another one, and its value is already in the right place.
        case act_pass:
            EXPECT_EQ(count, 0);
            break;
        default:
            ADD_FAILURE() << "action " << action;
        }
    }
    // The engine asks for the tables when it has none yet. The count in loads lets a test show
    // that later parses keep them.
    int load_tables() override
    {
        ++loads;
        set_tables(calc_grammar::header, calc_grammar::name);
        return calc_grammar::table_bytes;
    }

private:
    // One slot of the value stack: num matters for numbers and results, op for operator tokens.
    // Slots are reused, so the other field may hold a leftover.
    struct value
    {
        double num = 0;
        char op = 0;
    };

    // Looks the number up by name so that the scanner does not depend on how the generator numbers
    // terminals. The search starts at 1 because entry 0 is "<empty>". An unknown name fails the
    // test and returns the end symbol.
    int symbol(const std::string& name) const
    {
        for (int s = 1; s <= tables().terminals; ++s)
            if (name == symbol_name(s)) return s;
        ADD_FAILURE() << "no terminal " << name;
        return 1;
    }
    static double binary(double a, char op, double b)
    {
        switch (op) {
        case '+':
            return a + b;
        case '-':
            return a - b;
        case '*':
            return a * b;
        case '/':
            // Thrown rather than computed, so that a test can send an exception out of a reduction
            // and through parse().
            if (b == 0) throw std::runtime_error("division by zero");
            return a / b;
        }
        ADD_FAILURE() << "operator " << op;
        return 0;
    }

    int step;
    std::string text;
    std::size_t pos = 0;
    // Accessed through at(), so an index for which the engine promised too little room throws
    // instead of touching foreign memory.
    std::vector<value> values; // the semantic value stack, index 0 unused
};

// For input that must parse; on failure the trace is printed with it.
double run(calcparser& p, const std::string& input)
{
    p.use(input);
    int r = p.parse();
    EXPECT_EQ(r, 1) << input << "\n" << p.trace;
    return p.result;
}

TEST(parser, evaluates_through_the_reduction_actions)
{
    struct row
    {
        const char* input;
        double value;
    } rows[] = {
        {"7", 7},          {"1+2*3", 7},  {"2*(3+4)-5", 9},  {"8/2/2", 2},
        {"2-3-4", -5},     {"-3*-2", 6},  {"--4", 4},        {"((((5))))", 5},
        {"1+2-3+4-5", -1}, {"10/4*2", 5}, {"-(2+3)*2", -10}, {" 6 * 7 ", 42},
    };
    // One parser serves all rows, so each row also shows that nothing of the previous expression
    // is left behind. Grouping shows in the values: "2-3-4" is -5 from the left but would be 3
    // from the right.
    calcparser p;
    for (const row& r : rows) {
        SCOPED_TRACE(r.input);
        EXPECT_DOUBLE_EQ(run(p, r.input), r.value);
        EXPECT_FALSE(p.failed());
    }
}

// The held token: "+" and "-" end a sum only after a default reduction, then
// are pushed again without being read twice; after a reduction of length 3 the
// held token moves down with its value.
TEST(parser, trace_of_default_reductions_and_rereads)
{
    calcparser p;
    EXPECT_DOUBLE_EQ(run(p, "1+2-3"), 0);
    // A line "reduce a at f+c" gives the action, first and count. The first two reductions come
    // before "+" is read because those states reduce without looking ahead; the third waits for
    // "+", since a "*" there would have to bind first.
    EXPECT_EQ(p.trace, "resize 100\n"
                       "token 1 <number>\n"
                       "reduce 5 at 1+0\n"
                       "reduce 5 at 1+0\n"
                       "token 2 +\n"
                       "reduce 5 at 1+0\n"
                       "token 3 <number>\n"
                       "reduce 5 at 3+0\n"
                       "reduce 5 at 3+0\n"
                       "token 4 -\n"
                       "reduce 2 at 1+2\n"
                       "copy 2 from 4\n"
                       "token 3 <number>\n"
                       "reduce 5 at 3+0\n"
                       "reduce 5 at 3+0\n"
                       "token 4 <eof>\n"
                       "reduce 2 at 1+2\n"
                       "copy 2 from 4\n"
                       "reduce 1 at 1+1\n"
                       "finish\n");
}

TEST(parser, syntax_errors)
{
    struct row
    {
        const char* input;
        const char* symbol;   // the offending terminal
        const char* expected; // the terminals the state accepts
        bool lookahead_state; // the failing state has a lookahead set
        int reductions;       // before the error
    } rows[] = {
        {"+1", "+", "<number> - (", false, 0},   // at once, in the start state
        {"", "<eof>", "<number> - (", false, 0}, // empty input
        {"1+", "<eof>", "<number> - (", false, 3},
        {"1 2", "<number>", "* /", true, 2}, // not in the state's lookahead set
        {"1 )", ")", "<eof> + -", false, 3}, // in it: reduced first, fails after
        {"(1", "<eof>", ") + -", false, 3},
        {"2*(3+)", ")", "<number> - (", false, 5},
    };
    calcparser p;
    for (const row& r : rows) {
        SCOPED_TRACE(r.input);
        p.use(r.input);
        // The count runs on over all rows, so only its increase by one says that this parse called
        // finish().
        int finishes = p.finishes;
        EXPECT_EQ(p.parse(), -1);
        EXPECT_TRUE(p.failed());
        EXPECT_EQ(p.finishes, finishes + 1);
        EXPECT_STREQ(p.symbol_name(p.error_symbol), r.symbol);
        EXPECT_EQ(p.error_state, p.current_state());
        EXPECT_EQ(p.error_expected, r.expected);
        // States are numbered from 1 but stored from 0. A lookahead number of 0 means that the
        // state has no set.
        EXPECT_EQ(p.tables().statetab[p.error_state - 1].lookahead != 0, r.lookahead_state);
        std::size_t reductions = 0;
        for (std::size_t at = p.trace.find("reduce"); at != std::string::npos;
             at = p.trace.find("reduce", at + 1))
            ++reductions;
        EXPECT_EQ(int(reductions), r.reductions) << p.trace;
        EXPECT_EQ(p.stack_capacity(), 0);
    }
}

// Nested parentheses keep every "(" on the stack: the stacks grow by the step
// whenever the next index does not fit, and the value stack follows them.
TEST(parser, stacks_grow_by_the_step)
{
    struct row
    {
        int step;
        int depth;
    } rows[] = {{100, 250}, {7, 40}, {1, 12}, {200, 5}};
    for (const row& r : rows) {
        SCOPED_TRACE("step " + std::to_string(r.step) + " depth " + std::to_string(r.depth));
        std::string input;
        // Each level leaves three symbols on the stack: number, "-" and "(". At depth 40 the
        // innermost number has index 121 and the ")" after it is read at 122.
        for (int i = 0; i < r.depth; ++i)
            input += "1-(";
        input += "1";
        input += std::string(r.depth, ')');
        calcparser p(r.step);
        // Each level subtracts the inner value from 1, so the result flips between 1 and 0: depth
        // 1 gives 1-(1) = 0, depth 2 gives 1-(0) = 1.
        EXPECT_DOUBLE_EQ(run(p, input), (r.depth + 1) % 2);
        ASSERT_FALSE(p.resizes.empty());
        for (std::size_t i = 0; i < p.resizes.size(); ++i)
            EXPECT_EQ(p.resizes[i], r.step * int(i + 1));
        // Together these two say that the last growth was enough and was needed. With step 7 and
        // highest index 122 the capacity ends at 126, while 119 would have been too small.
        EXPECT_GE(p.resizes.back(), p.max_index);
        EXPECT_LT(p.resizes.back() - r.step, p.max_index);
        EXPECT_GT(p.max_index, 2 * r.depth);
    }
}

TEST(parser, parses_again_without_reloading)
{
    calcparser p;
    // Before the first parse the object has a placeholder grammar; the tables arrive during
    // parse(), not in the constructor.
    EXPECT_STREQ(p.grammar(), "empty");
    EXPECT_DOUBLE_EQ(run(p, "2*3"), 6);
    EXPECT_STREQ(p.grammar(), "calc");
    EXPECT_EQ(p.stack_capacity(), 0);
    p.use("2*");
    EXPECT_EQ(p.parse(), -1);
    EXPECT_DOUBLE_EQ(run(p, "4+5"), 9);
    EXPECT_FALSE(p.failed());
    EXPECT_EQ(p.loads, 1);
}

// An error raised by a reduction passes through parse(): no finish, the stacks
// are released and the object parses again.
TEST(parser, an_error_in_an_action_passes_through)
{
    std::int64_t before = threadinfo::current()->bytes.load();
    calcparser p;
    // 3-3 is reduced to 0 first, so the division throws while "1+(" is still on the stacks.
    p.use("1+(2/(3-3))");
    EXPECT_THROW(p.parse(), std::runtime_error);
    EXPECT_EQ(p.finishes, 0);
    EXPECT_TRUE(p.failed());
    EXPECT_EQ(p.stack_capacity(), 0);
    EXPECT_EQ(threadinfo::current()->bytes.load(), before);
    EXPECT_DOUBLE_EQ(run(p, "1+(2/(3-1))"), 2);
    EXPECT_EQ(p.finishes, 1);
}

TEST(parser, stacks_are_counted_while_they_exist)
{
    std::int64_t before = threadinfo::current()->bytes.load();
    calcparser p(10);
    // The thirty "(" fill indices 1 to 30, the number takes 31 and the first ")" is read at 32.
    // Steps of 10 therefore lead to capacities 10, 20, 30 and 40.
    std::string input(30, '(');
    input += "3" + std::string(30, ')');
    EXPECT_DOUBLE_EQ(run(p, input), 3);
    ASSERT_EQ(p.resizes.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) // two stacks of 16-bit entries 0..capacity
        EXPECT_EQ(p.bytes_at_resize[i] - before, 2 * 2 * (p.resizes[i] + 1)) << i;
    EXPECT_EQ(threadinfo::current()->bytes.load(), before);
}

// The generated tables in the engine's format.
TEST(parser, generated_tables_keep_the_format)
{
    const parser::tableheader& h = calc_grammar::header;
    EXPECT_EQ(h.terminals, 8);
    EXPECT_EQ(h.symbols, 12);
    EXPECT_EQ(h.nonterminals, h.symbols - h.terminals);
    EXPECT_EQ(h.productions, 10);
    // The total is the sum of each array's entry size times its entry count; the names have one
    // entry more than there are symbols because of "<empty>" at index 0.
    EXPECT_EQ(calc_grammar::table_bytes, 41 * (h.symbols + 1) + 6 * h.productions + 10 * h.states +
                                             4 * h.list_entries + 32 * h.lookahead_sets);
    EXPECT_STREQ(h.names[0], "<empty>");
    EXPECT_STREQ(h.names[1], "<eof>");
    EXPECT_STREQ(h.names[h.terminals + 1], "<input>");
    for (int s = 0; s <= h.symbols; ++s)
        for (int b = int(std::strlen(h.names[s])); b < parser::name_size; ++b)
            EXPECT_EQ(h.names[s][b], 0) << s;
    for (int k = 0; k < h.productions; ++k) {
        EXPECT_GE(h.prods[k].length, 1);
        EXPECT_GT(h.prods[k].lhs, h.terminals);
        EXPECT_LE(h.prods[k].lhs, h.symbols);
    }
    // The states' lists follow each other without gaps, so each offset is the sum of the entries
    // before it and the final sum is the length of the lists.
    int offset = 0;
    bool accepts = false;
    for (int k = 1; k <= h.states; ++k) {
        SCOPED_TRACE("state " + std::to_string(k));
        const parser::stateentry& st = h.statetab[k - 1];
        EXPECT_EQ(st.offset, offset);
        offset += st.entries;
        EXPECT_LE(st.reduces, st.entries);
        EXPECT_LE(st.lookahead, h.lookahead_sets);
        EXPECT_EQ(st.lookahead != 0, st.defprod != 0);
        // The first st.reduces entries of a state are reductions and hold a production number; the
        // rest hold the state to go to. Production 0 stands for acceptance, which occurs only in
        // state 1 on "<input>".
        for (int i = 0; i < st.entries; ++i) {
            int sym = h.symbol_list[st.offset + i], act = h.action_list[st.offset + i];
            EXPECT_GE(sym, 1);
            EXPECT_LE(sym, h.symbols);
            if (i < st.reduces)
                EXPECT_LE(act, h.productions);
            else
                EXPECT_TRUE(act >= 1 && act <= h.states) << act;
            if (i < st.reduces && act == 0) {
                accepts = true;
                EXPECT_EQ(k, 1);
                EXPECT_STREQ(h.names[sym], "<input>");
            }
        }
    }
    EXPECT_EQ(offset, h.list_entries);
    EXPECT_TRUE(accepts);
}

TEST(parser, lookahead_bits_run_from_the_high_end_of_each_word)
{
    // Symbol s is in word s/32 under bit 31 - s%32. The first set thus holds 1, 33 and 255 (word
    // 7, lowest bit), and the second holds 0.
    static const parser::lookaheadset sets[2] = {
        {{0x40000000u, 0x40000000u, 0, 0, 0, 0, 0, 0x00000001u}},
        {{0x80000000u, 0, 0, 0, 0, 0, 0, 0}},
    };
    parser::tableheader h = calc_grammar::header;
    h.lookahead_sets = 2;
    h.lookaheads = sets;
    calcparser p;
    p.load_own(h);
    // Sets are numbered from 1. Set 0, set 3 of two, and symbol 256, past the eight words, must
    // answer false and not read outside the array.
    struct row
    {
        int set, symbol;
        bool in;
    } rows[] = {{1, 1, true},  {1, 33, true},  {1, 255, true},  {1, 0, false},
                {1, 2, false}, {1, 32, false}, {1, 256, false}, {2, 0, true},
                {2, 1, false}, {3, 0, false},  {0, 0, false}};
    for (const row& r : rows) {
        SCOPED_TRACE("set " + std::to_string(r.set) + " symbol " + std::to_string(r.symbol));
        EXPECT_EQ(p.in_lookahead(r.set, r.symbol), r.in);
    }
}

} // namespace
