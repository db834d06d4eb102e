// Syntax errors of scripts, seen through the checker reading through the
// grammar alone: the three messages, the allowed-symbol lists of the states
// where the errors are found, their positions, the end of the script and the
// forms the grammar refuses.
#include "readertest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The checker's output for a script read through the grammar alone.
std::string check_text(const std::string& script, rdcheck::options opt = {}, int* result = nullptr)
{
    opt.grammar = true;
    return readertest::check_text(script, opt, result);
}

struct row
{
    const char* script;
    const char* output; // the checker's whole output
};

void check_rows(const row* rows, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].script);
        EXPECT_EQ(check_text(rows[i].script), rows[i].output);
    }
}

// A keyword where a formula goes on: the grammar text and the terminals the
// state allows; disabled keywords (LAMBDA, MODE, VOLJ) are not among them.
TEST(rdsyntax, a_keyword_inside_an_expression)
{
    const row rows[] = {
        {"VARIABLES u\nEQUATIONS\n  u = 1 + BOUNDARIES\nEND\n",
         "***** Line 3 Col 21:\n"
         "Tolvane grammar does not allow 'BOUNDARIES' in this location.\n"
         "Allowable symbols include:\n"
         "<integer>\n<float>\nEVAL\nSTAGE\nUNORMAL\nVAL\n<identifier>\n<(>\n<func.ident>\n"
         "<ufunc.ident>\nCOMPLEX\nCONST\nCYLINDER\nDELTAT\nJUMP\nPLANE\nSIZEOF\nSPHERE\nSUM\n"
         "TENSOR\nVECTOR\n"},
        {"DEFINITIONS\n  a = b * - c\nEND\n",
         "***** Line 2 Col 12:\n"
         "Tolvane grammar does not allow '<minus>' in this location.\n"
         "Allowable symbols include:\n"
         "<integer>\n<float>\nEVAL\nSTAGE\nUNORMAL\nVAL\n<identifier>\n<(>\n<func.ident>\n"
         "<ufunc.ident>\nCOMPLEX\nCONST\nDELTAT\nJUMP\nSIZEOF\nSUM\nTENSOR\nVECTOR\n"},
        // The error shows in the state after END, which only shifts an integer.
        {"TITLE 'a'\nEND =\n", "***** Line 2 Col 6:\n"
                               "Tolvane grammar does not allow '<equal>' in this location.\n"
                               "Allowable symbols include:\n<integer>\n"},
    };
    check_rows(rows, std::size(rows));
}

TEST(rdsyntax, brackets_and_functions_where_none_may_stand)
{
    const row rows[] = {
        {"EQUATIONS u = [a]\nEND\n", "***** Line 1 Col 16:\n"
                                     "Illegal symbol encountered in input:  <[>\n"
                                     "Version 6 no longer allows brackets in place of parens.\n"},
        {"DEFINITIONS a = b]\nEND\n", "***** Line 1 Col 19:\n"
                                      "Illegal symbol encountered in input:  <]>\n"
                                      "Version 6 no longer allows brackets in place of parens.\n"},
        {"VARIABLES sin\nEND\n",
         "***** Line 1 Col 14:\nThe built-in function SIN cannot be used here.\n"},
        {"DEFINITIONS a = sin\nEND\n", "***** Line 2 Col 4:\n"
                                       "Tolvane grammar does not allow 'END' in this location.\n"
                                       "Allowable symbols include:\n<(>\n"},
        {"DEFINITIONS a = sin(1, 2, 3, 4, 5)\nEND\n",
         "***** Line 1 Col 32:\n"
         "Tolvane grammar does not allow '<comma>' in this location.\n"
         "Allowable symbols include:\n<)>\n"},
    };
    check_rows(rows, std::size(rows));
}

// Regression: a missing ')' listed only what may follow inside the
// parentheses; when a keyword, the end or a later line is met while a '('
// is open, the message says where that '(' stands.
TEST(rdsyntax, an_unclosed_parenthesis_is_named)
{
    const row rows[] = {
        {"DEFINITIONS\n  a = (1 + 2\n  b = 3\nEND\n",
         "***** Line 3 Col 4:\n"
         "Tolvane grammar does not allow '<identifier>' in this location.\n"
         "The '(' at Line 2 Col 7 is not closed.\n"
         "Allowable symbols include:\n<)>\n<plus>\n<minus>\n"},
        {"DEFINITIONS\n  a = sin(1 + 2\nEQUATIONS\nEND\n",
         "***** Line 3 Col 10:\n"
         "Tolvane grammar does not allow 'EQUATIONS' in this location.\n"
         "The '(' at Line 2 Col 10 is not closed.\n"
         "Allowable symbols include:\n<comma>\n<semicolon>\nDEGREES\nRADIANS\n"},
        // A closed parenthesis says nothing.
        {"DEFINITIONS\n  a = (1 + 2)\n  b = 3 +\nEND\n",
         "***** Line 4 Col 4:\n"
         "Tolvane grammar does not allow 'END' in this location.\n"
         "Allowable symbols include:\n"
         "<integer>\n<float>\nEVAL\nSTAGE\nUNORMAL\nVAL\n<identifier>\n<(>\n<func.ident>\n"
         "<ufunc.ident>\nCOMPLEX\nCONST\nCYLINDER\nDELTAT\nJUMP\nPLANE\nSIZEOF\nSPHERE\nSUM\n"
         "TENSOR\nVECTOR\n"},
    };
    check_rows(rows, std::size(rows));
}

// Regression: the UTF-8 byte-order mark that editors write before the text
// was a bare '<character>' error; it is no part of the script.
TEST(rdsyntax, a_byte_order_mark_is_skipped)
{
    EXPECT_EQ(check_text("\xEF\xBB\xBFTITLE 'a'\nEND\n"),
              "script main.pde (2 lines)\nend line 2 col 4\n");
    // Anywhere else it is a character like any other: one token of its
    // three bytes, the column just after it.
    EXPECT_EQ(check_text("TITLE 'a'\n\xEF\xBB\xBF END\n").substr(0, 20), "***** Line 2 Col 4:\n");
}

TEST(rdsyntax, the_end_of_the_script)
{
    const row rows[] = {
        {"VARIABLES u\n", "***** Line 1 Col 13:\nUnexpected End of File\n"},
        // An empty script ends on its first line: positions count from 1.
        {"", "***** Line 1 Col 1:\n"
             "Tolvane grammar does not allow '<eof>' in this location.\n"
             "Allowable symbols include:\n"
             "BATCH\nBOUNDARIES\nCONSTRAINTS\nDEFINITIONS\nEQUATIONS\nEXTRUSION\nHISTORIES\n"
             "MONITORS\nPLOTS\nSELECT\nVARIABLES\nANTIPERIODIC\nCOORDINATES\nEULERIAN\nFRONT\n"
             "GLOBAL\nINITIAL\nLAGRANGIAN\nPERIODIC\nRESOLVE\nSCALAR\nTIME\nTITLE\n"},
        // Nothing after END is read, not even a string that never closes.
        {"TITLE 'a'\nEND\nnotes 'open\n{ and a comment that never closes\n",
         "script main.pde (4 lines)\nend line 2 col 4\n"},
        {"TITLE 'a'\nEND 12.5 'open\n", "script main.pde (2 lines)\nend line 2 col 4\n"},
        {"TITLE 'a'\nEND END\nTITLE 'b' }\n", "script main.pde (3 lines)\nend line 2 col 4\n"},
        {"TITLE 'a'\nEND 5\n", "***** Line 2 Col 6:\nCoded script sections are not supported\n"},
        {"BATCH 'a.pde' 'b'\n", "script main.pde (1 lines)\nend none\n"},
    };
    check_rows(rows, std::size(rows));
}

TEST(rdsyntax, signs_and_zoom_values)
{
    const char* head = "PLOTS\n  CONTOUR(u) ZOOM";
    struct srow
    {
        std::string script;
        bool accepted;
    } rows[] = {
        {"DEFINITIONS a = b*-c\nEND\n", false},
        {"DEFINITIONS a = b*(-c)\nEND\n", true},
        {"DEFINITIONS a = -b^2 - -c\nEND\n", false},
        {"DEFINITIONS a = -b^2 - (-c)\nEND\n", true},
        {std::string(head) + "\nEND\n", true},
        {std::string(head) + "(1,2,3,4)\nEND\n", true},
        {std::string(head) + "(1,2,3,4,5)\nEND\n", false},
        {std::string(head) + "(1,2,3,4,5,6)\nEND\n", true},
        {std::string(head) + "(1,2,3)\nEND\n", false},
    };
    for (const srow& r : rows) {
        SCOPED_TRACE(r.script);
        int result = -1;
        std::string out = check_text(r.script, {}, &result);
        EXPECT_EQ(result, r.accepted ? rdcheck::read_ok : rdcheck::script_error) << out;
    }
}

// Without a separator a second equation that starts with a sign continues the
// first; after a comma it is an equation of its own.
TEST(rdsyntax, equations_without_a_separator)
{
    rdcheck::options opt;
    opt.trace = true;
    auto count = [&](const std::string& script, const char* handler) {
        std::string out = check_text(script, opt);
        int n = 0;
        for (std::size_t at = out.find(handler); at != std::string::npos;
             at = out.find(handler, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("EQUATIONS u = 1 - v\n - w\nEND\n", "rdexpr::equation "), 1);
    EXPECT_EQ(count("EQUATIONS u = a\n  v = b\nEND\n", "rdexpr::equation "), 2);
    EXPECT_EQ(count("EQUATIONS u = a,\n  -v = b\nEND\n", "rdexpr::equation "), 2);
    EXPECT_EQ(count("EQUATIONS u = a;\n  -v = b\nEND\n", "rdexpr::equation "), 2);
    // "u = a - v", a stray "=", then "b" that starts no equation: the error
    // comes at END, after the first equation took the sign.
    EXPECT_EQ(check_text("EQUATIONS u = a\n  -v = b\nEND\n").substr(0, 75),
              "***** Line 3 Col 4:\nTolvane grammar does not allow 'END' in this location.\n");
}

} // namespace
