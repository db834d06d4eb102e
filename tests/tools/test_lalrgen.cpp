// The table generator checked against a recogniser of the test's own: small
// grammars are turned into tables in memory, the parse engine runs them on
// every string of their terminals up to a length, and the answer is compared
// with an Earley recogniser that reads the same rules from the test's table.
// The reductions the engine makes must also rebuild the input they consumed.
#include "baselib/parser.h"
#include "emit.h"
#include "grammar.h"
#include "lalr.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct rule
{
    std::string lhs;
    std::vector<std::string> rhs;
};

// A grammar as the test writes it: rule k (from 1) has action k.
struct testgrammar
{
    std::string start;
    std::vector<std::string> terminals; // without <eof>
    std::vector<rule> rules;
    std::vector<std::string> accept; // %accept, empty for none
    int expect = -1;

    std::string text() const
    {
        std::string t = "%name test\n%start " + start + "\n%token";
        for (const std::string& s : terminals)
            t += " '" + s + "'";
        t += "\n";
        if (!accept.empty()) {
            t += "%accept";
            for (const std::string& s : accept)
                t += " '" + s + "'";
            t += "\n";
        }
        if (expect >= 0) t += "%expect " + std::to_string(expect) + "\n";
        for (std::size_t k = 0; k < rules.size(); ++k) {
            t += "'" + rules[k].lhs + "' :";
            for (const std::string& s : rules[k].rhs)
                t += " '" + s + "'";
            t += " = " + std::to_string(k + 1) + "\n";
        }
        return t;
    }
};

// The generator's tables in the engine's format, held by the test.
struct builttables
{
    lalrgen::grammar g;
    lalrgen::enginetables t;
    std::string messages;
    bool ok = false;
    std::vector<std::array<char, parser::name_size>> names;
    std::vector<parser::production> prods;
    std::vector<parser::stateentry> states;
    std::vector<std::uint16_t> symbols, actions;
    std::vector<parser::lookaheadset> sets;
    parser::tableheader header;

    explicit builttables(const std::string& text)
    {
        ok = lalrgen::read_grammar_text(text, "test.grammar", g, messages);
        if (!ok) return;
        ok = lalrgen::make_tables(g, lalrgen::build_automaton(g), t, messages);
        if (!ok) return;
        for (const std::string& s : g.symbols) {
            std::array<char, parser::name_size> n{};
            std::strncpy(n.data(), s.c_str(), parser::name_size - 1);
            names.push_back(n);
        }
        for (std::size_t k = 1; k < g.prods.size(); ++k)
            prods.push_back({std::uint16_t(g.prods[k].action), std::uint16_t(g.prods[k].rhs.size()),
                             std::uint16_t(g.prods[k].lhs)});
        for (const lalrgen::enginestate& s : t.states)
            states.push_back({std::uint16_t(s.entries), std::uint16_t(s.reduces),
                              std::uint16_t(s.lookahead), std::uint16_t(s.defprod),
                              std::uint16_t(s.offset)});
        symbols.assign(t.symbol_list.begin(), t.symbol_list.end());
        actions.assign(t.action_list.begin(), t.action_list.end());
        for (const lalrgen::symbolset& la : t.lookaheads) {
            parser::lookaheadset set{};
            for (int s = 0; s < 256; ++s)
                if (la.test(s)) set.words[s / 32] |= 0x80000000u >> (s % 32);
            sets.push_back(set);
        }
        header.states = int(states.size());
        header.productions = int(prods.size());
        header.nonterminals = g.symbol_count() - g.terminals;
        header.list_entries = int(symbols.size());
        header.lookahead_sets = int(sets.size());
        header.terminals = g.terminals;
        header.symbols = g.symbol_count();
        header.names = reinterpret_cast<const char(*)[parser::name_size]>(names.data());
        header.prods = prods.data();
        header.statetab = states.data();
        header.symbol_list = symbols.data();
        header.action_list = actions.data();
        header.lookaheads = sets.empty() ? nullptr : sets.data();
    }

    int symbol(const std::string& name) const
    {
        for (std::size_t s = 0; s < g.symbols.size(); ++s)
            if (g.symbols[s] == name) return int(s);
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }
};

// Runs the engine on a token list; after the list the input gives <eof>
// forever. Each stack cell holds its symbol and the tokens it stands for; every
// reduction checks the cells against its rule's right side.
class listparser : public parser
{
public:
    explicit listparser(const builttables& bt) : bt(bt) {}

    bool run(const std::vector<int>& input)
    {
        tokens = input;
        read = 0;
        bad_reduction.clear();
        parse();
        return !failed() && bad_reduction.empty();
    }

    std::vector<int> tokens;
    int read = 0;              // tokens handed to the engine
    std::vector<int> accepted; // the tokens the start symbol stands for
    std::string bad_reduction; // a reduction that did not fit its rule
    int error_symbol = -1;

protected:
    int next_token(int index) override
    {
        int tok = read < int(tokens.size()) ? tokens[read] : 1;
        ++read;
        cells.at(index) = {tok, {tok}};
        return tok;
    }
    void syntax_error(int, int symbol, const std::uint16_t*, int, int) override
    {
        error_symbol = symbol;
    }
    void stacks_resized(int capacity) override { cells.resize(capacity + 1); }
    void copy_value(int to, int from) override { cells.at(to) = cells.at(from); }
    void reduce(int action, int first, int count) override
    {
        const lalrgen::production& p = bt.g.prods.at(action);
        std::vector<int> yield;
        bool fits = int(p.rhs.size()) == count + 1;
        for (int k = 0; fits && k <= count; ++k) {
            fits = cells.at(first + k).symbol == p.rhs[k];
            const std::vector<int>& y = cells.at(first + k).yield;
            yield.insert(yield.end(), y.begin(), y.end());
        }
        if (!fits) bad_reduction = bt.g.show(action);
        cells.at(first) = {p.lhs, yield};
        if (p.lhs == bt.g.start) accepted = yield;
    }
    int load_tables() override
    {
        set_tables(bt.header, "test");
        return 0;
    }

private:
    struct cell
    {
        int symbol = 0;
        std::vector<int> yield;
    };
    const builttables& bt;
    std::vector<cell> cells;
};

// Earley recogniser over the test's own rules, extended one token at a time.
class earley
{
public:
    explicit earley(const testgrammar& tg) : tg(tg)
    {
        for (std::size_t k = 0; k < tg.rules.size(); ++k)
            of[tg.rules[k].lhs].push_back(int(k));
        chart.assign(1, {});
        for (int r : of[tg.start])
            add(0, {r, 0, 0});
        close(0);
    }

    // Whether the tokens so far form a string of the start symbol.
    bool complete() const
    {
        for (const item& it : chart.back())
            if (it.origin == 0 && tg.rules[it.rule].lhs == tg.start &&
                it.dot == int(tg.rules[it.rule].rhs.size()))
                return true;
        return false;
    }
    void push(const std::string& token)
    {
        int k = int(chart.size()) - 1;
        chart.push_back({});
        for (const item& it : chart[k]) {
            const rule& r = tg.rules[it.rule];
            if (it.dot < int(r.rhs.size()) && r.rhs[it.dot] == token)
                add(k + 1, {it.rule, it.dot + 1, it.origin});
        }
        close(k + 1);
    }
    void pop() { chart.pop_back(); }

private:
    struct item
    {
        int rule, dot, origin;
        auto operator<=>(const item&) const = default;
    };

    void add(int k, item it)
    {
        if (std::find(chart[k].begin(), chart[k].end(), it) == chart[k].end())
            chart[k].push_back(it);
    }
    // Predictions and completions (no empty rules, so one pass in order).
    void close(int k)
    {
        for (std::size_t i = 0; i < chart[k].size(); ++i) {
            item it = chart[k][i];
            const rule& r = tg.rules[it.rule];
            if (it.dot < int(r.rhs.size())) {
                auto p = of.find(r.rhs[it.dot]);
                if (p != of.end())
                    for (int q : p->second)
                        add(k, {q, 0, k});
            } else {
                std::vector<item> from = chart[it.origin];
                for (const item& o : from) {
                    const rule& ro = tg.rules[o.rule];
                    if (o.dot < int(ro.rhs.size()) && ro.rhs[o.dot] == r.lhs)
                        add(k, {o.rule, o.dot + 1, o.origin});
                }
            }
        }
    }

    const testgrammar& tg;
    std::map<std::string, std::vector<int>> of;
    std::vector<std::vector<item>> chart;
};

struct outcome
{
    long strings = 0, accepted = 0;
};

// Every string of the grammar's terminals up to max_length: the engine against
// the recogniser. Without %accept the input must be a sentence ending with
// <eof> (the rules name "<eof>"); with it, a prefix that is a sentence and is
// followed by an accepting terminal, and the engine reads that terminal last.
outcome compare_all(const testgrammar& tg, int max_length)
{
    builttables bt(tg.text());
    EXPECT_TRUE(bt.ok) << bt.messages;
    outcome out;
    if (!bt.ok) return out;
    listparser p(bt);
    earley rec(tg);
    std::set<std::string> accept(tg.accept.begin(), tg.accept.end());
    std::vector<std::string> word;
    std::function<void()> visit = [&]() {
        std::vector<int> input;
        std::string shown;
        for (const std::string& w : word)
            input.push_back(bt.symbol(w)), shown += w + " ";
        bool expected = false;
        int expected_read = 0;
        if (accept.empty()) {
            rec.push("<eof>");
            expected = rec.complete();
            rec.pop();
            expected_read = int(word.size()) + 1;
        } else {
            // The shortest sentence prefix; the grammars here have no other.
            earley prefix(tg);
            for (std::size_t i = 0; i <= word.size() && !expected; ++i) {
                std::string next = i < word.size() ? word[i] : "<eof>";
                if (prefix.complete() && accept.count(next)) {
                    expected = true;
                    expected_read = int(i) + 1;
                }
                if (i < word.size()) prefix.push(word[i]);
            }
        }
        bool got = p.run(input);
        ++out.strings;
        out.accepted += got;
        EXPECT_EQ(got, expected) << "input: " << shown << p.bad_reduction;
        if (got && expected) {
            EXPECT_EQ(p.read, expected_read) << "input: " << shown;
            std::vector<int> consumed(input.begin(),
                                      input.begin() + std::min<int>(p.read, int(input.size())));
            if (accept.empty())
                consumed.push_back(1);
            else
                consumed.resize(expected_read - 1);
            EXPECT_EQ(p.accepted, consumed) << "input: " << shown;
        }
        if (int(word.size()) == max_length) return;
        for (const std::string& t : tg.terminals) {
            word.push_back(t);
            rec.push(t);
            visit();
            rec.pop();
            word.pop_back();
        }
    };
    visit();
    return out;
}

TEST(lalrgen, dangling_else_gives_the_else_to_the_inner_if)
{
    testgrammar tg{"<s>",
                   {"if", "else", "c", "x"},
                   {{"<s>", {"<stmt>", "<eof>"}},
                    {"<stmt>", {"if", "c", "<stmt>"}},
                    {"<stmt>", {"if", "c", "<stmt>", "else", "<stmt>"}},
                    {"<stmt>", {"x"}}},
                   {},
                   1};
    outcome o = compare_all(tg, 8);
    EXPECT_EQ(o.accepted, 7); // x, if c x, if c x else x ...

    // "if c if c x else x": the else closes the inner if (rule 3 reduced first).
    builttables bt(tg.text());
    ASSERT_TRUE(bt.ok) << bt.messages;
    EXPECT_EQ(bt.t.shift_preferred, 1);
    EXPECT_EQ(bt.messages, ""); // declared: no warning
    struct traceparser : listparser
    {
        using listparser::listparser;
        std::vector<int> rules;
        void reduce(int action, int first, int count) override
        {
            rules.push_back(action);
            listparser::reduce(action, first, count);
        }
    } tp(bt);
    std::vector<int> in;
    for (const char* w : {"if", "c", "if", "c", "x", "else", "x"})
        in.push_back(bt.symbol(w));
    ASSERT_TRUE(tp.run(in));
    EXPECT_EQ(tp.rules, (std::vector<int>{4, 4, 3, 2, 1}));
}

TEST(lalrgen, expressions_with_precedence)
{
    testgrammar tg{"<input>",
                   {"n", "+", "*", "(", ")", "-"},
                   {{"<input>", {"<e>", "<eof>"}},
                    {"<e>", {"<e>", "+", "<t>"}},
                    {"<e>", {"<t>"}},
                    {"<t>", {"<t>", "*", "<f>"}},
                    {"<t>", {"<f>"}},
                    {"<f>", {"(", "<e>", ")"}},
                    {"<f>", {"-", "<f>"}},
                    {"<f>", {"n"}}},
                   {}};
    outcome o = compare_all(tg, 6);
    EXPECT_GT(o.accepted, 50);
}

TEST(lalrgen, right_recursion_and_nesting)
{
    testgrammar tg{"<s>",
                   {"i", ",", "[", "]"},
                   {{"<s>", {"<list>", "<eof>"}},
                    {"<list>", {"<item>"}},
                    {"<list>", {"<item>", ",", "<list>"}},
                    {"<item>", {"i"}},
                    {"<item>", {"[", "<list>", "]"}},
                    {"<item>", {"[", "]"}}},
                   {}};
    outcome o = compare_all(tg, 8);
    EXPECT_GT(o.accepted, 20);
}

// LALR(1) but not SLR(1): the lookaheads must come from the states, not from
// the follow sets of the nonterminals.
TEST(lalrgen, lookaheads_of_the_states)
{
    testgrammar tg{"<s>",
                   {"=", "*", "id"},
                   {{"<s>", {"<a>", "<eof>"}},
                    {"<a>", {"<l>", "=", "<r>"}},
                    {"<a>", {"<r>"}},
                    {"<l>", {"*", "<r>"}},
                    {"<l>", {"id"}},
                    {"<r>", {"<l>"}}},
                   {}};
    outcome o = compare_all(tg, 8);
    EXPECT_GT(o.accepted, 20);
}

// A script-like grammar that is complete at its end marker: the start symbol is
// reduced when a terminal of %accept follows, which is not consumed.
testgrammar end_marker_grammar()
{
    return testgrammar{"<d>",
                       {"p", "q", "end", "n", "id"},
                       {{"<d>", {"<ps>", "<e>"}},
                        {"<e>", {"end"}},
                        {"<e>", {"end", "n"}},
                        {"<e>", {"<e>", "end"}},
                        {"<ps>", {"<para>"}},
                        {"<ps>", {"<ps>", "<para>"}},
                        {"<para>", {"p", "n"}},
                        {"<para>", {"q"}}},
                       {"<eof>", "p", "q"}};
}

TEST(lalrgen, accepts_on_lookahead)
{
    outcome o = compare_all(end_marker_grammar(), 6);
    EXPECT_GT(o.accepted, 50);
}

// A start rule that ends in a state of its own is reduced without reading on:
// nothing after the last symbol is read, and <eof> may stand on right sides.
TEST(lalrgen, a_start_rule_complete_in_its_own_state_reads_no_further)
{
    testgrammar tg = end_marker_grammar();
    tg.terminals.push_back("f");
    tg.rules.push_back({"<d>", {"<ps>", "<e>", "<other>"}});
    tg.rules.push_back({"<other>", {"<eof>"}});
    tg.rules.push_back({"<other>", {"id"}});
    tg.expect = 1; // <eof> after <e>: shifted into <other> rather than accepting
    builttables bt(tg.text());
    ASSERT_TRUE(bt.ok) << bt.messages;
    listparser p(bt);
    struct row
    {
        std::vector<const char*> input;
        bool accepted;
        int read;
    } rows[] = {
        {{"q", "end", "id", "f", "f"}, true, 3},
        {{"q", "end"}, true, 3},
        {{"q", "end", "end", "q", "f"}, true, 4},
        {{"p", "n", "end", "n", "id"}, true, 5},
        {{"q", "end", "f"}, false, 3},
        {{"q", "f"}, false, 2},
    };
    for (const row& r : rows) {
        std::vector<int> in;
        std::string shown;
        for (const char* w : r.input)
            in.push_back(bt.symbol(w)), shown += std::string(w) + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(p.run(in), r.accepted);
        EXPECT_EQ(p.read, r.read);
    }
}

// Token 0 ("<empty>") is a token no state accepts: an ordinary syntax error.
TEST(lalrgen, token_zero_is_a_syntax_error)
{
    builttables bt(end_marker_grammar().text());
    ASSERT_TRUE(bt.ok) << bt.messages;
    listparser p(bt);
    EXPECT_FALSE(p.run({bt.symbol("q"), 0, bt.symbol("end")}));
    EXPECT_TRUE(p.failed());
    EXPECT_EQ(p.error_symbol, 0);
    EXPECT_EQ(p.read, 2);
}

TEST(lalrgen, declared_conflicts)
{
    testgrammar tg{"<s>",
                   {"if", "else", "c", "x"},
                   {{"<s>", {"<stmt>", "<eof>"}},
                    {"<stmt>", {"if", "c", "<stmt>"}},
                    {"<stmt>", {"if", "c", "<stmt>", "else", "<stmt>"}},
                    {"<stmt>", {"x"}}},
                   {}};
    struct row
    {
        int expect;
        bool ok;
        const char* message; // a part of the messages, "" for none at all
    } rows[] = {
        {-1, true, "warning: shift/reduce conflict on else"},
        {1, true, ""},
        {0, false, "1 shift/reduce conflicts where %expect declares 0"},
        {2, false, "1 shift/reduce conflicts where %expect declares 2"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.expect);
        tg.expect = r.expect;
        builttables bt(tg.text());
        EXPECT_EQ(bt.ok, r.ok);
        if (*r.message == 0)
            EXPECT_EQ(bt.messages, "");
        else
            EXPECT_NE(bt.messages.find(r.message), std::string::npos) << bt.messages;
        if (!r.ok) { // a failing count lists the conflicts it found
            EXPECT_NE(bt.messages.find("conflict on else"), std::string::npos);
        }
    }
}

TEST(lalrgen, refuses_bad_directives_and_actions)
{
    const std::string head = "%name g\n%start <s>\n%token a b\n";
    struct row
    {
        const char* text;
        const char* message;
    } rows[] = {
        {"%accept c\n<s> : a = 1\n", "%accept names c, which is not a terminal"},
        {"%accept <s>\n<s> : a = 1\n", "%accept names <s>, which is not a terminal"},
        {"%accept <empty>\n<s> : a = 1\n", "which is not a terminal"},
        {"%expect x\n<s> : a <eof> = 1\n", "%expect takes the number"},
        {"<s> : a <eof> = m::f\n  | b <eof> = 2\n", "the grammar names its actions: '2'"},
        {"<s> : a <eof> = 2\n  | b <eof> = m::f\n", "the grammar numbers its actions"},
        {"<s> : a <eof> = m::\n", "is neither a number nor a name"},
        {"<s> : a <eof> = a::b_c\n  | b <eof> = a_b::c\n", "have one C++ name act_a_b_c"},
        {"%accept a\n<s> : <t> = 1\n<t> : b <s> = 2\n", "is on a right side"},
        {"<s> : a <eof> = 1\n<t> : b <eof> = 2\n", "<eof> may only end a rule"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        lalrgen::grammar g;
        std::string messages;
        EXPECT_FALSE(lalrgen::read_grammar_text(head + r.text, "bad.grammar", g, messages));
        EXPECT_NE(messages.find(r.message), std::string::npos) << messages;
    }
}

// Named actions are numbered in order of first use and listed in the header.
TEST(lalrgen, named_actions_in_the_generated_header)
{
    lalrgen::grammar g;
    std::string messages;
    ASSERT_TRUE(lalrgen::read_grammar_text("%name g\n%start <s>\n%token a b\n"
                                           "%accept <eof>\n"
                                           "<s> : <t> b = mod::second\n"
                                           "    | <t> = 0\n"
                                           "<t> : a = mod::first_one\n"
                                           "    | <t> a = mod::second\n",
                                           "g.grammar", g, messages))
        << messages;
    EXPECT_EQ(g.action_names, (std::vector<std::string>{"mod::second", "mod::first_one"}));
    EXPECT_EQ(g.prods[1].action, 1);
    EXPECT_EQ(g.prods[2].action, 0);
    EXPECT_EQ(g.prods[3].action, 2);
    EXPECT_EQ(g.prods[4].action, 1);
    lalrgen::enginetables t;
    ASSERT_TRUE(lalrgen::make_tables(g, lalrgen::build_automaton(g), t, messages)) << messages;
    std::string h = lalrgen::header_text(g, t), src = lalrgen::source_text(g, t, "g.h");
    for (const char* part : {"constexpr int action_count = 2;", "act_mod_second = 1,",
                             "act_mod_first_one = 2,", "constexpr int symbol_count = 5;",
                             "constexpr int terminal_count = 3;", "using name_table"})
        EXPECT_NE(h.find(part), std::string::npos) << part << "\n" << h;
    EXPECT_NE(src.find("\"mod::first_one\",  // 2"), std::string::npos) << src;
}

} // namespace
