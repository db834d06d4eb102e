// lalrgen: the build tool that turns a grammar file into the tables of the
// table-driven parser (src/baselib/parser.h): an LALR(1) generator whose tables
// fit the engine's loop (reduce entries, go-to entries, one lookahead-reduced
// rule per state).
//
// Usage: lalrgen GRAMMAR OUTBASE
//   writes OUTBASE.cpp (the tables) and OUTBASE.h (their declarations and the
//   symbol numbers). Errors and warnings go to standard error as
//   "file:line: text"; the exit status is 1 after an error. The output depends
//   on the grammar alone.
//
// Grammar file format:
//   - Words are separated by blanks and line ends. A word may be quoted with
//     '...' or "..." (on one line; the quotes do not belong to the name), which
//     is needed for a symbol spelled like a mark below or containing a blank.
//   - '#' at the start of an unquoted word comments out the rest of the line.
//   - Directives take the rest of their line:
//       %name NAME         the grammar's name, a C++ identifier: the tables go
//                          into namespace NAME_grammar and the parser's grammar
//                          name is "NAME" (required)
//       %start SYMBOL      the start nonterminal (required)
//       %token T1 T2 ...   terminals, numbered 2, 3, ... in the order declared
//                          over all %token lines; "<eof>" is always terminal 1
//                          (the end of the input) and is not declared
//       %accept T1 T2 ...  accept on lookahead: the start symbol is reduced,
//                          and the parse accepts, when one of these terminals
//                          comes next; that terminal and all after it are not
//                          read (over all %accept lines). Without %accept the
//                          parse accepts at <eof> only
//       %expect N          the grammar has N shift/reduce conflicts: they are
//                          settled quietly, and any other count is an error
//   - Rules, anywhere between directives:
//       LHS : SYM SYM ... = ACTION
//           | SYM SYM ... = ACTION
//     an unquoted ':' after the left side, '|' before each further right side,
//     and '= ACTION' ending each right side: a number 0..65535 passed to
//     parser::reduce, or a name (C++ identifiers joined by "::", as
//     rdexpr::plus); names are numbered from 1 in order of first use and the
//     header lists them as act_rdexpr_plus = n. A grammar numbers or names its
//     actions, not both; 0 is no action in either. Nonterminals are the left
//     sides, numbered after the terminals in order of their first rule;
//     productions are numbered from 1 in file order. Several productions may
//     share an action.
//   - Every right side has at least one symbol (the engine has no empty
//     productions). The start symbol stands on no right side. Without %accept
//     each of its rules ends with <eof>, and <eof> stands nowhere else: the
//     parse accepts when the start state sees the start symbol, so the whole
//     input has been read.
//   - Symbol names are at most 40 bytes; at most 255 terminals.
//   - A state where two rules end is an error (the engine reduces by lookahead
//     one rule per state); a shift/reduce conflict is a warning (or counted
//     against %expect) and the entry wins.
//
// Example:
//   %name calc
//   %start <input>
//   %token <number> + *
//   <input> : <sum> <eof>        = 1
//   <sum>   : <sum> + <number>   = 2
//           | <number>           = 3

#include "emit.h"
#include "grammar.h"
#include "lalr.h"
#include "tables.h"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

bool write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) return true;
    std::cerr << "lalrgen: cannot write " << path << "\n";
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: lalrgen GRAMMAR OUTBASE\n";
        return 1;
    }
    std::string messages, outbase = argv[2];
    lalrgen::grammar g;
    bool ok = lalrgen::read_grammar(argv[1], g, messages);
    lalrgen::enginetables t;
    if (ok) ok = lalrgen::make_tables(g, lalrgen::build_automaton(g), t, messages);
    std::cerr << messages;
    if (!ok) return 1;
    std::size_t slash = outbase.find_last_of('/');
    std::string header = (slash == std::string::npos ? outbase : outbase.substr(slash + 1)) + ".h";
    if (!write_file(outbase + ".h", lalrgen::header_text(g, t))) return 1;
    if (!write_file(outbase + ".cpp", lalrgen::source_text(g, t, header))) return 1;
    return 0;
}
