// The script lexer: tokens, their values and positions, keywords and the
// switched keywords, comments, strings, numbers and the lexical errors.
#include "baselib/rt_exception.h"
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "readertest.h"
#include "testproblem.h"
#include "trees/tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using readertest::scratch;

// The tokens of a script up to <eof>, as "<name>:value@line.col" words.
class lexed
{
public:
    explicit lexed(const std::string& text, bool positions = false)
    {
        path = files.write("lex.pde", text);
        EXPECT_TRUE(rdpde::open_script(&problem, path.c_str()));
        pp = problem.reader;
        pp->listing = nullptr;
        pp->lexer.attach(pp->files.current(), nullptr);
        pp->stack.resize(1, 4);
        this->positions = positions;
    }

    // Every token to the end, or the error's message and position.
    std::string all()
    {
        readertest::quiet q;
        std::string out;
        try {
            for (int n = 0; n < 1000; ++n) {
                int sym = rdpde::readsymbol(*pp, 1);
                if (sym == 1) break;
                out += (out.empty() ? "" : " ") + word(sym, pp->stack[1]);
            }
        } catch (const rt_exception& e) {
            out += (out.empty() ? "" : " ") + std::string("ERROR ") + e.errmsg;
            if (e.location)
                out +=
                    "@" + std::to_string(e.location->line) + "." + std::to_string(e.location->col);
        }
        return out;
    }

    scratch files;
    std::string path;
    testproblem problem;
    parse_pde* pp = nullptr;
    bool positions = false;

private:
    std::string word(int sym, const parsecell& c) const
    {
        std::string w = rdpde::symbol_text(*pp, sym);
        char buf[64];
        switch (sym) {
        case 2: // names and keywords show their text
        case 40:
        case 41:
            w += ":" + std::string(c.text.c_str());
            break;
        case 3:
            w += ":" + std::to_string(c.integer);
            break;
        case 5:
            w += ":" + std::string(c.text.c_str());
            break;
        case 6:
            std::snprintf(buf, sizeof buf, ":%g", c.real);
            w += buf;
            break;
        }
        if (positions)
            w += "@" + std::to_string(c.position.line) + "." + std::to_string(c.position.col);
        return w;
    }
};

struct row
{
    const char* text;
    const char* tokens;
};

void check_rows(const row* rows, std::size_t n, bool positions = false)
{
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].text);
        lexed lx(rows[i].text, positions);
        EXPECT_EQ(lx.all(), rows[i].tokens);
    }
}

TEST(rdlexer, numbers)
{
    const row rows[] = {
        {"1..5", "<integer>:1 <.> <float>:0.5"},
        {"0x1F 0X1f", "<integer>:31 <integer>:31"},
        {"2147483647 2147483648", "<integer>:2147483647 <float>:2.14748e+09"},
        {"3000000000", "<float>:3e+09"},
        {"000000000000000000000000001", "<integer>:1"},
        {"1.5e3 .5 1E-2 2.", "<float>:1500 <float>:0.5 <float>:0.01 <float>:2"},
        // Regression: exponents beyond 299 read as 1e299 or 0, and 1e308 as
        // about 1e299; the whole range of a double reads exactly, beyond it
        // is an error, below it 0.
        {"1e308 1.7976931348623157e308 4.9e-324 1e-400",
         "<float>:1e+308 <float>:1.79769e+308 <float>:4.94066e-324 <float>:0"},
        {"1e309",
         "ERROR Number out of range (a real number is at most 1.7976931348623157e308)@1.6"},
        {"0.00001e312", "<float>:1e+307"},
        {"12345678901234567890", "ERROR Integer Overflow (>9 digits)@1.21"},
        {"9999999999999999999", "ERROR Integer Overflow (>9 digits)@1.20"},
        {"0x8000000000000000", "ERROR Integer Overflow (>9 digits)@1.19"},
        {"2e 3", "ERROR Illegal Character@1.3"},
        {"x1e5", "<identifier>:X1E5"},
    };
    check_rows(rows, std::size(rows));
}

TEST(rdlexer, punctuation_and_operators)
{
    const row rows[] = {
        {"a<>b a/=b", "<identifier>:A <neq> <identifier>:B <identifier>:A <neq> <identifier>:B"},
        {"** *+ // <= >= < > * / = ^",
         "<timestimes> <timesplus> <divdiv> <leq> <geq> <ltn> <gtr> <times> <divide> <equal> <^>"},
        {"$ % & ( ) + , - : ; ? @ [ ] | ~",
         "<dollar> <percent> <and> <(> <)> <plus> <comma> <minus> <:> <semicolon> <question> "
         "<at> <[> <]> <or> <tilde>"},
        {"a*-b", "<identifier>:A <times> <minus> <identifier>:B"},
        {"\x01 \xe9 \\", "<character> <character> <character>"},
        // A character of several UTF-8 bytes is one (the euro sign).
        {"\xe2\x82\xac x", "<character> <identifier>:X"},
        {"# 5", "<sharp> <integer>:5"},
        {"#foo", "<character> <identifier>:FOO"},
    };
    check_rows(rows, std::size(rows));
}

TEST(rdlexer, words_keywords_and_names)
{
    const row rows[] = {
        {"end End eNd", "END END END"},
        {"boundaries Region start", "BOUNDARIES REGION START"},
        {"sin Del2 pi", "<func.ident>:SIN <func.ident>:DEL2 <identifier>:PI"},
        {"lambda mode volj", "<identifier>:LAMBDA <identifier>:MODE <identifier>:VOLJ"},
        {"neumann dir direction", "NEUMANN DIR DIRECTION"},
        {"point_value a_b_1", "POINT_VALUE <identifier>:A_B_1"},
        {"'it\"s' \"it's\" ''", "<string>:it\"s <string>:it's <string>:"},
    };
    check_rows(rows, std::size(rows));
}

TEST(rdlexer, comments)
{
    const row rows[] = {
        {"{ a { b } /* c } */ } x", "<identifier>:X"},
        {"/* a { b } */ y", "<identifier>:Y"},
        {"{ line one\n  { nested\n } still } z", "<identifier>:Z"},
        {"x ! to the end { of the line\ny", "<identifier>:X <identifier>:Y"},
        {"{ ! not a line comment } w", "<identifier>:W"},
        {"a / b * c", "<identifier>:A <divide> <identifier>:B <times> <identifier>:C"},
        {"{ open", "ERROR Un-terminated Comment@1.8"},
        {"/* open\n\n", "ERROR Un-terminated Comment@2.1"},
        {"a }", "<identifier>:A ERROR Illegal Character@1.4"},
    };
    check_rows(rows, std::size(rows));
}

TEST(rdlexer, strings_end_at_their_quote_and_never_at_a_control_character)
{
    const row rows[] = {
        {"'one\ttwo'", "ERROR Un-terminated String@1.6"},
        {"'runs into\nthe next line'", "ERROR Un-terminated String@1.12"},
        {"\"open", "ERROR Un-terminated String@1.7"},
    };
    check_rows(rows, std::size(rows));
}

// Regression: a text or name longer than a string holds, possible once lines
// may be of any length, ended the read with an internal error.
TEST(rdlexer, texts_and_names_longer_than_a_string_holds_are_errors_at_their_end)
{
    const std::string many(70000, 'x');
    for (const std::string& text : {"'" + many + "' ", many + " "}) {
        SCOPED_TRACE(text.substr(0, 3));
        lexed lx("a\n" + text);
        EXPECT_EQ(lx.all(), "<identifier>:A ERROR A name or text longer than 65519 characters@2." +
                                std::to_string(text.size()));
    }
}

// A token's position is the line and the column just after it; CR, LF and
// CR LF all end a line.
TEST(rdlexer, positions_and_line_ends)
{
    const row rows[] = {
        {"ab c\n  d", "<identifier>:AB@1.3 <identifier>:C@1.5 <identifier>:D@2.4"},
        {"a\r\nb\rc\nd", "<identifier>:A@1.2 <identifier>:B@2.2 <identifier>:C@3.2 "
                         "<identifier>:D@4.2"},
        {"x<=1\n\n\n  y", "<identifier>:X@1.2 <leq>@1.4 <integer>:1@1.5 <identifier>:Y@4.4"},
        {"'s t' 12.5", "<string>:s t@1.6 <float>:12.5@1.11"},
    };
    check_rows(rows, std::size(rows), true);
}

// The switchable keywords belong to one parser: switching them in one never
// changes another, and a switch holds for that parser's later parses.
TEST(rdlexer, switched_keywords_belong_to_their_parser)
{
    lexed one("lambda volj mode"), two("lambda volj mode");
    rdpde::enable_name(*one.pp, "lambda");
    rdpde::enable_name(*one.pp, "VOLJ");
    EXPECT_EQ(one.all(), "LAMBDA VOLJ <identifier>:MODE");
    EXPECT_EQ(two.all(), "<identifier>:LAMBDA <identifier>:VOLJ <identifier>:MODE");
    rdpde::disable_name(*one.pp, "LAMBDA");
    ASSERT_TRUE(rdpde::initialize(*one.pp, one.path.c_str(), nullptr));
    EXPECT_EQ(one.all(), "<identifier>:LAMBDA VOLJ <identifier>:MODE");
}

// A new name is a record the cell owns until an action takes it; names the
// script declared come back from the scopes with their class.
TEST(rdlexer, names_from_the_scopes)
{
    lexed lx("f g p s u");
    symtab& scopes = lx.problem.symbols;
    SYMtable* scope = scopes.nest();
    struct decl
    {
        const char* name;
        int cls;
    } decls[] = {{"F", idclass::FunctionParameter},
                 {"G", idclass::Function},
                 {"P", idclass::PointParameter},
                 {"S", idclass::StringParameter}};
    for (const decl& d : decls) {
        bstring name(d.name);
        auto* rec = new idrec(name, static_cast<int>(name.hash()));
        rec->idclass = d.cls;
        scope->insert(rec);
    }
    EXPECT_EQ(lx.all(), "<ufunc.ident>:F <func.ident>:G <point.ident> <string.ident> "
                        "<identifier>:U");

    lexed fresh("u");
    EXPECT_EQ(rdpde::readsymbol(*fresh.pp, 1), 2);
    const parsecell& c = fresh.pp->stack[1];
    ASSERT_TRUE(c.owns_name);
    EXPECT_EQ(c.name->idclass, idclass::Null);
    ASSERT_NE(c.name->payload, nullptr);
    EXPECT_EQ(c.name->payload->op, ops::realzero);
}

} // namespace
