// The table and transfer-file lexer on small data files: names, numbers (also
// with a leading point), quoted strings, the three comment forms, LF and CR LF
// line ends alike, and the text it owns once attached.
#include "baselib/textfile.h"
#include "baselib/threadinfo.h"
#include "trees/ttoken.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Every token up to the end, joined by " | "; a token's error follows it.
std::string scan_all(btoken& t)
{
    std::string s;
    for (int i = 0; i < 500; i++) {
        int kind = t.next();
        char buf[200];
        switch (kind) {
        case btoken::end:
            std::snprintf(buf, sizeof buf, "end");
            break;
        case btoken::word:
            std::snprintf(buf, sizeof buf, "word %s", t.word_text().c_str());
            break;
        case btoken::integer:
            std::snprintf(buf, sizeof buf, "int %lld", static_cast<long long>(t.int_value()));
            break;
        case btoken::single:
            std::snprintf(buf, sizeof buf, "char %c", t.character());
            break;
        case btoken::string:
            std::snprintf(buf, sizeof buf, "string <%s>", t.string_text().c_str());
            break;
        case btoken::real:
            std::snprintf(buf, sizeof buf, "real %.15g", t.real_value());
            break;
        case btoken::comment:
            std::snprintf(buf, sizeof buf, "comment");
            break;
        default:
            std::snprintf(buf, sizeof buf, "kind %d", kind);
            break;
        }
        if (!s.empty()) s += " | ";
        s += buf;
        if (t.error() != 0) {
            s += " err" + std::to_string(t.error());
            t.clear_error();
        }
        if (kind == btoken::end) break;
    }
    return s;
}

std::string with_crlf(const std::string& text)
{
    std::string s;
    for (char c : text) {
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

class tablelexer_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tolv_tablelexer_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        baseline = threadinfo::current()->bytes.load();
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        EXPECT_EQ(threadinfo::current()->bytes.load(), baseline) << "bytes left counted";
    }
    // An opened text of the given content, as a reader hands it to the lexer.
    textfile* opened(const std::string& content)
    {
        std::string p = dir + "/t" + std::to_string(files++) + ".tbl";
        std::ofstream(p, std::ios::binary) << content;
        auto* t = new textfile;
        EXPECT_TRUE(t->open_file(p.c_str(), textfile::include_lines));
        return t;
    }
    std::string dir;
    int files = 0;
    std::int64_t baseline = 0;
};

} // namespace

TEST_F(tablelexer_test, a_table_file_reads_the_same_with_lf_and_crlf_line_ends)
{
    const std::string table = "{ heat flux { measured } } TABLE('temp', \"flux\") ! names\n"
                              "temp 4\n"
                              " 0 .25 1.5e2 -3\n"
                              "\n"
                              "/* values */ data_1\n"
                              "1 2 3 4 !\n";
    const char* tokens = "comment | word TABLE | char ( | string <temp> | char , | "
                         "string <flux> | char ) | comment | word temp | int 4 | int 0 | "
                         "real 0.25 | real 150 | char - | int 3 | comment | word data_1 | "
                         "int 1 | int 2 | int 3 | int 4 | comment | end";
    for (const std::string& content : {table, with_crlf(table)}) {
        SCOPED_TRACE(content.find('\r') == std::string::npos ? "LF" : "CR LF");
        ttoken lexer;
        ASSERT_EQ(lexer.error(), 0); // the set-up calls agree with each other
        lexer.attach(opened(content));
        EXPECT_EQ(scan_all(lexer), tokens);
    }
}

TEST_F(tablelexer_test, comments_and_numbers_at_their_edges)
{
    struct row
    {
        const char* text;
        const char* tokens;
    };
    const row rows[] = {
        {"{ a { b } c } 7", "comment | int 7 | end"},
        {"{ a {\n b }\n c } 7.5", "comment | comment | comment | real 7.5 | end"},
        {"/* a\n b */ 8", "comment | comment | int 8 | end"},
        {"{ /* } */ } x", "comment | word x | end"},
        {".25 .5e1 1..2", "real 0.25 | real 5 | int 1 | char . | real 0.2 | end"},
        {"'it''s' \"q\"", "string <it> | string <s> | string <q> | end"},
        {"! only a note", "comment | end"},
        {"{ open", "comment | end err2"}, // the line break ends the first piece
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        ttoken lexer;
        lexer.attach(opened(std::string(r.text) + "\n"));
        EXPECT_EQ(scan_all(lexer), r.tokens);
    }
}

// The text is the lexer's once attached: replacing it or releasing the lexer
// closes and frees it (the fixture checks that every byte came back).
TEST_F(tablelexer_test, the_lexer_frees_the_text_it_owns_and_nothing_else)
{
    {
        ttoken lexer; // never had a text: the end at once, nothing to close
        EXPECT_EQ(lexer.source(), nullptr);
        EXPECT_EQ(lexer.next(), btoken::end);
        lexer.ungetc('x');
        EXPECT_EQ(lexer.next(), btoken::end);
    }
    {
        ttoken lexer;
        lexer.attach(opened("first 1\n"));
        EXPECT_EQ(lexer.next(), btoken::word);
        textfile* second = opened("second 2\n");
        lexer.attach(second);
        EXPECT_EQ(lexer.source(), second);
        EXPECT_EQ(scan_all(lexer), "word second | int 2 | end");
        EXPECT_GT(threadinfo::current()->bytes.load(), baseline);
    }
}
