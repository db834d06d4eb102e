// EditToken: the colouring of script text in the editor. qedittoken reads one
// paragraph (line) of a script with the script's lexical rules (quotes ' and
// ", comments in braces, which nest, in slash-star pairs and after "!" to the
// end of the line) and reports each token's columns; a block comment left
// open carries over to the next paragraph through the lexer's state.
// colour_paragraph turns one paragraph into coloured spans and, for the HTML
// dump, into one HTML line with the script's text escaped.
#pragma once

#include "baselib/btoken.h"

#include <string>
#include <vector>

class qedittoken : public btoken
{
public:
    qedittoken();
    void load(const std::string& text); // the paragraph to read (borrowed until the next load)
    bool more() const { return !finished; }
    int getc() override;
    void ungetc(int c) override;
    void token_start() override;
    void token_end() override;
    int taken() const { return static_cast<int>(pos); }
    int start_col() const { return first; } // the last token's columns, from 1
    int end_col() const { return last; }

private:
    const std::string* text = nullptr;
    std::size_t pos = 0; // characters taken
    int overrun = 0;     // reads past the end
    int first = 0, last = 0;
    bool finished = false;
};

namespace scriptcolour {
enum colour_class { plain = 0, reserved = 1, string = 2, comment = 3 };
struct span
{
    int start;  // from 0
    int length; // characters
    int cls;
};
// The script language's reserved words (keywords and section names), in capitals.
const std::vector<std::string>& reserved_words();
bool is_reserved(const std::string& word);
// Colours one paragraph, starting in the block-comment state state (-2 or 0:
// none open); returns the state at its end. html (may be null) gets the
// paragraph's HTML line.
int colour_paragraph(const std::string& text, int state, std::vector<span>& spans,
                     std::string* html);
// The head of the HTML dump of a script titled title.
std::string html_header(const std::string& title);
// The text with the characters that HTML reserves written as entities.
std::string html_escape(const std::string& text);
} // namespace scriptcolour
