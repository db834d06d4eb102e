/*
 * Splits one paragraph of script into tokens and gives each a colour class, as spans and, on
 * request, as an HTML line. colour_paragraph drives the work: it sets the comment state, loads the
 * text and asks the lexer for tokens until the paragraph is used up. The base class reads through
 * getc and ungetc, and token_start and token_end turn the reading position into columns. The
 * comment state returned for one paragraph must be passed in for the next, so paragraphs are
 * coloured in order.
 */
#include "app/EditToken.h"

#include "baselib/TraceGuard.h"
#include "pde_tables.h"

#include <cctype>
#include <strings.h>

qedittoken::qedittoken()
{
    TraceGuard tg("qedittoken::construct");
    set_default_classes();
    set_quote('\'');
    set_quote('"');
    set_block_comment("{}");
    set_block_comment("/**/");
    set_line_comment("!");
    allow_leading_point();
}

void qedittoken::load(const std::string& t)
{
    text = &t;
    pos = 0;
    overrun = 0;
    first = last = 0;
    finished = false;
    clear_error();
}

// The paragraph is read with a newline after it, so that its end always
// ends a token (and a block comment's piece on this line).
int qedittoken::getc()
{
    // For "ab" the reads give a, b, a newline and then zeros. Position stops at 3, one past the
    // length, and further reads only raise overrun.
    std::size_t n = text ? text->size() : 0;
    if (pos > n) {
        ++overrun;
        return 0;
    }
    if (pos == n) {
        ++pos;
        return '\n';
    }
    // Stray zeros and line breaks inside the text become blanks, one for one, so columns still
    // match offsets in the text and 0 keeps its meaning of nothing left.
    unsigned char c = static_cast<unsigned char>((*text)[pos++]);
    return c == 0 || c == '\n' || c == '\r' ? ' ' : c;
}

void qedittoken::ungetc(int)
{
    // Undoes reads in reverse order. Reads past the end did not move pos, so they are taken back
    // from overrun first.
    if (overrun > 0)
        --overrun;
    else if (pos > 0)
        --pos;
}

// Called once the token's first character was taken (or, for a comment going
// on from the line before, before anything was taken: see colour_paragraph).
void qedittoken::token_start()
{
    // With one character taken, pos is already that character's column counted from 1.
    first = static_cast<int>(pos);
}

void qedittoken::token_end()
{
    last = static_cast<int>(pos);
    // Only taking the added newline brings pos past the size, and that ends the paragraph.
    if (!text || pos > text->size()) finished = true;
}

namespace {

std::vector<std::string> build_reserved()
{
    TraceGuard tg("scriptcolour::build_reserved");
    std::vector<std::string> words;
    const auto* names = pde_grammar::header.names;
    int i = 1;
    // Skips the leading terminals that don't start with a letter. Everything from the first
    // lettered name on is taken as a word, so this relies on the order of the grammar's table. The
    // bound is tested before the name is read.
    while (i <= pde_grammar::terminal_count &&
           !std::isalpha(static_cast<unsigned char>(names[i][0])))
        ++i;
    for (; i <= pde_grammar::terminal_count; ++i)
        words.emplace_back(names[i]);
    return words;
}

void html_gap(std::string& html, int columns)
{
    for (int k = 0; k < columns; ++k)
        html += "&nbsp;";
}

void html_token(std::string& html, const std::string& t, int cls)
{
    using namespace scriptcolour;
    switch (cls) {
    case reserved:
        html += "<font class=\"T_reserved\">" + html_escape(t) + "</font>";
        break;
    case scriptcolour::string:
        html += "<font class=\"T_string\">" + html_escape(t) + "</font>";
        break;
    case comment:
        html += "<font class=\"T_comment\">";
        // Goes character by character because blanks inside a comment must survive, where HTML
        // would collapse a run of them.
        for (char c : t)
            html += c == ' ' ? std::string("&nbsp;") : html_escape(std::string(1, c));
        html += "</font>";
        break;
    default:
        html += html_escape(t);
    }
}

} // namespace

const std::vector<std::string>& scriptcolour::reserved_words()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<std::string> words = build_reserved();
    return words;
}

bool scriptcolour::is_reserved(const std::string& word)
{
    for (const std::string& w : reserved_words())
        if (strcasecmp(w.c_str(), word.c_str()) == 0) return true;
    return false;
}

int scriptcolour::colour_paragraph(const std::string& text, int state, std::vector<span>& spans,
                                   std::string* html)
{
    TraceGuard tg("scriptcolour::colour_paragraph");
    qedittoken lex;
    lex.set_state(state < 0 ? 0 : state);
    lex.load(text);
    spans.clear();
    int previous_end = 0;
    const int length = static_cast<int>(text.size());
    do {
        // Read before next(), which can change the depth. In a continued comment token_start runs
        // before a character is taken, so the start is worked out here: with 0 taken, the column
        // is 1.
        bool goes_on = lex.comment_depth() > 0;
        int before = lex.taken();
        int kind = lex.next();
        int s = goes_on ? before + 1 : lex.start_col();
        int e = lex.end_col();
        // The added newline counts as a column, so an end may lie one past the text.
        if (e > length) e = length;
        int cls = plain;
        // Makes the range empty: no span is stored, but the blanks up to e are still written to
        // the HTML.
        if (kind == btoken::end)
            s = e + 1;
        else if (kind == btoken::word && is_reserved(lex.word_text().c_str()))
            cls = reserved;
        else if (kind == btoken::string)
            cls = string;
        else if (kind == btoken::comment)
            cls = comment;
        // Columns 3 to 5 become start 2, length 3.
        if (e >= s) spans.push_back(span{s - 1, e - s + 1, cls});
        if (html) {
            // A token ending at column 3 and the next starting at 6 leave columns 4 and 5, so 6 -
            // 3 - 1 = 2 blanks.
            if (s > previous_end + 1) html_gap(*html, s - previous_end - 1);
            if (e >= s)
                html_token(*html,
                           text.substr(static_cast<std::size_t>(s - 1),
                                       static_cast<std::size_t>(e - s + 1)),
                           cls);
            previous_end = e;
        }
        lex.clear_error();
        if (kind == btoken::end) break;
    } while (lex.more());
    if (html) *html += "<br>\n";
    return lex.get_state();
}

std::string scriptcolour::html_header(const std::string& title)
{
    // The body and font elements are left open, so that paragraph lines can follow directly.
    return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">\n"
           "<HTML>\n"
           "  <HEAD>\n"
           "    <TITLE>" +
           html_escape(title) +
           "</TITLE>\n"
           "    <STYLE type=\"text/css\">\n"
           "        p {FONT-SIZE: 10; font-family: \"Lucida Console\", Arial, Tahoma, Verdana;}\n"
           "        .T_reserved {COLOR: #CB0000}\n"
           "        .T_string {COLOR: #0000CD}\n"
           "        .T_comment {COLOR: #006400}\n"
           "        FONT {font-family:\"Lucida Console\", Arial, Tahoma, Verdana;}\n"
           "        .T_reserved {COLOR: #CB0000}\n"
           "        .T_string {COLOR: #0000CD}\n"
           "        .T_comment {COLOR: #006400}\n"
           "    </STYLE>\n"
           "  </HEAD>\n"
           "  <BODY><FONT size=\"2\" face=\"Lucida Console\">\n";
}

std::string scriptcolour::html_escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}
