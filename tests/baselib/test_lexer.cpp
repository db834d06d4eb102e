// The lexer base: set-up of the class table and its conflicts, tokens of the
// script set-up (words, numbers, strings, comments, errors), the packed
// comment state, push-back, and the file lexer with its comment styles.
#include "baselib/btoken.h"
#include "baselib/platform.h"
#include "baselib/rftoken.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A lexer over a text in memory; counts the start and end hooks.
class textlexer : public btoken
{
public:
    explicit textlexer(std::string t) : text(std::move(t)) {}

    // Given-back characters come out newest first, then the text. At the end of the text pos stays
    // put, so further calls go on returning 0, the end mark. The casts through unsigned char keep
    // a byte such as 0xE9 at 233 rather than a negative number.
    int getc() override
    {
        if (!back.empty()) {
            int c = static_cast<unsigned char>(back.back());
            back.pop_back();
            return c;
        }
        return pos < text.size() ? static_cast<unsigned char>(text[pos++]) : 0;
    }
    // Returned characters go on a stack of their own, so pos never moves back and several can be
    // returned in a row.
    void ungetc(int c) override { back.push_back(static_cast<char>(c)); }
    void token_start() override { starts++; }
    void token_end() override { ends++; }

    // The set-up of the script and table lexers.
    textlexer& script_setup()
    {
        set_default_classes();
        set_quote('\'');
        set_quote('"');
        // A two-character text sets the nesting pair and a four-character text sets two-character
        // brackets. The two kinds live side by side, but a second text of the same length would be
        // a set-up conflict.
        set_block_comment("{}");
        set_block_comment("/**/");
        set_line_comment("!");
        // With this, ".5" is the real 0.5. Without it the point would be a token by itself, as the
        // file lexer's "1..2" shows further down.
        allow_leading_point();
        return *this;
    }
    // What the source still holds (characters given back first).
    std::string rest() const { return std::string(back.rbegin(), back.rend()) + text.substr(pos); }
    // Swaps the source but leaves the class table alone, so a test can check the table first and
    // then scan with the same set-up. Given-back characters are dropped, as they belong to the old
    // text.
    void feed(std::string t)
    {
        text = std::move(t);
        pos = 0;
        back.clear();
    }

    int starts = 0, ends = 0;

private:
    std::string text;
    std::size_t pos = 0;
    // The last element is the next character to be read, which is why rest() walks it backwards.
    std::string back;
};

// One token in words, with its error (which is then cleared).
std::string describe(btoken& t, int kind)
{
    char buf[200];
    switch (kind) {
    case btoken::end:
        std::snprintf(buf, sizeof buf, "end");
        break;
    case btoken::word:
        std::snprintf(buf, sizeof buf, "word %s", t.word_text().c_str());
        break;
    case btoken::integer:
        // After an integer, character() tells the base it was written in: 'x' marks a hexadecimal
        // number, so "0x10" gives "int 16 hex" and "10" gives "int 10".
        std::snprintf(buf, sizeof buf, "int %lld%s", static_cast<long long>(t.int_value()),
                      t.character() == 'x' ? " hex" : "");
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
    std::string s = buf;
    // The error is added after the token text, so a token that is both delivered and faulty shows
    // both, as in "string <abc> err1". Clearing it keeps it from being reported again with the
    // next token.
    if (t.error() != 0) {
        s += " err" + std::to_string(t.error());
        t.clear_error();
    }
    return s;
}

// Every token up to the end of the input, joined by " | ".
std::string scan_all(btoken& t)
{
    std::string s;
    // The limit stops a lexer that never reaches the end from hanging the test; the result then
    // lacks its final "end" and the comparison fails.
    for (int i = 0; i < 200; i++) {
        int kind = t.next();
        if (!s.empty()) s += " | ";
        s += describe(t, kind);
        // Tested after describe(), so that an error arriving with the end still shows, as in "end
        // err2" for an unclosed comment.
        if (kind == btoken::end) break;
    }
    return s;
}

struct scan_case
{
    // A std::string rather than a literal, because some inputs are put together at run time with
    // hundreds of repeated digits.
    std::string input;
    const char* tokens;
};

} // namespace

TEST(lexer, tokens_of_the_script_setup)
{
    const scan_case cases[] = {
        {"x1_a 2.5e-3 .5", "word x1_a | real 0.0025 | real 0.5 | end"},
        // A range written 1..5 is the integer, a lone point, then the real .5.
        {"1..5", "int 1 | char . | real 0.5 | end"},
        {"0x1F 0XaB 0x", "int 31 hex | int 171 hex | int 0 hex | end"},
        {"0x10 10", "int 16 hex | int 10 | end"}, // the base is per number
        {"007 1. 3.25E+2 6e0 4E-1", "int 7 | real 1 | real 325 | real 6 | real 0.4 | end"},
        {"x=.5*y", "word x | char = | real 0.5 | char * | word y | end"},
        {"a.b a/b", "word a | char . | word b | word a | char / | word b | end"},
        {"_a a_ _", "char _ | word a | word a_ | char _ | end"},
        {"'abc' \"it's\" ''", "string <abc> | string <it's> | string <> | end"},
        {"'abc\nx", "string <abc> err1 | word x | end"},
        {"'abc", "string <abc> err1 | end"},
        {"{ a { b } c } 7", "comment | int 7 | end"},
        {"{ /* } */ } x", "comment | word x | end"},
        {"/* { */ } */ y", "comment | word y | end"},
        {"/* a\n b */ c", "comment | comment | word c | end"},
        {"! note 1\n2", "comment | int 2 | end"},
        {"2 ! last", "int 2 | comment | end"},
        {"{ never closed", "end err2"},
        {"{{{{{{{ seven }}}}}}} z", "comment | word z | end"},
        {"} 1", "char } err5 | int 1 | end"},
        {"* /", "char * | char / | end"},
        {"2e 3", "real 2 err5 | int 3 | end"},
        {"2e+x", "real 2 err5 | word x | end"},
        {"1e400 1e-400 1.5e299", "real 0 err6 | real 0 | real 1.5e+299 | end"},
        {"9223372036854775807", "int 9223372036854775807 | end"},
        {"9223372036854775808", "int -9223372036854775808 err3 | end"},
        {"12345678901234567890", "int -6101065172474983726 err3 | end"},
        {"00000000000000000000001", "int 1 | end"}, // leading zeros are not significant
        {"", "end"},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.input);
        textlexer t(c.input);
        t.script_setup();
        // Checked before scanning, since an error left by the set-up would otherwise be printed
        // with the first token and look like a scanning fault.
        ASSERT_EQ(t.error(), 0);
        EXPECT_EQ(scan_all(t), c.tokens);
    }
}

// Numbers at the edges of the double range must not trip the floating-point
// traps that every program thread arms.
TEST(lexer, extreme_numbers_do_not_trap)
{
    // The destructor does the reset, so it also runs if a scan throws, and the trap set-up does
    // not carry over into later tests on this thread.
    struct armed_traps
    {
        armed_traps() { platform::thread_fp_setup(); }
        ~armed_traps() { platform::fp_reset(); }
    } armed;
    // Values by hand: 99999999999e299 is about 1e310, above the largest double of about 1.8e308,
    // hence error 6. 17976931348623157e292 is that largest double itself and must pass. 0.1e-322
    // is 1e-323, whose nearest denormal is 9.88e-324. Four hundred zeros before the 1 make 1e-401,
    // and times 1e299 that is 1e-102, so neither the digits nor the exponent may be judged out of
    // range alone.
    const scan_case cases[] = {
        {"99999999999e299", "real 0 err6 | end"},
        {"1e308 17976931348623157e292", "real 1e+308 | real 1.79769313486232e+308 | end"},
        {"0.1e-322 1e-400", "real 9.88131291682493e-324 | real 0 | end"},
        {"0." + std::string(400, '0') + "1e299", "real 1e-102 | end"},
        {"1." + std::string(400, '0') + "5", "real 1 | end"},
        {"0." + std::string(400, '3'), "real 0.333333333333333 | end"},
        {"1e-299 1e299", "real 1e-299 | real 1e+299 | end"},
    };
    for (const scan_case& c : cases) {
        // Cuts the inputs of over 400 characters to a readable length in a failure message.
        SCOPED_TRACE(c.input.substr(0, 30));
        textlexer t(c.input);
        t.script_setup();
        EXPECT_EQ(scan_all(t), c.tokens);
    }
}

TEST(lexer, string_error_consumes_the_control_character)
{
    textlexer t("'abc\nx");
    t.script_setup();
    // The unfinished string is still delivered as a string token; the error comes beside it, not
    // in its place.
    EXPECT_EQ(t.next(), btoken::string);
    EXPECT_EQ(t.error(), btoken::open_string);
    EXPECT_EQ(t.rest(), "x"); // the line feed is gone, not returned again
}

TEST(lexer, class_table_after_setup)
{
    textlexer t("");
    // Before any set-up the table knows the end mark and digits, while letters are still single
    // characters.
    EXPECT_EQ(t.char_class(0), btoken::c_end);
    EXPECT_EQ(t.char_class('7'), btoken::c_digit);
    EXPECT_EQ(t.char_class('a'), btoken::c_single);
    EXPECT_EQ(t.char_class(0xE9), btoken::c_single);
    EXPECT_EQ(t.number_base(), 10);

    t.script_setup();
    struct row
    {
        int c;
        int cls;
    } rows[] = {
        {'a', btoken::c_word},       {'Z', btoken::c_word},         {'7', btoken::c_word_digit},
        {'_', btoken::c_word_more},  {' ', btoken::c_blank},        {'\t', btoken::c_blank},
        {'\n', btoken::c_blank},     {'\r', btoken::c_blank},       {'\'', btoken::c_quote1},
        {'"', btoken::c_quote2},     {'.', btoken::c_point},        {'{', btoken::c_nest_open},
        {'}', btoken::c_nest_close}, {'/', btoken::c_open1_close2}, {'*', btoken::c_open2_close1},
        {'!', btoken::c_line1},      {'+', btoken::c_single},       {0xE9, btoken::c_single},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.c);
        EXPECT_EQ(t.char_class(r.c), r.cls);
    }
    EXPECT_EQ(t.error(), 0);

    textlexer p("");
    p.set_block_comment("(**)");
    p.set_line_comment("--");
    EXPECT_EQ(p.char_class('('), btoken::c_open1);
    EXPECT_EQ(p.char_class('*'), btoken::c_open2_close1);
    EXPECT_EQ(p.char_class(')'), btoken::c_close2);
    // A line comment of one character doubled needs a class of its own; "#!" below gets separate
    // classes for its first and second character.
    EXPECT_EQ(p.char_class('-'), btoken::c_line_twice);
    textlexer q("");
    q.set_block_comment("<%%>");
    q.set_line_comment("#!");
    // Only blanks are set here, not word characters, so the x in the text below is expected as a
    // single character.
    q.set_blanks();
    EXPECT_EQ(q.char_class('<'), btoken::c_open1);
    EXPECT_EQ(q.char_class('%'), btoken::c_open2_close1);
    EXPECT_EQ(q.char_class('>'), btoken::c_close2);
    EXPECT_EQ(q.char_class('#'), btoken::c_line_first);
    EXPECT_EQ(q.char_class('!'), btoken::c_line_second);
    // A # without the ! after it falls back to a single character. Once the comment is closed, a
    // stray %> is two single characters and, unlike a stray } in the script set-up, no error.
    q.feed("#x #! note\n<% a %> %>");
    EXPECT_EQ(scan_all(q), "char # | char x | comment | comment | char % | char > | end");
    textlexer u("");
    u.set_block_comment("(*#)"); // four different characters
    u.set_blanks();
    EXPECT_EQ(u.char_class('('), btoken::c_open1);
    EXPECT_EQ(u.char_class('*'), btoken::c_open2);
    EXPECT_EQ(u.char_class('#'), btoken::c_close1);
    EXPECT_EQ(u.char_class(')'), btoken::c_close2);
    // The comment opens with (* and closes with #), so the *) in the middle is just comment text.
    u.feed("(* a *) #) (");
    EXPECT_EQ(scan_all(u), "comment | char ( | end");
}

TEST(lexer, conflicting_setup_sets_error_4)
{
    struct conflict_case
    {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing and get the lexer as
        // an argument.
        void (*setup)(btoken&);
    };
    // There is room for two quote characters, one nesting pair, one four-character comment, and
    // one line comment of each length. Going beyond that is a conflict, as is a comment text of
    // the wrong length or a class asked for a character that already serves as a quote.
    const conflict_case cases[] = {
        {"third quote",
         [](btoken& t) {
             t.set_quote('a');
             t.set_quote('b');
             t.set_quote('c');
         }},
        {"second pair",
         [](btoken& t) {
             t.set_block_comment("{}");
             t.set_block_comment("[]");
         }},
        {"second four",
         [](btoken& t) {
             t.set_block_comment("/**/");
             t.set_block_comment("(**)");
         }},
        {"three-character comment", [](btoken& t) { t.set_block_comment("<*>"); }},
        {"second one-character line",
         [](btoken& t) {
             t.set_line_comment("!");
             t.set_line_comment("#");
         }},
        {"second two-character line",
         [](btoken& t) {
             t.set_line_comment("//");
             t.set_line_comment("--");
         }},
        {"empty line comment", [](btoken& t) { t.set_line_comment(""); }},
        {"blank already a quote",
         [](btoken& t) {
             t.set_quote(' ');
             t.set_blanks();
         }},
        {"underscore already a quote",
         [](btoken& t) {
             t.set_quote('_');
             t.set_word_chars();
         }},
    };
    for (const conflict_case& c : cases) {
        SCOPED_TRACE(c.name);
        textlexer t("");
        c.setup(t);
        EXPECT_EQ(t.error(), btoken::setup_conflict);
    }
    // Repeating the blank set-up is no conflict.
    textlexer t("");
    t.set_default_classes();
    t.set_blanks();
    EXPECT_EQ(t.error(), 0);
}

TEST(lexer, packed_comment_state_round_trips)
{
    // Depth 2, level 1 a nesting pair, level 2 a four-character comment.
    textlexer t("{ /* open\n");
    t.script_setup();
    EXPECT_EQ(t.next(), btoken::comment);
    EXPECT_EQ(t.comment_depth(), 2);
    // The low four bits hold the depth and each further group of four bits one level, outermost
    // first: 1 for a nesting pair, 2 for a four-character comment. Here that is 2 + 1*16 + 2*256 =
    // 530.
    EXPECT_EQ(t.get_state(), 530);

    // The closing */ does not close an inner nesting level: 2 + 2*16 + 1*256.
    textlexer u("/* a { */\n");
    u.script_setup();
    EXPECT_EQ(u.next(), btoken::comment);
    EXPECT_EQ(u.get_state(), 290);

    // A fresh lexer given the state goes on inside the comment.
    textlexer v("*/ } after");
    v.script_setup();
    v.set_state(530);
    EXPECT_EQ(v.comment_depth(), 2);
    EXPECT_EQ(scan_all(v), "comment | word after | end");
    EXPECT_EQ(v.get_state(), 0);

    // Every depth with every mixture of level kinds survives the round trip.
    for (int d = 0; d <= btoken::max_depth; d++) {
        // Bit k-1 of mix picks the kind of level k. With d = 2 and mix = 2, level 1 gets 1 and
        // level 2 gets 2, which builds 530 again. Depth 0 runs once, with state 0.
        for (int mix = 0; mix < (1 << d); mix++) {
            int state = d;
            for (int k = 1; k <= d; k++)
                state |= (mix >> (k - 1) & 1 ? 2 : 1) << (4 * k);
            textlexer w("");
            w.set_state(state);
            EXPECT_EQ(w.get_state(), state) << "depth " << d << " mix " << mix;
        }
    }
    // A state claiming more levels than the stack holds is cut to its size.
    textlexer x("");
    // The low digit F claims 15 levels, but just seven level digits follow it.
    x.set_state(0x1111111F);
    EXPECT_EQ(x.comment_depth(), btoken::max_depth);
}

TEST(lexer, comment_nested_deeper_than_the_stack_is_an_error)
{
    for (const char* input : {"{{{{{{{{ eight", "/*/*/*/*/*/*/*/* eight", "{/*{/*{/*{/* eight"}) {
        SCOPED_TRACE(input);
        textlexer t(input);
        t.script_setup();
        EXPECT_EQ(t.next(), btoken::comment);
        EXPECT_EQ(t.error(), btoken::open_comment);
        // The lexer gives up the whole nest rather than staying at the deepest level, so the text
        // that follows is read as ordinary tokens.
        EXPECT_EQ(t.comment_depth(), 0);
        EXPECT_EQ(t.rest(), " eight"); // stopped right after the eighth opening
    }
}

TEST(lexer, push_back_returns_the_same_token_without_reading)
{
    textlexer t("alpha 42");
    t.script_setup();
    EXPECT_EQ(t.next(), btoken::word);
    // The text and value of the token stay readable after it is delivered a second time.
    t.push_back();
    EXPECT_EQ(t.next(), btoken::word);
    EXPECT_STREQ(t.word_text().c_str(), "alpha");
    EXPECT_EQ(t.next(), btoken::integer);
    EXPECT_EQ(t.int_value(), 42);
    t.push_back();
    EXPECT_EQ(t.next(), btoken::integer);
    EXPECT_EQ(t.int_value(), 42);
    EXPECT_EQ(t.next(), btoken::end);
    // Hooks: once per token read, not for a token pushed back.
    EXPECT_EQ(t.starts, 3);
    EXPECT_EQ(t.ends, 3);
}

// ---------------------------------------------------------------- rftoken

namespace {

// Gives each test a fresh directory, removed afterwards with all its files, so tests cannot see
// each other's input.
class rftoken_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must be a writable array, since mkdtemp puts the real name over the X characters in
        // place.
        char tmpl[] = "/tmp/tolv_lexer_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string make(const std::string& content)
    {
        std::string p = dir + "/f" + std::to_string(files++) + ".ini";
        // Binary mode keeps \r\n as written. The unnamed stream is closed at the end of this
        // statement, so the content is in the file before the path is handed out.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string dir;
    int files = 0;
};

} // namespace

TEST_F(rftoken_test, comment_styles_over_crlf_and_lf_files)
{
    struct style_case
    {
        char style;
        std::string content;
        const char* tokens;
    };
    // A CR LF inside a comment counts as one line end: the first row gives two comment tokens, not
    // three. Style 'N' knows no comments, so braces and slashes are single characters, yet quotes
    // still work. In its second row the CR ends the open string, and the lone CR between x and y
    // acts as a blank.
    const style_case cases[] = {
        {'C', "/* a\r\n b */ x // y\r\nz", "comment | comment | word x | comment | word z | end"},
        {'c', "a/b /**/ c", "word a | char / | word b | comment | word c | end"},
        {'F', "{ a } /* b */ ! c\r\n7", "comment | comment | comment | int 7 | end"},
        {'P', "(* a *) (b)", "comment | char ( | word b | char ) | end"},
        {'N', "{ a } // 'q' \"r\"",
         "char { | word a | char } | char / | char / | string <q> | string <r> | end"},
        {'N', "'open\r\nx\ry", "string <open> err1 | word x | word y | end"},
        {'N', "", "end"},
    };
    for (const style_case& c : cases) {
        SCOPED_TRACE(std::string(1, c.style) + ": " + c.content);
        rftoken t(c.style);
        ASSERT_TRUE(t.open(make(c.content).c_str()));
        EXPECT_EQ(scan_all(t), c.tokens);
        EXPECT_TRUE(t.close());
    }
}

TEST_F(rftoken_test, open_and_close)
{
    rftoken t('F');
    // A failed open leaves the object usable: it reads as empty, close() reports that nothing was
    // open, and a later open() succeeds.
    EXPECT_FALSE(t.open((dir + "/missing.ini").c_str()));
    EXPECT_EQ(t.next(), btoken::end); // no file: the end at once
    EXPECT_FALSE(t.close());
    ASSERT_TRUE(t.open(make("1..2").c_str()));
    // No leading point is allowed here, so both points stand alone, where the script set-up would
    // read "1..2" as 1, a point and 0.2.
    EXPECT_EQ(scan_all(t), "int 1 | char . | char . | int 2 | end");
    EXPECT_TRUE(t.close());
    EXPECT_FALSE(t.close());
}

// Regression: a decimal fraction was scaled by an inexact power of ten, so
// "0.3" read as 0.30000000000000004; every number is the nearest double.
TEST(lexer, decimal_numbers_are_the_nearest_double)
{
    // 9.007199254740993e15 is 2^53 + 1, exactly halfway between two doubles, so it also checks the
    // tie, which goes to the even neighbour 9007199254740992.
    const char* texts[] = {"0.3",
                           "0.1",
                           "2.675",
                           "1.005e2",
                           ".7",
                           "123456.789e-3",
                           "9.007199254740993e15",
                           "4.9e-3",
                           "1.7976931348623157e299"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        textlexer t(text);
        t.script_setup();
        ASSERT_EQ(t.next(), btoken::real);
        // Compared exactly on purpose: EXPECT_DOUBLE_EQ accepts a difference of a few units in the
        // last place, and 0.30000000000000004 is just one away from 0.3.
        EXPECT_EQ(t.real_value(), std::strtod(text, nullptr));
    }
}
