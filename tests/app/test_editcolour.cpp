// The colouring of script text in the editor and its HTML dump.
#include "app/EditToken.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scriptcolour::span;

// The colour class of every character of the line, as a string of digits
// (0 plain, 1 reserved, 2 string, 3 comment; blanks between tokens plain).
std::string classes(const std::string& line, int& state)
{
    std::vector<span> spans;
    state = scriptcolour::colour_paragraph(line, state, spans, nullptr);
    std::string out(line.size(), '0');
    for (const span& s : spans)
        for (int k = 0; k < s.length; ++k)
            out[static_cast<std::size_t>(s.start + k)] = static_cast<char>('0' + s.cls);
    return out;
}

TEST(ScriptColour, TokensTakeTheirClasses)
{
    struct row
    {
        const char* line;
        const char* expected;
    };
    const row rows[] = {
        {"TITLE 'heat flow'", "11111022222222222"},
        {"title \"x\"", "111110222"},
        {"  u = 1 ! a note", "0000000033333333"},
        {"PLOTS 'open", "11111022222"},
        {"x { a } y", "003333300"},
        {"x /* a */ y", "00333333300"},
        {"div(grad(u))=0", "00000000000000"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        int state = -2;
        EXPECT_EQ(classes(r.line, state), r.expected);
        EXPECT_EQ(state, 0);
    }
}

TEST(ScriptColour, BlockCommentsCarryOverLinesAndBracesNest)
{
    for (const char* open : {"{", "/*"}) {
        SCOPED_TRACE(open);
        bool braces = open[0] == '{';
        const std::vector<std::string> lines = {std::string("u ") + open + " starts",
                                                braces ? "  { inner }" : "  inner", "  still",
                                                braces ? "end } VARIABLES" : "end */ VARIABLES"};
        int state = -2;
        EXPECT_EQ(classes(lines[0], state).substr(2), std::string(lines[0].size() - 2, '3'));
        EXPECT_NE(state, 0);
        EXPECT_EQ(classes(lines[1], state), std::string(lines[1].size(), '3'));
        EXPECT_EQ(classes(lines[2], state), std::string(lines[2].size(), '3'));
        std::string last = classes(lines[3], state);
        std::size_t word = lines[3].find("VARIABLES");
        EXPECT_EQ(last.substr(0, word - 1), std::string(word - 1, '3'));
        EXPECT_EQ(last.substr(word), "111111111");
        EXPECT_EQ(state, 0);
    }
}

TEST(ScriptColour, TheHtmlLineEscapesTheScriptsText)
{
    std::vector<span> spans;
    std::string html;
    scriptcolour::colour_paragraph("  x<y 'a&b' { c d }", -2, spans, &html);
    EXPECT_EQ(html, "&nbsp;&nbsp;x&lt;y&nbsp;<font class=\"T_string\">'a&amp;b'</font>&nbsp;"
                    "<font class=\"T_comment\">{&nbsp;c&nbsp;d&nbsp;}</font><br>\n");
    html.clear();
    scriptcolour::colour_paragraph("   ", -2, spans, &html);
    EXPECT_EQ(html, "&nbsp;&nbsp;&nbsp;<br>\n");
    EXPECT_NE(scriptcolour::html_header("a<b").find("<TITLE>a&lt;b</TITLE>"), std::string::npos);
}

TEST(ScriptColour, ReservedWordsAreTheScriptsKeywords)
{
    for (const char* w : {"TITLE", "BOUNDARIES", "region", "Plots", "END", "CONTOUR"})
        EXPECT_TRUE(scriptcolour::is_reserved(w)) << w;
    for (const char* w : {"u", "temperature", "<identifier>"})
        EXPECT_FALSE(scriptcolour::is_reserved(w)) << w;
}

} // namespace
