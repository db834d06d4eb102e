// The grammar as the table generator holds it: symbols numbered as in the
// tables (0 "<empty>", 1 "<eof>", the declared terminals in order, then the
// nonterminals in order of their first rule) and the productions in file order
// after the generator's own production 0 (accept: start). read_grammar fills and
// checks it; everything is held by value. Actions are numbers, or names that
// are numbered from 1 in order of first use (action_names[code - 1]).
#pragma once

#include <string>
#include <vector>

namespace lalrgen {

struct production
{
    int lhs = 0;
    std::vector<int> rhs;
    int action = 0;
    int line = 0; // line of the grammar file, 0 for production 0
};

struct grammar
{
    static constexpr int max_name = 40;
    static constexpr int max_terminals = 255; // lookahead sets hold symbols 0..255

    std::string name;                      // %name: grammar name and C++ namespace prefix
    std::string file;                      // the grammar file's name, for messages
    std::vector<std::string> symbols;      // symbols[s] is the name of symbol s
    int terminals = 1;                     // symbols 1..terminals are terminals
    int start = 0;                         // the start nonterminal
    std::vector<production> prods;         // [0] accept: start; [1..] the rules
    std::vector<int> accept_on;            // %accept: the terminals after which the start
                                           // symbol is reduced and the parse accepts;
                                           // empty: only <eof>, which ends every start rule
    int expect = -1;                       // %expect: shift/reduce conflicts declared, -1 none
    std::vector<std::string> action_names; // named actions: code k is [k - 1]

    int symbol_count() const { return int(symbols.size()) - 1; }
    bool is_terminal(int s) const { return s >= 1 && s <= terminals; }
    // The symbols written as one line: "<lhs> : a b c".
    std::string show(int prod) const;
    // The C++ name of a named action in the generated header: "a::b" is act_a_b.
    static std::string action_identifier(const std::string& action);
};

// Reads the grammar file at path into g and checks it. The errors and warnings
// go to messages ("file:line: text", one a line); false when there were errors.
bool read_grammar(const std::string& path, grammar& g, std::string& messages);
// The same from the grammar's text; file is the name shown in messages.
bool read_grammar_text(const std::string& text, const std::string& file, grammar& g,
                       std::string& messages);

} // namespace lalrgen
