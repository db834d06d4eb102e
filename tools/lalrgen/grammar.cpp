/*
 * Reads the text of a grammar and turns it into numbered symbols and productions, refusing a
 * grammar the table generator could not use. The text is split into words, the words are gathered
 * into raw directives and rules, and only then are numbers given out, because a rule may name a
 * left side that appears further down. One reader is passed through the stages; it collects the
 * messages and remembers whether any was an error. Most stages go on after an error so that one
 * run reports several, and read_grammar_text stops between stages where the next would work on
 * incomplete data. The order of its calls matters: the start symbol must be known before
 * production 0 is built, and the final checks need right sides that are not empty.
 */
#include "grammar.h"

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace lalrgen {
namespace {

struct word
{
    std::string text;
    // A quoted ':' or '%token' is an ordinary name; without quotes the same text is a mark or a
    // directive.
    bool quoted = false;
    int line = 0;
};

// One alternative of a rule. The words keep their lines, so that later stages can still report
// where a name stood.
struct rawrule
{
    word lhs;
    std::vector<word> rhs;
    word action;
};

// Reading state: the messages and whether any of them was an error.
struct reader
{
    std::string file;
    // The caller's string, which is appended to and not cleared here.
    std::string& messages;
    bool failed = false;

    void error(int line, const std::string& text)
    {
        messages += file + ":" + std::to_string(line) + ": " + text + "\n";
        failed = true;
    }
    void warning(int line, const std::string& text)
    {
        messages += file + ":" + std::to_string(line) + ": warning: " + text + "\n";
    }
};

bool is_mark(const word& w, const char* mark)
{
    return !w.quoted && w.text == mark;
}

bool is_directive(const word& w)
{
    // The order of the tests matters: only a quoted word can be empty, and it is turned down
    // before its first character is read.
    return !w.quoted && w.text[0] == '%';
}

bool is_identifier(const std::string& s)
{
    // An empty string is no identifier, which is also how is_action_name refuses "a::" and "::b".
    // The cast is needed because the character functions are undefined for negative values.
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// Splits the text into words: blanks separate them, '#' at the start of a word
// comments out the rest of the line, '...' and "..." quote a name on one line.
std::vector<word> split_words(const std::string& text, reader& rd)
{
    std::vector<word> words;
    int line = 1;
    std::size_t i = 0, n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '#') {
            // Stops in front of the newline, so that the main loop still counts the line.
            while (i < n && text[i] != '\n')
                ++i;
        } else if (c == '\'' || c == '"') {
            // Finds the closing quote or the end of the line, whichever comes first. In the second
            // case reading resumes at the newline, which keeps the line count right.
            std::size_t end = text.find_first_of(std::string(1, c) + "\n", i + 1);
            if (end == std::string::npos || text[end] != c) {
                rd.error(line, "a quoted name is not closed on its line");
                i = end == std::string::npos ? n : end;
                continue;
            }
            if (end == i + 1) rd.error(line, "an empty quoted name");
            // The quotes are dropped, so 'a' and a are the same symbol name. An empty name is
            // stored too, but its error has already marked the reading as failed.
            words.push_back({text.substr(i + 1, end - i - 1), true, line});
            i = end + 1;
        } else {
            std::size_t start = i;
            // Only white space ends an unquoted word, so marks must stand apart: "s:" is one word
            // and not a left side followed by a colon.
            while (i < n && !std::isspace(static_cast<unsigned char>(text[i])))
                ++i;
            words.push_back({text.substr(start, i - start), false, line});
        }
    }
    return words;
}

struct rawgrammar
{
    // An empty text means that the directive has not been given.
    word name, start, expect;
    std::vector<word> tokens, accept;
    std::vector<rawrule> rules;
};

// A directive and its words up to the end of its line; returns the next index.
std::size_t read_directive(const std::vector<word>& w, std::size_t i, rawgrammar& raw, reader& rd)
{
    const word& d = w[i];
    std::vector<word> args;
    // The line number alone ends the list, so the first rule after a directive must begin on a new
    // line.
    for (++i; i < w.size() && w[i].line == d.line; ++i)
        args.push_back(w[i]);
    if (d.text == "%token") {
        if (args.empty()) rd.error(d.line, "%token names no terminal");
        raw.tokens.insert(raw.tokens.end(), args.begin(), args.end());
    } else if (d.text == "%accept") {
        if (args.empty()) rd.error(d.line, "%accept names no terminal");
        raw.accept.insert(raw.accept.end(), args.begin(), args.end());
    } else if (d.text == "%name" || d.text == "%start" || d.text == "%expect") {
        // All three directives share the same checks: exactly one word, and a slot that is still
        // empty.
        word& slot = d.text == "%name" ? raw.name : d.text == "%start" ? raw.start : raw.expect;
        if (args.size() != 1)
            rd.error(d.line, d.text + " takes one name");
        else if (!slot.text.empty())
            rd.error(d.line, d.text + " is given twice");
        else
            slot = args[0];
    } else {
        rd.error(d.line, "unknown directive " + d.text);
    }
    return i;
}

// One rule: "lhs : rhs = n { | rhs = n }"; returns the next index, or the
// size of w after an error.
std::size_t read_rule(const std::vector<word>& w, std::size_t i, rawgrammar& raw, reader& rd)
{
    const word& lhs = w[i];
    // Returning the size of w ends the loop in parse_words, so a malformed rule stops the parse,
    // whereas a bad directive lets it continue.
    if (i + 1 >= w.size() || !is_mark(w[i + 1], ":")) {
        rd.error(lhs.line, "expected ':' after " + lhs.text);
        return w.size();
    }
    i += 2;
    for (;;) {
        rawrule r{lhs, {}, {}};
        while (i < w.size() && !is_mark(w[i], "=")) {
            // Another mark or a directive here means that '=' was left out. In "a : b c : d = 1"
            // the loop stops at the second ':' and the error carries that line.
            if (is_mark(w[i], ":") || is_mark(w[i], "|") || is_directive(w[i])) break;
            r.rhs.push_back(w[i++]);
        }
        // The bound also catches an '=' that is the last word and so has no action after it. When
        // the words have run out, the line of the left side is reported.
        if (i + 1 >= w.size() || !is_mark(w[i], "=")) {
            rd.error(i < w.size() ? w[i].line : lhs.line,
                     "a right side of " + lhs.text + " does not end with '= action'");
            return w.size();
        }
        // Any word is taken here; action_code decides later whether it is a number or a name.
        r.action = w[i + 1];
        // The rule is still stored, but the error makes parse_words fail. Later code depends on
        // that when it takes the first or last symbol of a right side without a test.
        if (r.rhs.empty()) rd.error(w[i].line, "an empty right side of " + lhs.text);
        raw.rules.push_back(r);
        i += 2;
        // The alternatives share the left side: "s : a = 1 | b = 2" gives two raw rules for s.
        if (i >= w.size() || !is_mark(w[i], "|")) return i;
        ++i;
    }
}

bool parse_words(const std::vector<word>& w, rawgrammar& raw, reader& rd)
{
    std::size_t i = 0;
    while (i < w.size()) {
        if (is_directive(w[i]))
            i = read_directive(w, i, raw, rd);
        else if (is_mark(w[i], ":") || is_mark(w[i], "|") || is_mark(w[i], "="))
            rd.error(w[i].line, "'" + w[i].text + "' out of place"), i = w.size();
        else
            i = read_rule(w, i, raw, rd);
    }
    // Errors from split_words count as well, since both use the same reader.
    return !rd.failed;
}

// Symbols: "<empty>", "<eof>", the declared terminals, then every left side.
void number_symbols(const rawgrammar& raw, grammar& g, std::map<std::string, int>& num, reader& rd)
{
    g.symbols = {"<empty>", "<eof>"};
    num = {{"<empty>", 0}, {"<eof>", 1}};
    for (const word& t : raw.tokens) {
        if (t.text == "<empty>" || t.text == "<eof>")
            rd.error(t.line, t.text + " is a symbol of its own and is not declared");
        else if (num.count(t.text))
            rd.error(t.line, "the terminal " + t.text + " is declared twice");
        else
            num[t.text] = int(g.symbols.size()), g.symbols.push_back(t.text);
    }
    // Taken before any left side is added, so it is the highest terminal number. With "%token a b"
    // and rules for s and t, a is 2, b is 3, terminals is 3, s is 4 and t is 5.
    g.terminals = int(g.symbols.size()) - 1;
    for (const rawrule& r : raw.rules) {
        // A left side met again keeps its number. The comparison with terminals also refuses rules
        // for "<empty>" and "<eof>".
        auto it = num.find(r.lhs.text);
        if (it == num.end())
            num[r.lhs.text] = int(g.symbols.size()), g.symbols.push_back(r.lhs.text);
        else if (it->second <= g.terminals)
            rd.error(r.lhs.line, r.lhs.text + " is a terminal and has a rule");
    }
}

bool is_number(const word& w)
{
    return !w.quoted && !w.text.empty() &&
           w.text.find_first_not_of("0123456789") == std::string::npos;
}

// An action name: C++ identifiers joined by "::", as "module::function".
bool is_action_name(const word& w)
{
    if (w.quoted) return false;
    std::size_t from = 0;
    for (;;) {
        // For "a::b" the first round checks "a" and the second "b". When no "::" is left, the
        // count passed to substr runs past the end and is cut to the rest of the text.
        std::size_t to = w.text.find("::", from);
        if (!is_identifier(w.text.substr(from, to - from))) return false;
        if (to == std::string::npos) return true;
        from = to + 2;
    }
}

// Numbers stand for themselves (0 none); names are numbered from 1 in order of
// first use. A grammar uses one kind; 0 means none with names too.
int action_code(const word& w, grammar& g, std::map<std::string, int>& codes, bool& named,
                bool& numbered, reader& rd)
{
    if (is_number(w)) {
        // The length is tested first, so stol gets at most five digits and cannot overflow.
        // Leading zeros count towards it: 000001 is refused.
        if (w.text.size() > 5 || std::stol(w.text) > 65535) {
            rd.error(w.line, "the action number '" + w.text + "' is not in 0..65535");
            return 0;
        }
        int n = int(std::stol(w.text));
        // 0 does not settle the kind, so it can stand beside named actions.
        numbered = numbered || n != 0;
        if (n != 0 && named) rd.error(w.line, "the grammar names its actions: '" + w.text + "'");
        return n;
    }
    if (!is_action_name(w)) {
        rd.error(w.line, "the action '" + w.text + "' is neither a number nor a name");
        return 0;
    }
    if (numbered) rd.error(w.line, "the grammar numbers its actions: '" + w.text + "'");
    named = true;
    // The code is the place the name takes in action_names, plus one; a name seen before keeps its
    // code. The actions a, b, a get 1, 2, 1.
    auto [it, fresh] = codes.insert({w.text, int(g.action_names.size()) + 1});
    if (fresh) g.action_names.push_back(w.text);
    return it->second;
}

// Production 0 accepts the start symbol; the rules follow in file order.
void number_productions(const rawgrammar& raw, grammar& g, const std::map<std::string, int>& num,
                        reader& rd)
{
    // Names already reported as unknown, so that each is reported once however many rules use it.
    std::set<std::string> reported;
    std::map<std::string, int> codes;
    bool named = false, numbered = false;
    // Needs g.start, which check_name_and_start has set by now.
    g.prods.assign(1, production{0, {g.start}, 0, 0});
    for (const rawrule& r : raw.rules) {
        // The lookup cannot fail, since number_symbols gave every left side a number.
        production p{num.at(r.lhs.text),
                     {},
                     action_code(r.action, g, codes, named, numbered, rd),
                     r.lhs.line};
        for (const word& w : r.rhs) {
            auto it = num.find(w.text);
            // "<empty>" has number 0 and is refused on a right side like an unknown name.
            if (it != num.end() && it->second != 0) {
                p.rhs.push_back(it->second);
                continue;
            }
            if (reported.insert(w.text).second)
                rd.error(w.line,
                         w.text + " is neither a declared terminal nor the left side of a rule");
            // Keeps the right side at its length. The error already recorded stops the reading
            // before a check could use this 0 as a symbol.
            p.rhs.push_back(0);
        }
        g.prods.push_back(p);
    }
}

void check_name_and_start(const rawgrammar& raw, grammar& g, const std::map<std::string, int>& num,
                          reader& rd)
{
    if (raw.name.text.empty())
        rd.error(1, "%name is missing");
    else if (!is_identifier(raw.name.text))
        rd.error(raw.name.line, "%name " + raw.name.text + " is not a C++ identifier");
    g.name = raw.name.text;
    if (raw.start.text.empty()) {
        rd.error(1, "%start is missing");
        return;
    }
    auto it = num.find(raw.start.text);
    // Only a nonterminal can be the start, and nonterminals are the numbers above terminals.
    if (it == num.end() || it->second <= g.terminals)
        rd.error(raw.start.line, "the start symbol " + raw.start.text + " has no rule");
    else
        g.start = it->second;
    if (!raw.expect.text.empty()) {
        // At most five digits are accepted, which keeps stol within range. Without the directive,
        // expect stays at -1.
        if (!is_number(raw.expect) || raw.expect.text.size() > 5)
            rd.error(raw.expect.line, "%expect takes the number of shift/reduce conflicts");
        else
            g.expect = int(std::stol(raw.expect.text));
    }
    for (const word& t : raw.accept) {
        auto at = num.find(t.text);
        // "<eof>" has number 1 and may be listed; "<empty>" may not.
        if (at == num.end() || at->second == 0 || at->second > g.terminals)
            rd.error(t.line, "%accept names " + t.text + ", which is not a terminal");
        else
            g.accept_on.push_back(at->second);
    }
}

// The start symbol is on no right side. Without %accept each of its rules ends
// with "<eof>" and "<eof>" stands nowhere else: so the parse accepts only at
// the end of the input. With %accept the parse accepts when the start symbol
// is reduced before one of the declared terminals, which is not read.
void check_end_of_input(const grammar& g, reader& rd)
{
    // Lifts both "<eof>" rules below, but the start symbol stays forbidden on right sides.
    bool on_lookahead = !g.accept_on.empty();
    for (std::size_t k = 1; k < g.prods.size(); ++k) {
        const production& p = g.prods[k];
        for (std::size_t j = 0; j < p.rhs.size(); ++j) {
            bool last = j + 1 == p.rhs.size();
            if (p.rhs[j] == g.start)
                rd.error(p.line, "the start symbol " + g.symbols[g.start] + " is on a right side");
            else if (p.rhs[j] == 1 && !(last && p.lhs == g.start) && !on_lookahead)
                rd.error(p.line, "<eof> may only end a rule of the start symbol");
        }
        if (p.lhs == g.start && p.rhs.back() != 1 && !on_lookahead)
            rd.error(p.line, "a rule of the start symbol " + g.symbols[g.start] +
                                 " does not end with <eof>");
    }
}

void check_limits(const grammar& g, reader& rd)
{
    for (const std::string& s : g.symbols)
        if (int(s.size()) > grammar::max_name)
            rd.error(1, "the name " + s + " is longer than " + std::to_string(grammar::max_name));
    // The count includes "<eof>", so at most 254 terminals can be declared.
    if (g.terminals > grammar::max_terminals)
        rd.error(1, std::to_string(g.terminals) + " terminals: at most " +
                        std::to_string(grammar::max_terminals) + " fit the lookahead sets");
    // The two bounds differ because symbol_count leaves out symbol 0 while prods.size() includes
    // production 0; the highest number is 65535 in both cases.
    if (g.symbol_count() > 65535 || g.prods.size() > 65536)
        rd.error(1, "too many symbols or rules for 16-bit tables");
}

void check_duplicates(const grammar& g, reader& rd)
{
    // The key leaves out the action, so the same rule with another action is a duplicate too. The
    // value is the line of the first copy, which insert does not overwrite.
    std::map<std::pair<int, std::vector<int>>, int> seen;
    for (std::size_t k = 1; k < g.prods.size(); ++k) {
        auto [it, fresh] = seen.insert({{g.prods[k].lhs, g.prods[k].rhs}, g.prods[k].line});
        if (!fresh)
            rd.error(g.prods[k].line, "the rule " + g.show(int(k)) + " is given twice (line " +
                                          std::to_string(it->second) + ")");
    }
}

// Every nonterminal must derive a string of terminals; one that the start
// symbol never reaches is only reported.
void check_derivations(const grammar& g, reader& rd)
{
    std::vector<bool> productive(g.symbols.size(), false), reached(g.symbols.size(), false);
    for (int s = 1; s <= g.terminals; ++s)
        productive[s] = true;
    // Repeats until a pass changes nothing: a left side becomes productive once its whole right
    // side is. With only "t : t a" for t, t waits for itself, stays false and is reported.
    for (bool more = true; more;) {
        more = false;
        for (const production& p : g.prods) {
            bool all = true;
            for (int s : p.rhs)
                all = all && productive[s];
            if (all && !productive[p.lhs]) productive[p.lhs] = more = true;
        }
    }
    // Spreads from the start symbol through the right sides of the rules already reached.
    reached[g.start] = true;
    for (bool more = true; more;) {
        more = false;
        for (const production& p : g.prods)
            for (int s : p.rhs)
                if (reached[p.lhs] && !reached[s]) reached[s] = more = true;
    }
    for (int s = g.terminals + 1; s <= g.symbol_count(); ++s) {
        int line = 0;
        // Picks the line of the symbol's first rule. Production 0 never matches, as its left side
        // is 0.
        for (const production& p : g.prods)
            if (p.lhs == s && line == 0) line = p.line;
        // A symbol that derives nothing gets this error alone, even if it is unreachable as well.
        if (!productive[s])
            rd.error(line, g.symbols[s] + " derives no string of terminals");
        else if (!reached[s])
            rd.warning(line, g.symbols[s] + " cannot be reached from the start");
    }
}

// Named actions become C++ names in the generated header ("a::b" is act_a_b):
// two names that map to one C++ name are refused.
void check_action_names(const grammar& g, reader& rd)
{
    std::map<std::string, std::string> seen;
    for (const std::string& name : g.action_names) {
        // For example, "a::b" and "a_b" both become act_a_b.
        auto [it, fresh] = seen.insert({grammar::action_identifier(name), name});
        if (!fresh)
            rd.error(1, "the actions " + it->second + " and " + name + " have one C++ name " +
                            it->first);
    }
}

} // namespace

std::string grammar::action_identifier(const std::string& action)
{
    std::string id = "act_";
    for (std::size_t i = 0; i < action.size(); ++i) {
        // Near the end compare sees only the characters that are left, so it does not read past
        // them. The extra step below skips the second colon.
        if (action.compare(i, 2, "::") == 0) {
            id += '_';
            ++i;
        } else {
            id += action[i];
        }
    }
    return id;
}

std::string grammar::show(int prod) const
{
    const production& p = prods[prod];
    // Production 0 has symbol 0 as its left side, whose name "<empty>" would mislead in a message.
    std::string s = prod == 0 ? std::string("(accept)") : symbols[p.lhs];
    s += " :";
    for (int r : p.rhs)
        s += " " + symbols[r];
    return s;
}

bool read_grammar(const std::string& path, grammar& g, std::string& messages)
{
    std::size_t slash = path.find_last_of('/');
    // Messages carry only the file's name, so they do not depend on the directory.
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // Binary mode leaves line ends as they are; a carriage return before a newline is then skipped
    // as white space.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        messages += file + ":0: cannot open the grammar file\n";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return read_grammar_text(text.str(), file, g, messages);
}

bool read_grammar_text(const std::string& text, const std::string& file, grammar& g,
                       std::string& messages)
{
    reader rd{file, messages};
    // Whatever the caller had in g is dropped. After a failure g may be partly filled, so it is to
    // be used only when the result is true.
    g = grammar();
    g.file = file;
    rawgrammar raw;
    if (!parse_words(split_words(text, rd), raw, rd)) return false;
    std::map<std::string, int> num;
    number_symbols(raw, g, num, rd);
    check_name_and_start(raw, g, num, rd);
    // The productions need a valid start symbol, so errors in the names end the reading here.
    if (rd.failed) return false;
    number_productions(raw, g, num, rd);
    check_limits(g, rd);
    // Past this point the symbol numbers on the right sides are real ones. The four checks below
    // all run, even when one of them finds an error.
    if (rd.failed) return false;
    check_end_of_input(g, rd);
    check_duplicates(g, rd);
    check_derivations(g, rd);
    check_action_names(g, rd);
    return !rd.failed;
}

} // namespace lalrgen
