// btoken: the configurable lexer from which every reader of text derives. A
// derived lexer supplies the characters (getc/ungetc) and sets the character
// classes up in its constructor; next() then returns one token per call. The
// lexer owns its token texts; it never throws: problems go to the error field,
// which its user reads after each token and clears.
#pragma once

#include "baselib/bstring.h"

#include <cstdint>

class btoken
{
public:
    // Token kinds returned by next().
    enum Kind { end = 0, word = 1, integer = 2, single = 3, string = 4, real = 5, comment = 6 };
    // Error codes left in the error field.
    enum Error {
        no_error = 0,
        open_string = 1,    // a string not closed before a control character or the end
        open_comment = 2,   // the input ended inside a block comment (or nested too deep)
        int_overflow = 3,   // an integer too large for 64 bits or of over 19 digits
        setup_conflict = 4, // a set-up call conflicted with an earlier one
        illegal_char = 5,   // a stray closing comment character, an exponent without digits
        real_overflow = 6,  // a real number beyond the range of a double
        long_token = 7,     // a word or string longer than a string holds (read to its end)
    };
    // Character classes (entries of the class table).
    enum Class {
        c_end = 0,       // the character 0
        c_single = 1,    // a token of its own
        c_blank = 2,     // skipped between tokens
        c_word = 3,      // starts and continues a word
        c_word_more = 4, // continues a word only (the underscore)
        c_digit = 5,
        c_word_digit = 6, // a digit that also continues a word
        c_quote1 = 7,
        c_quote2 = 8,
        c_point = 9,      // a decimal point that may start a number
        c_nest_open = 10, // the nesting comment pair
        c_nest_close = 11,
        c_open1 = 12, // the four-character comment: opening
        c_open2 = 13,
        c_close1 = 14, // ... and closing characters
        c_close2 = 15,
        c_open1_close2 = 16, // first opening = second closing
        c_open2_close1 = 17, // second opening = first closing
        c_line1 = 18,        // a one-character line comment
        c_line_first = 19,   // a two-character line comment
        c_line_second = 20,
        c_line_twice = 21, // a line comment of one character twice
    };
    static constexpr int max_depth = 7; // block comment levels the stack holds

    btoken();
    virtual ~btoken();
    btoken(const btoken&) = delete;
    btoken& operator=(const btoken&) = delete;

    // The next character as 0..255, 0 at the end of the input.
    virtual int getc() = 0;
    // Gives a character back: the next getc returns it.
    virtual void ungetc(int c) = 0;
    virtual void token_start() {}
    virtual void token_end() {}

    // Set-up, called by the derived lexers' constructors.
    void set_word_chars();
    void set_blanks();
    void set_default_classes();
    void set_quote(int c);
    void set_block_comment(const char* text);
    void set_line_comment(const char* text);
    void allow_leading_point();

    // Scanning.
    int next();
    void push_back() { pushed = true; }
    int get_state() const;
    void set_state(int state);

    const bstring& word_text() const { return wordtext; }
    const bstring& string_text() const { return strtext; }
    char character() const { return ch; }
    std::int64_t int_value() const { return ival; }
    double real_value() const { return rval; }
    int error() const { return err; }
    void clear_error() { err = no_error; }
    int kind() const { return tkind; }
    int comment_depth() const { return depth; }
    int number_base() const { return base; }
    int char_class(int c) const { return classes[c & 0xFF]; }

protected:
    bstring wordtext; // owned: the last word
    bstring strtext;  // owned: the last string, without quotes
    char ch = 0;      // first character of the last token; blank or 'x' for a number
    std::int64_t ival = 0;
    double rval = 0;
    int err = no_error;
    int tkind = end;
    int depth = 0;                  // block comments open here
    int levels[max_depth + 1] = {}; // levels 1..depth: 1 nesting pair, 2 four-character
    std::int16_t base = 10;
    int quote1 = 0, quote2 = 0;
    bool has_pair = false, has_four = false, has_line1 = false, has_line2 = false;
    bool pushed = false;
    char four[4] = {}; // the four-character comment
    std::int32_t classes[256];

private:
    int cls(int c) const { return classes[c & 0xFF]; }
    bool conflict();
    void read_word(int c);
    void read_string(int quote);
    void read_number(int c);
    void read_fraction(std::uint64_t v);
    void line_comment();
    void block_comment(int open_kind);
    bool open_level(int level_kind);
    bool opens_first(int c) const;
    bool opens_second(int c) const;
    bool closes_first(int c) const;
    bool closes_second(int c) const;
};
