/*
 * Checks and decodes UTF-8 and converts Latin-1 into it. char_length does the strict work on one
 * character; valid and decode step through a text with it, valid giving up at the first 0.
 * from_latin1 and cut work on the bytes alone and do not check their input.
 */
#include "baselib/utf8text.h"

#include "baselib/TraceGuard.h"

#include <cstring>

namespace {

// The length of the valid UTF-8 character at s (n bytes left), or 0.
std::size_t char_length(const unsigned char* s, std::size_t n, char32_t* out)
{
    const unsigned c = s[0];
    if (c < 0x80) {
        *out = c;
        return 1;
    }
    std::size_t len = 0;
    char32_t v = 0, least = 0;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, v = c & 0x1F, least = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, v = c & 0x0F, least = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, v = c & 0x07, least = 0x10000;
    else
        return 0;
    // Must precede the loop, which would otherwise read past the n bytes when a character is
    // broken off at the end.
    if (n < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        // E2 82 AC starts with v = 2, which becomes 0x82 and then 0x20AC.
        v = (v << 6) | (s[k] & 0x3F);
    }
    // The least value turns away overlong forms: E0 80 80 yields 0, below 0x800.
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *out = v;
    return len;
}

} // namespace

bool utf8text::valid(const char* s, std::size_t n)
{
    TraceGuard tg("utf8text::valid");
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    std::size_t i = 0;
    char32_t c;
    while (i < n) {
        if (u[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = char_length(u + i, n - i, &c);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8text::from_latin1(const char* s, std::size_t n)
{
    TraceGuard tg("utf8text::from_latin1");
    std::string out;
    out.reserve(n + n / 8);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u32string utf8text::decode(const char* s)
{
    TraceGuard tg("utf8text::decode");
    std::u32string out;
    if (!s) return out;
    const std::size_t n = std::strlen(s);
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    // Checking the whole text first means char_length cannot return 0 in the loop below, where i
    // would then stand still.
    if (!valid(s, n)) {
        out.assign(u, u + n);
        return out;
    }
    char32_t c = 0;
    for (std::size_t i = 0; i < n;) {
        const std::size_t len = char_length(u + i, n - i, &c);
        out += c;
        i += len;
    }
    return out;
}

std::size_t utf8text::cut(const char* s, std::size_t n, std::size_t max)
{
    if (n <= max) return n;
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    // Back over the continuation bytes of a character that does not fit.
    std::size_t end = max;
    // u[end] is the first byte left out, within the text because n > max. For 61 C3 A9 and max 2
    // it is A9, so end drops to 1 and the split character is left out whole.
    while (end > 0 && (u[end] & 0xC0) == 0x80)
        --end;
    return end;
}
