// btoken: class-table set-up and the scanner (words, numbers, strings,
// single characters, line and nesting block comments).
#include "baselib/btoken.h"

#include "baselib/TraceGuard.h"

#include <charconv>
#include <cstring>
#include <string>

namespace {

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

bool is_letter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Value of a digit or letter (A = 10, either case); -1 for anything else.
int digit_value(int c)
{
    if (is_digit(c)) return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
}

} // namespace

// ---------------------------------------------------------------- set-up

btoken::btoken()
{
    TraceGuard tg("btoken::constructor");
    for (int c = 0; c < 256; c++)
        classes[c] = c_single;
    classes[0] = c_end;
    for (int c = '0'; c <= '9'; c++)
        classes[c] = c_digit;
}

btoken::~btoken() = default;

bool btoken::conflict()
{
    err = setup_conflict;
    return false;
}

void btoken::set_word_chars()
{
    TraceGuard tg("btoken::set_word_chars");
    for (int c = 0; c < 256; c++) {
        if (is_letter(c)) classes[c] = c_word;
        if (is_digit(c)) classes[c] = c_word_digit;
    }
    if (classes['_'] == c_single)
        classes['_'] = c_word_more;
    else if (classes['_'] == c_digit)
        classes['_'] = c_word_digit;
    else
        conflict();
}

void btoken::set_blanks()
{
    TraceGuard tg("btoken::set_blanks");
    for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
        if (classes[c] == c_single)
            classes[c] = c_blank;
        else if (classes[c] != c_blank)
            conflict();
    }
}

void btoken::set_default_classes()
{
    TraceGuard tg("btoken::set_default_classes");
    set_word_chars();
    set_blanks();
}

void btoken::set_quote(int c)
{
    TraceGuard tg("btoken::set_quote");
    c &= 0xFF;
    if (quote1 == 0) {
        quote1 = c;
        classes[c] = c_quote1;
    } else if (quote2 == 0) {
        quote2 = c;
        classes[c] = c_quote2;
    } else {
        conflict();
    }
}

void btoken::set_block_comment(const char* text)
{
    TraceGuard tg("btoken::set_block_comment");
    auto at = [text](int i) { return static_cast<unsigned char>(text[i]); };
    std::size_t n = std::strlen(text);
    if (n == 2 && !has_pair) {
        has_pair = true;
        classes[at(0)] = c_nest_open;
        classes[at(1)] = c_nest_close;
    } else if (n == 4 && !has_four) {
        has_four = true;
        std::memcpy(four, text, 4);
        if (at(0) == at(3)) {
            classes[at(0)] = c_open1_close2;
        } else {
            classes[at(0)] = c_open1;
            classes[at(3)] = c_close2;
        }
        if (at(1) == at(2)) {
            classes[at(1)] = c_open2_close1;
        } else {
            classes[at(1)] = c_open2;
            classes[at(2)] = c_close1;
        }
    } else {
        conflict();
    }
}

void btoken::set_line_comment(const char* text)
{
    TraceGuard tg("btoken::set_line_comment");
    auto at = [text](int i) { return static_cast<unsigned char>(text[i]); };
    std::size_t n = std::strlen(text);
    if (n == 1 && !has_line1) {
        has_line1 = true;
        classes[at(0)] = c_line1;
    } else if (n == 2 && !has_line2) {
        has_line2 = true;
        if (at(0) == at(1)) {
            classes[at(0)] = c_line_twice;
        } else {
            classes[at(0)] = c_line_first;
            classes[at(1)] = c_line_second;
        }
    } else {
        conflict();
    }
}

void btoken::allow_leading_point()
{
    TraceGuard tg("btoken::allow_leading_point");
    classes['.'] = c_point;
}

// The four-character comment's characters, by class or by the declared text
// (a line comment declared later may have taken over a shared character, as
// the slash of "/**/" and "//").
bool btoken::opens_first(int c) const
{
    int k = cls(c);
    return k == c_open1 || k == c_open1_close2 || (has_four && c == (unsigned char)four[0]);
}

bool btoken::opens_second(int c) const
{
    int k = cls(c);
    return k == c_open2 || k == c_open2_close1 || (has_four && c == (unsigned char)four[1]);
}

bool btoken::closes_first(int c) const
{
    int k = cls(c);
    return k == c_close1 || k == c_open2_close1 || (has_four && c == (unsigned char)four[2]);
}

bool btoken::closes_second(int c) const
{
    int k = cls(c);
    return k == c_close2 || k == c_open1_close2 || (has_four && c == (unsigned char)four[3]);
}

// ---------------------------------------------------------------- scanning

int btoken::next()
{
    TraceGuard tg("btoken::next");
    if (pushed) {
        pushed = false;
        return tkind;
    }
    if (depth > 0) { // a block comment goes on from the previous line
        token_start();
        block_comment(0);
        token_end();
        return tkind;
    }
    int c = getc();
    while (cls(c) == c_blank)
        c = getc();
    token_start();
    ch = static_cast<char>(c);
    tkind = single;
    if (c == 0) {
        tkind = end;
        token_end();
        return tkind;
    }
    switch (cls(c)) {
    case c_word:
        read_word(c);
        break;
    case c_digit:
    case c_word_digit:
        read_number(c);
        break;
    case c_quote1:
    case c_quote2:
        read_string(c);
        break;
    case c_point: {
        int d = getc();
        ungetc(d);
        if (cls(d) == c_digit || cls(d) == c_word_digit) {
            ch = ' ';
            ival = 0;
            read_fraction(0);
        }
        break;
    }
    case c_nest_open:
        block_comment(1);
        break;
    case c_nest_close:
        err = illegal_char;
        break;
    case c_open1:
    case c_open1_close2: {
        int d = getc();
        if (opens_second(d))
            block_comment(2);
        else
            ungetc(d);
        break;
    }
    case c_line1:
        line_comment();
        break;
    case c_line_first:
    case c_line_twice: {
        int d = getc();
        int second = cls(c) == c_line_first ? c_line_second : c_line_twice;
        if (cls(d) == second)
            line_comment();
        else if (opens_first(c) && opens_second(d))
            block_comment(2);
        else
            ungetc(d);
        break;
    }
    default: // 1, 4, 13, 14, 15, 17, 20: a single character
        // Text is UTF-8: a character of several bytes is one token.
        if (c >= 0xC2 && c <= 0xF4) {
            const int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            for (int k = 0; k < more; ++k) {
                const int d = getc();
                if ((d & 0xC0) != 0x80) {
                    ungetc(d);
                    break;
                }
            }
        }
        break;
    }
    token_end();
    return tkind;
}

void btoken::read_word(int c)
{
    TraceGuard tg("btoken::read_word");
    wordtext.assign_cstr("");
    for (;;) {
        if (wordtext.length() < bstring::max_length)
            wordtext.append_char(static_cast<char>(c));
        else
            err = long_token;
        c = getc();
        int k = cls(c);
        if (k != c_word && k != c_word_more && k != c_word_digit) break;
    }
    ungetc(c);
    tkind = word;
}

// No escapes; a control character or the end closes the string in error.
void btoken::read_string(int quote)
{
    TraceGuard tg("btoken::read_string");
    strtext.assign_cstr("");
    tkind = string;
    for (;;) {
        int c = getc();
        if (c == quote) return;
        if (c < 32) {
            err = open_string;
            return;
        }
        if (strtext.length() < bstring::max_length)
            strtext.append_char(static_cast<char>(c));
        else
            err = long_token;
    }
}

void btoken::line_comment()
{
    TraceGuard tg("btoken::line_comment");
    tkind = comment;
    int c = getc();
    while (c != '\n' && c != 0)
        c = getc();
    if (c == 0) ungetc(c); // the end of the input stays for the next token
}

// Opens one more block comment level; an opening beyond the levels the stack
// holds ends the comment in error.
bool btoken::open_level(int level_kind)
{
    if (depth >= max_depth) {
        err = open_comment;
        depth = 0;
        return false;
    }
    levels[++depth] = level_kind;
    return true;
}

// Reads a block comment up to its end or to the end of the line; open_kind 0
// continues the comment open from an earlier line.
void btoken::block_comment(int open_kind)
{
    TraceGuard tg("btoken::block_comment");
    tkind = comment;
    if (open_kind != 0 && !open_level(open_kind)) return;
    while (depth > 0) {
        int c = getc();
        if (c == 0) {
            err = open_comment;
            tkind = end;
            return;
        }
        if (c == '\n') return;
        int k = cls(c);
        if (k == c_nest_open) {
            if (!open_level(1)) return;
        } else if (k == c_nest_close) {
            if (levels[depth] == 1) depth--;
        } else if (opens_first(c)) {
            int d = getc();
            if (opens_second(d)) {
                if (!open_level(2)) return;
            } else {
                ungetc(d);
            }
        } else if (closes_first(c) && levels[depth] == 2) {
            int d = getc();
            if (closes_second(d))
                depth--;
            else
                ungetc(d);
        }
    }
}

// The integer part; a point or an exponent goes on to the fraction.
void btoken::read_number(int c)
{
    TraceGuard tg("btoken::read_number");
    tkind = integer;
    ch = ' ';
    base = 10;
    std::uint64_t v = static_cast<std::uint64_t>(c - '0');
    int count = c != '0' ? 1 : 0;
    for (;;) {
        c = getc();
        int d = digit_value(c);
        if (d >= 0 && d < base) {
            if (count > 0 || d != 0) count++;
            if (count > 19 || v > (INT64_MAX - static_cast<std::uint64_t>(d)) / base)
                err = int_overflow;
            v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
            continue;
        }
        if ((c == 'x' || c == 'X') && v == 0) {
            base = 16;
            count = 0;
            ch = 'x';
            continue;
        }
        break;
    }
    ival = static_cast<std::int64_t>(v);
    if (c == '.') {
        int d = getc();
        ungetc(d);
        if (d == '.')
            ungetc(c); // "1..": the integer, then the two points
        else
            read_fraction(v);
    } else if (c == 'e' || c == 'E') {
        ungetc(c);
        read_fraction(v);
    } else {
        ungetc(c);
    }
}

// Fraction digits and an optional exponent after the integer part v. The
// value is the double nearest to the decimal number written (digits beyond
// the 800th of the fraction are dropped); a number too small for a double is
// 0, one too large is the error real_overflow.
void btoken::read_fraction(std::uint64_t v)
{
    TraceGuard tg("btoken::read_fraction");
    tkind = real;
    std::string text = std::to_string(v);
    text += '.';
    int c = getc();
    for (int n = 0; is_digit(c); c = getc())
        if (n++ < 800) text += static_cast<char>(c);
    long long p = 0;
    bool negative = false;
    if (c == 'e' || c == 'E') {
        c = getc();
        if (c == '-' || c == '+') {
            negative = c == '-';
            c = getc();
        }
        if (!is_digit(c)) err = illegal_char;
        for (; is_digit(c); c = getc())
            if (p < 100000) p = p * 10 + (c - '0');
    }
    ungetc(c);
    const long long s = negative ? -p : p;
    text += 'e';
    text += std::to_string(s);
    double x = 0;
    std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), x);
    rval = x;
    if (r.ec == std::errc()) return;
    rval = 0;
    // Out of range: too large when the first significant digit stands at or
    // above the units (the point follows the integer part's digits).
    const std::size_t point = text.find('.');
    const std::size_t first = text.find_first_not_of("0.");
    if (first == std::string::npos || text[first] == 'e') return; // all zeros
    const long long place = first < point ? static_cast<long long>(point - first - 1)
                                          : -static_cast<long long>(first - point);
    if (place + s >= 0) err = real_overflow;
}

// ---------------------------------------------------------------- state

// Depth in bits 0-3, the kind of level k in bits 4k to 4k+3.
int btoken::get_state() const
{
    TraceGuard tg("btoken::get_state");
    std::uint32_t state = static_cast<std::uint32_t>(depth);
    for (int k = 1; k <= depth; k++)
        state |= static_cast<std::uint32_t>(levels[k] & 15) << (4 * k);
    return static_cast<int>(state);
}

void btoken::set_state(int state)
{
    TraceGuard tg("btoken::set_state");
    auto s = static_cast<std::uint32_t>(state);
    depth = static_cast<int>(s & 15);
    if (depth > max_depth) depth = max_depth;
    for (int k = 1; k <= max_depth; k++)
        levels[k] = k <= depth ? static_cast<int>((s >> (4 * k)) & 15) : 0;
}
